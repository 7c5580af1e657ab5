#include "app/client.h"
#include "app/ui/help_window.h"
#include "app/ui/main_window.h"
#include "app/ui/news_games_windows.h"
#include "app/ui/shell.h"
#include "app/ui/users_chat_panel.h"
#include "chat/private_messages.h"
#include "chat/public_chat.h"
#include "chat/ui/chat_input.h"
#include "chat/ui/chat_view.h"
#include "core/alerts.h"
#include "core/shown_words.h"
#include "desktop/ui/add_share_paths_dialog.h"
#include "games/four_up.h"
#include "games/mixle.h"
#include "games/ui/four_up_window.h"
#include "games/ui/mixle_window.h"
#include "hub/hub_list.h"
#include "hub/hub_session.h"
#include "hub/ui/connect_dialog.h"
#include "hub/ui/connect_panel.h"
#include "hub/ui/favourite_editor.h"
#include "hub/ui/favourites_window.h"
#include "hub/ui/user_list_view.h"
#include "hub/ui/user_menu.h"
#include "hub/user_table.h"
#include "net/reachability.h"
#include "net/reachability_text.h"
#include "news/news_board.h"
#include "news/ui/news_window.h"
#include "protocol/result_block.h"
#include "settings/language_file.h"
#include "settings/language_table.h"
#include "settings/settings_actions.h"
#include "settings/ui/first_run_wizard.h"
#include "settings/ui/settings_window.h"
#include "settings/ui/text_binding.h"
#include "settings/ui_texts.h"
#include "share/browse_list.h"
#include "share/content_hasher.h"
#include "share/search_session.h"
#include "share/share_index.h"
#include "share/ui/browse_window.h"
#include "share/ui/search_panel.h"
#include "transfer/download_engine.h"
#include "transfer/transfer_list_models.h"
#include "transfer/ui/transfer_panel.h"
#include "transfer/upload_engine.h"

#include "support/fake_clock.h"
#include "support/fake_router.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionHeader>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

using namespace qz;

namespace {

QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// A caption as the user reads it: a mnemonic "&" dropped, "&&" one "&".
QString read(QString text)
{
    return text.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
        .remove(u'&')
        .replace(u'\x01', u'&');
}

// The text a marked control shows, by its kind.
QString shownText(const QObject *object)
{
    if (auto *menu = qobject_cast<const QMenu *>(object))
        return menu->title();
    if (auto *action = qobject_cast<const QAction *>(object))
        return action->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(object))
        return button->text();
    if (auto *label = qobject_cast<const QLabel *>(object))
        return label->text();
    if (auto *box = qobject_cast<const QGroupBox *>(object))
        return box->title();
    if (auto *edit = qobject_cast<const QLineEdit *>(object))
        return edit->placeholderText();
    if (auto *widget = qobject_cast<const QWidget *>(object))
        return widget->windowTitle();
    return {};
}

// Every visible caption of a window, for the look for English leftovers.
QStringList captionsOf(QObject *root)
{
    QStringList out;
    QList<QObject *> all = root->findChildren<QObject *>();
    all.prepend(root);
    for (QObject *o : all) {
        if (auto *w = qobject_cast<QWidget *>(o); w && w->isWindow())
            out << w->windowTitle();
        if (auto *tabs = qobject_cast<QTabWidget *>(o)) {
            for (int i = 0; i < tabs->count(); ++i)
                out << tabs->tabText(i);
        }
        if (auto *combo = qobject_cast<QComboBox *>(o)) {
            for (int i = 0; i < combo->count(); ++i)
                out << combo->itemText(i);
        }
        // The headings of a list that shows them (a plain list, or a tree
        // with its heading hidden, shows none).
        const QHeaderView *header = nullptr;
        if (auto *tree = qobject_cast<QTreeView *>(o))
            header = tree->header();
        else if (auto *table = qobject_cast<QTableView *>(o))
            header = table->horizontalHeader();
        if (auto *view = qobject_cast<QAbstractItemView *>(o);
            view && view->model() && header && !header->isHidden()) {
            for (int c = 0; c < view->model()->columnCount(); ++c)
                out << view->model()->headerData(c, Qt::Horizontal).toString();
        }
        if (auto *w = qobject_cast<QWidget *>(o); w && !w->toolTip().isEmpty())
            out << w->toolTip();
        if (qobject_cast<QMenu *>(o) || qobject_cast<QAction *>(o) ||
            qobject_cast<QAbstractButton *>(o) || qobject_cast<QLabel *>(o) ||
            qobject_cast<QGroupBox *>(o) || qobject_cast<QLineEdit *>(o))
            out << shownText(o);
    }
    return out;
}

// A client with the shipped German file, its whole shell, one browse
// window and the row menus of the transfer lists.
struct LanguageWindowsTest : ::testing::Test
{
    QTemporaryDir home;
    std::unique_ptr<Client> client;
    std::unique_ptr<Shell> shell;
    UiTexts german; // what the shipped file says, target by target
    // Marked controls of the row menus, read as each menu opened.
    QList<std::pair<QString, QString>> menuTexts;

