/*
 * Starts the whole Shell over a fresh Client in a temporary home and drives it as a user would:
 * tray and close handling, exit with a hub logout, in-window notices, loaded language texts, the
 * connect dialog and hub address box, list fonts and the download-folder box. The fixture's
 * start() must run before shell is used. It sets a user name first so the first-run wizard does
 * not disable the main window; the wizard test at the end builds its own Shell without one. Tests
 * that need a hub listen on a local QTcpServer on a port the system picks.
 */
#include "app/client.h"
#include "app/ui/alert_window.h"
#include "app/ui/help_window.h"
#include "app/ui/main_window.h"
#include "app/ui/shell.h"
#include "app/ui/users_chat_panel.h"
#include "chat/ui/desktop_notifier.h"
#include "core/alerts.h"
#include "desktop/ui/add_share_paths_dialog.h"
#include "hub/hub_session.h"
#include "hub/ui/connect_dialog.h"
#include "hub/ui/connect_panel.h"
#include "hub/ui/favourites_window.h"
#include "hub/ui/user_list_view.h"
#include "hub/ui/user_menu.h"
#include "settings/language_file.h"
#include "settings/settings.h"
#include "share/ui/search_panel.h"
#include "transfer/download_engine.h"
#include "transfer/ui/transfer_panel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace qz;

namespace {

// Compares each action's text with every '&' removed, so "&Exit" matches "Exit"; gives nullptr
// when no action matches.
QAction *actionNamed(const QList<QAction *> &actions, const QString &text)
{
    for (QAction *a : actions)
        if (a->text().remove(QLatin1Char('&')) == text)
            return a;
    return nullptr;
}

struct ShellFixture : ::testing::Test
{
    QTemporaryDir home;
    Client client{{home.path()}};
    std::unique_ptr<Shell> shell;

    // Options keep URL schemes unregistered and set whether a tray exists and what the command
    // line says; the user name goes in before the Shell is built so start() finds it.
    void start(bool tray, const QString &commandLine = {})
    {
        ShellOptions options;
        options.registerUrlSchemes = false;
        options.trayAvailable = tray;
        options.commandLine = commandLine;
        // Not a new user: no first-run wizard holds the main window.
        client.settings().set<SettingKey::USERNAME>(QStringLiteral("Tester"));
        shell = std::make_unique<Shell>(client, options);
        shell->start();
        // Everything after this needs the main window on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell->window()));
    }
};

} // namespace

TEST_F(ShellFixture, CloseHidesToTheTrayAndRestoreBringsTheWindowBack)
{
    start(true);
    // With a tray, closing only hides the window and does not ask to exit.
    shell->window().close();
    EXPECT_FALSE(shell->window().isVisible());
    EXPECT_FALSE(shell->exitRequested());

    // The tray menu's Restore shows the window again, not minimized.
    QAction *restore = actionNamed(shell->trayMenu().actions(), QStringLiteral("Restore"));
    ASSERT_NE(restore, nullptr);
    restore->trigger();
    EXPECT_TRUE(shell->window().isVisible());
    EXPECT_FALSE(shell->window().isMinimized());
}

TEST_F(ShellFixture, ExitLogsOutOfTheHubAndEndsWithinASecond)
{
    QTcpServer hub;
    // Port 0 lets the system choose a free port; serverPort() then gives it to the connect call.
    ASSERT_TRUE(hub.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    start(true);
    HubSession &session = client.hubSession();
    session.ConnectHubAddress(QStringLiteral("127.0.0.1:%1").arg(hub.serverPort()));
    ASSERT_TRUE(hub.waitForNewConnection(3000));
    QTcpSocket *peer = hub.nextPendingConnection();
    // Polls, running events, until the session reports itself connected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.isConnected(); }));

    // The spy is set before Exit so an emit during the trigger is not missed.
    QSignalSpy exited(shell.get(), &Shell::exitNow);
    QElapsedTimer timer;
    timer.start();
    actionNamed(shell->trayMenu().actions(), QStringLiteral("Exit"))->trigger();
    EXPECT_TRUE(shell->exitRequested());
    ASSERT_TRUE(exited.wait(1000));
    // Exit must end within one second of the menu click, hub logout included.
    EXPECT_LT(timer.elapsed(), 1000);

    // At least six bytes must reach the hub side; the stream must end with the two bytes checked
    // next, printed as hex if it does not.
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer->bytesAvailable() >= 6; }, 1000));
    QByteArray received = peer->readAll();
    EXPECT_TRUE(received.endsWith(QByteArray("\x0b\x00", 2))) << received.toHex().constData();
}

