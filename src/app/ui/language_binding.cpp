#include "app/ui/language_binding.h"

#include "app/client.h"
#include "app/ui/main_window.h"
#include "app/ui/users_chat_panel.h"
#include "chat/private_messages.h"
#include "chat/ui/chat_input.h"
#include "chat/ui/chat_view.h"
#include "games/four_up.h"
#include "games/mixle.h"
#include "hub/favourites.h"
#include "hub/hub_list.h"
#include "hub/hub_session.h"
#include "hub/ui/connect_panel.h"
#include "hub/ui/favourite_editor.h"
#include "hub/ui/user_list_view.h"
#include "hub/ui/user_menu.h"
#include "hub/user_table.h"
#include "news/news_board.h"
#include "news/thread_list_model.h"
#include "news/ui/news_window.h"
#include "settings/language_table.h"
#include "settings/ui/text_binding.h"
#include "settings/ui_texts.h"
#include "share/content_hasher.h"
#include "share/search_session.h"
#include "share/share_index.h"
#include "share/ui/browse_window.h"
#include "share/ui/search_panel.h"
#include "transfer/download_engine.h"
#include "transfer/transfer_list_models.h"
#include "transfer/ui/transfer_panel.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

namespace qz {

namespace {

// The texts of every target whose id starts with prefix, by their English
// text: the words a core object composes its texts from.
QHash<QString, QString> wordsFor(const UiTexts &texts, QLatin1StringView prefix)
{
    QHash<QString, QString> words;
    for (const LanguageTarget &t : languageTargets()) {
        const QString id = toQString(t.id);
        if (id.startsWith(prefix))
            words.insert(toQString(t.english), texts.text(id));
    }
    return words;
}

// Calls set with the words of prefix now and whenever one of them changes.
void bindWords(QMultiHash<QString, std::function<void(const QString &)>> &apply, const char *prefix,
               const std::function<void(const QString &)> &set)
{
    for (const LanguageTarget &t : languageTargets()) {
        if (toQString(t.id).startsWith(QLatin1StringView(prefix)))
            apply.insert(toQString(t.id), set);
    }
}

} // namespace

void bindLanguageTexts(Client &client, MainWindow &window, ConnectPanel &panel,
                       const LanguageWindows &windows)
{
    UiTexts &texts = client.texts();
    // A target may show in several places: one setter a place.
    QMultiHash<QString, std::function<void(const QString &)>> apply;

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
    HubListModel *hubs = &client.hubList();
    const char *hubHeadings[] = {"hubs.heading.name", "hubs.heading.description",
                                 "hubs.heading.users", "hubs.heading.address"};
    for (int column = 0; column < 4; ++column)
        apply.insert(QLatin1String(hubHeadings[column]),
                     [hubs, column](const QString &t) { hubs->setHeading(column, t); });
    for (QAction *a : panel.hubListMenu()->actions()) {
        if (a->text() == u"Add To Favourites")
            apply.insert(QStringLiteral("hubsmenu.addtofav"),
                         [a](const QString &t) { a->setText(t); });
    }

    // The favourite hubs' headings.
    FavouritesModel *favourites = &client.favourites();
    const char *favouriteHeadings[] = {"hubs.heading.name", "set_hubaddress", "set_login",
                                       "set_password"};
    for (int column = 0; column < 4; ++column)
        apply.insert(QLatin1String(favouriteHeadings[column]),
                     [favourites, column](const QString &t) { favourites->setHeading(column, t); });

    // The user list: headings and menu (its actions are named by their keys).
    UserListModel *users = &client.userTable().model();
    const char *userHeadings[] = {"users.heading.name", "users.heading.share",
                                  "users.heading.connection", "users.heading.mode"};
    for (int column = 0; column < 4; ++column)
        apply.insert(QLatin1String(userHeadings[column]), [users, column](const QString &t) {
            users->setHeading(UserListModel::NameColumn + column, t);
        });
    // The connection types and modes of the user list's rows.
    bindWords(apply, "userword.", [users, &texts](const QString &) {
        users->setShownWords(wordsFor(texts, QLatin1StringView("userword.")));
    });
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
        const auto setMenu = [view, &texts](const QString &) {
            view->setMenuTexts(texts.text(u"chatmenu.copy"), texts.text(u"chatmenu.selectall"));
        };
        apply.insert(QStringLiteral("chatmenu.copy"), setMenu);
        apply.insert(QStringLiteral("chatmenu.selectall"), setMenu);
    }