    void SetUp() override
    {
        QDir(home.path()).mkpath(QStringLiteral("data"));
        for (const char *name : {"Deutsch_lang.dat", "Deutsch_guide.md"})
            QFile::copy(QStringLiteral(QZ_SOURCE_DIR "/data/") + QLatin1String(name),
                        home.filePath(q("data/") + QLatin1String(name)));
        QFile config(home.filePath(q("config.qzc")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("USERNAME:Dora\r\nSAVEPATH:" + home.path().toUtf8() + "/\r\n");
        config.close();
        client = std::make_unique<Client>(ClientOptions{home.path()});
        ShellOptions options;
        options.registerUrlSchemes = false;
        shell = std::make_unique<Shell>(*client, options);
        shell->start();

        QFile file(home.filePath(q("data/Deutsch_lang.dat")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        for (const LanguageEntry &e : readLanguageEntries(file.readAll()).entries)
            german.applyEntry(e.key, e.value);
    }

    // The settings window's picker, as the user chooses a language.
    void choose(const char *language)
    {
        SettingsWindow &settings = shell->settingsWindow();
        settings.openWindow();
        QComboBox *picker = settings.languagePicker();
        const int i = picker->findText(q(language));
        ASSERT_GE(i, 0) << language;
        picker->setCurrentIndex(i);
        Q_EMIT picker->activated(i);
        settings.saveSettings();
    }

    void openBrowseWindow()
    {
        QByteArray id(12, 'a');
        id[11] = 10;
        ASSERT_GE(client->browseWindows().LaunchFileBrowser(
                      buildResultRecord({id, q("C:\\Music\\one.mp3")}), 17, 0x0A000009, 0, q("0/3"),
                      40004),
                  0);
    }

    // Opens each transfer list's row menu once and reads its marked items.
    void openRowMenus()
    {
        transfer::TransferPanel &panel = shell->transferPanel();
        QObject::connect(&panel, &transfer::TransferPanel::menuBuilt, &panel, [this](QMenu *menu) {
            QList<QObject *> all = menu->findChildren<QObject *>();
            for (QObject *o : all) {
                if (!markedText(o).isEmpty())
                    menuTexts.append({markedText(o), shownText(o)});
            }
            QTimer::singleShot(0, menu, &QMenu::close);
        });
        auto &entry = client->downloads().queue().entry(0);
        entry.FileName = q("a.bin");
        entry.FileId = QStringLiteral("0123456789AB0123000003E8");
        client->uploads().slot(0).State = 2;
        shell->window().showPanel(MainWindow::TransfersPanel);
        QTest::qWait(1);
        for (QTreeView *view : {panel.downloadView(), panel.uploadView(), panel.partialView()}) {
            const QPoint at = view->visualRect(view->model()->index(0, 0)).center();
            Q_EMIT view->customContextMenuRequested(at);
        }
        client->uploads().slot(0).State = 0;
    }

    // Every target with where it shows, as (target, text shown).
    QList<std::pair<QString, QString>> shownTargets()
    {
        QList<std::pair<QString, QString>> out = menuTexts;
        const auto add = [&out](const QString &target, const QString &text) {
            out.append({target, text});
        };
        // Marked controls and tooltips of every window.
        NewsGamesWindows &games = shell->newsGamesWindows();
        QList<QObject *> roots{&shell->window(),
                               &games.newsWindow(),
                               &shell->connectDialog(),
                               &shell->trayMenu(),
                               shell->favouritesWindow().editor(),
                               &games.fourUpWindow(),
                               &games.mixleWindow()};
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName().startsWith(QLatin1String("browseWindow")))
                roots.append(w);
        }
        for (QObject *root : roots) {
            QList<QObject *> all = root->findChildren<QObject *>();
            all.prepend(root);
            for (QObject *o : all) {
                if (!markedText(o).isEmpty())
                    add(markedText(o), shownText(o));
                if (auto *w = qobject_cast<QWidget *>(o); w && !markedTip(o).isEmpty())
                    add(markedTip(o), w->toolTip());
            }
        }

        // The browse windows' status lines (no folder chosen yet) and the
        // words of their notes.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *browse = qobject_cast<share::BrowseWindow *>(w);
            if (!browse)
                continue;
            QString status = browse->statusLabel()->text();
            EXPECT_TRUE(status.endsWith(q(" N/A"))) << status.toStdString();
            status.chop(4);
            add(q("browse.status.browsing"), status);
            add(q("browse.status.building"), browse->words().building);
            add(q("browse.note.cut"), browse->words().cut);
        }

        // What each section is for, the Help menu, and the notice of a
        // finished download.
        const char *tips[] = {"hublists", "chat", "search", "transfers", "news", "settings"};
        for (int s = 0; s < 6; ++s)
            add(QStringLiteral("main.tip.") + QLatin1String(tips[s]),
                shell->window().sectionButton(MainWindow::Section(s))->toolTip());
        QMenu *help = shell->window().helpMenu();
        add(q("main.menu.help"), help->title());
        add(q("main.menu.helpguide"), help->findChild<QAction *>(q("helpGuideAction"))->text());
        add(q("main.menu.about"), help->findChild<QAction *>(q("aboutAction"))->text());
        Q_EMIT client->downloads().downloadCompleted(q("a.bin"), home.filePath(q("a.bin")));
        // (Shown at once: the test desktop has no notification service.)
        if (!shell->window().noticeText().isEmpty()) {
            add(q("notice.downloadcomplete"), shell->window().noticeText().section(q(": "), 0, 0));
            add(q("notice.openfolder"),
                shell->window().noticeBar()->findChild<QPushButton *>()->text());
            shell->window().hideNotice();
        }
        // A chat line that names us, as the notice shows its title.
        Q_EMIT client->publicChat().nicknameMentioned(q("Bob"), q("hallo Dora"));
        add(q("chat.notify.mention"),
            shell->window().noticeText().section(q(": "), 0, 0).replace(q("Bob"), q("%1")));
        shell->window().hideNotice();

        // The title line's share summary (the share is empty) and the words
        // of a build's progress.
        const share::SharingWords &sharing = client->shareIndex().words();
        add(q("share.banner.none"), client->mainState().sharingSummary());
        add(q("share.banner.one"), sharing.one);
        add(q("share.banner.many"), sharing.many);
        add(q("share.banner.buildingfiles"), sharing.buildingFiles);
        add(q("share.banner.buildingfolders"), sharing.buildingFolders);
        add(q("share.banner.checking"), sharing.checking);
        add(q("share.status.hashing"), client->contentHasher().words());

        // The favourite editor's titles, adding and editing.
        FavouriteEditor *editor = shell->favouritesWindow().editor();
        add(q("favedit.window.add"), editor->windowTitle());
        add(q("favedit.window.add"), editor->addingTitle());
        add(q("favedit.window.edit"), editor->editingTitle());

        MainWindow &window = shell->window();
        const char *sections[] = {"hublists", "chat", "search", "transfers", "news", "settings"};
        for (int s = 0; s < 6; ++s)
            add(QStringLiteral("main.button.") + QLatin1String(sections[s]),
                window.sectionButton(MainWindow::Section(s))->text());
        const std::pair<MainWindow::Panel, const char *> titles[] = {
            {MainWindow::ConnectPanel, "main.title.hublists"},
            {MainWindow::ChatPanel, "main.title.chat"},
            {MainWindow::SearchPanel, "main.title.search"},
            {MainWindow::TransfersPanel, "main.title.transfers"}};
        for (const auto &[panel, target] : titles)
            add(QLatin1String(target), window.panelTitle(panel));
        add(q("news.window.title"), shell->newsGamesWindows().newsWindow().windowTitle());

        // Status words, as the engines compose their texts with them.
        for (int slot = 0; slot <= 17; ++slot) {
            if (slot != 9)
                add(statusWordTarget(slot), client->mainState().statusWord(slot));
        }

        // Headings of every list.
        const auto headings = [&add](const QAbstractItemModel &model,
                                     std::initializer_list<const char *> targets) {
            int column = 0;
            for (const char *target : targets) {
                if (target)
                    add(QLatin1String(target), model.headerData(column, Qt::Horizontal).toString());
                ++column;
            }
        };
        headings(client->hubList(), {"hubs.heading.name", "hubs.heading.description",
                                     "hubs.heading.users", "hubs.heading.address"});
        headings(client->userTable().model(), {"users.heading.name", "users.heading.share",
                                               "users.heading.connection", "users.heading.mode"});
        headings(client->searchSession().results(),
                 {"search.heading.filename", "search.heading.size", "search.heading.slots", nullptr,
                  "search.heading.source", nullptr, "search.heading.filetype"});
        transfer::TransferPanel &panel = shell->transferPanel();
        const auto source = [](QTreeView *view) -> const QAbstractItemModel & {
            return *qobject_cast<QAbstractProxyModel *>(view->model())->sourceModel();
        };
        headings(source(panel.downloadView()),
                 {"downloads.heading.filename", "downloads.heading.size",
                  "downloads.heading.status", "downloads.heading.progress",
                  "downloads.heading.rate", "downloads.heading.timeout", "downloads.heading.user",
                  "downloads.heading.retry", "downloads.heading.slot", "downloads.heading.eta"});
        headings(source(panel.uploadView()),
                 {"uploads.heading.filename", "uploads.heading.size", "uploads.heading.status",
                  "uploads.heading.progress", "uploads.heading.rate", "uploads.heading.timeout",
                  "uploads.heading.user"});
        headings(source(panel.partialView()),
                 {nullptr, "partials.heading.filename", "partials.heading.size",
                  "partials.heading.downloaded"});
        headings(client->newsBoard().threadList(),
                 {"news.heading.title", "news.heading.replies", "news.heading.started", nullptr,
                  "news.heading.lastposter", "news.heading.lastpost", "news.heading.threadtype"});

        // The transfer lists' status words, as a row shows them.
        const auto *downloads =
            qobject_cast<const transfer::CoalescedRefresh *>(&source(panel.downloadView()));
        const auto *uploads =
            qobject_cast<const transfer::CoalescedRefresh *>(&source(panel.uploadView()));
        for (const LanguageTarget &t : languageTargets()) {
            const QString id = toQString(t.id);
            if (id.startsWith(QLatin1String("xferstatus."))) {
                add(id, downloads->shownWord(toQString(t.english)));
                add(id, uploads->shownWord(toQString(t.english)));
            }
        }

        // The search panel's status and count texts, as the panel shows them.
        for (const LanguageTarget &t : languageTargets()) {
            const QString id = toQString(t.id);
            if (id.startsWith(QLatin1String("searchstatus.")))
                add(id, client->searchSession().shownWord(toQString(t.english)));
        }

        // The user list's connection types and modes, as a row shows them.
        for (const LanguageTarget &t : languageTargets()) {
            const QString id = toQString(t.id);
            if (id.startsWith(QLatin1String("userword.")))
                add(id, client->userTable().model().shownWord(toQString(t.english)));
        }

        // The search panel's file types; the hub list's, user list's and
        // chat's menus and the Connect/Trackers buttons.
        QComboBox *categories = window.searchPanel()->categoryBox();
        add(q("search.category.all"), categories->itemText(0));
        for (int i = 1; i <= 6; ++i)
            add(QStringLiteral("search.category.%1").arg(i), categories->itemText(i));
        ConnectPanel &connect = shell->connectPanel();
        add(q("hubs.button.disconnect"), connect.disconnectButton()->text());
        add(q("hubs.button.connect"), connect.connectButton()->text());
        add(q("hubs.button.favourites"), connect.favouritesButton()->text());
        add(q("hubs.button.list"), connect.listButton()->text());
        add(q("hubsmenu.addtofav"), connect.hubListMenu()->actions().value(0)->text());
        UsersChatPanel *chat = window.usersChatPanel();
        for (QAction *a : qobject_cast<UserListView *>(chat->userList())->userMenu()->actions()) {
            if (a->objectName().startsWith(QLatin1String("usermenu_")))
                add(QString(a->objectName()).replace(u'_', u'.'), a->text());
        }
        add(q("chat.note.lostchars"),
            qobject_cast<chat::ChatInput *>(chat->chatInput())->shownLostCharactersNote());
        auto *view = qobject_cast<chat::ChatView *>(chat->chatView());
        add(q("chatmenu.copy"), view->copyMenuText());
        add(q("chatmenu.selectall"), view->selectAllMenuText());
        add(q("newspost.subject.default"),
            shell->newsGamesWindows().newsWindow().postWindow()->subjectDefault());

        // The settings window: tabs, title, captions by their target names,
        // the three captions named otherwise, the theme list, and the
        // defaults a language gives the away text, profile and tracker box.
        SettingsWindow &settings = shell->settingsWindow();
        const char *tabs[] = {"set_userinfo",  "set_download", "set_share",
                              "set_chatpms",   "set_sounds",   "set_interface",
                              "set_connlimit", "set_trackers", "set_advanced"};
        for (int i = 0; i < 9; ++i)
            add(QLatin1String(tabs[i]), settings.tabs()->tabText(i));
        add(q("settings.window.title"), settings.windowTitle());
        for (QObject *o : settings.findChildren<QObject *>()) {
            const QString name = o->objectName();
            if (!name.startsWith(QLatin1String("set_")) || !findLanguageTarget(name) ||
                settings.tabs()->indexOf(qobject_cast<QWidget *>(o)) >= 0)
                continue;
            add(name, shownText(o));
        }
        const std::pair<const char *, const char *> renamed[] = {
            {"desktopGroup", "set_desktop"},
            {"notifications", "set_notifications"},
            {"blockZeroSharers", "set_blockzero"},
            {"timeoutGroup", "set_timeout"}};
        for (const auto &[name, target] : renamed)
            add(QLatin1String(target), shownText(settings.findChild<QObject *>(q(name))));
        auto *theme = settings.findChild<QComboBox *>(q("theme"));
        add(q("set_themesystem"), theme->itemText(0));
        add(q("set_themelight"), theme->itemText(1));
        add(q("set_themedark"), theme->itemText(2));
        // The colour swatches' tips.
        for (int n = 0; n < 8; ++n) {
            QString tip = settings.findChild<QWidget *>(QStringLiteral("logo%1").arg(n))->toolTip();
            add(q("settip.logo"), tip.replace(QStringLiteral("Logo %1").arg(n), q("Logo %1")));
        }
        const std::pair<const char *, const char *> admins[] = {{"adminColour2", "settip.red"},
                                                                {"adminColour3", "settip.green"},
                                                                {"adminColour0", "settip.blue"}};
        for (const auto &[name, target] : admins)
            add(QLatin1String(target), settings.findChild<QWidget *>(q(name))->toolTip());
        const Settings &live = client->settings();
        add(q("set_awaydefault"), live.get<SettingKey::AWAY_MSG>());
        add(q("set_profiledefault"), live.get<SettingKey::PROFILED>().chopped(2));
        add(q("set_enteraddress"), settings.findChild<QLineEdit *>(q("trackerEntry"))->text());

        // Texts of a moment: the rebuild button while the index builds, and
        // the share list's menu.
        auto *rebuild = settings.findChild<QPushButton *>(q("set_rebuild"));
        client->settingsActions().setShareBuilding(true);
        add(q("set_stopbuilding"), rebuild->text());
        client->settingsActions().setShareBuilding(false);
        add(q("set_rebuild"), rebuild->text());
        const QStringList shares = live.get<SettingKey::SHARPATH>();
        client->settings().set<SettingKey::SHARPATH>({home.path()});
        auto *list = settings.findChild<QListWidget *>(q("sharePaths"));
        Q_EMIT list->customContextMenuRequested(list->visualItemRect(list->item(0)).center());
        for (QMenu *menu : settings.findChildren<QMenu *>()) {
            if (menu->isVisible()) {
                add(q("set_openfolder"), menu->actions().value(0)->text());
                menu->close();
            }
        }
        client->settings().set<SettingKey::SHARPATH>(shares);

        // The "Add Path(s)" dialog's folder box.
        settings.findChild<QPushButton *>(q("set_addpath"))->click();
        if (auto *dialog = settings.findChild<AddSharePathsDialog *>()) {
            for (QLabel *label : dialog->findChildren<QLabel *>()) {
                if (label->buddy())
                    add(q("addshare.label.folder"), label->text());
            }
            for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
                if (!edit->placeholderText().isEmpty())
                    add(q("addshare.hint.folder"), edit->placeholderText());
            }
            add(q("addshare.window.title"), dialog->windowTitle());
            add(q("addshare.check.subfolders"),
                dialog->findChild<QCheckBox *>(q("shareSubFolders"))->text());
            add(q("set_cancel"),
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->text());
            // The home folder among the places, and the alert for a typed
            // folder that does not exist.
            add(q("addshare.place.home"),
                dialog->findChild<QComboBox *>(q("locations"))->itemText(0).section(q(" ("), 0, 0));
            auto *path = dialog->findChild<QLineEdit *>(q("pathEdit"));
            path->setText(q("/no/such/folder"));
            QTest::keyClick(path, Qt::Key_Return);
            add(q("addshare.alert.nofolder"),
                QString(client->alerts().message()).replace(q("/no/such/folder"), q("%1")));
            delete dialog;
        }

        // The first-run wizard, its captions and tooltip.
        FirstRunWizard wizard(client->settings(), nullptr, &client->texts());
        for (QObject *o : wizard.findChildren<QObject *>()) {
            if (!markedText(o).isEmpty())
                add(markedText(o), shownText(o));
            if (auto *w = qobject_cast<QWidget *>(o); w && !markedTip(o).isEmpty())
                add(markedTip(o), w->toolTip());
        }
        add(q("wizard.window.title"), wizard.windowTitle());
        // Its question and alert, in the language's words.
        add(q("wizard.alert.cannotcreate"), textOf(&client->texts(), "wizard.alert.cannotcreate"));
        // Its question, for a download folder that does not exist yet.
        wizard.pathBox()->setText(home.filePath(q("not/yet/")));
        wizard.finish();
        if (QMessageBox *question = wizard.question()) {
            add(q("wizard.box.createtitle"), question->windowTitle());
            add(q("wizard.box.createtext"), question->text());
            add(q("wizard.box.yes"), question->button(QMessageBox::Yes)->text());
            add(q("wizard.box.no"), question->button(QMessageBox::No)->text());
            question->button(QMessageBox::No)->click();
        }

        // The help guide's button and the About box's lines.
        HelpWindow *guide = shell->window().showHelpGuide();
        for (QObject *o : guide->findChildren<QObject *>()) {
            if (!markedText(o).isEmpty())
                add(markedText(o), shownText(o));
        }
        guide->hide();
        const QString about = AboutBox::text(&client->texts());
        for (const char *id : {"about.tagline", "about.licence", "about.qt"}) {
            const QString line = client->texts().text(QString::fromLatin1(id));
            const QString shown =
                (line.contains(q("%1")) ? line.arg(QLatin1String(qVersion())) : line)
                    .toHtmlEscaped();
            add(QLatin1String(id), about.contains(shown) ? line : QString());
        }

        // The private messages' caption, the games' notes, boxes and words,
        // and our own alerts, as the core composes them.
        add(q("pm.window.title"), client->privateMessages().captionText());
        const std::pair<const char *, const ShownWords *> words[] = {
            {"fourup.note.", &client->fourUp().shownWords()},
            {"fourup.box.", &client->fourUp().shownWords()},
            {"mixle.word.", &client->mixle().shownWords()},
            {"hubalert.", &client->hubSession().shownWords()},
            {"dlalert.", &client->downloads().shownWords()}};
        // The status bar's word on reachability in each state, and its button.
        const std::pair<const char *, std::function<void(test::FakeRouter &)>> states[] = {
            {"reach.mapped", [](test::FakeRouter &) {}},
            {"reach.norouter", [](test::FakeRouter &r) { r.online = false; }},
            {"reach.notreachable", [](test::FakeRouter &r) { r.refuses = true; }}};
        for (const auto &[id, setUp] : states) {
            test::FakeClock clock;
            test::FakeRouter router;
            router.address.clear();
            setUp(router);
            net::Reachability reach(&router, clock);
            reach.setLocalAddresses([] { return QList<QHostAddress>{}; });
            reach.setPorts(40004, 40005);
            reach.setActive(true);
            if (QLatin1String(id) == QLatin1String("reach.mapped"))
                add(q("reach.trying"), net::reachabilityText(reach, &client->texts()).line);
            router.serve();
            add(QLatin1String(id), net::reachabilityText(reach, &client->texts()).line);
        }
        add(q("reach.usepassive"),
            shell->window().findChild<QToolButton *>(q("usePassiveMode"))->accessibleName());
        for (const LanguageTarget &t : languageTargets()) {
            const QString id = toQString(t.id);
            for (const auto &[prefix, shown] : words) {
                if (id.startsWith(QLatin1String(prefix)))
                    add(id, (*shown)(toQString(t.english)));
            }
        }
        return out;
    }
};

} // namespace