TEST_F(ShellFixture, WithoutATrayCloseExitsLikeExit)
{
    start(false);
    // The name is changed after start, so finding it in the file proves the settings were written
    // on the way out.
    client.settings().set<SettingKey::USERNAME>(QStringLiteral("closer"));
    QSignalSpy exited(shell.get(), &Shell::exitNow);
    shell->window().close();
    // With no tray, close takes the exit path itself.
    EXPECT_TRUE(shell->exitRequested());
    EXPECT_TRUE(exited.wait(1000));
    // The settings were saved on the way out.
    QFile config(home.filePath(QStringLiteral("config.qzc")));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_TRUE(config.readAll().contains("USERNAME:closer"));

    // The window's own menu has an action with object name exitAction.
    QAction *exit = shell->window().menuBar()->findChild<QAction *>(QStringLiteral("exitAction"));
    EXPECT_NE(exit, nullptr);
}

// A desktop without a notification service (and here without a tray) still
// hears of a finished download: a notice in the window opens its folder.
TEST_F(ShellFixture, FinishedDownloadWithoutANotificationServiceShowsANotice)
{
    start(false);
    QStringList menus;
    for (QAction *a : shell->window().menuBar()->actions())
        menus << a->text();
    // Only the program menu and Help are in the menu bar.
    EXPECT_EQ(menus, (QStringList{QStringLiteral("&QZ Client"), QStringLiteral("&Help")}));

    // Switching the bus off sends the completed download to the notice bar in the window.
    shell->notifier().setBusEnabled(false);
    Q_EMIT client.downloads().downloadCompleted(QStringLiteral("song.mp3"),
                                                home.filePath(QStringLiteral("song.mp3")));
    EXPECT_EQ(shell->window().noticeText(), QStringLiteral("Download complete: song.mp3"));
    auto *button =
        shell->window().noticeBar()->findChild<QPushButton *>(QStringLiteral("noticeButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Open Folder"));

    // Notifications switched off: nothing.
    shell->window().hideNotice();
    // Once notifications are off, the hidden notice stays empty after another completion.
    shell->notifier().setEnabled(false);
    Q_EMIT client.downloads().downloadCompleted(QStringLiteral("b.mp3"),
                                                home.filePath(QStringLiteral("b.mp3")));
    EXPECT_TRUE(shell->window().noticeText().isEmpty());
}

// The section tips, the Help menu and the download notice speak the
// language chosen.
TEST_F(ShellFixture, TipsHelpMenuAndNoticeFollowTheLanguage)
{
    start(false);
    // Loads the German texts from the source tree's data folder into client.texts(); the tips,
    // menus and notice below must change at once, with no restart.
    ASSERT_TRUE(LoadLanguage(QStringLiteral(QZ_SOURCE_DIR "/data"),
                             QStringLiteral("Deutsch_lang.dat"), client.texts(), nullptr));
    MainWindow &window = shell->window();
    EXPECT_EQ(window.sectionButton(MainWindow::Hublists)->toolTip(),
              QStringLiteral("Tracker wählen, seine Hubs auflisten und mit einem verbinden"));
    EXPECT_EQ(window.sectionButton(MainWindow::Settings)->toolTip(),
              QStringLiteral("Name, freigegebene Ordner, Verbindung und mehr"));
    EXPECT_EQ(window.helpMenu()->title(), QStringLiteral("&Hilfe"));
    QStringList items;
    for (QAction *a : window.helpMenu()->actions())
        items << a->text();
    EXPECT_EQ(items,
              (QStringList{QStringLiteral("&Anleitung"), QStringLiteral("Ü&ber QZ Client")}));
    // The logo menu's fifth action carries the guide entry, without a '&'.
    EXPECT_EQ(window.logoMenu()->actions().at(4)->text(), QStringLiteral("Anleitung"));
    EXPECT_EQ(window.showHelpGuide()->windowTitle(), QStringLiteral("QZ Client - Anleitung"));

    shell->notifier().setBusEnabled(false);
    Q_EMIT client.downloads().downloadCompleted(QStringLiteral("lied.mp3"),
                                                home.filePath(QStringLiteral("lied.mp3")));
    EXPECT_EQ(window.noticeText(), QStringLiteral("Download fertig: lied.mp3"));
    EXPECT_EQ(window.noticeBar()->findChild<QPushButton *>(QStringLiteral("noticeButton"))->text(),
              QStringLiteral("Ordner öffnen"));
}

