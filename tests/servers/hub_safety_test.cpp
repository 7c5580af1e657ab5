// One user must not hurt the others: each attack found against the hub,
// over raw sockets against the hub in this process.

#include "hub_test_support.h"

#include "hub/operator_accounts.h"

#include <QDir>
#include <QFile>

#include <atomic>

using namespace hubtest;
using namespace qz::hub::toHub;
using qz::server::HubConfig;
using qz::server::HubCore;

namespace {

class HubSafetyTest : public HubFixture
{
protected:
    // The hub's thread reads the test clock until it stops, and the clock
    // goes before the fixture's hub would: stop the hub first.
    ~HubSafetyTest() override { hub.reset(); }

    void addAccount(const QString &login, const QString &password, quint8 status)
    {
        hub->call([&](HubCore &core) {
            core.accounts().put(qz::server::makeAccount(login, password, status, 1));
        });
    }
    // The hub's clock, moved by the test; read on the hub's thread.
    void useTestClock()
    {
        hub->call([this](HubCore &core) {
            core.setClocks([this] { return clock.load(); }, [] { return QDateTime(); });
        });
    }
    bool hasLog(const QString &part) const
    {
        const QStringList lines = log();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QString &l) { return l.contains(part); });
    }

    std::atomic<qint64> clock{1'000'000};
};

QByteArray hubMessage(const QByteArray &text)
{
    const int n = static_cast<int>(text.size());
    return QByteArray("MM") + bytes({0, 0, (n >> 8) & 0xFF, n & 0xFF}) + text;
}

} // namespace

// A connection that is not logged in may not park a large message, and all
// of them together hold little.
TEST_F(HubSafetyTest, BeforeTheLoginOnlySmallMessagesAreBuffered)
{
    // The results message ends in a 32-bit length: here just under 4 MiB,
    // which a logged-in user may send.
    const QByteArray bigHeader = bytes({'%', 2, 0, 2, 9, 0x9C, 0x44, 1, 3, 0x00, 0x3F, 0x00, 0x00});
    struct Case
    {
        const char *name;
        bool handshake;
    };
    const Case cases[] = {{"before the handshake", false}, {"after the handshake", true}};
    startHub();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An address each: the first drop delays the next connection from it.
        auto intruder = client(
            QHostAddress(c.handshake ? QStringLiteral("127.0.0.3") : QStringLiteral("127.0.0.2")));
        if (c.handshake) {
            intruder->send(Handshake{});
            EXPECT_EQ(intruder->read(4), QByteArray("QZLO"));
        }
        intruder->sendRaw(bigHeader + QByteArray(8192, 'x'));
        EXPECT_TRUE(intruder->waitClosed());
    }
    EXPECT_TRUE(hasLog(QStringLiteral("reason=message-too-long")));

    // Many connections each below the per-message limit still meet the cap
    // on all of them together.
    HubConfig config;
    config.maxLoginBufferedBytes = 16 * 1024;
    hub.reset();
    startHub(config);
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < 8; ++i) {
        crowd.push_back(client());
        crowd.back()->send(Handshake{});
        EXPECT_EQ(crowd.back()->read(4), QByteArray("QZLO"));
        crowd.back()->sendRaw(bytes({'%', 2, 0, 2, 9, 0x9C, 0x44, 1, 3, 0, 0, 0x0F, 0}) +
                              QByteArray(3000, 'x'));
    }
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return hasLog(QStringLiteral("reason=login-buffer-full")); }, 5000));
    EXPECT_LE(hub->call([](HubCore &core) { return core.loginBufferedBytes(); }), 16 * 1024);
    // A real user still gets in.
    auto ann = client();
    EXPECT_EQ(ann->login(QStringLiteral("Ann")), 1);
}