// One language chosen while the program runs reaches every text of the
// table in every window at once, with no restart: each target reads the
// German file's text, every target is shown somewhere, and no caption of
// ours is left in English.
TEST_F(LanguageWindowsTest, GermanReachesEveryTargetInEveryWindow)
{
    // The start-up check of the (empty) share has put its summary in the title line.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return client->mainState().sharingSummary() == u"Sharing no files."; }, 10000));
    // A browse window open before the choice, one opened after it.
    openBrowseWindow();
    choose("Deutsch");
    ASSERT_EQ(client->settings().get<SettingKey::LANGFILE>(), q("Deutsch_lang.dat"));
    openBrowseWindow();
    openRowMenus();

    const QList<std::pair<QString, QString>> shown = shownTargets();
    QSet<QString> seen;
    for (const auto &[target, text] : shown) {
        seen.insert(target);
        EXPECT_EQ(read(text).toStdString(), read(german.text(target)).toStdString())
            << target.toStdString();
    }
    // The "web." targets are qzclientd's web page's (tests/daemon and the
    // page test check them); every other one shows in a window.
    const auto onThePage = [](const LanguageTarget &t) {
        return toQString(t.id).startsWith(u"web.");
    };
    for (const LanguageTarget &t : languageTargets())
        EXPECT_TRUE(onThePage(t) || seen.contains(toQString(t.id)))
            << "not shown: " << toQString(t.id).toStdString();
    int browse = 0;
    for (const auto &[target, text] : shown)
        browse += target == u"browsemenu.downloadnow";
    EXPECT_EQ(browse, 2) << "both browse windows";

    // No caption of ours is still English where the German file differs.
    QSet<QString> english;
    for (const LanguageTarget &t : languageTargets()) {
        const QString e = read(toQString(t.english));
        if (!onThePage(t) && e != read(german.text(toQString(t.id))) && e.size() > 3)
            english.insert(e);
    }
    NewsGamesWindows &games = shell->newsGamesWindows();
    FirstRunWizard wizard(client->settings(), nullptr, &client->texts());
    shell->settingsWindow().findChild<QPushButton *>(q("set_addpath"))->click();
    auto *addShare = shell->settingsWindow().findChild<AddSharePathsDialog *>();
    ASSERT_NE(addShare, nullptr);
    QList<QObject *> windows{&shell->window(),
                             &shell->settingsWindow(),
                             &games.newsWindow(),
                             &shell->connectDialog(),
                             &shell->trayMenu(),
                             &games.fourUpWindow(),
                             &games.mixleWindow(),
                             &wizard,
                             shell->window().showHelpGuide(),
                             addShare};
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName().startsWith(QLatin1String("browseWindow")))
            windows.append(w);
    }
    for (QObject *w : windows) {
        for (const QString &caption : captionsOf(w))
            EXPECT_FALSE(english.contains(read(caption)))
                << w->objectName().toStdString() << ": " << caption.toStdString();
    }
    delete addShare;

    // The lists' headings fit their columns in German too, at the window's
    // first size: none is cut (the search results and hub list keep their
    // own widths, the transfer lists share the window's width). The user
    // list's narrow columns cut their English headings as well.
    shell->window().resize(MainWindow::kDefaultSize);
    transfer::TransferPanel &transfers = shell->transferPanel();
    const std::pair<MainWindow::Panel, QAbstractItemView *> lists[] = {
        {MainWindow::SearchPanel, shell->window().searchPanel()->resultsView()},
        {MainWindow::TransfersPanel, transfers.downloadView()},
        {MainWindow::TransfersPanel, transfers.uploadView()},
        {MainWindow::TransfersPanel, transfers.partialView()},
        {MainWindow::ConnectPanel, shell->connectPanel().hubListView()}};
    for (const auto &[panel, list] : lists) {
        shell->window().showPanel(panel);
        QTest::qWait(1);
        QHeaderView *header = nullptr;
        if (auto *tree = qobject_cast<QTreeView *>(list))
            header = tree->header();
        else if (auto *table = qobject_cast<QTableView *>(list))
            header = table->horizontalHeader();
        ASSERT_NE(header, nullptr);
        for (int c = 0; c < list->model()->columnCount(); ++c) {
            if (header->isSectionHidden(c))
                continue;
            QStyleOptionHeader heading;
            heading.initFrom(header);
            heading.section = c;
            heading.text = list->model()->headerData(c, Qt::Horizontal).toString();
            heading.fontMetrics = header->fontMetrics();
            const QSize needed = header->style()->sizeFromContents(QStyle::CT_HeaderSection,
                                                                   &heading, QSize(), header);
            EXPECT_LE(needed.width(), header->sectionSize(c))
                << list->objectName().toStdString() << ": " << heading.text.toStdString();
        }
    }

    // And back: English restores every text the same way.
    choose("English");
    menuTexts.clear();
    for (const auto &[target, text] : shownTargets()) {
        const LanguageTarget *t = findLanguageTarget(target);
        ASSERT_NE(t, nullptr) << target.toStdString();
        EXPECT_EQ(read(text).toStdString(), read(toQString(t->english)).toStdString())
            << target.toStdString();
    }
}

