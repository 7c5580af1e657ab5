/*
 * Tests of the main window, run against a Client that lives in a temporary home folder and uses a
 * fake clock, with a MainWindow shown over it. Each test clicks buttons, sets the session or login
 * state, changes Settings or resizes the window, then reads back what the widgets show: section
 * buttons and panels, status bar items, the divider, the logo and help menus, the notice bar and
 * the default size. The fixture's member order matters: the folder and clock are built before the
 * client, and the client before the window, so each outlives what uses it.
 */
#include "app/client.h"
#include "app/ui/help_window.h"
#include "app/ui/main_window.h"
#include "app/ui/users_chat_panel.h"
#include "core/main_state.h"
#include "hub/user_list_model.h"
#include "hub/user_table.h"
#include "settings/settings.h"

#include "support/fake_clock.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace qz;

namespace {

struct MainWindowFixture : ::testing::Test
{
    QTemporaryDir home;
    test::FakeClock clock;
    // Built from the temporary folder's path and the fake clock, so the client's files go into a
    // fresh folder for each test and nothing reads real time.
    Client client{{home.path(), &clock}};
    MainWindow window{client};

    MainWindowFixture()
    {
        window.show();
        // EXPECT rather than ASSERT: a constructor cannot use gtest's fatal assertions. Waiting
        // for exposure lets later geometry and visibility checks see a laid-out window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget *statusItem(int i)
    {
        // Items are found by object name, "statusItem0", "statusItem1" and so on; findChild gives
        // nullptr when no child has that name.
        return window.statusBar()->findChild<QWidget *>(QStringLiteral("statusItem%1").arg(i));
    }
};

} // namespace

TEST_F(MainWindowFixture, SectionButtonsFollowTheHubSession)
{
    EXPECT_EQ(window.windowTitle(), QStringLiteral("..:.:: QZC ::.:.. ALPHA Pre-Release 53"));
    // Before any hub session the window opens on the connect panel.
    EXPECT_EQ(window.currentPanel(), MainWindow::ConnectPanel);
    // A tip says what the section is for; it never just repeats the caption.
    for (int i = 0; i < 6; ++i) {
        const QToolButton *b = window.sectionButton(MainWindow::Section(i));
        // Each tip must be at least 11 characters longer than its caption, e.g. a 5-letter caption
        // needs a tip of 16 or more.
        EXPECT_GT(b->toolTip().size(), b->text().size() + 10) << b->text().toStdString();
    }
    // Sections that need a hub are disabled until setHubSessionUp(true); the other three work from
    // the start.
    for (auto s : {MainWindow::Chat, MainWindow::Search, MainWindow::News})
        EXPECT_FALSE(window.sectionButton(s)->isEnabled());
    for (auto s : {MainWindow::Hublists, MainWindow::Transfers, MainWindow::Settings})
        EXPECT_TRUE(window.sectionButton(s)->isEnabled());

    QTest::mouseClick(window.sectionButton(MainWindow::Transfers), Qt::LeftButton);
    EXPECT_EQ(window.currentPanel(), MainWindow::TransfersPanel);

    window.setHubSessionUp(true);
    // The spy starts after the session is up, so only the two clicks below are counted.
    QSignalSpy clicked(&window, &MainWindow::sectionClicked);
    QTest::mouseClick(window.sectionButton(MainWindow::Search), Qt::LeftButton);
    EXPECT_EQ(window.currentPanel(), MainWindow::SearchPanel);
    QTest::mouseClick(window.sectionButton(MainWindow::Hublists), Qt::LeftButton);
    // The Hublists button shows the connect panel rather than a panel of its own name.
    EXPECT_EQ(window.currentPanel(), MainWindow::ConnectPanel);
    EXPECT_EQ(clicked.count(), 2);
}

TEST_F(MainWindowFixture, ChatPanelIsGreyedWhileNotLoggedIn)
{
    window.setHubSessionUp(true);
    QTest::mouseClick(window.sectionButton(MainWindow::Chat), Qt::LeftButton);
    UsersChatPanel *panel = window.usersChatPanel();
    EXPECT_EQ(window.currentPanel(), MainWindow::ChatPanel);
    EXPECT_EQ(panel->chatView()->toPlainText(), QStringLiteral("(Not Connected)"));
    EXPECT_EQ(panel->chatInput()->toPlainText(), QStringLiteral("(Not Connected)"));
    // Greyed means the chat view's base colour is the panel's button colour; after
    // setLoggedIn(true) it goes back to the panel's base colour.
    EXPECT_EQ(panel->chatView()->palette().color(QPalette::Base),
              panel->palette().color(QPalette::Button));
    // Opening the chat panel puts focus on the chat input, and MainState records that pane.
    EXPECT_EQ(client.mainState().focusedPane(), MainState::ChatInputPane);

    // The outline sits 30 units (2 pixels) outside the focused pane.
    EXPECT_TRUE(panel->outlineVisible());
    // The outline is the focused widget's geometry grown by 2 px on every side.
    EXPECT_EQ(panel->outlineGeometry(), panel->chatInput()->geometry().adjusted(-2, -2, 2, 2));
    // Moving focus updates both MainState's focused pane and the outline, with no extra call.
    panel->userList()->setFocus();
    EXPECT_EQ(client.mainState().focusedPane(), MainState::UserListPane);
    EXPECT_EQ(panel->outlineGeometry(), panel->userList()->geometry().adjusted(-2, -2, 2, 2));
    panel->setOutlineEnabled(false);
    EXPECT_FALSE(panel->outlineVisible());

    window.setLoggedIn(true);
    EXPECT_EQ(panel->chatView()->palette().color(QPalette::Base),
              panel->palette().color(QPalette::Base));
}

TEST_F(MainWindowFixture, StatusBarClicksShowAndHideHubStatistics)
{
    auto text = [this](int i) {
        return window.statusBar()
            ->findChild<QLabel *>(QStringLiteral("statusText%1").arg(i))
            ->text();
    };
    // Labels are found by the names "statusText0" to "statusText4"; text 0 and 3 are the starting
    // share and connection lines.
    EXPECT_EQ(text(0), QStringLiteral("Shared: Nothing!!!"));
    EXPECT_EQ(text(3), QStringLiteral("Status: Not Connected."));
    EXPECT_FALSE(statusItem(4)->isVisible());
    // A click on item 1 shows item 4 and a click on item 4 hides it again.
    QTest::mouseClick(statusItem(1), Qt::LeftButton);
    EXPECT_TRUE(statusItem(4)->isVisible());
    // Squeezed by a narrow window, an item still tells its whole text.
    EXPECT_EQ(statusItem(4)->toolTip(), text(4));
    EXPECT_TRUE(text(4).startsWith(QLatin1String("Hub Statistics")));
    QTest::mouseClick(statusItem(4), Qt::LeftButton);
    EXPECT_FALSE(statusItem(4)->isVisible());
    // Checked right after the call with no event loop run, so the label follows MainState at once.
    client.mainState().setHubStatusLine(QStringLiteral("Connecting..."));
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("hubStatusLine"))->text(),
              QStringLiteral("Connecting..."));
}

