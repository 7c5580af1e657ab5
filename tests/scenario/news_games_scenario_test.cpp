// Client cores on a real qzhub: two of them read and post news (an operator
// retypes and renames, a plain user's delete is refused), play FourUp to the
// end over private messages, and one plays Mixle and finds its score in the
// hub's table.
#include "app/client.h"
#include "games/four_up.h"
#include "games/mixle.h"
#include "hub/user_table.h"
#include "news/news_board.h"
#include "support/fake_clock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "support/real_hub.h"

#include <gtest/gtest.h>

using namespace qz;

namespace {

// Spins the Qt event loop until `done` holds or `ms` passes, and returns whether it held. Hub
// replies reach the clients only while this loop runs.
bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    return QTest::qWaitFor(done, ms);
}

// A program folder whose data/network.conf holds the Mixle score key.
QString homeWithScoreKey(const QTemporaryDir &home, const QString &scoreKey)
{
    // An empty key writes nothing, so the folder gets no network.conf. Otherwise it writes one
    // line; the key "k3y" gives "mixle_score_key=k3y\n". The folder path is returned either way.
    if (!scoreKey.isEmpty() && QDir(home.path()).mkpath(QStringLiteral("data"))) {
        QFile conf(home.filePath(QStringLiteral("data/network.conf")));
        if (conf.open(QIODevice::WriteOnly))
            conf.write("mixle_score_key=" + scoreKey.toUtf8() + '\n');
    }
    return home.path();
}

// `home` is declared before `client`, so the folder is created before the client's initializer
// hands its path to homeWithScoreKey. It is also removed only after the client is destroyed.
struct Player
{
    // A given clock goes into ClientOptions. The Mixle test passes a FakeClock there so that game
    // time moves only when the test advances it.
    explicit Player(const QString &nick, const Clock *clock = nullptr, const QString &scoreKey = {})
        : client{ClientOptions{homeWithScoreKey(home, scoreKey), clock, nullptr}}
    {
        client.settings().set<SettingKey::USERNAME>(nick);
    }
    QTemporaryDir home;
    Client client;

    // Scans every user slot for an exact name. -1 means the name is not listed, and the tests wait
    // on that both for arrival and for departure.
    int numberOf(const QString &nick)
    {
        const UserTable &table = client.userTable();
        for (int i = 0; i < kUserSlots; ++i)
            if (table.slot(i).name == nick)
                return table.slot(i).number;
        return -1;
    }
    // Operator credentials are the hub's user and password joined together, matching
    // hub.start("boss", "s3cret"). They must be set before ConnectHubAddress. Success needs both a
    // login and the own nickname in the table, so the hub's user list has already arrived.
    bool login(test::RealHub &hub, bool asOperator = false)
    {
        HubSession &session = client.hubSession();
        if (asOperator) {
            session.operatorLoginTicked = true;
            session.operatorCredentials = QStringLiteral("bosss3cret");
        }
        session.ConnectHubAddress(hub.address());
        const QString nick = client.settings().get<SettingKey::USERNAME>();
        return waitFor([&] { return session.loggedIn() && numberOf(nick) >= 0; });
    }
    // The row of the thread titled `title` in the news list, or -1.
    int rowOf(const QString &title)
    {
        news::ThreadListModel &list = client.newsBoard().threadList();
        for (int i = 0; i < list.rowCount(); ++i)
            if (list.row(i).title == title)
                return i;
        return -1;
    }
    // Asks for the list and waits until it came.
    bool refreshNews()
    {
        // The spy exists before the request, so a quick reply is not missed. Any reset ends the
        // wait, whether or not the list changed.
        QSignalSpy reset(&client.newsBoard().threadList(), &QAbstractItemModel::modelReset);
        client.newsBoard().RequestNewsList();
        return waitFor([&] { return reset.size() > 0; });
    }
};

} // namespace