    // The search panel: results headings and the file-type list.
    share::ResultsModel *results = &client.searchSession().results();
    const std::pair<int, const char *> resultHeadings[] = {
        {share::ResultsModel::FileName, "search.heading.filename"},
        {share::ResultsModel::Size, "search.heading.size"},
        {share::ResultsModel::Slots, "search.heading.slots"},
        {share::ResultsModel::Source, "search.heading.source"},
        {share::ResultsModel::FileType, "search.heading.filetype"}};
    for (const auto &heading : resultHeadings) {
        const int column = heading.first;
        apply.insert(QLatin1String(heading.second),
                     [results, column](const QString &t) { results->setHeading(column, t); });
    }
    // The title line's share summary and build progress.
    share::ShareIndex *shares = &client.shareIndex();
    const auto setSharingWords = [shares, &texts](const QString &) {
        share::SharingWords words;
        words.none = texts.text(u"share.banner.none");
        words.one = texts.text(u"share.banner.one");
        words.many = texts.text(u"share.banner.many");
        words.buildingFiles = texts.text(u"share.banner.buildingfiles");
        words.buildingFolders = texts.text(u"share.banner.buildingfolders");
        words.checking = texts.text(u"share.banner.checking");
        shares->setWords(words);
    };
    for (const char *id :
         {"share.banner.none", "share.banner.one", "share.banner.many",
          "share.banner.buildingfiles", "share.banner.buildingfolders", "share.banner.checking"})
        apply.insert(QLatin1String(id), setSharingWords);
    share::ContentHasher *hasher = &client.contentHasher();
    apply.insert(QStringLiteral("share.status.hashing"),
                 [hasher](const QString &t) { hasher->setWords(t); });

    // The search panel's status and count texts.
    share::SearchSession *search = &client.searchSession();
    bindWords(apply, "searchstatus.", [search, &texts](const QString &) {
        search->setShownWords(wordsFor(texts, QLatin1StringView("searchstatus.")));
    });
    if (QComboBox *categories = window.searchPanel()->categoryBox()) {
        for (int i = 0; i < categories->count() && i <= 6; ++i) {
            const QString id = i == 0 ? QStringLiteral("search.category.all")
                                      : QStringLiteral("search.category.%1").arg(i);
            apply.insert(id, [categories, i](const QString &t) { categories->setItemText(i, t); });
        }
    }

    // The transfer lists: headings and the status words of their rows.
    const auto headings = [&apply](auto *model, std::initializer_list<const char *> ids) {
        if (!model)
            return;
        int column = 0;
        for (const char *id : ids) {
            const int c = column++;
            if (id)
                apply.insert(QLatin1String(id),
                             [model, c](const QString &t) { model->setHeading(c, t); });
        }
    };
    headings(windows.downloads,
             {"downloads.heading.filename", "downloads.heading.size", "downloads.heading.status",
              "downloads.heading.progress", "downloads.heading.rate", "downloads.heading.timeout",
              "downloads.heading.user", "downloads.heading.retry", "downloads.heading.slot",
              "downloads.heading.eta"});
    headings(windows.uploads,
             {"uploads.heading.filename", "uploads.heading.size", "uploads.heading.status",
              "uploads.heading.progress", "uploads.heading.rate", "uploads.heading.timeout",
              "uploads.heading.user"});
    headings(windows.partials, {nullptr, "partials.heading.filename", "partials.heading.size",
                                "partials.heading.downloaded"});
    QList<transfer::CoalescedRefresh *> rowLists;
    for (transfer::CoalescedRefresh *list :
         {static_cast<transfer::CoalescedRefresh *>(windows.downloads),
          static_cast<transfer::CoalescedRefresh *>(windows.uploads)}) {
        if (list)
            rowLists.append(list);
    }
    bindWords(apply, "xferstatus.", [rowLists, &texts](const QString &) {
        const QHash<QString, QString> words = wordsFor(texts, QLatin1StringView("xferstatus."));
        for (transfer::CoalescedRefresh *list : rowLists)
            list->setShownWords(words);
    });
    if (windows.transferPanel) {
        // Row menus are made as they open.
        QObject::connect(windows.transferPanel, &transfer::TransferPanel::menuBuilt, &window,
                         [&texts](QMenu *menu) { applyTexts(menu, texts); });
    }

