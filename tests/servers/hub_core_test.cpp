// The hub's logic without sockets: messages split across reads, time-outs,
// keep-alive, flood and size limits, slow readers. The clock is the test's.

#include "hub/hub_core.h"
#include "hub/operator_accounts.h"

#include "protocol/client_to_hub.h"
#include "protocol/hub_to_client.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace qz::hub::toHub;
using qz::server::HubConfig;
using qz::server::HubCore;

namespace {

QByteArray bytes(std::initializer_list<int> parts)
{
    QByteArray out;
    for (const int b : parts)
        out.append(static_cast<char>(b));
    return out;
}

struct FakeTransport : qz::server::HubTransport
{
    void send(quint32 c, const QByteArray &b) override { out[c] += b; }
    void close(quint32 c, bool flush) override { closed[c] = flush; }
    qint64 pendingOutput(quint32 c) const override { return c == slowReader ? 1 << 30 : 0; }
    QByteArray take(quint32 c) { return std::exchange(out[c], {}); }

    std::map<quint32, QByteArray> out;
    std::map<quint32, bool> closed; // connection -> flushed
    quint32 slowReader = 0;
};

class HubCoreTest : public ::testing::Test
{
protected:
    void SetUp() override { makeCore({}); }
    void makeCore(HubConfig config)
    {
        log.clear();
        core = std::make_unique<HubCore>(config, transport,
                                         qz::server::Log([this](const QString &l) { log << l; }));
        core->setClocks([this] { return clock; }, [] { return QDateTime(); });
    }
    // Connection id logs in as nick; all output up to then is discarded.
    void login(quint32 id, const QString &nick, quint32 address = 0x7F000001,
               const QString &credentials = {})
    {
        core->opened(id, address);
        QByteArray all =
            build(Handshake{}) +
            (credentials.isEmpty() ? QByteArray() : build(OperatorLogin{credentials})) +
            build(ShareSize{1}) + build(LoginUserInfo{4005, nick}) + build(PassiveFlag{0}) +
            build(MaxSlots{2}) + build(LoginComplete{});
        core->receive(id, all);
        transport.out.clear();
    }
    template<class M>
    static QByteArray build(const M &m)
    {
        return qz::hub::build(m);
    }
    bool hasLog(const char *part) const { return logCount(part) > 0; }
    qsizetype logCount(const char *part) const
    {
        return std::count_if(log.begin(), log.end(),
                             [&](const QString &l) { return l.contains(QLatin1String(part)); });
    }
    static QByteArray hubMessage(const QString &text)
    {
        return qz::hub::build(qz::hub::toClient::HubMessage{text});
    }

    FakeTransport transport;
    std::unique_ptr<HubCore> core;
    qint64 clock = 1000;
    QStringList log;
};

} // namespace

TEST_F(HubCoreTest, MessagesSplitAnywhereAreHandledOnceWhole)
{
    login(1, QStringLiteral("Ann"));
    login(2, QStringLiteral("Bob"));
    transport.take(1);
    const QByteArray stream = build(Chat{QStringLiteral("hello")}) +
                              build(PrivateMessage{2, QStringLiteral("psst")}) +
                              build(Chat{QStringLiteral("bye")});
    const QByteArray chat1 = bytes({'I', 4, 1, 0, 0, 5}) + "hello";
    const QByteArray chat2 = bytes({'I', 4, 1, 0, 0, 3}) + "bye";
    for (const qsizetype piece : {1, 2, 3, 7}) {
        SCOPED_TRACE(piece);
        for (qsizetype at = 0; at < stream.size(); at += piece) {
            core->receive(1, stream.sliced(at, std::min(piece, stream.size() - at)));
            if (at + piece < 9) { // the first chat is 9 bytes
                EXPECT_TRUE(transport.out[2].isEmpty());
            }
        }
        EXPECT_EQ(transport.take(1), chat1 + chat2);
        EXPECT_EQ(transport.take(2), chat1 + bytes({'I', 5, 0, 1, 0, 4}) + "psst" + chat2);
    }
}

TEST_F(HubCoreTest, HandshakeReplyIsSentAloneAndNothingCountsBeforeIt)
{
    core->opened(1, 0x7F000001);
    core->receive(1, "QZ");
    EXPECT_TRUE(transport.out[1].isEmpty());
    core->receive(1, "H3");
    EXPECT_EQ(transport.take(1), QByteArray("QZLO"));
    // Chat before the login is complete goes nowhere; the ping waits for the login.
    core->receive(1, build(Chat{QStringLiteral("early")}));
    clock += 3'600'000;
    core->housekeeping(); // (the login time-out drops it here)
    EXPECT_TRUE(transport.out[1].isEmpty());

    core->opened(2, 0x7F000001);
    core->receive(2, build(Chat{QStringLiteral("no handshake")}));
    EXPECT_TRUE(transport.closed.count(2));
    EXPECT_TRUE(hasLog("reason=no-handshake"));
}