TEST_F(MainWindowFixture, DividerDragFollowsTheRules)
{
    window.setHubSessionUp(true);
    // A fixed size gives the divider a known start and room to move.
    window.resize(900, 620);
    QTest::mouseClick(window.sectionButton(MainWindow::Chat), Qt::LeftButton);
    UsersChatPanel *panel = window.usersChatPanel();
    QWidget *bar = panel->divider();
    const int start = panel->dividerPosition();
    const QPoint at = bar->rect().center();

    // Dragged 100 px right: 1500 units further. The bar follows the pointer,
    // so the release is where the press was on the bar.
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    // Moving 100 px changes the position by 1500 units, 15 units per pixel.
    QTest::mouseMove(bar, at + QPoint(100, 0));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
    EXPECT_EQ(panel->dividerPosition(), start + 1500);

    // Dragged far left, below 450 units: it stays where it was.
    const int before = panel->dividerPosition();
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    // No move event here: the release alone is 400 px left, which would put the divider under 450
    // units, so the drag is refused.
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at - QPoint(400, 0));
    EXPECT_EQ(panel->dividerPosition(), before);
    // The user list width follows from the position, with integer division: at 3000 units it is
    // (3000 - 120 - 60) / 15 = 188 px.
    EXPECT_EQ(panel->userList()->width(), (before - 120 - 60) / 15);
}