TEST(NewsScenario, PostsAppearForOthersOperatorsRetypeAndRenameAndOthersCannotDelete)
{
    test::RealHub hub;
    ASSERT_TRUE(hub.start(QStringLiteral("boss"), QStringLiteral("s3cret"))) << qPrintable(hub.log);
    Player alice(QStringLiteral("alice"));
    Player bob(QStringLiteral("bob"));
    ASSERT_TRUE(alice.login(hub, true)) << qPrintable(hub.readLog());
    ASSERT_TRUE(bob.login(hub)) << qPrintable(hub.readLog());

    // Bob starts a thread; alice sees it in her list.
    ASSERT_TRUE(bob.client.newsBoard().postNews(std::nullopt, QStringLiteral("Hello"),
                                                QStringLiteral("first post\r\nfrom bob")));
    // Each poll asks for the list again, because bob's post may reach the hub after an earlier
    // list was sent.
    ASSERT_TRUE(waitFor([&] {
        return alice.refreshNews() && alice.rowOf(QStringLiteral("Hello")) >= 0;
    })) << qPrintable(hub.readLog());
    news::NewsBoard &aliceNews = alice.client.newsBoard();
    const int row = alice.rowOf(QStringLiteral("Hello"));
    const news::ThreadListModel::Row thread = aliceNews.threadList().row(row);
    EXPECT_EQ(thread.started, QStringLiteral("bob"));
    // The type text carries a leading space.
    EXPECT_EQ(thread.type.text, QStringLiteral(" Normal"));

    // Alice reads it and replies; the thread comes back with both posts.
    aliceNews.selectThread(row);
    // selectThread fetches the posts in the background, and loading() turns false once they are
    // in.
    ASSERT_TRUE(waitFor([&] { return !aliceNews.loading(); }));
    EXPECT_EQ(aliceNews.currentThread(), QString::number(thread.number));
    EXPECT_TRUE(aliceNews.threadText().contains(QLatin1String("first post")));
    // Passing a thread number makes a reply with no title, where std::nullopt above started a new
    // thread.
    ASSERT_TRUE(aliceNews.postNews(thread.number, QString(), QStringLiteral("welcome, bob")));
    ASSERT_TRUE(waitFor([&] { return aliceNews.threadText().contains(QLatin1String("welcome")); }));

    // The operator makes it sticky and renames it; bob's list shows both.
    aliceNews.makeSticky(thread.number);
    aliceNews.renameThread(thread.number, QStringLiteral("Hello all"));
    ASSERT_TRUE(waitFor([&] {
        if (!bob.refreshNews())
            return false;
        const int r = bob.rowOf(QStringLiteral("Hello all"));
        return r >= 0 &&
               bob.client.newsBoard().threadList().row(r).type.text == QLatin1String(" Sticky");
    })) << qPrintable(hub.readLog());
    // Counts only alice's reply, not bob's opening post.
    EXPECT_EQ(
        bob.client.newsBoard().threadList().row(bob.rowOf(QStringLiteral("Hello all"))).replies, 1);

    // Bob is no operator: the hub refuses his delete and the thread stays.
    QSignalSpy bobList(&bob.client.newsBoard().threadList(), &QAbstractItemModel::modelReset);
    bob.client.newsBoard().deleteThread(thread.number);
    ASSERT_TRUE(waitFor([&] { return bobList.size() > 0; }));
    EXPECT_GE(bob.rowOf(QStringLiteral("Hello all")), 0);
    // The operator's delete is taken.
    aliceNews.deleteThread(thread.number);
    EXPECT_TRUE(waitFor(
        [&] { return alice.refreshNews() && alice.rowOf(QStringLiteral("Hello all")) < 0; }));
}

TEST(FourUpScenario, AGameOverTheHubEndsInAWinAndALoss)
{
    test::RealHub hub;
    ASSERT_TRUE(hub.start(QStringLiteral("boss"), QStringLiteral("s3cret"))) << qPrintable(hub.log);
    Player alice(QStringLiteral("alice"));
    Player bob(QStringLiteral("bob"));
    ASSERT_TRUE(alice.login(hub));
    ASSERT_TRUE(bob.login(hub));
    ASSERT_TRUE(waitFor([&] { return alice.numberOf(QStringLiteral("bob")) >= 0; }));
    // Turns follow a set order: challenge, answer shown to b, accept, a sees its opponent, a picks
    // a colour, b commences, b picks a colour, then one side has the turn.
    games::FourUp &a = alice.client.fourUp();
    games::FourUp &b = bob.client.fourUp();
    QStringList boxesA, boxesB;
    QObject::connect(&a, &games::FourUp::messageBox, &a,
                     [&](const QString &title, const QString &, auto) { boxesA << title; });
    QObject::connect(&b, &games::FourUp::messageBox, &b,
                     [&](const QString &title, const QString &, auto) { boxesB << title; });

    a.challenge(alice.numberOf(QStringLiteral("bob")));
    ASSERT_TRUE(waitFor([&] { return b.answerVisible(); }));
    EXPECT_EQ(b.opponentName(), QStringLiteral("alice"));
    b.accept();
    ASSERT_TRUE(waitFor([&] { return a.opponentName() == QLatin1String("bob"); }));
    a.chooseColour(games::FourUp::Yellow);
    ASSERT_TRUE(waitFor([&] { return b.commenced(); }));
    b.chooseColour(games::FourUp::Red);
    ASSERT_TRUE(waitFor([&] { return a.myTurn() || b.myTurn(); }));

    // The starter stacks column 0, the other column 1: the starter wins.
    games::FourUp &starter = a.myTurn() ? a : b;
    games::FourUp &other = a.myTurn() ? b : a;
    // The starter drops four in column 0 and the other three in column 1, seven moves in all. The
    // break after the starter's fourth drop keeps the other from moving once the column of four is
    // made.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(waitFor([&] { return starter.myTurn(); })) << i;
        starter.clickCell(0);
        if (i == 3)
            break;
        ASSERT_TRUE(waitFor([&] { return other.myTurn(); })) << i;
        other.clickCell(1);
    }
    // Titles are gathered per side, and each side must show exactly one box.
    QStringList &starterBoxes = &starter == &a ? boxesA : boxesB;
    QStringList &otherBoxes = &starter == &a ? boxesB : boxesA;
    ASSERT_TRUE(waitFor([&] { return !starterBoxes.isEmpty() && !otherBoxes.isEmpty(); }));
    EXPECT_EQ(starterBoxes, QStringList{QStringLiteral("WINNER!!!")});
    EXPECT_EQ(otherBoxes, QStringList{QStringLiteral("LOSER!!!")});
    // When the game ends, both sides clear their opponent.
    EXPECT_EQ(a.opponent(), games::FourUp::kNoOpponent);
    EXPECT_EQ(b.opponent(), games::FourUp::kNoOpponent);
}

