// The news window and the two game windows, driven as a user would: clicks,
// typing, reading what they show. With QZ_SCREENSHOT_DIR set each test also
// saves a picture of its window there.
#include "games/four_up.h"
#include "games/mixle.h"
#include "games/random_source.h"
#include "games/ui/four_up_window.h"
#include "games/ui/mixle_window.h"
#include "news/news_board.h"
#include "news/ui/news_window.h"
#include "settings/settings.h"
#include "support/fake_clock.h"
#include "support/recording_alerts.h"
#include "support/recording_hub_sender.h"
#include "support/wire_bytes.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace qz;
using qz::test::bytes;

namespace {

void screenshot(QWidget &w, const char *name)
{
    // qEnvironmentVariable gives an empty string when the variable is unset, so no picture is
    // saved then.
    const QString dir = qEnvironmentVariable("QZ_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        w.grab().save(dir + u'/' + QLatin1String(name) + QStringLiteral(".png"));
}

const QString kList = QStringLiteral("1|4|Ann|Welcome to the hub|2|Bob|2026-12-13 05:10\r\n"
                                     "2|0|Cy|Rules: be nice|1|Cy|2026-12-12 22:00\r\n"
                                     "3|2|Di|Anyone seen the new album?|0|Ann|2026-12-13 04:59\r\n"
                                     "4|1|Ed|Odd one|9|Ed|yesterday\r\n");

struct NewsWindowTest : ::testing::Test
{
    // Default settings with no stored values; the window's placement and size come from these.
    Settings settings{SettingsDefaults{}};
    // Records each outgoing message in its sent list, so tests compare exact bytes without a hub.
    test::RecordingHubSender hub;
    // Collects alert texts, so a refused post can be checked through texts().
    test::RecordingAlerts alerts;
    news::NewsBoard board{settings, hub, alerts, nullptr, {}};
    // Declared after the board it shows, so it is built after the board and destroyed before it.
    news::NewsWindow window{board, settings};

    void clickRow(int row)
    {
        QTreeView *list = window.threadList();
        // visualRect gives viewport coordinates, so the click goes to the viewport and not to the
        // view. The row must be on screen for its rectangle to be valid.
        const QRect r = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
};

} // namespace

TEST_F(NewsWindowTest, ListThreadPostAndReply)
{
    window.resize(720, 520);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    board.MAKE_NEWS_INDEX(kList);
    QAbstractItemModel *model = window.threadList()->model();
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("Odd one"));
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("Welcome to the hub"));
    // Reply stays disabled until a thread is chosen.
    EXPECT_FALSE(window.replyButton()->isEnabled());

    // Clicking a row asks for its thread; the title bar shows the row's title.
    hub.sent.clear();
    clickRow(1);
    ASSERT_EQ(hub.sent.size(), 1);
    EXPECT_EQ(hub.sent[0], bytes({0x2F, 0x51, 0, 0, 0, 1}));
    EXPECT_EQ(window.titleBar()->text(), QStringLiteral("Welcome to the hub"));
    // The placeholder shows until the thread's text arrives from the board.
    EXPECT_EQ(window.threadView()->toPlainText(), QStringLiteral("Please wait..."));
    EXPECT_TRUE(window.replyButton()->isEnabled());