TEST_F(ShellFixture, HubLinkOnTheCommandLineFillsTheAddressAndConnects)
{
    QTcpServer hub;
    ASSERT_TRUE(hub.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QSignalSpy connected(&hub, &QTcpServer::newConnection);
    // The scheme and trailing slash are stripped: only host:port reaches the session.
    start(true, QStringLiteral("QZHUB://127.0.0.1:%1/").arg(hub.serverPort()));
    EXPECT_EQ(client.hubSession().hubAddress(),
              QStringLiteral("127.0.0.1:%1").arg(hub.serverPort()));
    // The link waits a second before it connects; the timers move it on.
    EXPECT_TRUE(connected.wait(3000));
}

TEST_F(ShellFixture, ConnectDialogShowsTheOperatorLoginOnlyWhenTicked)
{
    start(true);
    ConnectDialog &dialog = shell->connectDialog();
    // The address has no port, so the dialog fills in 21012.
    client.hubSession().setHubAddress(QStringLiteral("hub.example.org"));
    client.hubSession().connectButton();
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Connect & Login"));
    EXPECT_EQ(dialog.addressBox()->text(), QStringLiteral("hub.example.org"));
    EXPECT_EQ(dialog.portBox()->text(), QStringLiteral("21012"));
    EXPECT_FALSE(dialog.loginGroup()->isVisible());
    // Height before the login group shows, to check the dialog grows to fit it.
    const int shortHeight = dialog.height();

    dialog.operatorBox()->setChecked(true);
    EXPECT_TRUE(dialog.loginGroup()->isVisible());
    EXPECT_GT(dialog.height(), shortHeight);
    EXPECT_EQ(dialog.passwordBox()->echoMode(), QLineEdit::Password);
    // Base colour of the empty login box; typing a name must change it.
    const QColor emptyBase = dialog.loginBox()->palette().color(QPalette::Base);
    QTest::keyClicks(dialog.loginBox(), QStringLiteral("boss"));
    EXPECT_NE(dialog.loginBox()->palette().color(QPalette::Base), emptyBase);
    QTest::keyClicks(dialog.passwordBox(), QStringLiteral("pw"));

    // A name that cannot be a dotted address and an unusable port: the
    // status line says so and the dialog goes away.
    dialog.addressBox()->setText(QStringLiteral("1x.invalid"));
    // Connecting stores login and password joined ("boss" + "pw" = "bosspw"), reports the failure
    // in the hub status line, hides the dialog and keeps "1x.invalid:21012" in the address list.
    QTest::mouseClick(dialog.connectButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(client.hubSession().operatorCredentials, QStringLiteral("bosspw"));
    EXPECT_EQ(client.mainState().HubStatusLine(), QStringLiteral("Error connecting to 1x.invalid"));
    EXPECT_TRUE(client.hubSession().addressList().contains(QStringLiteral("1x.invalid:21012")));
}

TEST_F(ShellFixture, ConnectDialogKeepsItsPlaceAcrossStarts)
{
    start(true);
    ConnectDialog &dialog = shell->connectDialog();
    client.hubSession().connectButton();
    ASSERT_TRUE(dialog.isVisible());
    dialog.move(100, 120);
    dialog.resize(420, dialog.height());
    const QRect placed = dialog.geometry();
    const Settings &s = client.settings();
    // Window slots hold pixels times 15: x = 100 is stored as 1500.
    EXPECT_EQ(s.windowSlot(ConnectLeft), placed.x() * 15);
    EXPECT_EQ(s.windowSlot(ConnectTop), placed.y() * 15);
    EXPECT_EQ(s.windowSlot(ConnectWidth), placed.width() * 15);
    dialog.hide();
    // Saved to the home folder, which the next start() reads back.
    ASSERT_TRUE(client.SaveSettings());

    // The old Shell goes before the new one is built; the Client and its settings stay.
    shell.reset();
    start(true);
    // The dialog comes back at the same top-left and width.
    EXPECT_EQ(shell->connectDialog().geometry().topLeft(), placed.topLeft());
    EXPECT_EQ(shell->connectDialog().width(), placed.width());
}

TEST_F(ShellFixture, HubAddressBoxAndSessionStayInStep)
{
    start(true);
    ConnectPanel &panel = shell->connectPanel();
    HubSession &session = client.hubSession();
    // Typing in the panel's box sets the session's address, and setting the session's address
    // updates the box.
    panel.hubAddressBox()->setEditText(QStringLiteral("10.1.2.3:4111"));
    EXPECT_EQ(session.hubAddress(), QStringLiteral("10.1.2.3:4111"));
    session.setHubAddress(QStringLiteral("127.0.0.1:5000"));
    EXPECT_EQ(panel.hubAddress(), QStringLiteral("127.0.0.1:5000"));

    panel.hubAddressBox()->setEditText(QStringLiteral("hub.example.org"));
    // Connect with a bare host name opens the dialog with that host and port 21012.
    QTest::mouseClick(panel.connectButton(), Qt::LeftButton);
    ConnectDialog &dialog = shell->connectDialog();
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.addressBox()->text(), QStringLiteral("hub.example.org"));
    EXPECT_EQ(dialog.portBox()->text(), QStringLiteral("21012"));
}

TEST_F(ShellFixture, ConnectOnLaunchLogsInAsOperator)
{
    QTcpServer hub;
    ASSERT_TRUE(hub.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    Settings &s = client.settings();
    // Auto-connect address and login are saved before start, so the Shell finds them when it
    // starts.
    s.set<SettingKey::AUTOHUBC>(true);
    s.set<SettingKey::AUTOHUBT>(QStringLiteral("127.0.0.1:%1").arg(hub.serverPort()));
    s.set<SettingKey::AUTOHUBL>(QStringLiteral("boss"));
    ASSERT_TRUE(client.SaveSettings());

    QSignalSpy connected(&hub, &QTcpServer::newConnection);
    start(true);
    // Waiting for the window may already have let the connection through.
    EXPECT_TRUE(!connected.isEmpty() || connected.wait(3000));
    EXPECT_TRUE(client.hubSession().operatorLoginTicked);
    EXPECT_TRUE(shell->connectDialog().operatorTicked());
    // The stored credentials begin with the saved login.
    EXPECT_TRUE(client.hubSession().operatorCredentials.startsWith(QLatin1String("boss")));
}

TEST_F(ShellFixture, HubAddressBoxIsKeptAcrossRestartsAndEnterConnects)
{
    start(true);
    ConnectPanel &panel = shell->connectPanel();
    HubSession &session = client.hubSession();
    // Two entries go into the list; the typed address is only the current text.
    session.addToAddressList(QStringLiteral("10.0.0.1:1111"));
    session.addToAddressList(QStringLiteral("10.0.0.2:2222"));
    panel.hubAddressBox()->setEditText(QStringLiteral("10.0.0.3:3333"));

    // Enter in the box does what "Connect" does: the dialog, filled in.
    panel.hubAddressBox()->setFocus();
    // Return in the box's line edit opens the connect dialog, its port taken from the typed
    // address.
    QTest::keyClick(panel.hubAddressBox()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(shell->connectDialog().isVisible());
    EXPECT_EQ(shell->connectDialog().portBox()->text(), QStringLiteral("3333"));
    shell->connectDialog().hide();

    ASSERT_TRUE(client.SaveSettings());
    shell.reset();

    // A second Client over the same home reads the saved file, so the current address and the two
    // list entries come back.
    Client again{{home.path()}};
    ShellOptions options;
    options.registerUrlSchemes = false;
    Shell second(again, options);
    second.start();
    EXPECT_EQ(second.connectPanel().hubAddress(), QStringLiteral("10.0.0.3:3333"));
    EXPECT_EQ(second.connectPanel().hubAddressList(),
              (QStringList{QStringLiteral("10.0.0.1:1111"), QStringLiteral("10.0.0.2:2222")}));
}

TEST_F(ShellFixture, FavouriteWithoutALoginLeavesTheOperatorBoxUnticked)
{
    start(true);
    shell->connectDialog().setOperatorTicked(true);
    // A favourite with no login unticks the operator box; one with a login ticks it again.
    Q_EMIT shell->favouritesWindow().favouriteActivated(QStringLiteral("127.0.0.1:1"), QString(),
                                                        QString());
    EXPECT_FALSE(shell->connectDialog().operatorTicked());
    Q_EMIT shell->favouritesWindow().favouriteActivated(
        QStringLiteral("127.0.0.1:1"), QStringLiteral("boss"), QStringLiteral("pw"));
    EXPECT_TRUE(shell->connectDialog().operatorTicked());
}

TEST_F(ShellFixture, ListsFollowTheListFontSetting)
{
    start(true);
    Settings &s = client.settings();
    const QList<QWidget *> lists{
        shell->window().usersChatPanel()->userList(), shell->connectPanel().hubListView(),
        shell->window().searchPanel()->resultsView(), shell->transferPanel().downloadView(),
        shell->transferPanel().uploadView(),          shell->transferPanel().partialView()};
    // Face 0 goes with size setting 2 and face 4 with size 0; each list must take both family and
    // point size, and the failing widget's class is printed.
    for (int face : {0, 4}) {
        s.set<SettingKey::FNTFACE2>(face);
        s.set<SettingKey::FNTSIZE2>(face == 0 ? 2 : 0);
        for (QWidget *list : lists) {
            EXPECT_EQ(list->font().family(), fontFaceName(face)) << list->metaObject()->className();
            EXPECT_EQ(list->font().pointSize(), fontPointSize(face == 0 ? 2 : 0));
        }
    }
}

// Screenshots of the main window with its notice, tips and Help menu, the
// guide, the About box and "Add Share Path(s)", in English and German, when
// asked for: QZ_SCREENSHOTS=dir (run under Xvfb with QT_QPA_PLATFORM=xcb, and
// with QT_SCALE_FACTOR=2 for the large form).
TEST_F(ShellFixture, Screenshots)
{
    const QString dir = qEnvironmentVariable("QZ_SCREENSHOTS");
    // Runs only when QZ_SCREENSHOTS names a folder.
    if (dir.isEmpty())
        GTEST_SKIP() << "QZ_SCREENSHOTS not set";
    // The scale goes into each file name, so a run at 2 does not overwrite a run at 1.
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    start(false);
    MainWindow &window = shell->window();
    window.move(0, 0);
    // Hides the alert window, waits 300 ms for popups and tips to paint, then grabs the whole
    // primary screen.
    const auto screen = [&](const QString &name) {
        window.alertWindow()->hide(); // this sandbox's missing folders are not the subject
        QTest::qWait(300);
        QGuiApplication::primaryScreen()->grabWindow(0).save(
            QStringLiteral("%1/%2_x%3.png").arg(dir, name, scale));
    };
    for (const char *language : {"English", "Deutsch"}) {
        const QString lang = QLatin1String(language);
        // English comes first with the texts already loaded; German is loaded for the second pass.
        if (lang == u"Deutsch")
            LoadLanguage(QStringLiteral(QZ_SOURCE_DIR "/data"), QStringLiteral("Deutsch_lang.dat"),
                         client.texts(), nullptr);
        shell->notifier().setBusEnabled(false);
        Q_EMIT client.downloads().downloadCompleted(QStringLiteral("Holiday Video 2019.mkv"),
                                                    home.filePath(QStringLiteral("x.mkv")));
        QToolButton *hub = window.sectionButton(MainWindow::Hublists);
        QToolTip::showText(hub->mapToGlobal(QPoint(8, hub->height())), hub->toolTip(), hub);
        screen(QStringLiteral("main_notice_tip_") + lang);
        QToolTip::hideText();
        window.helpMenu()->popup(window.mapToGlobal(QPoint(0, window.menuBar()->height())));
        screen(QStringLiteral("help_menu_") + lang);
        window.helpMenu()->hide();
        HelpWindow *guide = window.showHelpGuide();
        guide->move(100, 40);
        screen(QStringLiteral("help_guide_") + lang);
        guide->hide();
        window.showAboutBox();
        screen(QStringLiteral("about_") + lang);
        if (auto *about = window.findChild<AboutBox *>())
            about->close();
        // Opened with the home folder as its one path and the folder label and hint from the
        // loaded texts.
        AddSharePathsDialog add({QDir::homePath()}, nullptr, &window);
        add.setPathFieldTexts(client.texts().text(u"addshare.label.folder"),
                              client.texts().text(u"addshare.hint.folder"));
        add.show();
        screen(QStringLiteral("add_share_paths_") + lang);
    }
}

// Every item of the user menu has its text once the language texts are bound,
// those a language file cannot name ("Play FourUp") too.
TEST_F(ShellFixture, EveryUserMenuItemHasItsText)
{
    start(false);
    auto *list = qobject_cast<UserListView *>(shell->window().usersChatPanel()->userList());
    ASSERT_NE(list, nullptr);
    for (QAction *a : list->userMenu()->actions()) {
        // Separators have no text and are skipped; every other action is named in the failure
        // output.
        if (!a->isSeparator()) {
            EXPECT_FALSE(a->text().isEmpty()) << a->objectName().toStdString();
        }
    }
    // Play FourUp has a text even though a language file does not name it.
    EXPECT_EQ(list->userMenu()->playFourUp()->text(), QStringLiteral("Play FourUp"));
}

// While the first-run wizard holds the main window, an alert can still be read
// and dismissed.
TEST(ShellWizard, AnAlertRaisedDuringTheWizardCanBeDismissed)
{
    QTemporaryDir home;
    Client client{{home.path()}};
    ShellOptions options;
    options.registerUrlSchemes = false;
    // No user name is set here, so the first-run wizard opens and the main window is disabled.
    options.trayAvailable = false;
    Shell shell(client, options);
    shell.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell.window()));
    ASSERT_FALSE(shell.window().isEnabled()); // the wizard is open

    // The alert window stays enabled while the wizard holds the main window, so its okay button
    // can be clicked.
    client.alerts().ShowAlert(AlertSink::Alert, QStringLiteral("Something to read"));
    AlertWindow *alerts = shell.window().alertWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alerts));
    EXPECT_TRUE(alerts->isEnabled());
    auto *okay = alerts->findChild<QPushButton *>(QStringLiteral("okay"));
    ASSERT_NE(okay, nullptr);
    QTest::mouseClick(okay, Qt::LeftButton);
    EXPECT_FALSE(alerts->isVisible());
}

// A missing download folder shows the "Could not download" box naming the
// folder, once however many downloads run into it, without waiting on it.
TEST_F(ShellFixture, MissingDownloadFolderShowsOneBoxNamingIt)
{
    start(false);
    // Three reports of the same missing folder must give a single box.
    for (int i = 0; i < 3; ++i)
        Q_EMIT client.downloads().saveFolderMissing(QStringLiteral("/nowhere/downloads/"));
    QMessageBox *box = shell->downloadFolderBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Could not download"));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_TRUE(box->text().contains(QStringLiteral("/nowhere/downloads/")));
    // Exactly one message box exists under the main window.
    EXPECT_EQ(shell->window().findChildren<QMessageBox *>().size(), 1);
    box->button(QMessageBox::Ok)->click();
    // After Ok, polls with events running until the shell drops its box pointer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell->downloadFolderBox() == nullptr; }));
}