TEST_F(MainWindowFixture, TheShownSectionStaysMarked)
{
    // Collects the indexes of every checked section button, so the test can tell if more than one
    // is marked.
    const auto marked = [this] {
        QList<int> out;
        for (int i = 0; i < 6; ++i)
            if (window.sectionButton(MainWindow::Section(i))->isChecked())
                out << i;
        return out;
    };
    // The connect panel is shown at start, and it belongs to the Hublists button.
    EXPECT_EQ(marked(), QList<int>{MainWindow::Hublists});
    QTest::mouseClick(window.sectionButton(MainWindow::Transfers), Qt::LeftButton);
    EXPECT_EQ(marked(), QList<int>{MainWindow::Transfers});
    QTest::mouseClick(window.sectionButton(MainWindow::Settings), Qt::LeftButton);
    // A click on Settings leaves the mark on Transfers.
    EXPECT_EQ(marked(), QList<int>{MainWindow::Transfers});
    // Showing a panel from code, not by a click, still moves the mark.
    window.showPanel(MainWindow::ConnectPanel);
    EXPECT_EQ(marked(), QList<int>{MainWindow::Hublists});
}

// The settings window only edits Settings: the main window follows the live
// values at start and on every change.
TEST_F(MainWindowFixture, FollowsTheLiveSettings)
{
    Settings &s = client.settings();
    UsersChatPanel *panel = window.usersChatPanel();
    window.showPanel(MainWindow::ChatPanel);
    EXPECT_TRUE(panel->outlineVisible());
    // The FOCUSBOX setting drives the outline at once, with no call on the panel.
    s.set<SettingKey::FOCUSBOX>(false);
    EXPECT_FALSE(panel->outlineVisible());
    // While the setting is off, boxround() does not bring the outline back.
    panel->boxround();
    EXPECT_FALSE(panel->outlineVisible());
    s.set<SettingKey::FOCUSBOX>(true);
    EXPECT_TRUE(panel->outlineVisible());

    EXPECT_EQ(window.titleColour(), QColor(160, 160, 255));
    const QImage before = window.logoButton()->icon().pixmap(40, 40).toImage();
    // Only the test's pinned colours tell what LOGOCOL2 = 4 gives; the title colour changes on the
    // set call itself.
    s.set<SettingKey::LOGOCOL2>(4);
    EXPECT_EQ(window.titleColour(), QColor(255, 255, 160));
    s.set<SettingKey::LOGOCOL1>(2);
    // The logo is compared as a 40 x 40 image, since the icon object alone would not show a
    // redraw.
    EXPECT_NE(window.logoButton()->icon().pixmap(40, 40).toImage(), before);
}

TEST_F(MainWindowFixture, LogoMenuHoldsTheSitesAndForums)
{
    QStringList top;
    for (QAction *a : window.logoMenu()->actions())
        top << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // Separators are recorded as "-", so the list fixes both the entries and where the separators
    // sit.
    EXPECT_EQ(top, (QStringList{QStringLiteral("QZ Sites"), QStringLiteral("-"),
                                QStringLiteral("QZ Forums"), QStringLiteral("-"),
                                QStringLiteral("Help Guide")}));
    QStringList forums;
    // Entry 2 of the top level is a submenu that holds the forum entries.
    for (QAction *a : window.logoMenu()->actions().at(2)->menu()->actions())
        forums << a->text();
    EXPECT_EQ(forums,
              (QStringList{QStringLiteral("Primary Forum"), QStringLiteral("Backup Forum #1"),
                           QStringLiteral("Backup Forum #2")}));
    // The shipped file gives no pages: the web entries are greyed; "Help
    // Guide" opens the guide that comes with the program instead.
    for (QAction *a : window.logoMenu()->actions().at(0)->menu()->actions())
        EXPECT_FALSE(a->isEnabled());
    // The spy shows that "Help Guide" requests no web page.
    QSignalSpy opened(&window, &MainWindow::webPageRequested);
    QAction *help = window.logoMenu()->actions().at(4);
    ASSERT_TRUE(help->isEnabled());
    help->trigger();
    EXPECT_EQ(opened.count(), 0);
    // The guide is found as a child of the main window, so triggering the entry built it there.
    auto *guide = window.findChild<HelpWindow *>();
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisible());
}