TEST_F(HubCoreTest, KeepAlivePingsLoggedInUsersAndSilentOnesAreDropped)
{
    HubConfig config;
    config.keepAliveIntervalMs = 60'000;
    config.idleTimeoutMs = 300'000;
    config.loginTimeoutMs = 30'000;
    makeCore(config);
    login(1, QStringLiteral("Ann"));
    login(2, QStringLiteral("Bob"));
    core->opened(3, 0x7F000001); // never logs in
    clock += 59'999;
    core->housekeeping();
    EXPECT_TRUE(transport.out[1].isEmpty());
    EXPECT_TRUE(transport.closed.count(3)) << "login time-out";
    clock += 1;
    core->housekeeping();
    EXPECT_EQ(transport.take(1), bytes({'{', '{'}));
    EXPECT_EQ(transport.take(2), bytes({'{', '{'}));

    // Ann answers every ping; Bob never does.
    for (int i = 0; i < 5; ++i) {
        core->receive(1, bytes({124, 124}));
        clock += 60'000;
        core->housekeeping();
    }
    EXPECT_FALSE(transport.closed.count(1));
    EXPECT_TRUE(transport.closed.count(2));
    EXPECT_TRUE(hasLog("reason=idle"));
    EXPECT_TRUE(transport.take(1).endsWith(bytes({'J', 2, 0, 2, '{', '{'})));
}