    // The thread text holds braces, a web link and a hash token, so each kind can be checked
    // below.
    board.ShowNewsThread(1, QStringLiteral("Welcome to the hub\r\n\r\nAnn (2026-12-13 05:10):\r\n"
                                           "Read {the rules} first: http://127.0.0.1/rules \r\n"
                                           "and fetch #0123456789ABCDEF01234567 too.\r\n\r\n"));
    // Braces are shown as plain text and are not treated as markup.
    EXPECT_TRUE(window.threadView()->toPlainText().contains(QStringLiteral("{the rules}")));
    EXPECT_EQ(window.titleBar()->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(window.titleBar()->palette().color(QPalette::WindowText), QColor(Qt::white));
    QTextCursor link = window.threadView()->document()->find(QStringLiteral("http://127.0.0.1"));
    // The web link is marked with an underline.
    EXPECT_TRUE(link.charFormat().fontUnderline());
    screenshot(window, "news_window");

    // Double-clicks on links: the web link opens, the hash link searches.
    QStringList opened, searched;
    QObject::connect(&window, &news::NewsWindow::linkOpenRequested, &window,
                     [&](const QString &l) { opened << l; });
    QObject::connect(&window, &news::NewsWindow::hashSearchRequested, &window,
                     [&](const QString &l) { searched << l; });
    for (const QString &word :
         {QStringLiteral("http://127.0.0.1/rules"), QStringLiteral("#0123456789ABCDEF01234567")}) {
        QTextCursor c = window.threadView()->document()->find(word);
        // Moves 3 characters into the word, so the double-click lands inside the link and not on
        // its edge.
        c.setPosition(c.selectionStart() + 3);
        // cursorRect is in viewport coordinates, matching the viewport that gets the double-click.
        const QRect r = window.threadView()->cursorRect(c);
        QTest::mouseDClick(window.threadView()->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Each signal fires once and carries the whole link, not just the part under the pointer.
    EXPECT_EQ(opened, QStringList{QStringLiteral("http://127.0.0.1/rules")});
    EXPECT_EQ(searched, QStringList{QStringLiteral("#0123456789ABCDEF01234567")});

    // Reply: the subject is the thread's title and cannot be changed.
    QTest::mouseClick(window.replyButton(), Qt::LeftButton);
    news::NewsPostWindow *post = window.postWindow();
    ASSERT_TRUE(post->isVisible());
    EXPECT_EQ(post->subjectBox()->text(), QStringLiteral("Welcome to the hub"));
    EXPECT_FALSE(post->subjectBox()->isEnabled());
    // The label shows the number of the thread being answered.
    EXPECT_EQ(post->threadLabel()->text(), QStringLiteral("1"));
    EXPECT_FALSE(post->postButton()->isEnabled());
    // Three spaces alone keep Post disabled; the Return below enables it.
    QTest::keyClicks(post->bodyBox(), QStringLiteral("   "));
    EXPECT_FALSE(post->postButton()->isEnabled());
    QTest::keyClick(post->bodyBox(), Qt::Key_Return);
    EXPECT_TRUE(post->postButton()->isEnabled());
    QTest::keyClicks(post->bodyBox(), QStringLiteral("thanks"));
    screenshot(*post, "news_post_window");
    hub.sent.clear();
    QTest::mouseClick(post->postButton(), Qt::LeftButton);
    ASSERT_EQ(hub.sent.size(), 3);
    // The length 21 is given because the literal holds NUL bytes, where a plain char-pointer
    // constructor would stop.
    EXPECT_EQ(hub.sent[0], QByteArray("/Z\x00\x00\x00\x01\x00\x00\x00\x0b   \r\nthanks", 21));
    // A sent post hides the window and clears the body, ready for the next post.
    EXPECT_FALSE(post->isVisible());
    EXPECT_TRUE(post->bodyBox()->toPlainText().isEmpty());

    // A new thread opens with an editable subject again.
    QTest::mouseClick(window.newThreadButton(), Qt::LeftButton);
    EXPECT_TRUE(post->subjectBox()->isEnabled());
    EXPECT_EQ(post->subjectBox()->text(), QStringLiteral("(No Subject)"));
    EXPECT_EQ(post->threadLabel()->text(), QStringLiteral("None"));
    // A subject of only spaces is refused: nothing is sent, an alert is raised and the window
    // stays open.
    post->subjectBox()->setText(QStringLiteral("   "));
    QTest::keyClicks(post->bodyBox(), QStringLiteral("body"));
    hub.sent.clear();
    QTest::mouseClick(post->postButton(), Qt::LeftButton);
    EXPECT_TRUE(hub.sent.isEmpty());
    EXPECT_EQ(alerts.texts().value(0), QStringLiteral("No subject entered for new thread."));
    EXPECT_TRUE(post->isVisible());
    EXPECT_TRUE(post->bodyBox()->toPlainText().isEmpty()); // emptied in any case
    post->close();

    // The post box holds at most 4096 characters.
    post->bodyBox()->setPlainText(QString(5000, u'x'));
    EXPECT_EQ(post->bodyBox()->toPlainText().size(), 4096);
}

// The window opens big enough for its buttons and list, and never gets
// smaller than its buttons need; while it is shown it asks for the list
// again now and then.
TEST_F(NewsWindowTest, OpensReadableAndKeepsTheListFresh)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    screenshot(window, "news_default");
    // The default size is at least 720 x 540.
    EXPECT_GE(window.width(), 720);
    EXPECT_GE(window.height(), 540);
    EXPECT_GE(window.replyButton()->width(), window.replyButton()->sizeHint().width());
    // Even when asked for 10 x 10, the two buttons keep at least their combined size hints.
    window.resize(10, 10);
    EXPECT_GE(window.replyButton()->width() + window.newThreadButton()->width(),
              window.replyButton()->sizeHint().width() +
                  window.newThreadButton()->sizeHint().width());

    EXPECT_TRUE(window.refreshTimer()->isActive());
    EXPECT_EQ(window.refreshTimer()->interval(), news::NewsWindow::kRefreshMs);
    hub.sent.clear();
    // QTimer::timeout has a private-signal argument; {} builds it so the test can emit the signal
    // directly.
    Q_EMIT window.refreshTimer()->timeout({});
    // Each refresh sends exactly one message.
    EXPECT_EQ(hub.sent, QList<QByteArray>{bytes({0x2F, 0x50})});
    window.close();
    // Closing the window stops the refresh timer, so a hidden window sends no requests.
    EXPECT_FALSE(window.refreshTimer()->isActive());
}

// A user's own placement is kept as it is.
TEST(NewsWindowPlacement, AStoredPlacementIsKept)
{
    Settings settings{SettingsDefaults{}};
    // The stored width and height, 12000 and 9000, match 800 x 600 at 15 units per pixel.
    settings.set<SettingKey::NEWSDIMS>(QStringLiteral("1200,1200,12000,9000"));
    test::RecordingHubSender hub;
    test::RecordingAlerts alerts;
    news::NewsBoard board{settings, hub, alerts, nullptr, {}};
    news::NewsWindow window{board, settings};
    EXPECT_EQ(window.size(), QSize(800, 600));
}

TEST_F(NewsWindowTest, OperatorMenuActsOnTheSelectedThreadOnly)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    board.MAKE_NEWS_INDEX(kList);
    QMenu *menu = window.operatorMenu();
    const auto action = [menu](const char *text) {
        for (QAction *a : menu->actions())
            if (a->text() == QLatin1String(text))
                return a;
        // The cast gives the lambda one return type: `return a` is QAction* and a bare nullptr
        // would not match it.
        return static_cast<QAction *>(nullptr);
    };
    ASSERT_NE(action("Make Sticky"), nullptr);

    hub.sent.clear();
    // With no thread selected, operator actions send nothing.
    action("Delete")->trigger(); // nothing selected
    EXPECT_TRUE(hub.sent.isEmpty());

    clickRow(3); // "Rules: be nice", thread 2, sticky: last
    hub.sent.clear();
    action("Make Sticky")->trigger();
    // Two messages go out; only the first is pinned to exact bytes.
    ASSERT_EQ(hub.sent.size(), 2);
    EXPECT_EQ(hub.sent[0], bytes({0x2F, 0x65, 0, 0, 0, 2}));

    action("Rename")->trigger();
    news::NewsRenameDialog *rename = window.renameDialog();
    ASSERT_TRUE(rename->isVisible());
    EXPECT_EQ(rename->windowTitle(), QStringLiteral("Rename News Thread"));
    QTest::keyClicks(rename->titleBox(), QStringLiteral("House rules"));
    hub.sent.clear();
    QTest::mouseClick(rename->renameButton(), Qt::LeftButton);
    ASSERT_EQ(hub.sent.size(), 2);
    // The length 18 is given because the literal holds NUL bytes.
    EXPECT_EQ(hub.sent[0], QByteArray("/`\x00\x00\x00\x02\x0bHouse rules", 18));
    EXPECT_FALSE(rename->isVisible());

    // Closing only hides; the list stays.
    window.close();
    EXPECT_FALSE(window.isVisible());
    // The list keeps all four rows after close, so reopening needs no reload.
    EXPECT_EQ(window.threadList()->model()->rowCount(), 4);
}

namespace {

// A pretend hub between two FourUp games.
struct FourUpWindows : ::testing::Test
{
    test::RecordingHubSender hubA, hubB;
    games::SeededRandom randomA{1}, randomB{2};
    // Each game's name lookup gives the other side's name whatever number it is asked for.
    games::FourUp a{hubA, randomA, [](int) { return QStringLiteral("bob"); }, nullptr};
    games::FourUp b{hubB, randomB, [](int) { return QStringLiteral("alice"); }, nullptr};
    games::FourUpWindow windowA{a};
    games::FourUpWindow windowB{b};

