// The hub driven over real sockets on 127.0.0.1: login, the user list and
// every relay, checked byte for byte.

#include "hub_test_support.h"

#include "protocol/client_to_hub.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace hubtest;
using namespace qz::hub::toHub;

namespace {

// Ann: number 1, direct, DSL (login value 4005), 100 MB.
// Bob: number 2, passive, Dial-Up (login value 2017), 5 MB.
class HubRelayTest : public HubFixture
{
protected:
    void SetUp() override
    {
        startHub();
        ann = client();
        ASSERT_EQ(ann->login(QStringLiteral("Ann"), 4005, 100, 0), 1);
        bob = client();
        ASSERT_EQ(bob->login(QStringLiteral("Bob"), 2017, 5, 1), 2);
        // Reading it: 'J', 1, Bob's number as 0, 2, a two-byte value, a zero byte, the share 5 as
        // four bytes, passive flag 1, then the name length 3 and "Bob".
        ASSERT_EQ(ann->readAllPending(),
                  bytesOf("J", {1, 0, 2, 0x03, 0xF9, 0, 0, 0, 0, 5, 1, 3}) + "Bob");
    }
    // Puts the ASCII code letters in front of the listed bytes, e.g. bytesOf("J", {1}) gives 'J'
    // followed by byte 1.
    static QByteArray bytesOf(const char *code, std::initializer_list<int> rest)
    {
        return QByteArray(code) + bytes(rest);
    }

    std::unique_ptr<RawClient> ann;
    std::unique_ptr<RawClient> bob;
};

// 24 bytes that a push must carry through unchanged, after the two bytes that follow the target's
// number.
const QByteArray kFileId("0123456789ABCDEF01234567");

} // namespace

// Each user gets the list as it stood at their login: Ann saw only herself, Bob sees Ann then
// himself. The records carry the login value, 0x0FA5 = 4005 and 0x07E1 = 2017.
TEST_F(HubRelayTest, FullListCarriesEveryUserWithTheLoginValue)
{
    const QByteArray annRecord = bytes({0, 1, 0x0F, 0xA5, 0, 0, 0, 0, 100, 0, 3}) + "Ann";
    const QByteArray bobRecord = bytes({0, 2, 0x07, 0xE1, 0, 0, 0, 0, 5, 1, 3}) + "Bob";
    EXPECT_EQ(ann->fullList, annRecord);
    EXPECT_EQ(bob->fullList, annRecord + bobRecord);
}