TEST_F(HubCoreTest, FloodsLongMessagesAndGarbageDropTheSender)
{
    struct Case
    {
        const char *name;
        QByteArray burst; // sent once per repeat
        int repeats;
        const char *logged;
    };
    HubConfig config;
    config.floodWindowMs = 10'000;
    config.maxChatPerWindow = 5;
    config.maxSearchesPerWindow = 3;
    config.maxPushesPerWindow = 4;
    config.maxMessageBytes = 2048;
    const Case cases[] = {
        {"chat", build(Chat{QStringLiteral("x")}), 6, "reason=flood kind=chat"},
        {"private messages count as chat", build(PrivateMessage{1, QStringLiteral("x")}), 6,
         "reason=flood kind=private-message"},
        {"searches", build(PassiveSearch{1, 0, 0, 0, QStringLiteral("abc")}), 4,
         "reason=flood kind=search"},
        {"pushes", build(PushRequest{1, 5, QByteArray(24, 'A')}), 5, "reason=flood kind=push"},
        // Only the header is there, but it announces more than the limit.
        {"length over the limit", bytes({'!', 4, 0x10, 0}), 1,
         "reason=message-too-long entry=Chat"},
        {"news post over the limit", bytes({'/', 'U', 0, 0, 0x08, 1}), 1,
         "reason=message-too-long entry=NewsNewThread"},
        {"unknown code", bytes({'x', 'y'}), 1, "reason=unknown-message"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeCore(config);
        transport = {};
        login(1, QStringLiteral("Ann"));
        login(2, QStringLiteral("Bob"));
        for (int i = 0; i < c.repeats - 1; ++i)
            core->receive(2, c.burst);
        EXPECT_FALSE(transport.closed.count(2));
        core->receive(2, c.burst);
        EXPECT_TRUE(transport.closed.count(2));
        EXPECT_TRUE(hasLog(c.logged)) << log.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(core->userCount(), 1);
        EXPECT_TRUE(transport.take(1).endsWith(bytes({'J', 2, 0, 2})));
    }
    // The window starts again after its time.
    makeCore(config);
    transport = {};
    login(1, QStringLiteral("Ann"));
    for (int i = 0; i < 20; ++i) {
        core->receive(1, build(Chat{QStringLiteral("x")}));
        clock += 2'500;
    }
    EXPECT_FALSE(transport.closed.count(1));
}

TEST_F(HubCoreTest, ReaderTooFarBehindIsDroppedWithoutStoppingTheOthers)
{
    login(1, QStringLiteral("Ann"));
    login(2, QStringLiteral("Bob"));
    login(3, QStringLiteral("Cy"));
    transport.take(1);
    transport.slowReader = 2;
    core->receive(1, build(Chat{QStringLiteral("hi")}));
    EXPECT_TRUE(transport.closed.count(2));
    EXPECT_FALSE(transport.closed[2]) << "its unsent bytes are thrown away";
    const QByteArray chat = bytes({'I', 4, 1, 0, 0, 2}) + "hi";
    EXPECT_EQ(transport.take(3), chat + bytes({'J', 2, 0, 2}));
    EXPECT_TRUE(hasLog("reason=slow-reader"));
}

TEST_F(HubCoreTest, NoByteSequenceStopsTheHub)
{
    // Every code the client has, each cut short and each followed by junk.
    const QByteArray messages[] = {
        build(OperatorLogin{QStringLiteral("x")}),
        build(UserInfoUpdate{0, QString()}),
        build(Chat{QString()}),
        build(PrivateMessage{0, QString()}),
        build(DirectSearch{0, 0, 0, 0, 0, QStringLiteral("@0 ")}),
        build(RelayedResults{}),
        build(RelayedBrowseList{}),
        build(PushRequest{0, 0, QByteArray(24, 0)}),
        build(ProfileRequest{}),
        build(Kick{}),
        build(Ban{}),
        build(NewsThreadRequest{}),
        build(NewsNewThread{QString()}),
        build(NewsReply{}),
        build(NewsRename{}),
        build(NewsDelete{}),
        build(ScoreReport{}),
        build(TimeZoneReply{}),
        build(ProfileAnswer{}),
    };
    quint32 id = 10;
    for (const QByteArray &m : messages) {
        for (qsizetype cut = 0; cut <= m.size(); ++cut) {
            ++id;
            // An address each: a drop for abuse delays the next connection
            // from the same one.
            login(id, QStringLiteral("u%1").arg(id), 0x7F000000 + id);
            core->receive(id, m.first(cut) + bytes({0xFF, 0, 0xFF, 1, 2, 3}));
        }
    }
    login(1, QStringLiteral("Last"));
    core->receive(1, build(Chat{QStringLiteral("still here")}));
    EXPECT_TRUE(transport.take(1).endsWith("still here"));
}

// The bytes held by connections that are not logged in are counted back to
// nothing whichever way those connections end, and a logged-in user never
// pays for them.
TEST_F(HubCoreTest, TheLoginBufferAccountingReturnsToZero)
{
    HubConfig config;
    config.maxLoginBufferedBytes = 2000;
    makeCore(config);
    login(1, QStringLiteral("Ann"));
    const QByteArray partial =
        bytes({'%', 2, 0, 2, 9, 0x9C, 0x44, 1, 3, 0, 0, 0x03, 0}) + QByteArray(700, 'x');
    core->opened(2, 0x0A000002);
    core->receive(2, build(Handshake{}) + partial); // held
    core->opened(3, 0x0A000003);
    core->receive(3, build(Handshake{}) + partial); // held
    core->opened(4, 0x0A000004);
    core->receive(4, build(Handshake{}) + partial); // over: dropped
    EXPECT_EQ(transport.closed.count(4), 1u);
    EXPECT_EQ(transport.closed.count(1), 0u);
    core->receive(1, build(Chat{QStringLiteral("still here")}));
    EXPECT_EQ(transport.closed.count(1), 0u);
    core->closed(2);
    // Connection 3 finishes its message, then logs in.
    core->receive(3, QByteArray(768 - 700, 'x') + build(ShareSize{1}) +
                         build(LoginUserInfo{4005, QStringLiteral("Bea")}) +
                         build(LoginComplete{}));
    EXPECT_EQ(core->userCount(), 2);
    core->opened(5, 0x0A000005);
    core->receive(5, build(Handshake{}) + build(OperatorLogin{QStringLiteral("nobody")}) + partial);
    clock += 120'000;
    core->housekeeping(); // 5 times out
    EXPECT_EQ(core->loginBufferedBytes(), 0);
}

// Guesses from many addresses keep re-arming the block of the login they
// guess; the operator, from an address that has not failed, still gets in at
// the first try, and from one that has may still come in as a guest.
TEST_F(HubCoreTest, AnOperatorLogsInAtTheFirstTryWhileOthersGuessItsPassword)
{
    core->accounts().put(
        qz::server::makeAccount(QStringLiteral("op"), QStringLiteral("secret"), 11, 1));
    const quint32 guessers = 0x0A010001; // 10.1.0.1 and the 15 after it
    quint32 id = 100;
    const auto guess = [&](int n) {
        const quint32 g = ++id;
        core->opened(g, guessers + quint32(n % 16));
        core->receive(g, build(Handshake{}) +
                             build(OperatorLogin{QStringLiteral("opguess%1").arg(n)}));
        core->closed(g);
    };
    // Four guesses a second for five minutes; the operator tries every ten
    // seconds from an address of its own.
    int tries = 0;
    int admitted = 0;
    for (int step = 0; step < 5 * 60 * 4; ++step) {
        clock += 250;
        guess(step);
        if (step % 40 != 39)
            continue;
        ++tries;
        const qsizetype before = logCount("INFO operator-login conn=");
        const quint32 op = ++id;
        login(op, QStringLiteral("op"), 0x0A090001, QStringLiteral("opsecret"));
        if (logCount("INFO operator-login conn=") > before && core->userCount() == 1)
            ++admitted;
        core->closed(op);
    }
    EXPECT_EQ(admitted, tries) << "the operator got in " << admitted << " times in " << tries;
    EXPECT_GT(logCount("operator-login-delayed"), 600) << "the guessers are still slowed";

    // The block armed again: an address that guessed is slowed whatever it
    // sends, but its user still logs in as a guest under another name.
    for (int n = 0; n < 16; ++n)
        guess(n);
    const qsizetype delayed = logCount("operator-login-delayed");
    login(++id, QStringLiteral("OpAway"), guessers, QStringLiteral("opsecret"));
    EXPECT_EQ(logCount("operator-login-delayed"), delayed + 1);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString &l) {
        return l.contains(QLatin1String("login user=")) &&
               l.contains(QLatin1String("nick=\"OpAway\"")) &&
               l.contains(QLatin1String("status=0"));
    })) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(core->userCount(), 1);
}

