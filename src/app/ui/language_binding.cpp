/*
 * Wires the language texts to the main window and its helper windows. bindLanguageTexts gathers
 * one or more setters per language target id in a multi-hash. It runs each setter once with the
 * current text, then on every UiTexts::textChanged runs only the setters of the changed id.
 * Controls marked elsewhere go to bindTexts and the transfer lists to bindTransferListTexts.
 * Windows and menus made later (browse windows, transfer row menus) are bound as their creation
 * signals arrive.
 */
#include "app/ui/language_binding.h"

#include "app/client.h"
#include "app/core_texts.h"
#include "app/ui/main_window.h"
#include "app/ui/users_chat_panel.h"
#include "chat/ui/chat_input.h"
#include "chat/ui/chat_view.h"
#include "hub/ui/connect_panel.h"
#include "hub/ui/favourite_editor.h"
#include "hub/ui/user_list_view.h"
#include "hub/ui/user_menu.h"
#include "news/ui/news_window.h"
#include "settings/language_table.h"
#include "settings/ui/text_binding.h"
#include "settings/ui_texts.h"
#include "share/ui/browse_window.h"
#include "share/ui/search_panel.h"
#include "transfer/ui/transfer_panel.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

namespace qz {

void bindLanguageTexts(Client &client, MainWindow &window, ConnectPanel &panel,
                       const LanguageWindows &windows)
{
    // What the core composes itself: headings, status words, our alerts.
    bindCoreTexts(client, &window);

    // The lambdas below hold this UiTexts by reference, so it has to outlive the connections made
    // here.
    UiTexts &texts = client.texts();
    // A target may show in several places: one setter a place.
    QMultiHash<QString, std::function<void(const QString &)>> apply;

    // Sections with a panel get both a button caption and a panel title. News and Settings, below,
    // have no panel and get only a caption.
    const struct
    {
        MainWindow::Section section;
        MainWindow::Panel panel;
        const char *name;
    } sections[] = {
        {MainWindow::Hublists, MainWindow::ConnectPanel, "hublists"},
        {MainWindow::Chat, MainWindow::ChatPanel, "chat"},
        {MainWindow::Search, MainWindow::SearchPanel, "search"},
        {MainWindow::Transfers, MainWindow::TransfersPanel, "transfers"},
    };
    for (const auto &s : sections) {
        QToolButton *button = window.sectionButton(s.section);
        apply.insert(QStringLiteral("main.button.") + QLatin1String(s.name),
                     [button](const QString &t) { button->setText(t); });
        MainWindow *w = &window;
        const MainWindow::Panel p = s.panel;
        apply.insert(QStringLiteral("main.title.") + QLatin1String(s.name),
                     [w, p](const QString &t) { w->setPanelTitle(p, t); });
    }
    for (auto [section, name] :
         {std::pair{MainWindow::News, "news"}, std::pair{MainWindow::Settings, "settings"}}) {
        QToolButton *button = window.sectionButton(section);
        apply.insert(QStringLiteral("main.button.") + QLatin1String(name),
                     [button](const QString &t) { button->setText(t); });
    }

    // What each section is for, and the Help menu.
    const char *tipNames[] = {"hublists", "chat", "search", "transfers", "news", "settings"};
    // tipNames follows the Section order, because index i is cast to Section i.
    for (int i = 0; i < 6; ++i) {
        QToolButton *button = window.sectionButton(static_cast<MainWindow::Section>(i));
        apply.insert(QStringLiteral("main.tip.") + QLatin1String(tipNames[i]),
                     [button](const QString &t) { button->setToolTip(t); });
    }
    QMenu *help = window.helpMenu();
    apply.insert(QStringLiteral("main.menu.help"), [help](const QString &t) { help->setTitle(t); });
    MainWindow *w = &window;
    apply.insert(QStringLiteral("main.menu.helpguide"),
                 [w](const QString &t) { w->setHelpGuideCaption(t); });
    // The about entry is found by its object name and is bound only if the Help menu has it.
    if (auto *about = help->findChild<QAction *>(QStringLiteral("aboutAction")))
        apply.insert(QStringLiteral("main.menu.about"),
                     [about](const QString &t) { about->setText(t); });

    // The Connect/Trackers panel.
    const auto setButton = [&apply](const char *id, QAbstractButton *b) {
        apply.insert(QLatin1String(id), [b](const QString &t) { b->setText(t); });
    };
    setButton("hubs.button.disconnect", panel.disconnectButton());
    setButton("hubs.button.connect", panel.connectButton());
    setButton("hubs.button.favourites", panel.favouritesButton());
    setButton("hubs.button.list", panel.listButton());
    // This item is found by its English text, so the match only succeeds when this runs before any
    // language text has renamed it.
    for (QAction *a : panel.hubListMenu()->actions()) {
        if (a->text() == u"Add To Favourites")
            apply.insert(QStringLiteral("hubsmenu.addtofav"),
                         [a](const QString &t) { a->setText(t); });
    }

    // The user list's menu (its actions are named by their keys).
    UsersChatPanel *chatPanel = window.usersChatPanel();
    if (auto *list = qobject_cast<UserListView *>(chatPanel->userList())) {
        for (QAction *a : list->userMenu()->actions()) {
            // Only the items a language file can name: the others (the games)
            // keep their own text.
            const QString id = QString(a->objectName()).replace(u'_', u'.');
            if (a->objectName().startsWith(QLatin1String("usermenu_")) && findLanguageTarget(id))
                apply.insert(id, [a](const QString &t) { a->setText(t); });
        }
    }
    if (auto *view = qobject_cast<chat::ChatView *>(chatPanel->chatView())) {
        // setMenuTexts takes both captions at once, so a change of either id re-reads both from
        // texts; the text passed in is not used.
        const auto setMenu = [view, &texts](const QString &) {
            view->setMenuTexts(texts.text(u"chatmenu.copy"), texts.text(u"chatmenu.selectall"));
        };
        apply.insert(QStringLiteral("chatmenu.copy"), setMenu);
        apply.insert(QStringLiteral("chatmenu.selectall"), setMenu);
    }

    // The search panel's file-type list.
    if (QComboBox *categories = window.searchPanel()->categoryBox()) {
        // Only the first seven entries have targets: index 0 is search.category.all, and index 3,
        // for example, is search.category.3.
        for (int i = 0; i < categories->count() && i <= 6; ++i) {
            const QString id = i == 0 ? QStringLiteral("search.category.all")
                                      : QStringLiteral("search.category.%1").arg(i);
            apply.insert(id, [categories, i](const QString &t) { categories->setItemText(i, t); });
        }
    }

    // The transfer lists: headings and the status words of their rows.
    bindTransferListTexts(texts, {windows.downloads, windows.uploads, windows.partials}, &window);
    // Row menus are made anew each time, so this connection applies the texts to every menu as it
    // is built.
    if (windows.transferPanel) {
        // Row menus are made as they open.
        QObject::connect(windows.transferPanel, &transfer::TransferPanel::menuBuilt, &window,
                         [&texts](QMenu *menu) { applyTexts(menu, texts); });
    }

    // The news board: the post window's subject default, and the marked
    // controls of its windows.
    if (windows.news) {
        news::NewsPostWindow *post = windows.news->postWindow();
        // The subject default is a value the post window uses rather than a marked control, so it
        // needs a setter of its own.
        apply.insert(QStringLiteral("newspost.subject.default"),
                     [post](const QString &t) { post->setSubjectDefault(t); });
        bindTexts(windows.news, texts);
    }
    if (windows.connectDialog)
        bindTexts(windows.connectDialog, texts);
    if (windows.trayMenu)
        bindTexts(windows.trayMenu, texts);
    if (windows.favouriteEditor) {
        bindTexts(windows.favouriteEditor, texts);
        if (auto *editor = qobject_cast<FavouriteEditor *>(windows.favouriteEditor)) {
            // Both window titles are set together from texts, as with the chat menu, whichever of
            // the two ids changed.
            const auto setTitles = [editor, &texts](const QString &) {
                editor->setTitles(texts.text(u"favedit.window.add"),
                                  texts.text(u"favedit.window.edit"));
            };
            apply.insert(QStringLiteral("favedit.window.add"), setTitles);
            apply.insert(QStringLiteral("favedit.window.edit"), setTitles);
        }
    }
    if (windows.browseWindows) {
        // The connection's context is the main window, so browse windows keep being bound for as
        // long as that window lives.
        QObject::connect(
            windows.browseWindows, &share::BrowseWindowHost::windowCreated, &window,
            [&texts](QWidget *browse) {
                bindTexts(browse, texts);
                // The words of its status line and cut note.
                if (auto *w = qobject_cast<share::BrowseWindow *>(browse)) {
                    const auto words = [w, &texts] {
                        share::BrowseWindow::Words shown;
                        shown.browsing = texts.text(u"browse.status.browsing");
                        shown.building = texts.text(u"browse.status.building");
                        shown.cut = texts.text(u"browse.note.cut");
                        w->setWords(shown);
                    };
                    words();
                    // Any text change re-reads all three words. With the browse window as context,
                    // the connection ends when that window is destroyed.
                    QObject::connect(&texts, &UiTexts::textChanged, w, words);
                }
                // The file list's headings are those of the transfer lists.
                auto *files = browse->findChild<QTreeWidget *>(QStringLiteral("browseFiles"));
                // A browse window without the browseFiles tree keeps only its marked controls and
                // its words.
                if (!files)
                    return;
                const auto headings = [files, &texts] {
                    files->headerItem()->setText(0, texts.text(u"downloads.heading.filename"));
                    files->headerItem()->setText(1, texts.text(u"downloads.heading.size"));
                };
                headings();
                QObject::connect(&texts, &UiTexts::textChanged, files, headings);
            });
    }
    // The games' windows: their captions, the time, score and instructions
    // of Mixle.
    for (QWidget *game : {windows.fourUp, windows.mixle}) {
        if (game)
            bindTexts(game, texts);
    }

    // The chat box's note after a line lost characters on the wire.
    if (auto *input = qobject_cast<chat::ChatInput *>(chatPanel->chatInput()))
        apply.insert(QStringLiteral("chat.note.lostchars"),
                     [input](const QString &t) { input->setLostCharactersNote(t); });

    // Every marked control of the main window's panels.
    bindTexts(&window, texts);

    // Every setter first gets the current text, so each control shows the chosen language right
    // away.
    for (auto it = apply.cbegin(); it != apply.cend(); ++it)
        it.value()(texts.text(it.key()));
    // apply is copied into the handler so the setters stay reachable after this function returns.
    QObject::connect(
        &texts, &UiTexts::textChanged, &window, [apply](const QString &id, const QString &text) {
            // A multi-hash keeps the values of one key together. Walking from constFind until the
            // key differs therefore visits every setter for that id and no other.
            for (auto it = apply.constFind(id); it != apply.cend() && it.key() == id; ++it)
                it.value()(text);
        });
}

} // namespace qz