    void pump()
    {
        // Runs until a full pass delivers nothing, since a delivered message can make the receiver
        // send one back.
        for (bool moved = true; moved;) {
            moved = false;
            // Messages sent by a reach b as from player 1, and messages sent by b reach a as from
            // player 2.
            for (auto [from, to, number] : {std::tuple{&hubA, &b, 1}, std::tuple{&hubB, &a, 2}}) {
                while (!from->sent.isEmpty()) {
                    const QByteArray m = from->sent.takeFirst();
                    // The first 6 + 9 bytes of each recorded message are cut off before the rest
                    // goes to MSGIN.
                    to->MSGIN(number, QString::fromLatin1(m.sliced(6 + 9)));
                    to->finishDrop();
                    moved = true;
                }
            }
        }
    }
    void clickColumn(games::FourUpWindow &w, games::FourUp &g, int column)
    {
        games::FourUpBoard *board = w.board();
        const int cell = column; // any cell of the column plays it
        // x is the centre of the column and y is near the top of the board; for a 350 px board and
        // column 3, x = 3.5 * 350 / 7 = 175.
        const QPoint at(int((cell % 7 + 0.5) * board->width() / 7.0), board->height() / 12);
        // Stops the test if the click point maps to the wrong column, e.g. after a layout change.
        ASSERT_EQ(board->cellAt(at) % 7, column);
        QTest::mouseClick(board, Qt::LeftButton, {}, at);
        // The drop is finished before pump, so the other side gets the finished move.
        g.finishDrop();
        pump();
    }
};

} // namespace

TEST_F(FourUpWindows, ChallengeAcceptChooseAndPlayByClicks)
{
    // a challenges player 2, the number b is known by in pump.
    a.challenge(2);
    pump();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&windowB));
    EXPECT_EQ(windowB.noteLabel()->text(), QStringLiteral("alice is challenging you to a game!!"));
    EXPECT_TRUE(windowB.acceptButton()->isVisible());
    QTest::mouseClick(windowB.acceptButton(), Qt::LeftButton);
    pump();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&windowA));
    EXPECT_FALSE(windowB.acceptButton()->isVisible());
    EXPECT_EQ(windowA.windowTitle(), QStringLiteral("FourUp - bob"));

    QTest::mouseClick(windowA.playYellow(), Qt::LeftButton);
    pump();
    // Choosing a colour on one side leaves it waiting until the other side chooses too.
    EXPECT_EQ(windowA.noteLabel()->text(), QStringLiteral("Waiting for other player to initiate."));
    QTest::mouseClick(windowB.playRed(), Qt::LeftButton);
    pump();
    EXPECT_FALSE(windowA.playRed()->isVisible());

    // Which side moves first depends on the seeded random sources, so the windows are picked by
    // b.myTurn().
    games::FourUpWindow &first = b.myTurn() ? windowB : windowA;
    games::FourUp &firstGame = b.myTurn() ? b : a;
    games::FourUpWindow &second = b.myTurn() ? windowA : windowB;
    games::FourUp &secondGame = b.myTurn() ? a : b;
    clickColumn(first, firstGame, 3);
    clickColumn(second, secondGame, 4);
    clickColumn(first, firstGame, 3);
    clickColumn(second, secondGame, 2);
    // Alice plays yellow, bob red: both boards look the same.
    EXPECT_EQ(a.board(), b.board());
    // Cell 38 is in column 3 (38 % 7), where the first player has dropped twice.
    EXPECT_NE(a.board()[38], games::FourUp::Empty);
    EXPECT_EQ(secondGame.note(), QStringLiteral("Waiting for other player to take their go."));
    EXPECT_EQ(firstGame.note(), QStringLiteral("You to play!!"));

    clickColumn(first, firstGame, 5);
    clickColumn(second, secondGame, 3);
    // A counter mid-fall, for the picture.
    const QPoint top(int(1.5 * first.board()->width() / 7.0), 4);
    QTest::mouseClick(first.board(), Qt::LeftButton, {}, top);
    for (int i = 0; i < 14; ++i)
        firstGame.dropStep();
    ASSERT_TRUE(firstGame.drop().active);
    screenshot(first, "fourup_window");
    firstGame.finishDrop();
    pump();

    // The second player stacks column 0 and wins: both windows stay open on
    // the final board, each note saying how it ended.
    for (int i = 0; i < 3; ++i) {
        clickColumn(second, secondGame, 0);
        clickColumn(first, firstGame, 6);
    }
    clickColumn(second, secondGame, 0);
    ASSERT_TRUE(secondGame.winLine().has_value());
    EXPECT_TRUE(windowA.isVisible());
    EXPECT_TRUE(windowB.isVisible());
    EXPECT_EQ(second.noteLabel()->text(),
              QStringLiteral("Well done, you've won. Your winning four are marked."));
    EXPECT_TRUE(first.noteLabel()->text().startsWith(QStringLiteral("Unlucky, you've lost")));
    screenshot(second, "fourup_won");

    // Closing the window ends the game on this side.
    windowA.close();
    // Closing the window clears the opponent and sets TOKENID to 0.
    EXPECT_EQ(a.opponent(), games::FourUp::kNoOpponent);
    EXPECT_EQ(a.TOKENID(), 0);
}