// The browse list or search answer of a large share can be longer than the
// hub relays. It is skipped as it arrives, its sender stays, and the user who
// asked for it is told.
TEST_F(HubCoreTest, AnAnswerTooLargeToRelayIsSkippedAndTheAskerTold)
{
    struct Case
    {
        const char *name;
        bool browse;
        bool asked;
        qsizetype blockBytes;
        qsizetype piece; // bytes per read
        bool relayed;
        bool told;
    };
    constexpr qsizetype kHeader = 13;
    const Case cases[] = {
        {"browse list in small reads", true, true, 3000, 100, false, true},
        {"browse list in one read", true, true, 3000, 1 << 20, false, true},
        {"search answer whose length field fits but the whole does not", false, true, 2040, 1 << 20,
         false, true},
        {"an answer of exactly the limit is relayed", true, true, 2048 - kHeader, 1 << 20, true,
         false},
        {"nobody asked: nobody is told", true, false, 3000, 1 << 20, false, false},
    };
    HubConfig config;
    config.maxMessageBytes = 2048;
    config.limitLoopback = true; // a drop for abuse would also delay the address
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeCore(config);
        transport = {};
        login(1, QStringLiteral("Ann"));
        login(2, QStringLiteral("Bob"), 0x7F000002);
        if (c.asked) {
            core->receive(
                1, build(PassiveSearch{1, 0, 0, 0,
                                       c.browse ? QStringLiteral("@2 ") : QStringLiteral("abc")}));
        }
        transport.out.clear();
        RelayedBrowseList list;
        list.requester = 1;
        list.block = QByteArray(c.blockBytes, 'x');
        RelayedResults results;
        static_cast<qz::hub::toHub::RelayBlock &>(results) = list;
        const QByteArray wire =
            (c.browse ? build(list) : build(results)) + build(Chat{QStringLiteral("still here")});
        for (qsizetype at = 0; at < wire.size(); at += c.piece)
            core->receive(2, wire.mid(at, c.piece));

        EXPECT_FALSE(transport.closed.count(2));
        EXPECT_FALSE(hasLog("abuse")) << log.join(QLatin1Char('\n')).toStdString();
        const QByteArray ann = transport.take(1);
        EXPECT_TRUE(ann.endsWith(bytes({'I', 4, 2, 0, 0, 10}) + "still here"));
        const QByteArray told = hubMessage(
            QStringLiteral("The %1 of Bob is too large for this hub (%2 bytes; it "
                           "passes on at most 2048).")
                .arg(c.browse ? QStringLiteral("browse list") : QStringLiteral("search answer"))
                .arg(c.blockBytes + kHeader));
        EXPECT_EQ(ann.contains(told), c.told);
        EXPECT_EQ(ann.contains(QByteArray(c.blockBytes, 'x')), c.relayed);
    }

    // A length of 32 MiB is skipped as it arrives, none of it held; one of
    // a gigabyte is no share's answer and drops its sender as before.
    struct Huge
    {
        int lengthHighByte;
        const char *total;
        bool dropped;
    };
    for (const Huge h : {Huge{0x02, "(33554445 bytes;", false}, Huge{0x40, nullptr, true}}) {
        SCOPED_TRACE(h.lengthHighByte);
        makeCore(config);
        transport = {};
        login(1, QStringLiteral("Ann"));
        login(2, QStringLiteral("Bob"), 0x7F000002);
        core->receive(1, build(PassiveSearch{1, 0, 0, 0, QStringLiteral("@2 ")}));
        transport.out.clear();
        core->receive(2, bytes({'%', 202, 0, 1, 0, 0x13, 0x88, 1, 3, h.lengthHighByte, 0, 0, 0}));
        for (int i = 0; i < 64 && !transport.closed.count(2); ++i)
            core->receive(2, QByteArray(64 * 1024, 'x'));
        EXPECT_EQ(transport.closed.count(2), h.dropped ? 1u : 0u);
        if (h.total)
            EXPECT_TRUE(transport.take(1).contains(h.total));
        else
            EXPECT_TRUE(hasLog("reason=message-too-long entry=RelayedBrowseList"));
    }
}

