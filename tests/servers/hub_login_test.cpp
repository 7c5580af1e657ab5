// Login rules, operators, bans, the news board and the Mixle scores over
// real sockets.

#include "hub_test_support.h"

#include "hub/operator_accounts.h"
#include "protocol/high_scores.h"

#include <QFile>

using namespace hubtest;
using namespace qz::hub::toHub;
using qz::server::HubConfig;

namespace {

// Fixture for login tests that can also plant hub accounts directly, so operator logins can be
// tested without any account file being written first.
class HubLoginTest : public HubFixture
{
protected:
    // Puts the account into the running hub's account store through hub->call, so it has to come
    // after startHub; a restarted hub needs it added again, as the news test does.
    void addAccount(const QString &login, const QString &password, quint8 status)
    {
        // One iteration keeps the tests quick; the file format is the same.
        hub->call([&](qz::server::HubCore &core) {
            core.accounts().put(qz::server::makeAccount(login, password, status, 1));
        });
    }
};

} // namespace

// The backup address arrives before the welcome text, each carrying its own length: 3 for "b:1" in
// one byte, 2 for "Hi" in four bytes.
TEST_F(HubLoginTest, WelcomeAndBackupFollowTheFullList)
{
    HubConfig config;
    config.welcome = QStringLiteral("Hi");
    config.backupHub = QStringLiteral("b:1");
    startHub(config);
    auto ann = client();
    ASSERT_EQ(ann->login(QStringLiteral("Ann")), 1);
    EXPECT_EQ(ann->readAllPending(),
              bytes({'l', 5, 3}) + "b:1" + bytes({'M', 'M', 0, 0, 0, 2}) + "Hi");
}

TEST_F(HubLoginTest, RefusedLoginsAreToldWhyAndClosed)
{
    // annFirst is set only for the refusals that need someone already logged in, a taken nickname
    // or a full hub; told is everything Bob reads before the hub closes his connection.
    struct Case
    {
        const char *name;
        void (*configure)(HubConfig &);
        bool annFirst;
        QString nick;
        QByteArray told;
    };
    const Case cases[] = {
        {"nickname taken, any case", [](HubConfig &) {}, true, QStringLiteral("ANN"),
         QByteArray("MM") + bytes({0, 0, 0, 58}) +
             "You have been refused: the nickname ANN is already in use."},
        {"full, redirected",
         [](HubConfig &c) {
             // With one slot taken by Ann, a redirect address makes the hub send Bob elsewhere
             // instead of the plain "Too many users" message of the next case.
             c.maxUsers = 1;
             c.redirectHub = QStringLiteral("other:21012");
         },
         true, QStringLiteral("Bob"), bytes({'M', 'c', 11}) + "other:21012"},
        {"full", [](HubConfig &c) { c.maxUsers = 1; }, true, QStringLiteral("Bob"),
         QByteArray("MM") + bytes({0, 0, 0, 25}) + "Too many users connected."},
        {"share too low", [](HubConfig &c) { c.minShareMegabytes = 101; }, false,
         QStringLiteral("Bob"), bytes({'j', 2})},
        {"too few slots", [](HubConfig &c) { c.minSlots = 4; }, false, QStringLiteral("Bob"),
         bytes({'j', 3})},
        {"no guests", [](HubConfig &c) { c.allowGuests = false; }, false, QStringLiteral("Bob"),
         QByteArray("NOGUESTS")},
        {"blank nickname", [](HubConfig &) {}, false, QStringLiteral("  "),
         QByteArray("MM") + bytes({0, 0, 0, 52}) +
             "You have been refused. That nickname cannot be used."},
    };
    // Each case starts its own hub from a fresh HubConfig, and hub.reset() at the end stops it so
    // no user or setting carries into the next case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HubConfig config;
        c.configure(config);
        startHub(config);
        std::unique_ptr<RawClient> ann;
        if (c.annFirst) {
            ann = client();
            ASSERT_EQ(ann->login(QStringLiteral("Ann")), 1);
        }
        auto bob = client();
        // The minimum share of 101 and the minimum of 4 slots in the cases sit one step above the
        // 100 and the 3 sent here, so those two cases are refused by a single unit.
        bob->sendLogin(c.nick, 4005, 100, 0, 3);
        EXPECT_EQ(bob->readUntilClosed(), c.told);
        // A refused login must not be counted, so only Ann remains when she logged in first.
        EXPECT_EQ(userCount(), c.annFirst ? 1 : 0);
        hub.reset();
    }
}