TEST_F(HubRelayTest, RelaysCarryWhatTheHubKnowsAboutTheSender)
{
    // One relay: who sends, the raw bytes, and what each user must then have pending; an empty
    // expectation means that user gets nothing, the sender included.
    struct Case
    {
        const char *name;
        bool fromAnn;
        QByteArray sent;
        QByteArray toAnn;
        QByteArray toBob;
    };
    const QByteArray chat = bytes({'I', 4, 2, 0, 0, 2}) + "hi"; // sender little-endian
    const Case cases[] = {
        {"chat to everyone", false, bytes({'!', 4, 0, 2}) + "hi", chat, chat},
        {"leading blanks belong to the hub's action lines", false, bytes({'!', 4, 0, 4}) + "  hi",
         chat, chat},
        {"blanks alone are not sent", false, bytes({'!', 4, 0, 2}) + "  ", {}, {}},
        {"private message",
         false,
         bytes({'!', 5, 0, 1, 0, 2}) + "yo",
         bytes({'I', 5, 0, 2, 0, 2}) + "yo",
         {}},
        {"private message to nobody", false, bytes({'!', 5, 0, 9, 0, 2}) + "yo", {}, {}},
        {"direct search gets the address",
         true,
         bytes({'!', 7, 9, 1, 0, 0, 0, 10, 0x9C, 0x44, 3}) + "abc",
         {},
         bytes({'I', 7, 127, 0, 0, 1, 0x9C, 0x44, 9, 1, 0, 0, 0, 10, 3}) + "abc"},
        {"passive search gets the number",
         false,
         bytes({'!', 2, 9, 1, 0, 0, 0, 10, 3}) + "abc",
         bytes({'I', 2, 0, 2, 9, 1, 0, 0, 0, 10, 3}) + "abc",
         {}},
        {"browse goes to its user alone",
         false,
         bytes({'!', 2, 4, 0, 0, 0, 0, 0, 3}) + "@1 ",
         bytes({'I', 2, 0, 2, 4, 0, 0, 0, 0, 0, 1}) + ":",
         {}},
        {"direct browse",
         true,
         bytes({'!', 7, 4, 0, 0, 0, 0, 0, 0x9C, 0x44, 3}) + "@2 ",
         {},
         bytes({'I', 7, 127, 0, 0, 1, 0x9C, 0x44, 4, 0, 0, 0, 0, 0, 1}) + ":"},
        {"empty query goes nowhere",
         true,
         bytes({'!', 7, 9, 1, 0, 0, 0, 10, 0x9C, 0x44, 0}),
         {},
         {}},
        {"results to the searcher",
         true,
         bytes({'%', 2, 0, 2, 9, 0x9C, 0x44, 1, 3, 0, 0, 0, 2}) + "XY",
         {},
         bytes({'L', 2, 127, 0, 0, 1, 0x9C, 0x44, 0, 0, 1, 9, 1, 3, 0, 0, 0, 2}) + "XY"},
        {"browse list from a passive sharer",
         false,
         bytes({'%', 202, 0, 1, 4, 0x9C, 0x44, 0, 2, 0, 0, 0, 1}) + "Z",
         bytes({'L', 202, 127, 0, 0, 1, 0x9C, 0x44, 1, 0, 2, 4, 0, 2, 0, 0, 0, 1}) + "Z",
         {}},
        {"push to the sharer",
         true,
         bytes({'P', 'P', 0, 2, 0x9C, 0x45}) + kFileId,
         {},
         bytes({'Q', 20, 127, 0, 0, 1, 0x9C, 0x45}) + kFileId},
        {"action line", true, bytes({'!', 4, 0, 9}) + "/me waves",
         bytes({'I', 4, 1, 0, 0, 12}) + " * Ann waves",
         bytes({'I', 4, 1, 0, 0, 12}) + " * Ann waves"},
        {"whois is for operators",
         true,
         bytes({'!', 4, 0, 8}) + "/whois 2",
         QByteArray("MM") + bytes({0, 0, 0, 31}) + "Only hub operators can do that.",
         {}},
        {"unknown command is chat", true, bytes({'!', 4, 0, 4}) + "/hug",
         bytes({'I', 4, 1, 0, 0, 4}) + "/hug", bytes({'I', 4, 1, 0, 0, 4}) + "/hug"},
        {"answer nobody asked for",
         false,
         bytes({'Z', 10, 0, 1, 4}) + "fake" + bytes({']', '^', 0, 1, 0, 0, 0, 1}) + "x",
         {},
         {}},
    };
    for (const Case &c : cases) {
        // All cases share the same two connections, so the trace names the case in a failure, and
        // a byte one case leaves unread would show up in the next case's comparison.
        SCOPED_TRACE(c.name);
        // The sender's own answer comes first: by then the hub has relayed
        // what it sent, whatever the order the two sockets are read in.
        RawClient &from = c.fromAnn ? *ann : *bob;
        RawClient &other = c.fromAnn ? *bob : *ann;
        from.sendRaw(c.sent);
        const QByteArray fromGot = from.readAllPending();
        const QByteArray otherGot = other.readAllPending();
        // Maps sender and other back to Ann and Bob, so the table can be written per user.
        EXPECT_EQ(c.fromAnn ? fromGot : otherGot, c.toAnn);
        EXPECT_EQ(c.fromAnn ? otherGot : fromGot, c.toBob);
    }
}

TEST_F(HubRelayTest, TimeAndProfileQuestionsTravelThereAndBack)
{
    // Bob is found by "bob" in lower case; he receives the question with Ann's number 0, 1 and
    // nothing more.
    ann->sendRaw(bytes({'!', 4, 0, 9}) + "/time bob");
    EXPECT_EQ(bob->readAllPending(), bytes({'Z', 9, 0, 1}));
    // The reply names Ann's number 1; she then gets it with Bob's number 0, 2 and the one-byte
    // length 18, the length of "Timezone: GMT+0:00".
    bob->send(TimeZoneReply{1, QStringLiteral("Timezone: GMT+0:00")});
    // Reading Bob first makes sure the hub has handled his reply before Ann is read.
    bob->readAllPending();
    EXPECT_EQ(ann->readAllPending(), bytes({'Z', 11, 0, 2, 18}) + "Timezone: GMT+0:00");

    // A profile request for user 0, 2; Bob gets it as ']' ']' with the asker's number 0, 1.
    ann->sendRaw(bytes({']', 92, 0, 2}));
    EXPECT_EQ(bob->readAllPending(), bytes({']', ']', 0, 1}));
    bob->send(ProfileAnswer{1, QStringLiteral("me")});
    bob->send(ProfileAnswer{1, QStringLiteral("again")}); // answered already
    bob->readAllPending();
    // Only the first answer arrives, with a four-byte length 2.
    EXPECT_EQ(ann->readAllPending(), bytes({']', '_', 0, 2, 0, 0, 0, 2}) + "me");
}