// The status bar and lines show the German words at once, the counts take
// their singular forms, and the user list's panel title follows.
TEST_F(LanguageWindowsTest, StatusTextsAndCountsFollowTheLanguage)
{
    const MainState &state = client->mainState();
    // The start-up check of the (empty) share has shown its size.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return state.statusText(MainState::ItemShared).endsWith(u"MB."); }, 10000));
    choose("Deutsch");
    EXPECT_EQ(state.statusText(MainState::ItemShared), q("      Freigegeben: 0MB."));
    EXPECT_TRUE(shell->transferPanel().bandwidthLabel()->text().startsWith(
        q("Download/Upload-Bandbreite: ")))
        << shell->transferPanel().bandwidthLabel()->text().toStdString();
    EXPECT_EQ(state.statusText(MainState::ItemStatus), q("      Status: Nicht verbunden."));
    EXPECT_EQ(state.HubStatusLine(), german.text(u"status.13"));
    EXPECT_EQ(state.countedWord(1, MainState::WordResultFoundOne, MainState::WordResultsFound),
              q("Ergebnis gefunden."));
    EXPECT_EQ(state.countedWord(2, MainState::WordResultFoundOne, MainState::WordResultsFound),
              q("Ergebnisse gefunden."));
    EXPECT_EQ(shell->connectDialog().windowTitle(), q("Verbinden & Anmelden"));

    // The About box is titled as its menu item.
    shell->window().showAboutBox();
    auto *about = shell->window().findChild<AboutBox *>();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), read(german.text(u"main.menu.about")));
    delete about;

    // The search panel's labels, before a search and after one refused.
    share::SearchPanel *search = shell->window().searchPanel();
    EXPECT_EQ(search->countLabel()->text(), q("Keine Suchergebnisse anzuzeigen."));
    search->searchFor(q("ab"));
    EXPECT_EQ(search->statusLabel()->text(), q("Suchbegriff zu kurz."));
    EXPECT_EQ(search->countLabel()->text(), q("Keine Ergebnisse anzuzeigen."));
    choose("English");
    EXPECT_EQ(search->statusLabel()->text(), q("Search query too short."));
}