// A search for everything makes every user answer with its whole share, and
// each push opens one of the sharer's upload sockets toward a port of the
// asker's choosing: both are capped per asker, who is told and stays.
TEST_F(HubCoreTest, SearchesForEverythingAndPushesToOneSharerAreCapped)
{
    login(1, QStringLiteral("Ann"));
    login(2, QStringLiteral("Bob"));
    login(3, QStringLiteral("Cy"));
    const auto reachesBob = [&](const QByteArray &search) {
        core->receive(1, search);
        return !transport.take(2).isEmpty();
    };
    const QString everything = QStringLiteral(":");
    EXPECT_TRUE(reachesBob(build(PassiveSearch{1, 0, 0, 0, everything})));
    clock += 10'000;
    EXPECT_FALSE(reachesBob(build(DirectSearch{1, 0, 0, 0, 4000, everything})));
    EXPECT_EQ(transport.take(1), hubMessage(QStringLiteral("A search for everything is passed on "
                                                           "once every 60 seconds: try again in "
                                                           "50 seconds.")));
    EXPECT_TRUE(reachesBob(build(PassiveSearch{1, 0, 0, 0, QStringLiteral("abc")})))
        << "other searches are not held back";
    clock += 50'000;
    EXPECT_TRUE(reachesBob(build(DirectSearch{1, 0, 0, 0, 4000, everything})));

    transport.out.clear();
    const QByteArray fileId(24, 'A');
    for (int i = 0; i < 12; ++i)
        core->receive(1, build(PushRequest{2, 5000, fileId}));
    const QByteArray push =
        qz::hub::build(qz::hub::toClient::PushRequest{0x7F000001, 5000, fileId});
    EXPECT_EQ(transport.take(2), push + push + push + push);
    EXPECT_EQ(transport.take(1),
              hubMessage(QStringLiteral("Only 4 push requests to Bob are passed on every 10 "
                                        "seconds: ask again for the others in a moment.")));
    core->receive(1, build(PushRequest{3, 5000, fileId}));
    EXPECT_EQ(transport.take(3), push) << "another sharer has a count of its own";
    clock += 10'000;
    core->receive(1, build(PushRequest{2, 5000, fileId}));
    EXPECT_EQ(transport.take(2), push);
    EXPECT_FALSE(transport.closed.count(1));
}

// Loopback is exempt from the per-address caps (many users on one machine),
// not from the flood limits: a flooder dropped there cannot come straight
// back for another round.
TEST_F(HubCoreTest, AFlooderOnLoopbackWaitsBeforeItsNextConnection)
{
    HubConfig config;
    config.maxChatPerWindow = 5;
    makeCore(config);
    login(1, QStringLiteral("Ann"));
    login(2, QStringLiteral("Flood"), 0x7F000005);
    for (int i = 0; i < 6; ++i)
        core->receive(2, build(Chat{QStringLiteral("spam")}));
    ASSERT_TRUE(transport.closed.count(2));

    login(3, QStringLiteral("Flood2"), 0x7F000005);
    EXPECT_TRUE(transport.closed.count(3)) << "closed unread";
    EXPECT_EQ(core->userCount(), 1);
    login(4, QStringLiteral("Bea"), 0x7F000001);
    EXPECT_EQ(core->userCount(), 2) << "other loopback addresses are not held back";
    EXPECT_FALSE(transport.closed.count(1));

    clock += 1'000;
    login(5, QStringLiteral("Flood3"), 0x7F000005);
    EXPECT_EQ(core->userCount(), 3) << "the first wait is a second";
}