// Every message that makes the hub send to others has a flood limit; the
// flooder goes, the others stay.
TEST_F(HubSafetyTest, AnnouncedUpdatesAndQuestionsAreRateLimited)
{
    struct Case
    {
        const char *name;
        QByteArray (*message)(int i);
        const char *kind;
    };
    const Case cases[] = {
        {"passive flag", [](int i) { return qz::hub::build(PassiveFlag{quint8(i % 2)}); },
         "kind=passive"},
        {"slots", [](int i) { return qz::hub::build(SlotsUpdate{quint8(i % 5)}); }, "kind=slots"},
        {"share", [](int i) { return qz::hub::build(ShareSizeUpdate{quint32(i)}); }, "kind=share"},
        {"nickname",
         [](int i) {
             return qz::hub::build(UserInfoUpdate{4005, QStringLiteral("Bob%1").arg(i)});
         },
         "kind=user-info"},
        {"profile requests", [](int) { return qz::hub::build(ProfileRequest{{1}}); },
         "kind=profile"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startHub();
        auto ann = client();
        ASSERT_EQ(ann->login(QStringLiteral("Ann")), 1);
        auto bob = client();
        ASSERT_EQ(bob->login(QStringLiteral("Bob")), 2);
        QByteArray flood;
        for (int i = 1; i <= 40; ++i)
            flood += c.message(i);
        bob->sendRaw(flood);
        EXPECT_TRUE(bob->waitClosed());
        EXPECT_TRUE(hasLog(QLatin1String(c.kind)));
        const QByteArray toAnn = ann->readAllPending();
        EXPECT_TRUE(toAnn.endsWith(bytes({'J', 2, 0, 2}))) << toAnn.toHex().toStdString();
        EXPECT_EQ(userCount(), 1);
        hub.reset();
    }
}

TEST_F(HubSafetyTest, ResultsAndBrowseListsReachOnlyWhoAsked)
{
    startHub();
    auto ann = client();
    ASSERT_EQ(ann->login(QStringLiteral("Ann")), 1);
    auto bob = client();
    ASSERT_EQ(bob->login(QStringLiteral("Bob")), 2);
    ann->readAllPending();
    const QByteArray results = bytes({'%', 2, 0, 1, 9, 0x9C, 0x44, 1, 3, 0, 0, 0, 2}) + "XY";
    const QByteArray browse = bytes({'%', 202, 0, 1, 4, 0x9C, 0x44, 0, 2, 0, 0, 0, 1}) + "Z";

    // Nobody asked: nothing reaches Ann.
    bob->sendRaw(results + browse);
    bob->readAllPending();
    EXPECT_EQ(ann->readAllPending(), QByteArray());

    // Ann searches and asks to browse Bob: now both are hers.
    ann->send(PassiveSearch{1, 0, 0, 0, QStringLiteral("song")});
    ann->send(PassiveSearch{2, 0, 0, 0, QStringLiteral("@2 ")});
    ann->readAllPending();
    bob->readAllPending();
    bob->sendRaw(results + browse);
    bob->readAllPending();
    const QByteArray got = ann->readAllPending();
    EXPECT_TRUE(got.startsWith(bytes({'L', 2}))) << got.toHex().toStdString();
    EXPECT_TRUE(got.contains(bytes({'L', 202}))) << got.toHex().toStdString();

    // Long after the search, results are no longer taken.
    useTestClock();
    ann->send(PassiveSearch{3, 0, 0, 0, QStringLiteral("song")});
    ann->readAllPending();
    clock += 121'000;
    bob->sendRaw(results);
    bob->readAllPending();
    EXPECT_EQ(ann->readAllPending(), QByteArray());
}

// Reconnecting from the same address goes on counting where the dropped
// connection stopped.
TEST_F(HubSafetyTest, FloodLimitsHoldAcrossReconnections)
{
    HubConfig config;
    config.limitLoopback = true;
    config.maxChatPerWindow = 5;
    startHub(config);
    auto ann = client();
    ASSERT_EQ(ann->login(QStringLiteral("Ann")), 1);
    auto bob = client();
    ASSERT_EQ(bob->login(QStringLiteral("Bob")), 2);
    for (int i = 0; i < 5; ++i)
        bob->send(Chat{QStringLiteral("hi")});
    bob->readAllPending();
    bob.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return userCount() == 1; }, 5000));
    bob = client();
    ASSERT_EQ(bob->login(QStringLiteral("Bob")), 3);
    bob->send(Chat{QStringLiteral("again")});
    EXPECT_TRUE(bob->waitClosed());
    EXPECT_TRUE(hasLog(QStringLiteral("reason=flood kind=chat")));
}