// The texts the core composes itself follow the language where the user
// reads them: the game windows' notes and instructions, a private
// message's caption, our own alerts and the hub status line.
TEST_F(LanguageWindowsTest, ComposedTextsFollowTheLanguage)
{
    choose("Deutsch");
    const UiTexts &de = german;
    client->userTable().UserJoined(12, 4001, 0, 0, 0, q("Bob"));

    // FourUp: the challenge that could not be sent (no hub), then Bob's
    // challenge, as the window's note shows them.
    games::FourUpWindow &fourUp = shell->newsGamesWindows().fourUpWindow();
    client->fourUp().challenge(12);
    EXPECT_EQ(fourUp.noteLabel()->text(), de.text(u"fourup.note.notsent"));
    client->fourUp().windowClosed();
    client->fourUp().MSGIN(12, q("NEWGAME?"));
    EXPECT_EQ(fourUp.noteLabel()->text(), de.text(u"fourup.note.challenged").arg(q("Bob")));
    EXPECT_EQ(read(fourUp.acceptButton()->text()), read(de.text(u"fourup.button.accept")));

    // Mixle: the instructions beside the board and the time before a game.
    games::MixleWindow &mixle = shell->newsGamesWindows().mixleWindow();
    const QString instructions =
        mixle.findChild<QPlainTextEdit *>(q("mixleInstructions"))->toPlainText();
    EXPECT_TRUE(instructions.startsWith(de.text(u"mixle.word.instructions") + u'\n'))
        << instructions.toStdString();
    EXPECT_TRUE(instructions.contains(de.text(u"mixle.word.howto")));
    EXPECT_TRUE(instructions.contains(de.text(u"mixle.word.bonusline").arg(4).arg(10)));
    EXPECT_EQ(mixle.findChild<QLabel *>(q("mixleTime"))->text(),
              de.text(u"mixle.word.seconds").arg(120));

    // A private message window opened to Bob, and renamed by the way back
    // to English while it is open.
    client->privateMessages().OpenPrivateMessage(12);
    QWidget *message = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName().startsWith(QLatin1String("privateMessage")) && w->isVisible())
            message = w;
    }
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->windowTitle(), de.text(u"pm.window.title").arg(q("Bob")));

    // Our own alerts: a file asked for twice, a hub that cannot be reached.
    const QString id = QStringLiteral("0123456789AB0123000003E8");
    client->downloads().Add2DLQ(id, q("a.bin"), q("1000"), q("0/1"), false);
    client->downloads().Add2DLQ(id, q("a.bin"), q("1000"), q("0/1"), false);
    // (Other alerts of the moment may follow: look in the log.)
    const auto alerted = [this](const QString &text) {
        AlertLogModel *log = client->alerts().log();
        for (int i = 0; i < log->rowCount(); ++i) {
            if (log->row(i).text == text)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(alerted(de.text(u"dlalert.alreadyqueued").arg(q("a.bin"))));
    client->hubSession().hubListActivated(q("127.0.0.1:70000"), false);
    const QString failure = de.text(u"hubalert.cannotconnect").arg(q("127.0.0.1:70000")) + q(": ") +
                            de.text(u"hubalert.badaddress") + u'.';
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerted(failure); }, 5000))
        << client->alerts().message().toStdString();
    EXPECT_EQ(client->mainState().HubStatusLine(), failure);

    // The help guide: the German one that comes with the language file.
    HelpWindow *guide = shell->window().showHelpGuide();
    EXPECT_TRUE(guide->browser()->toPlainText().startsWith(q("Den Client benutzen")))
        << guide->browser()->toPlainText().left(80).toStdString();

    choose("English");
    EXPECT_TRUE(guide->browser()->toPlainText().startsWith(q("Using the client")));
    EXPECT_EQ(message->windowTitle(), q("Private Message (Bob)"));
    EXPECT_EQ(fourUp.noteLabel()->text(), q("Bob is challenging you to a game!!"));
    EXPECT_TRUE(mixle.findChild<QPlainTextEdit *>(q("mixleInstructions"))
                    ->toPlainText()
                    .startsWith(q("Instructions\n\nSwap any two icons")));
}