TEST_F(HubRelayTest, UpdatesAreAnnouncedAsJoinsAndLogoutAsLeave)
{
    // Bob's messages are relayed before the hub answers Bob's own request.
    const auto annAfterBob = [&] {
        bob->readAllPending();
        return ann->readAllPending();
    };
    // The common head of Bob's join up to the share field; each update announces his whole record
    // again.
    const QByteArray bobJoin = bytes({'J', 1, 0, 2, 0x03, 0xF9, 0});
    bob->send(ShareSizeUpdate{7});
    EXPECT_EQ(annAfterBob(), bobJoin + bytes({0, 0, 0, 7, 1, 3}) + "Bob");
    bob->send(PassiveFlag{0});
    EXPECT_EQ(annAfterBob(), bobJoin + bytes({0, 0, 0, 7, 0, 3}) + "Bob");
    bob->send(UserInfoUpdate{4012, QStringLiteral("Rob")});
    // The new value shows as 0x0FAC = 4012 and the name as Rob, while share 7 and flag 0 from the
    // earlier updates stay.
    EXPECT_EQ(annAfterBob(), bytes({'J', 1, 0, 2, 0x0F, 0xAC, 0, 0, 0, 0, 7, 0, 3}) + "Rob");
    // "ann" is refused although Ann's name is capitalised, so the name check ignores case; only
    // Bob hears of it.
    bob->send(UserInfoUpdate{4012, QStringLiteral("ann")}); // taken
    EXPECT_TRUE(bob->readAllPending().startsWith("MM"));
    EXPECT_EQ(ann->readAllPending(), QByteArray());

    bob->send(Logout{});
    EXPECT_TRUE(bob->waitClosed());
    // Waits until the hub has removed Bob before reading Ann, so the leave 'J', 2, 0, 2 is there
    // to be read.
    EXPECT_TRUE(QTest::qWaitFor([&] { return userCount() == 1; }, 5000));
    EXPECT_EQ(ann->readAllPending(), bytes({'J', 2, 0, 2}));
}

TEST_F(HubRelayTest, DroppedConnectionIsAnnouncedAsLeave)
{
    // Ends Bob's connection without a Logout.
    bob.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return userCount() == 1; }, 5000));
    EXPECT_EQ(ann->readAllPending(), bytes({'J', 2, 0, 2}));
    // The nickname is free again and numbers are not reused at once.
    bob = client();
    // Bob's old number 2 is not handed out again; the next login gets 3.
    EXPECT_EQ(bob->login(QStringLiteral("Bob")), 3);
}

// A user that stops reading gets, once it reads again, every message in the
// order it was sent: short ones (copied into the connection's own buffer)
// and long ones (queued as they are) mixed, while the hub's writes stop
// part-way through either kind and more is added behind them.
class HubBackPressureTest : public HubFixture
{
};