    // The news board: headings, the post window's subject default, and the
    // marked controls of its windows.
    if (windows.news) {
        news::ThreadListModel *threads = &client.newsBoard().threadList();
        const std::pair<int, const char *> newsHeadings[] = {
            {news::ThreadListModel::Title, "news.heading.title"},
            {news::ThreadListModel::Replies, "news.heading.replies"},
            {news::ThreadListModel::Started, "news.heading.started"},
            {news::ThreadListModel::LastPoster, "news.heading.lastposter"},
            {news::ThreadListModel::LastPost, "news.heading.lastpost"},
            {news::ThreadListModel::Type, "news.heading.threadtype"}};
        for (const auto &heading : newsHeadings) {
            const int column = heading.first;
            apply.insert(QLatin1String(heading.second),
                         [threads, column](const QString &t) { threads->setHeading(column, t); });
        }
        news::NewsPostWindow *post = windows.news->postWindow();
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
            const auto setTitles = [editor, &texts](const QString &) {
                editor->setTitles(texts.text(u"favedit.window.add"),
                                  texts.text(u"favedit.window.edit"));
            };
            apply.insert(QStringLiteral("favedit.window.add"), setTitles);
            apply.insert(QStringLiteral("favedit.window.edit"), setTitles);
        }
    }
    if (windows.browseWindows) {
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
                    QObject::connect(&texts, &UiTexts::textChanged, w, words);
                }
                // The file list's headings are those of the transfer lists.
                auto *files = browse->findChild<QTreeWidget *>(QStringLiteral("browseFiles"));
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
    // The games: their windows' captions, the notes and boxes FourUp
    // composes, the time, score and instructions of Mixle.
    for (QWidget *game : {windows.fourUp, windows.mixle}) {
        if (game)
            bindTexts(game, texts);
    }
    games::FourUp *fourUp = &client.fourUp();
    bindWords(apply, "fourup.", [fourUp, &texts](const QString &) {
        fourUp->setShownWords(wordsFor(texts, QLatin1StringView("fourup.")));
    });
    games::Mixle *mixle = &client.mixle();
    bindWords(apply, "mixle.word.", [mixle, &texts](const QString &) {
        mixle->setShownWords(wordsFor(texts, QLatin1StringView("mixle.word.")));
    });

    // Our own alerts and status lines: why a hub or a download failed, where
    // a file asked for again stands.
    HubSession *session = &client.hubSession();
    bindWords(apply, "hubalert.", [session, &texts](const QString &) {
        session->setShownWords(wordsFor(texts, QLatin1StringView("hubalert.")));
    });
    transfer::DownloadEngine *downloadEngine = &client.downloads();
    bindWords(apply, "dlalert.", [downloadEngine, &texts](const QString &) {
        downloadEngine->setShownWords(wordsFor(texts, QLatin1StringView("dlalert.")));
    });

    // The chat box's note after a line lost characters on the wire.
    if (auto *input = qobject_cast<chat::ChatInput *>(chatPanel->chatInput()))
        apply.insert(QStringLiteral("chat.note.lostchars"),
                     [input](const QString &t) { input->setLostCharactersNote(t); });

    // The private-message windows' captions.
    chat::PrivateMessages *messages = &client.privateMessages();
    apply.insert(QStringLiteral("pm.window.title"),
                 [messages](const QString &t) { messages->setCaptionText(t); });

    // Every marked control of the main window's panels.
    bindTexts(&window, texts);

    for (auto it = apply.cbegin(); it != apply.cend(); ++it)
        it.value()(texts.text(it.key()));
    QObject::connect(
        &texts, &UiTexts::textChanged, &window, [apply](const QString &id, const QString &text) {
            for (auto it = apply.constFind(id); it != apply.cend() && it.key() == id; ++it)
                it.value()(text);
        });
}

} // namespace qz