// A language's guide is its "NAME_guide.md" beside "NAME_lang.dat"; without
// one, or with one too large to be a guide, the English guide shows.
TEST(LanguageGuide, TheLanguagesGuideOrTheBuiltInOne)
{
    QTemporaryDir data;
    const auto write = [&data](const char *name, const QByteArray &bytes) {
        QFile file(data.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write("Klein_guide.md", "## Anleitung\n");
    write("Gross_guide.md", QByteArray((1 << 20) + 1, 'x'));
    write("Leer_guide.md", "");
    const QString english = helpGuideMarkdown();
    const std::pair<const char *, QString> cases[] = {{"Klein_lang.dat", q("## Anleitung\n")},
                                                      {"Gross_lang.dat", english},
                                                      {"Leer_lang.dat", english},
                                                      {"Fehlt_lang.dat", english},
                                                      {"", english},
                                                      {"Klein_guide.md", english}};
    for (const auto &[file, expected] : cases)
        EXPECT_EQ(helpGuideFor(data.path(), QLatin1String(file)), expected) << file;
}

// Screenshots of every window this binding reaches, in English and German,
// when asked for: QZ_SCREENSHOTS=dir (run under Xvfb with
// QT_QPA_PLATFORM=xcb, and with QT_SCALE_FACTOR=2 for the large form).
TEST_F(LanguageWindowsTest, Screenshots)
{
    const QString dir = qEnvironmentVariable("QZ_SCREENSHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "QZ_SCREENSHOTS not set";
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", q("1"));
    openBrowseWindow();
    for (const char *language : {"English", "Deutsch"}) {
        choose(language);
        const auto save = [&](QWidget *w, const QString &name) {
            w->show();
            w->raise();
            QTest::qWait(100);
            w->grab().save(QStringLiteral("%1/lang_%2_x%3_%4.png")
                               .arg(dir, QLatin1String(language), scale, name));
        };
        MainWindow &window = shell->window();
        const std::pair<MainWindow::Panel, const char *> panels[] = {
            {MainWindow::ConnectPanel, "hublists"},
            {MainWindow::ChatPanel, "chat"},
            {MainWindow::SearchPanel, "search"},
            {MainWindow::TransfersPanel, "transfers"}};
        for (const auto &[panel, name] : panels) {
            window.showPanel(panel);
            save(&window, QLatin1String(name));
        }
        save(&shell->newsGamesWindows().newsWindow(), q("news"));
        shell->newsGamesWindows().newsWindow().postWindow()->open(std::nullopt, QString(), true);
        save(shell->newsGamesWindows().newsWindow().postWindow(), q("post"));
        shell->newsGamesWindows().newsWindow().postWindow()->hide();
        save(&shell->connectDialog(), q("connect"));
        shell->connectDialog().hide();
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName().startsWith(QLatin1String("browseWindow")))
                save(w, q("browse"));
        }
        // The game windows in a state with words, a private message, the
        // wizard, Add Path(s), the guide and the About box.
        client->userTable().UserJoined(12, 4001, 0, 0, 0, q("Bob"));
        client->fourUp().windowClosed();
        client->fourUp().MSGIN(12, q("NEWGAME?"));
        save(&shell->newsGamesWindows().fourUpWindow(), q("fourup"));
        shell->newsGamesWindows().fourUpWindow().hide();
        save(&shell->newsGamesWindows().mixleWindow(), q("mixle"));
        shell->newsGamesWindows().mixleWindow().hide();
        client->privateMessages().OpenPrivateMessage(12);
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName().startsWith(QLatin1String("privateMessage")) && w->isVisible()) {
                save(w, q("private_message"));
                w->close();
            }
        }
        {
            FirstRunWizard wizard(client->settings(), nullptr, &client->texts());
            save(&wizard, q("wizard"));
        }
        shell->settingsWindow().openWindow();
        shell->settingsWindow().findChild<QPushButton *>(q("set_addpath"))->click();
        if (auto *add = shell->settingsWindow().findChild<AddSharePathsDialog *>()) {
            save(add, q("add_share_paths"));
            delete add;
        }
        save(shell->window().showHelpGuide(), q("help_guide"));
        shell->window().showHelpGuide()->hide();
        {
            AboutBox about(&shell->window(), &client->texts());
            save(&about, q("about"));
        }
        window.showPanel(MainWindow::SearchPanel);
        window.resize(MainWindow::kDefaultSize);
        save(&window, q("search_default_size"));

        SettingsWindow &settings = shell->settingsWindow();
        settings.openWindow();
        for (int tab :
             {SettingsWindow::DownloadTab, SettingsWindow::ShareTab, SettingsWindow::InterfaceTab,
              SettingsWindow::ConnectionsTab, SettingsWindow::AdvancedTab}) {
            settings.tabs()->setCurrentIndex(tab);
            save(&settings, QStringLiteral("settings%1").arg(tab));
        }
        settings.saveSettings();
    }
}