TEST(FourUpScenario, TheOpponentLeavingTheHubEndsTheGame)
{
    test::RealHub hub;
    ASSERT_TRUE(hub.start(QStringLiteral("boss"), QStringLiteral("s3cret"))) << qPrintable(hub.log);
    Player alice(QStringLiteral("alice"));
    // Held by pointer so that reset() destroys bob's client, and its connection, in the middle of
    // the test, right after the logout.
    auto bob = std::make_unique<Player>(QStringLiteral("bob"));
    ASSERT_TRUE(alice.login(hub));
    ASSERT_TRUE(bob->login(hub));
    ASSERT_TRUE(waitFor([&] { return alice.numberOf(QStringLiteral("bob")) >= 0; }));
    games::FourUp &a = alice.client.fourUp();
    a.challenge(alice.numberOf(QStringLiteral("bob")));
    ASSERT_TRUE(waitFor([&] { return bob->client.fourUp().answerVisible(); }));
    bob->client.fourUp().accept();
    ASSERT_TRUE(waitFor([&] { return a.opponent() != games::FourUp::kNoOpponent; }));

    bob->client.hubSession().SendLogout();
    bob.reset();
    ASSERT_TRUE(waitFor([&] { return a.opponent() == games::FourUp::kNoOpponent; }))
        << qPrintable(hub.readLog());
    EXPECT_EQ(a.note(), QStringLiteral("bob has left the hub."));
}

TEST(MixleScenario, AGamesScoreReachesTheHubsTableAndComesBack)
{
    // The hub keeps scores only with a key, which the client has from its
    // network.conf.
    test::RealHub hub;
    // The hub's score key must equal the key the client reads from its network.conf at
    // construction.
    hub.arguments = {QStringLiteral("--set"), QStringLiteral("score_key=k3y")};
    ASSERT_TRUE(hub.start(QStringLiteral("boss"), QStringLiteral("s3cret"))) << qPrintable(hub.log);
    test::FakeClock clock(QDateTime::currentDateTime());
    Player cy(QStringLiteral("cy"), &clock, QStringLiteral("k3y"));
    ASSERT_TRUE(cy.login(hub)) << qPrintable(hub.readLog());
    games::Mixle &game = cy.client.mixle();

    game.newGame();
    // Advances the fake clock by one tick period, then lets the game process that tick.
    const auto tick = [&] {
        clock.advanceMs(games::Mixle::kTickMs);
        game.tick();
    };
    // A few swaps that make lines, then the clock runs out.
    for (int move = 0; move < 5; ++move) {
        bool swapped = false;
        for (int i = 0; i < games::Mixle::kCells && !swapped; ++i) {
            for (int j : {i + 1, i + games::Mixle::kSide}) {
                if (j >= games::Mixle::kCells)
                    continue;
                auto board = game.board();
                std::swap(board[static_cast<std::size_t>(i)], board[static_cast<std::size_t>(j)]);
                if (games::Mixle::findLines(board).empty())
                    continue;
                game.leftClick(i);
                game.leftClick(j);
                swapped = true;
                break;
            }
        }
        if (!swapped)
            game.rightClick(0);
        // Runs ticks until the game stops being busy, so the next move sees a settled board.
        while (game.busy())
            tick();
    }
    // Jumps the whole game length, and one more tick ends the game.
    clock.advanceMs(games::Mixle::kGameSeconds * 1000);
    tick();
    ASSERT_FALSE(game.playing());
    const QString score = QString::number(game.score());
    EXPECT_GT(game.score(), 0);

    // readLog() refreshes hub.log, so the second test reads the refreshed text. The score is
    // accepted quoted or unquoted.
    ASSERT_TRUE(waitFor([&] {
        return hub.readLog().contains(QStringLiteral("score=\"%1\"").arg(score)) ||
               hub.log.contains(QStringLiteral("score=%1").arg(score));
    })) << qPrintable(hub.log);
    EXPECT_FALSE(hub.log.contains(QLatin1String("score-refused"))) << qPrintable(hub.log);

    game.retrieveHighScores();
    // highScoresCovered() turns false once the hub's table has arrived.
    ASSERT_TRUE(waitFor([&] { return !game.highScoresCovered(); }));
    EXPECT_EQ(game.highScoreRows()[0].name, QStringLiteral("cy"));
    EXPECT_EQ(game.highScoreRows()[0].score, score);
    EXPECT_EQ(game.highScoreRows()[1].name, QStringLiteral("???"));
}