TEST_F(HubLoginTest, OperatorsAreAnnouncedAndAloneMayKickAndBan)
{
    startHub();
    addAccount(QStringLiteral("op"), QStringLiteral("secret"), 11);
    auto ann = client();
    ASSERT_EQ(ann->login(QStringLiteral("Ann")), 1);
    auto boss = client();
    // The password field here is the account login followed by its password, op plus secret;
    // Carl's opwrong matches no account. The hub answers with user id 2, and the 11 given as
    // status shows up in what Ann is sent.
    ASSERT_EQ(boss->login(QStringLiteral("Boss"), 4005, 100, 0, 3, QStringLiteral("opsecret")), 2);
    EXPECT_EQ(ann->readAllPending(), bytes({'J', 1, 0, 2, 0x0B, 0xBD, 11, 0, 0, 0, 100, 0, 4}) +
                                         "Boss" + bytes({'J', '/', 0, 2, 11}));
    EXPECT_EQ(boss->readAllPending(), bytes({'J', '/', 0, 2, 11}));

    auto carl = client();
    carl->sendLogin(QStringLiteral("Carl"), 4005, 100, 0, 3, QStringLiteral("opwrong"));
    const QByteArray carlGot = carl->readAllPending();
    EXPECT_TRUE(
        carlGot.startsWith(QByteArray("MM") + bytes({0, 0, 0, 22}) + "Operator login failed."))
        << carlGot.toStdString();
    // A failed operator login still lets Carl in as user 3, after the failure message.
    EXPECT_TRUE(carlGot.contains(bytes({'I', 1, 0, 3}))); // logged in as a normal user
    ann->readAllPending();
    boss->readAllPending();

    // Ids are those from the logins: 2 is Boss, 1 is Ann, 3 is Carl. Ann is not an operator, so
    // she is told off and all three users stay.
    ann->send(Kick{2});
    EXPECT_EQ(ann->readAllPending(),
              QByteArray("MM") + bytes({0, 0, 0, 31}) + "Only hub operators can do that.");
    EXPECT_EQ(userCount(), 3);

    boss->send(Kick{1});
    EXPECT_EQ(ann->readUntilClosed(), bytes({'j', 1}));
    boss->send(Ban{3});
    // Carl first hears Ann leave, then receives his own ban code before the hub closes him.
    EXPECT_EQ(carl->readUntilClosed(), bytes({'J', 2, 0, 1, 'j', 0}));
    EXPECT_EQ(boss->readAllPending(), bytes({'J', 2, 0, 1, 'J', 2, 0, 3}));

    QFile bans(QDir(m_home.path()).filePath(QStringLiteral("bans.txt")));
    ASSERT_TRUE(bans.open(QIODevice::ReadOnly));
    EXPECT_TRUE(bans.readAll().contains("127.0.0.1\n"));
    // The ban outlives the hub.
    hub.reset();
    startHub();
    auto again = client();
    // After the restart, a bare handshake from the banned address is enough for the hub to refuse
    // with the same code Carl got and close the connection.
    again->send(Handshake{});
    EXPECT_EQ(again->readUntilClosed(), bytes({'j', 0}));
}

TEST_F(HubLoginTest, NewsBoardKeepsThreadsAndLetsOnlyOperatorsManageThem)
{
    startHub();
    addAccount(QStringLiteral("op"), QStringLiteral("pw"), 12);
    // A fixed wall clock, installed once the hub is running, keeps the timestamps in the expected
    // list and thread texts constant.
    const QDateTime when(QDate(2024, 5, 1), QTime(14, 3));
    auto setClock = [&] {
        hub->call([&](qz::server::HubCore &core) {
            core.setClocks([] { return qint64(0); }, [when] { return when; });
        });
    };
    setClock();
    auto ann = client();
    ASSERT_EQ(ann->login(QStringLiteral("Ann")), 1);
    auto boss = client();
    ASSERT_EQ(boss->login(QStringLiteral("Boss"), 4005, 100, 0, 3, QStringLiteral("oppw")), 2);
    ann->readAllPending();
    boss->readAllPending();

    // Builds a news list reply: two type bytes, the text length in four bytes, then the text.
    const auto list = [&](const QByteArray &text) {
        return bytes({'9', 'P', 0, 0, 0, static_cast<int>(text.size())}) + text;
    };
    ann->send(NewsNewThread::make(QStringLiteral("Hi"), QStringLiteral("Text")));
    ann->send(NewsReply{1, QStringLiteral("ok")});
    ann->send(NewsListRequest{});
    ann->send(NewsThreadRequest{1});
    const QByteArray thread =
        "Hi\r\n\r\nAnn (2024-05-01 14:03):\r\nText\r\n\r\nAnn (2024-05-01 14:03):\r\nok\r\n\r\n";
    EXPECT_EQ(ann->readAllPending(),
              list("1|1|Ann|Hi|0|Ann|2024-05-01 14:03\r\n") +
                  bytes({'9', 'Q', 0, 0, 0, 1, 0, 0, 0, static_cast<int>(thread.size())}) + thread);

    // Ann is not an operator, so the sticky request is refused and the list that follows is
    // unchanged.
    ann->send(NewsMakeSticky{1});
    ann->send(NewsListRequest{});
    EXPECT_EQ(ann->readAllPending(), QByteArray("MM") + bytes({0, 0, 0, 31}) +
                                         "Only hub operators can do that." +
                                         list("1|1|Ann|Hi|0|Ann|2024-05-01 14:03\r\n"));

    boss->send(NewsMakeSticky{1});
    boss->send(NewsRename{1, QStringLiteral("Hello")});
    boss->send(NewsNewThread::make(QStringLiteral("Two"), QStringLiteral("x")));
    boss->send(NewsMakeAnnouncement{2});
    boss->send(NewsListRequest{});
    // The sticky request turns thread 1's fifth field from 0 to 1, the rename replaces its title,
    // and the announcement request gives thread 2 a 2 in that field.
    EXPECT_EQ(boss->readAllPending(), list("1|1|Ann|Hello|1|Ann|2024-05-01 14:03\r\n"
                                           "2|0|Boss|Two|2|Boss|2024-05-01 14:03\r\n"));

    // The board is read back by the next hub on the same folder.
    ann.reset();
    boss.reset();
    hub.reset();
    startHub();
    // Accounts from addAccount are put in again for the new hub before the operator login; only a
    // nonzero id is required here.
    addAccount(QStringLiteral("op"), QStringLiteral("pw"), 12);
    boss = client();
    ASSERT_NE(boss->login(QStringLiteral("Boss"), 4005, 100, 0, 3, QStringLiteral("oppw")), 0);
    boss->readAllPending();
    // Thread 2 survives the restart while the deleted thread 1 is gone, both from direct requests
    // and from the list.
    boss->send(NewsDelete{1});
    boss->send(NewsThreadRequest{1});
    boss->send(NewsListRequest{});
    EXPECT_EQ(boss->readAllPending(), QByteArray("MM") + bytes({0, 0, 0, 26}) +
                                          "There is no news thread 1." +
                                          list("2|0|Boss|Two|2|Boss|2024-05-01 14:03\r\n"));
}