TEST_F(MainWindowFixture, HelpMenuOpensTheGuideAndTheAboutBox)
{
    QStringList items;
    for (QAction *a : window.helpMenu()->actions())
        items << a->text();
    EXPECT_EQ(items,
              (QStringList{QStringLiteral("Help &Guide"), QStringLiteral("&About QZ Client")}));
    // The help menu is the first entry of the menu bar.
    EXPECT_EQ(window.menuBar()->actions().value(0), window.helpMenu()->menuAction());

    // F1 anywhere in the window opens the guide: the README's "Using the
    // client", headings and all.
    window.activateWindow();
    // F1 goes to the active window, so the test waits for activation before it presses the key.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F1);
    auto *guide = window.findChild<HelpWindow *>();
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisible());
    const QString text = guide->browser()->toPlainText();
    // Parts of the guide's text are present, a section of the README is left out and no bold
    // markers remain.
    for (const char *part : {"Using the client", "First start.", "/help", "Transfers", "Resuming."})
        EXPECT_TRUE(text.contains(QLatin1String(part))) << part;
    EXPECT_FALSE(text.contains(QLatin1String("The program folder")));
    EXPECT_FALSE(text.contains(QLatin1String("**"))); // drawn, not shown as markup
    // A second request raises the same window.
    EXPECT_EQ(window.showHelpGuide(), guide);

    window.helpMenu()->actions().at(1)->trigger();
    auto *about = window.findChild<AboutBox *>();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    const QString aboutText = about->findChild<QLabel *>(QStringLiteral("aboutText"))->text();
    // QZ_VERSION is a macro, so the About text is checked against the same version the program is
    // built with.
    for (const char *part : {"QZ Client", QZ_VERSION, "Licence"})
        EXPECT_TRUE(aboutText.contains(QLatin1String(part))) << part;
    // accept() closes the dialog so it does not stay open past the test.
    about->accept();
}

// Without a notification service a finished download shows a notice in the
// window; its button does what a click on the notification would.
TEST_F(MainWindowFixture, NoticeShowsReplacesAndCloses)
{
    QWidget *bar = window.noticeBar();
    EXPECT_FALSE(bar->isVisible());
    int opened = 0;
    window.showNotice(QStringLiteral("Download complete: a.txt"), QStringLiteral("Open Folder"),
                      [&opened] { ++opened; });
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(window.noticeText(), QStringLiteral("Download complete: a.txt"));
    // The second notice replaces both text and callback: the click below adds 10, not 11, so the
    // first callback was dropped.
    window.showNotice(QStringLiteral("Download complete: b.txt"), QStringLiteral("Open Folder"),
                      [&opened] { opened += 10; });
    EXPECT_EQ(window.noticeText(), QStringLiteral("Download complete: b.txt"));
    auto *button = bar->findChild<QPushButton *>(QStringLiteral("noticeButton"));
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), QStringLiteral("Open Folder"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(opened, 10);
    // The button runs the callback and then hides the bar.
    EXPECT_FALSE(bar->isVisible());

    // Without something to do there is no button; the close button and the
    // time-out both take the notice away.
    window.showNotice(QStringLiteral("Note"), QString(), nullptr);
    EXPECT_FALSE(button->isVisible());
    QTest::mouseClick(bar->findChild<QToolButton *>(QStringLiteral("noticeClose")), Qt::LeftButton);
    // The close button clears the notice text as well as hiding it.
    EXPECT_TRUE(window.noticeText().isEmpty());
    window.showNotice(QStringLiteral("Note"), QString(), nullptr);
    auto *timer = window.findChild<QTimer *>(QStringLiteral("noticeTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), MainWindow::kNoticeShownMs);
    // Emits timeout through the meta-object, so the test need not wait kNoticeShownMs of real
    // time.
    QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_TRUE(window.noticeText().isEmpty());
}

TEST_F(MainWindowFixture, ResizingRedrawsTheUserList)
{
    // The user table is set to logged in before the resize.
    client.userTable().setLoggedIn(true);
    QSignalSpy redrawn(&client.userTable().model(), &QAbstractItemModel::modelReset);
    // A resize must reset the user list model at least once.
    window.resize(window.width() + 40, window.height() + 20);
    EXPECT_GE(redrawn.count(), 1);
}

// A first start opens at 900 x 620 where the screen has room, smaller where
// its free area is smaller (a 1000-pixel screen at 200% has 500 logical
// pixels), never below the minimum size.
TEST_F(MainWindowFixture, DefaultSizeFitsTheScreen)
{
    const QSize minimum = window.minimumSize();
    const struct
    {
        QSize available;
        QSize expected;
    } cases[] = {
        {{1920, 1040}, {900, 620}}, {{1000, 690}, {900, 620}}, {{960, 500}, {864, 450}},
        {{800, 400}, {720, 360}},   {{400, 300}, minimum},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MainWindow::defaultSize(MainWindow::kDefaultSize, minimum, c.available),
                  c.expected)
            << c.available.width() << "x" << c.available.height();
    // The window itself: within its screen's free area.
    const QSize room = window.screen()->availableGeometry().size();
    EXPECT_LE(window.width(), room.width());
    EXPECT_LE(window.height(), room.height());
}