TEST(MixleWindowTest, NewGameClicksScoresAndHighScores)
{
    test::FakeClock clock;
    games::SeededRandom random(2026);
    test::RecordingHubSender hub;
    // The hub lambdas answer true and give the player's name.
    games::Mixle game{
        clock, random,
        games::Mixle::Hub{&hub, [] { return true; }, [] { return QStringLiteral("ann"); }, {}},
        nullptr};
    games::MixleWindow window{game};
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("QZ Secret #1 - 'Mixle'"));
    EXPECT_FALSE(window.finalScoreLabel()->isVisible());
    EXPECT_TRUE(window.highScoreCover()->isVisible());
    // The timer starts at 120 seconds; the tick after 120000 ms below ends the game.
    EXPECT_EQ(window.timeLabel()->text(), QStringLiteral("120 seconds"));

    QTest::mouseClick(window.newGameButton(), Qt::LeftButton);
    // New Game stays disabled while a game runs.
    EXPECT_FALSE(window.newGameButton()->isEnabled());
    games::MixleBoard *board = window.board();
    // Click the first swap that makes a line.
    bool swapped = false;
    // Tries each cell with its right neighbour (i + 1) and the cell below (i + 8) on a 64-cell
    // board, 8 wide.
    for (int i = 0; i < 63 && !swapped; ++i) {
        for (int j : {i + 1, i + 8}) {
            if (j >= 64)
                continue;
            // auto makes a copy, so the trial swap leaves the game's board as it was.
            auto b = game.board();
            std::swap(b[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(j)]);
            // Swaps that make no line are skipped; the first that does is clicked, cell i and then
            // cell j.
            if (games::Mixle::findLines(b).empty())
                continue;
            QTest::mouseClick(board, Qt::LeftButton, {}, board->cellRect(i).center());
            EXPECT_EQ(game.selected(), i);
            QTest::mouseClick(board, Qt::LeftButton, {}, board->cellRect(j).center());
            swapped = true;
            break;
        }
    }
    ASSERT_TRUE(swapped);
    // 14 ticks of 100 ms, 1.4 s on the fake clock, leave the cascade mid-way for the picture.
    for (int t = 0; t < 14; ++t) {
        clock.advanceMs(100);
        game.tick();
    }
    screenshot(window, "mixle_window_cascade");
    // Ticks until the game is no longer busy, so the score is final before it is checked.
    while (game.busy()) {
        clock.advanceMs(100);
        game.tick();
    }
    EXPECT_GT(game.score(), 0);
    EXPECT_EQ(window.scoreLabel()->text(), QString::number(game.score()));
    // Leaves a cell clicked before the screenshot.
    game.leftClick(18);
    screenshot(window, "mixle_window");

    // The right button resets at a cost.
    const int before = game.score();
    QTest::mouseClick(board, Qt::RightButton, {}, board->cellRect(5).center());
    while (game.busy()) {
        clock.advanceMs(100);
        game.tick();
    }
    // A right click costs 150 points once its reset has run.
    EXPECT_EQ(game.score(), before - 150);

    clock.advanceMs(120'000);
    game.tick();
    EXPECT_TRUE(window.finalScoreLabel()->isVisible());
    EXPECT_EQ(window.finalScoreLabel()->text(),
              QStringLiteral("End Game Score: %1").arg(game.score()));
    // New Game is enabled again once time is up.
    EXPECT_TRUE(window.newGameButton()->isEnabled());

    hub.sent.clear();
    QTest::mouseClick(window.retrieveButton(), Qt::LeftButton);
    EXPECT_EQ(hub.sent.value(0), bytes({255, 3}));
    game.highScores(QStringLiteral("ann{310}bob{120}"));
    EXPECT_FALSE(window.highScoreCover()->isVisible());
    EXPECT_EQ(window.highScoreName(0)->text(), QStringLiteral("ann"));
    EXPECT_EQ(window.highScoreScore(1)->text(), QStringLiteral("120"));
    EXPECT_EQ(window.highScoreName(2)->text(), QStringLiteral("???"));
    screenshot(window, "mixle_window_end");
}