TEST_F(HubBackPressureTest, AReaderThatFallsBehindGetsEveryByteInOrder)
{
    qz::server::HubConfig config;
    // Ann sends Bob 3600 private messages (24 rounds of 150), and the raised limit keeps them from
    // being cut off as a flood.
    config.maxChatPerWindow = 1'000'000;
    startHub(config);
    auto ann = client();
    ASSERT_EQ(ann->login(QStringLiteral("Ann"), 4005, 100, 0), 1);

    // Bob on a plain blocking socket with a small receive buffer, so that
    // the hub's writes to it soon stop part-way.
    const int bob = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(bob, 0);
    const int small = 4096;
    // A 4 KiB receive buffer fills within the first long answer, so the hub's writes to Bob stop
    // part-way while Ann keeps sending.
    setsockopt(bob, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const timeval patience{10, 0};
    // If bytes never come, recv fails after 10 seconds instead of blocking forever, and the short
    // result then fails the size check.
    setsockopt(bob, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in hubAddress{};
    hubAddress.sin_family = AF_INET;
    hubAddress.sin_port = htons(hub->port());
    hubAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(bob, reinterpret_cast<sockaddr *>(&hubAddress), sizeof hubAddress), 0);
    // Each message must go out in one send call; MSG_NOSIGNAL turns a closed connection into an
    // error return instead of SIGPIPE.
    const auto bobSends = [&](const QByteArray &b) {
        ASSERT_EQ(::send(bob, b.constData(), std::size_t(b.size()), MSG_NOSIGNAL), b.size());
    };
    // Loops because recv may return fewer bytes than asked; on close, error or timeout it stops
    // and truncates, so the caller sees how much actually came.
    const auto bobReads = [&](qsizetype n) {
        QByteArray got(n, '\0');
        qsizetype have = 0;
        while (have < n) {
            const ssize_t r = ::recv(bob, got.data() + have, std::size_t(n - have), 0);
            if (r <= 0)
                break;
            have += r;
        }
        got.truncate(have);
        return got;
    };
    using namespace qz::hub;
    bobSends(build(Handshake{}));
    EXPECT_EQ(bobReads(4), QByteArray("QZLO"));
    // The whole login goes out at once: share 5, nickname Bob with login value 2017, passive, 3
    // slots, then completion.
    bobSends(build(ShareSize{5}) + build(LoginUserInfo{2017, QStringLiteral("Bob")}) +
             build(PassiveFlag{1}) + build(MaxSlots{3}) + build(LoginComplete{}));
    // The first reply starts 'I', 1, 0, 2; bytes 6 and 7 give the big-endian length of the text
    // that follows (e.g. 0x01, 0x2C means 300 bytes), which is read and dropped.
    const QByteArray head = bobReads(8);
    ASSERT_EQ(head.left(4), bytes({'I', 1, 0, 2}));
    bobReads((quint8(head[6]) << 8) | quint8(head[7]));
    // Bob searches: Ann may answer it.
    bobSends(bytes({'!', 2, 9, 1, 0, 0, 0, 10, 3}) + "abc");
    EXPECT_EQ(ann->readAllPending(), bytes({'J', 1, 0, 2, 0x03, 0xF9, 0, 0, 0, 0, 5, 1, 3}) +
                                         "Bob" + bytes({'I', 2, 0, 2, 9, 1, 0, 0, 0, 10, 3}) +
                                         "abc");

    // Rounds of one long answer and many short private messages, far more
    // than the two sockets' buffers hold.
    QByteArray expected;
    for (int round = 0; round < 24; ++round) {
        // Each round's payload has its own letter ('a' in round 0 to 'x' in round 23) and a length
        // one byte longer than the last.
        const QByteArray payload(300'000 + round, char('a' + round));
        // Four-byte big-endian length: round 0 has 300000 = 0x000493E0, giving 0, 4, 0x93, 0xE0.
        const QByteArray length =
            bytes({int(payload.size() >> 24) & 0xFF, int(payload.size() >> 16) & 0xFF,
                   int(payload.size() >> 8) & 0xFF, int(payload.size()) & 0xFF});
        ann->sendRaw(bytes({'%', 2, 0, 2, 9, 0x9C, 0x44, 1, 3}) + length + payload);
        expected += bytes({'L', 2, 127, 0, 0, 1, 0x9C, 0x44, 0, 0, 1, 9, 1, 3}) + length + payload;
        for (int m = 0; m < 150; ++m) {
            // Each text is 40 bytes and unique, e.g. round 3, message 7 is 36 dots then "3007", so
            // a dropped or swapped message changes the bytes.
            const QByteArray text = QByteArray::number(round * 1000 + m).rightJustified(40, '.');
            ann->sendRaw(bytes({'!', 5, 0, 2, 0, int(text.size())}) + text);
            // Bob sees each message with Ann's number 0, 1 where she wrote his.
            expected += bytes({'I', 5, 0, 1, 0, int(text.size())}) + text;
        }
    }
    // The hub has read all of it once it answers Ann's own request.
    EXPECT_EQ(ann->readAllPending(), QByteArray());
    // Reads exactly as many bytes as expected; any extra bytes stay unread.
    const QByteArray got = bobReads(expected.size());
    ASSERT_EQ(got.size(), expected.size());
    // Compares with == and prints only the offset of the first difference, not megabytes of both
    // arrays.
    EXPECT_TRUE(got == expected) << "first difference at byte "
                                 << std::mismatch(got.begin(), got.end(), expected.begin()).first -
                                        got.begin();
    ::close(bob);
}