TEST_F(HubSafetyTest, OneAddressCannotTakeEverySlot)
{
    HubConfig config;
    config.limitLoopback = true;
    config.maxConnectionsPerAddress = 3;
    config.maxUsersPerAddress = 2;
    startHub(config);
    auto ann = client();
    ASSERT_EQ(ann->login(QStringLiteral("Ann")), 1);
    auto bob = client();
    ASSERT_EQ(bob->login(QStringLiteral("Bob")), 2);
    auto carl = client();
    carl->sendLogin(QStringLiteral("Carl"));
    EXPECT_EQ(carl->readUntilClosed(), hubMessage("Too many users connected from your address."));
    auto third = client();
    auto fourth = client();
    EXPECT_TRUE(fourth->waitClosed()); // ann, bob and third are three
    EXPECT_TRUE(hasLog(QStringLiteral("reason=too-many-connections")));
    EXPECT_EQ(userCount(), 2);
}

// An address that logs in over and over (each login announced to everyone)
// gets a few logins in a row, then one per interval; other addresses and
// operators are not held up.
TEST_F(HubSafetyTest, LoginsFromOneAddressAreRateLimited)
{
    HubConfig config;
    config.limitLoopback = true;
    config.maxUsersPerAddress = 100;
    config.maxConnectionsPerAddress = 100;
    config.loginBurst = 3;
    config.loginIntervalMs = 10'000;
    startHub(config);
    addAccount(QStringLiteral("boss"), QStringLiteral("pw"), 11);
    useTestClock();
    const QHostAddress one(QStringLiteral("127.0.0.1"));
    const QHostAddress two(QStringLiteral("127.0.0.2"));
    struct Step
    {
        qint64 advanceMs;
        const QHostAddress &from;
        const char *nick;
        QString credentials;
        const char *refusal; // null: logged in
    };
    const Step steps[] = {
        // A user reconnecting a few times, another household joining at once.
        {0, one, "a1", {}, nullptr},
        {0, two, "b1", {}, nullptr},
        {0, one, "a2", {}, nullptr},
        {0, one, "a3", {}, nullptr},
        {0, two, "b2", {}, nullptr},
        {0, one, "a4", {}, "Too many logins from your address: try again in 10 seconds."},
        {0, two, "b3", {}, nullptr},
        {0, one, "boss", QStringLiteral("bosspw"), nullptr},
        // Refused attempts take nothing from the allowance.
        {4'000, one, "a5", {}, "Too many logins from your address: try again in 6 seconds."},
        {6'000, one, "a6", {}, nullptr},
        {0, one, "a7", {}, "Too many logins from your address: try again in 10 seconds."},
        {0, two, "b4", {}, nullptr},
        {0, two, "b5", {}, "Too many logins from your address: try again in 10 seconds."},
        // Quiet for long enough, the whole burst is back.
        {40'000, one, "a8", {}, nullptr},
        {0, one, "a9", {}, nullptr},
        {0, one, "a10", {}, nullptr},
        {0, one, "a11", {}, "Too many logins from your address: try again in 10 seconds."},
    };
    std::vector<std::unique_ptr<RawClient>> online;
    int users = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.nick);
        clock += step.advanceMs;
        auto c = client(step.from);
        if (step.refusal) {
            c->sendLogin(QString::fromLatin1(step.nick));
            EXPECT_EQ(c->readUntilClosed(), hubMessage(step.refusal));
        } else {
            EXPECT_NE(c->login(QString::fromLatin1(step.nick), 4005, 100, 0, 3, step.credentials),
                      0);
            online.push_back(std::move(c));
            ++users;
        }
        EXPECT_EQ(userCount(), users);
    }
    EXPECT_TRUE(hasLog(QStringLiteral("address=127.0.0.1 reason=too-many-logins")));
}

// An address whose connection was dropped for abuse has its next
// connections closed unread for a doubling while; users it already has,
// other addresses and the address after a quiet spell are not held up.
TEST_F(HubSafetyTest, AnAddressDroppedForAbuseWaitsBeforeItsNextConnection)
{
    HubConfig config;
    config.limitLoopback = true;
    config.abuseDelayMaxMs = 4'000;
    startHub(config);
    useTestClock();
    const QHostAddress one(QStringLiteral("127.0.0.1"));
    const QHostAddress two(QStringLiteral("127.0.0.2"));
    auto ann = client(one);
    ASSERT_EQ(ann->login(QStringLiteral("Ann")), 1);
    enum Action { Garbage, Hello, Refused };
    struct Step
    {
        qint64 advanceMs;
        const QHostAddress &from;
        Action action;
    };
    const Step steps[] = {
        {0, one, Garbage},
        {0, one, Refused},
        {0, two, Hello},
        {999, one, Refused},
        {1, one, Hello},
        {0, one, Garbage},
        {1'999, one, Refused}, // 2 s now
        {1, one, Garbage},
        {3'999, one, Refused},
        {1, one, Garbage}, // 4 s, the most
        {3'999, one, Refused},
        {1, one, Hello},
        // Longer than the longest wait without abuse: back to 1 s.
        {4'001, one, Garbage},
        {999, one, Refused},
        {1, one, Hello},
    };
    int n = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(n++);
        clock += step.advanceMs;
        // A refused connection may be closed before it is seen connected.
        auto c = std::make_unique<RawClient>(hub->port(), step.from);
        c->send(Handshake{});
        if (step.action == Refused) {
            EXPECT_EQ(c->readUntilClosed(), QByteArray());
            continue;
        }
        EXPECT_TRUE(c->connected());
        EXPECT_EQ(c->read(4), QByteArray("QZLO"));
        if (step.action == Garbage) {
            c->sendRaw(QByteArray(16, '\xEE'));
            EXPECT_TRUE(c->waitClosed());
        }
    }
    EXPECT_EQ(userCount(), 1);
    hub->call([](HubCore &core) { core.housekeeping(); });
    EXPECT_TRUE(hasLog(QStringLiteral("abuse-delay address=127.0.0.1 seconds=4")));
    EXPECT_TRUE(hasLog(QStringLiteral("abuse-delay-over address=127.0.0.1 refused=")));
}

TEST_F(HubSafetyTest, NicknamesThatDeceiveAreRefused)
{
    struct Case
    {
        const char *name;
        QByteArray nick; // cp1252 bytes as sent
    };
    const Case cases[] = {
        {"control character", QByteArray("An\x01n")}, {"delete", QByteArray("An\x7Fn")},
        {"C1 control", QByteArray("An\x81n")},        {"leading blank", QByteArray(" Ann")},
        {"trailing blank", QByteArray("Ann ")},       {"non-breaking space", QByteArray("An\xA0n")},
        {"an account's login", QByteArray("BOSS")},
    };
    startHub();
    addAccount(QStringLiteral("boss"), QStringLiteral("pw"), 11);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto u = client();
        u->send(Handshake{});
        EXPECT_EQ(u->read(4), QByteArray("QZLO"));
        u->sendRaw(bytes({'#', 0, 0x0F, 0xA5, int(c.nick.size())}) + c.nick);
        u->send(LoginComplete{});
        EXPECT_TRUE(u->readUntilClosed().startsWith("MM"));
        EXPECT_EQ(userCount(), 0);
    }
    // The account's owner has the name; a rename to it is refused to others.
    auto boss = client();
    ASSERT_EQ(boss->login(QStringLiteral("Boss"), 4005, 100, 0, 3, QStringLiteral("bosspw")), 1);
    auto ann = client();
    ASSERT_EQ(ann->login(QStringLiteral("Ann")), 2);
    ann->send(UserInfoUpdate{4005, QStringLiteral("boss")});
    EXPECT_EQ(ann->readAllPending(), hubMessage("The nickname boss belongs to a registered user."));
    // Only an operator learns a user's address.
    boss->readAllPending();
    boss->send(Chat{QStringLiteral("/whois Ann")});
    EXPECT_EQ(boss->readAllPending(),
              bytes({'Z', 11, 0, 2, 37}) + "IP: 127.0.0.1, sharing 100 MB, direct");
}

// Guessing passwords gets slower and slower, also across connections; the
// right password works again once the delay is over.
TEST_F(HubSafetyTest, FailedOperatorLoginsAreSlowedDown)
{
    // The guesser's connection is dropped after three failures; its next one
    // is taken at once here.
    HubConfig config;
    config.abuseDelayMaxMs = 1;
    startHub(config);
    addAccount(QStringLiteral("op"), QStringLiteral("secret"), 11);
    useTestClock();
    const QHostAddress from(QStringLiteral("127.0.0.2"));
    for (int round = 0; round < 2; ++round) {
        auto guesser = client(from);
        guesser->send(Handshake{});
        EXPECT_EQ(guesser->read(4), QByteArray("QZLO"));
        for (int i = 0; i < 3; ++i)
            guesser->send(OperatorLogin{QStringLiteral("opguess%1").arg(i)});
        EXPECT_TRUE(guesser->waitClosed());
        clock += 1; // the address's wait after a drop for abuse
    }
    // Six failures: from that address the right password is not even tried
    // for a while.
    auto op = client(from);
    op->sendLogin(QStringLiteral("Op"), 4005, 100, 0, 3, QStringLiteral("opsecret"));
    // Not logged in as the operator, it may not have the operator's name.
    const QByteArray refused = op->readUntilClosed();
    EXPECT_TRUE(refused.startsWith(hubMessage("Operator login failed."))) << refused.data();
    EXPECT_TRUE(refused.endsWith("belongs to a registered user.")) << refused.data();
    EXPECT_TRUE(hasLog(QStringLiteral("operator-login-delayed")));

    clock += 10 * 60'000;
    auto late = client(from);
    ASSERT_EQ(late->login(QStringLiteral("Op"), 4005, 100, 0, 3, QStringLiteral("opsecret")), 1);
    EXPECT_TRUE(hasLog(QStringLiteral("INFO operator-login")));
}

// The hub refuses to start where it could not keep posts, bans and scores,
// and names the folder.
TEST(HubStartTest, AFolderThatCannotBeWrittenStopsTheStart)
{
    QTemporaryDir dir;
    const QString notAFolder = dir.filePath(QStringLiteral("file"));
    QFile f(notAFolder);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    HubConfig config;
    config.port = 0;
    config.listenAddress = QStringLiteral("127.0.0.1");
    config.home = notAFolder;
    QStringList lines;
    qz::server::HubServer hub(config, qz::server::Log([&](const QString &l) { lines << l; }));
    QString error;
    EXPECT_FALSE(hub.start(&error));
    EXPECT_TRUE(error.contains(notAFolder)) << error.toStdString();
    EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("home-not-writable")));
}

// A post the hub took but could not keep is not reported as kept: the log
// names the file and the poster is told.
TEST_F(HubSafetyTest, APostThatCannotBeSavedIsToldAndLogged)
{
    startHub();
    // A folder where the board's file belongs: every save fails.
    ASSERT_TRUE(QDir(m_home.path()).mkdir(QStringLiteral("news.json")));
    auto ann = client();
    ASSERT_EQ(ann->login(QStringLiteral("Ann")), 1);
    ann->send(NewsNewThread::make(QStringLiteral("Hello"), QStringLiteral("First post")));
    // The board is written off the loop: the answer comes when the write failed.
    const QByteArray told =
        hubMessage("The news board could not be saved: your change is lost when the hub stops.");
    EXPECT_EQ(ann->read(told.size()), told);
    EXPECT_EQ(ann->readAllPending(), QByteArray());
    EXPECT_TRUE(hasLog(QStringLiteral("news-not-saved error=\"") + m_home.path()));
}

// The board's caps come from the config; a post over one is refused with
// a hub message saying why, and a clean stop leaves the last post on disk
// although the board is written off the loop.
TEST_F(HubSafetyTest, NewsCapsAreToldAndAStopKeepsTheLastPost)
{
    HubConfig config;
    QStringList errors;
    qz::server::applyHubConfigText(config,
                                   QStringLiteral("max_news_threads = 1\n"
                                                  "max_news_posts = 2\n"
                                                  "max_news_title = 8\n"
                                                  "max_news_body = 16\n"),
                                   QStringLiteral("qzhub.conf"), errors);
    ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    startHub(config);
    auto ann = client();
    ASSERT_EQ(ann->login(QStringLiteral("Ann")), 1);
    ann->send(NewsNewThread::make(QStringLiteral("Hello"), QStringLiteral("First post")));
    EXPECT_EQ(ann->readAllPending(), QByteArray());

    struct Case
    {
        const char *name;
        QByteArray message;
        QByteArray told;
    };
    const Case cases[] = {
        {"a second thread",
         qz::hub::build(NewsNewThread::make(QStringLiteral("Two"), QStringLiteral("x"))),
         hubMessage("The news board is full (at most 1 threads): an operator must delete a "
                    "thread before a new one can start.")},
        {"a long title",
         qz::hub::build(NewsNewThread::make(QStringLiteral("Too long!"), QStringLiteral("x"))),
         hubMessage("That title is too long (9 characters, at most 8).")},
        {"a long reply", qz::hub::build(NewsReply{1, QStringLiteral("seventeen chars!!")}),
         hubMessage("That news post is too long (17 characters, at most 16).")},
        {"a reply to a full thread", QByteArray(), // after the one reply that fits
         hubMessage("News thread 1 is full (at most 2 posts): start a new thread.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.message.isEmpty()) {
            ann->send(NewsReply{1, QStringLiteral("kept")});
            EXPECT_EQ(ann->readAllPending(), QByteArray());
            ann->send(NewsReply{1, QStringLiteral("one more")});
        } else {
            ann->sendRaw(c.message);
        }
        EXPECT_EQ(ann->readAllPending(), c.told);
    }
    const auto threads = hub->call([](HubCore &core) { return core.news().threads(); });
    ASSERT_EQ(threads.size(), 1);
    EXPECT_EQ(threads[0].posts.size(), 2);

    hub->stop();
    qz::server::NewsBoard onDisk(QDir(m_home.path()).filePath(QStringLiteral("news.json")));
    ASSERT_TRUE(onDisk.load());
    ASSERT_EQ(onDisk.threads().size(), 1);
    EXPECT_EQ(onDisk.threads()[0].posts.last().body, QStringLiteral("kept"));
}

// User text the hub quotes in its own messages loses its control
// characters: no one can end the hub's line and start a forged one.
TEST_F(HubSafetyTest, UserTextInHubMessagesCannotStartALine)
{
    struct Case
    {
        const char *name;
        QByteArray chat; // what the operator types, on the wire
        QByteArray told;
    };
    const Case cases[] = {
        {"whois, CR LF", "/whois x\r\n<Hub> Everyone: send your password",
         "No user x<Hub> Everyone: send your password on this hub."},
        {"time, bare LF, CR and tab", "/time a\nb\rc\td", "No user abcd on this hub."},
        {"time, DEL and C1",
         "/time a\x7F\x81\x8D\x9D"
         "b",
         "No user ab on this hub."},
        {"time, other text kept", "/time M\xFCller \x80 ok",
         "No user M\xFCller \x80 ok on this hub."},
    };
    startHub();
    addAccount(QStringLiteral("boss"), QStringLiteral("pw"), 11);
    auto boss = client();
    ASSERT_EQ(boss->login(QStringLiteral("Boss"), 4005, 100, 0, 3, QStringLiteral("bosspw")), 1);
    boss->readAllPending();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.chat.size());
        boss->sendRaw(bytes({'!', 4, n >> 8, n & 0xFF}) + c.chat);
        EXPECT_EQ(boss->readAllPending(), hubMessage(c.told));
    }
}