// Without a key anyone can compute a check code, so a hub without one keeps
// no scores; the table is still answered and nothing else changes.
TEST_F(HubLoginTest, AHubWithoutAScoreKeyKeepsNoScores)
{
    startHub();
    auto ann = client();
    ASSERT_EQ(ann->login(QStringLiteral("Ann")), 1);
    // The check code is made with an empty key, which is the one any client could compute.
    ann->send(ScoreReport{
        QStringLiteral("Ann"), QStringLiteral("120"),
        qz::games::scoreCheckCode(QStringLiteral("Ann"), QStringLiteral("120"), QString())});
    const QByteArray told = "This hub keeps no Mixle scores: it has no score key.";
    EXPECT_EQ(ann->readAllPending(), QByteArray("MM") + bytes({0, 0, 0, int(told.size())}) + told);
    ann->send(HighScoreRequest{});
    // 34 bytes is the four-byte header plus the 30-byte table of five empty entries.
    EXPECT_EQ(ann->read(34), bytes({255, 4, 0, 30}) + "???{0}???{0}???{0}???{0}???{0}");
    ann->send(Chat{QStringLiteral("hi")});
    EXPECT_EQ(ann->readAllPending(), bytes({'I', 4, 1, 0, 0, 2}) + "hi");
    // Exactly one log line names the refusal, and the chat reply just above shows the user is
    // still served.
    EXPECT_EQ(log().filter(QStringLiteral("reason=no-score-key")).size(), 1);
}

TEST_F(HubLoginTest, HighScoresTakeOnlyCheckedScoresOfTheSender)
{
    HubConfig config;
    config.scoreKey = QStringLiteral("k");
    startHub(config);
    auto ann = client();
    ASSERT_EQ(ann->login(QStringLiteral("Ann")), 1);
    const QByteArray empty = "???{0}???{0}???{0}???{0}???{0}";
    ann->send(HighScoreRequest{});
    EXPECT_EQ(ann->read(34), bytes({255, 4, 0, 30}) + empty);

    const auto code = [](const char *nick, const char *score, const char *key) {
        return qz::games::scoreCheckCode(QString::fromLatin1(nick), QString::fromLatin1(score),
                                         QString::fromLatin1(key));
    };
    // Only the first and last reports count: 900 is signed without the key, and Zed's score is
    // reported by Ann, who is not Zed.
    ann->send(ScoreReport{QStringLiteral("Ann"), QStringLiteral("120"), code("Ann", "120", "k")});
    ann->send(ScoreReport{QStringLiteral("Ann"), QStringLiteral("900"), code("Ann", "900", "")});
    ann->send(ScoreReport{QStringLiteral("Zed"), QStringLiteral("800"), code("Zed", "800", "k")});
    ann->send(ScoreReport{QStringLiteral("Ann"), QStringLiteral("130"), code("Ann", "130", "k")});
    ann->send(HighScoreRequest{});
    const QByteArray best = "Ann{130}Ann{120}???{0}???{0}???{0}";
    // The kept scores are sorted highest first and padded with empty entries; the table grows to
    // 34 bytes, so 38 with the header.
    EXPECT_EQ(ann->read(38), bytes({255, 4, 0, 34}) + best);

    ann.reset();
    hub.reset();
    // A new hub on the same home folder with the same key answers with the same table, so the
    // scores are stored on disk.
    startHub(config);
    ann = client();
    ASSERT_EQ(ann->login(QStringLiteral("Ann")), 1);
    ann->send(HighScoreRequest{});
    EXPECT_EQ(ann->read(38), bytes({255, 4, 0, 34}) + best);
}
