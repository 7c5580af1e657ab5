/*
 * Tests the messages a client sends to a hub. build turns each ToHubMessage alternative into
 * bytes, and frameClientMessage reads bytes back into a message, reporting Complete with the bytes
 * used, Incomplete while more are needed, or Malformed. outboundCases gives one hand-written byte
 * string per message kind. The first two tests use those strings both ways: every kind is present,
 * no prefix is taken for a message, and a stream of all of them frames back in order. The rest
 * cover the lone K code, rejected input and size limits, texts too long for their length field,
 * and the helpers for user values and texts.
 */
#include "protocol/client_to_hub.h"

#include "wire_test_support.h"

#include <gtest/gtest.h>

#include <set>

using namespace qz;
using namespace qz::hub;
using wiretest::wireBytes;

namespace {

struct OutboundCase
{
    ToHubMessage message;
    QByteArray bytes;
};

// Hex text of a file id; PushRequest below takes its first 24 characters.
const QByteArray kFileIdHex("00ABFF0102030405060708090A0B0C0D");

// Every message a client sends, with its bytes written out by hand.
std::vector<OutboundCase> outboundCases()
{
    using namespace toHub;
    // 15 bytes in all, the length the results and browse-list cases give it in their BE32 field.
    const QByteArray block = wireBytes(0, 13, QByteArray(12, '\x22'), "x");
    // Numbers go big-endian: ShareSize 1536 is 00 00 06 00, port 40004 is 9C 44, and the 300 of
    // ProfileRequest, Kick and Ban is the BE16 01 2C.
    return {
        {Handshake{}, wireBytes("QZH3")},
        {OperatorLogin{QStringLiteral("bosssecret")}, wireBytes(31, 1, 10, "bosssecret")},
        {ShareSize{1536}, wireBytes('#', 2, 0, 0, 6, 0)},
        // DSL/Cable (3) with avatar 17 logs in as 4017.
        {LoginUserInfo{loginUserValue(3, 17), QStringLiteral("Ann")},
         wireBytes('#', 0, 0x0F, 0xB1, 3, "Ann")},
        {PassiveFlag{1}, wireBytes('K', 1)},
        {MaxSlots{3}, wireBytes('#', 1, 0, 3)},
        {LoginComplete{}, wireBytes('!', 1)},
        {Logout{}, wireBytes(11, 0)},
        // ... and updates as 3017.
        {UserInfoUpdate{updateUserValue(3, 17), QStringLiteral("Ann")},
         wireBytes('#', '#', 0x0B, 0xC9, 3, "Ann")},
        {SlotsUpdate{4}, wireBytes('e', 1, 4)},
        {ShareSizeUpdate{70000}, wireBytes('e', 2, 0, 1, 0x11, 0x70)},
        {KeepAliveReply{}, wireBytes(124, 124)},
        {TimeZoneReply{0xABCD, QStringLiteral("Timezone: GMT+0:00")},
         wireBytes('Z', 10, 0xAB, 0xCD, 18, "Timezone: GMT+0:00")},
        {ProfileAnswer{0x0203, QStringLiteral("User does not have profile enabled!")},
         wireBytes(']', '^', 2, 3, 0, 0, 0, 35, "User does not have profile enabled!")},
        {Chat{QStringLiteral("hi")}, wireBytes(0x21, 0x04, 0x00, 0x02, 0x68, 0x69)},
        {PrivateMessage{7, QStringLiteral("AwayMsg: I'm away!!!")},
         wireBytes(0x21, 0x05, 0x00, 0x07, 0x00, 0x14, "AwayMsg: I'm away!!!")},
        {PassiveSearch{1, 3, 2, 4464, QStringLiteral("song")},
         wireBytes('!', 2, 1, 3, 0, 2, 0x11, 0x70, 4, "song")},
        {DirectSearch{2, 0, 0, 9999, 40004, QStringLiteral("@17 ")},
         wireBytes('!', 7, 2, 0, 0, 0, 0x27, 0x0F, 0x9C, 0x44, 4, "@17 ")},
        {RelayedResults{{17, 2, 40004, 1, 3, block}},
         wireBytes('%', 2, 0, 17, 2, 0x9C, 0x44, 1, 3, 0, 0, 0, 15, block)},
        {RelayedBrowseList{{0x0203, 9, 40010, 0, 2, block}},
         wireBytes('%', 202, 2, 3, 9, 0x9C, 0x4A, 0, 2, 0, 0, 0, 15, block)},
        {PushRequest{17, 40005, kFileIdHex.left(24)},
         wireBytes(80, 80, 0, 17, 0x9C, 0x45, kFileIdHex.left(24))},
        {ProfileRequest{{300}}, wireBytes(']', 92, 1, 44)},
        {Kick{{300}}, wireBytes('#', 10, 1, 44)},
        {Ban{{300}}, wireBytes('#', 11, 1, 44)},
        {NewsListRequest{}, wireBytes(0x2F, 0x50)},
        {NewsThreadRequest{{300}}, wireBytes(0x2F, 0x51, 0, 0, 1, 0x2C)},
        {NewsNewThread::make(QStringLiteral("Hi"), QStringLiteral("Text")),
         wireBytes(0x2F, 0x55, 0, 0, 0, 7, "Hi", 0, "Text")},
        {NewsReply{300, QStringLiteral("ok")},
         wireBytes(0x2F, 0x5A, 0, 0, 1, 0x2C, 0, 0, 0, 2, "ok")},
        {NewsRename{300, QStringLiteral("New")}, wireBytes(0x2F, 0x60, 0, 0, 1, 0x2C, 3, "New")},
        {NewsDelete{{300}}, wireBytes(0x2F, 0x5F, 0, 0, 1, 0x2C)},
        {NewsMakeNormal{{300}}, wireBytes(0x2F, 0x64, 0, 0, 1, 0x2C)},
        {NewsMakeSticky{{300}}, wireBytes(0x2F, 0x65, 0, 0, 1, 0x2C)},
        {NewsMakeAnnouncement{{300}}, wireBytes(0x2F, 0x66, 0, 0, 1, 0x2C)},
        {HighScoreRequest{}, wireBytes(255, 3)},
        {ScoreReport{QStringLiteral("Ann"), QStringLiteral("-150"), QStringLiteral("12345")},
         wireBytes(255, 5, 3, "Ann", 4, "-150", 5, "12345")},
    };
}

// Names a case by its message kind for SCOPED_TRACE.
std::string label(const OutboundCase &c)
{
    return entryName(entryOf(c.message));
}

} // namespace

TEST(ClientToHub, EveryMessageBuildsItsBytesAndFramesBackWhole)
{
    const auto cases = outboundCases();
    std::set<ClientEntry> covered;
    for (const OutboundCase &c : cases) {
        SCOPED_TRACE(label(c));
        covered.insert(entryOf(c.message));
        EXPECT_EQ(build(c.message), c.bytes);

        const ClientFrame f = frameClientMessage(c.bytes);
        ASSERT_EQ(f.status, ParseStatus::Complete);
        EXPECT_EQ(f.consumed, c.bytes.size());
        EXPECT_EQ(f.entry, entryOf(c.message));
        // The framed message must equal the one built from, so framing undoes build for every kind
        // listed.
        EXPECT_TRUE(f.message == c.message);
    }
    // The number of distinct kinds covered must equal the numeric value of Unrecognised.
    EXPECT_EQ(covered.size(), static_cast<size_t>(ClientEntry::Unrecognised));
}

TEST(ClientToHub, EveryPrefixWaitsAndAFollowingMessageIsLeftAlone)
{
    const auto cases = outboundCases();
    QByteArray burst;
    for (const OutboundCase &c : cases) {
        SCOPED_TRACE(label(c));
        // Every strict prefix, the empty one included, is Incomplete and consumes nothing.
        for (qsizetype n = 0; n < c.bytes.size(); ++n) {
            const ClientFrame f = frameClientMessage(QByteArrayView(c.bytes).first(n));
            EXPECT_EQ(f.status, ParseStatus::Incomplete) << n;
            EXPECT_EQ(f.consumed, 0) << n;
        }
        // A trailing K is left unread: the frame ends exactly where the message does.
        const ClientFrame glued = frameClientMessage(c.bytes + wireBytes('K'));
        ASSERT_TRUE(glued.isComplete());
        EXPECT_EQ(glued.consumed, c.bytes.size());
        burst += c.bytes;
    }
    // What a hub reads from one client's login and session, message by message.
    QByteArrayView rest(burst);
    size_t framed = 0;
    while (!rest.isEmpty()) {
        const ClientFrame f = frameClientMessage(rest);
        ASSERT_TRUE(f.isComplete()) << framed;
        EXPECT_TRUE(f.message == cases[framed].message);
        // Each frame starts where the previous one stopped, so consumed must be exact for the
        // stream to frame in order.
        rest = rest.sliced(f.consumed);
        ++framed;
    }
    EXPECT_EQ(framed, cases.size());
}

TEST(ClientToHub, ThePassiveFlagIsTheOneByteCodeKAndItsValue)
{
    // "K" has no second code byte: the byte after it is the flag, whatever
    // its value, and "K" alone waits for it.
    EXPECT_EQ(frameClientMessage("K").status, ParseStatus::Incomplete);
    for (int flag : {0, 1, int('K'), 255}) {
        // The following ! 1 is a separate message, so consumed stays 2 even when the flag byte is
        // K itself.
        const ClientFrame f = frameClientMessage(wireBytes('K', flag, '!', 1));
        ASSERT_TRUE(f.isComplete());
        EXPECT_EQ(f.consumed, 2);
        EXPECT_EQ(std::get<toHub::PassiveFlag>(f.message).passive, flag);
    }
}

TEST(ClientToHub, UnknownOrHostileBytesAreMalformed)
{
    // QZH is a prefix of the handshake tag and waits, while QZHI and QZLO differ and are
    // Malformed. A Malformed frame can still name the kind its code chose, as the profile and
    // results cases show, and never consumes bytes.
    const struct
    {
        QByteArray bytes;
        ParseStatus status;
        ClientEntry entry;
    } cases[] = {
        {wireBytes('#'), ParseStatus::Incomplete, ClientEntry::Unrecognised},
        {wireBytes("QZH"), ParseStatus::Incomplete, ClientEntry::Unrecognised},
        {wireBytes("QZHI"), ParseStatus::Malformed, ClientEntry::Unrecognised},
        {wireBytes("QZLO"), ParseStatus::Malformed, ClientEntry::Unrecognised},
        {wireBytes('#', 3, 0, 0), ParseStatus::Malformed, ClientEntry::Unrecognised},
        {wireBytes(0, 0), ParseStatus::Malformed, ClientEntry::Unrecognised},
        {wireBytes('I', 4, 0, 0, 0, 0), ParseStatus::Malformed, ClientEntry::Unrecognised},
        // A profile or result block announcing 4 GiB is not waited for.
        {wireBytes(']', '^', 0, 1, 0xFF, 0xFF, 0xFF, 0xFF), ParseStatus::Malformed,
         ClientEntry::ProfileAnswer},
        {wireBytes('%', 2, 0, 1, 1, 0, 1, 0, 0, 0x10, 0, 0, 0), ParseStatus::Malformed,
         ClientEntry::RelayedResults},
    };
    for (const auto &c : cases) {
        const ClientFrame f = frameClientMessage(c.bytes);
        EXPECT_EQ(f.status, c.status) << c.bytes.toHex().constData();
        EXPECT_EQ(f.entry, c.entry) << c.bytes.toHex().constData();
        EXPECT_EQ(f.consumed, 0);
    }
    // A hub may set its own, smaller limit.
    const QByteArray profile = wireBytes(']', '^', 0, 1, 0, 0, 1, 0);
    // This profile announces 256 bytes: a limit of 255 rejects it, while a limit of 256 waits for
    // them.
    EXPECT_EQ(frameClientMessage(profile, 255).status, ParseStatus::Malformed);
    EXPECT_EQ(frameClientMessage(profile, 256).status, ParseStatus::Incomplete);
}

TEST(ClientToHub, BuildRefusesTextsTheirLengthCannotCarry)
{
    using namespace toHub;
    // A U8 text over 255 bytes is not sent at all.
    EXPECT_TRUE(build(LoginUserInfo{4017, wiretest::textOfLength(256)}).isEmpty());
    EXPECT_TRUE(build(PassiveSearch{1, 0, 0, 0, wiretest::textOfLength(256)}).isEmpty());
    EXPECT_TRUE(
        build(ScoreReport{QStringLiteral("a"), QStringLiteral("1"), wiretest::textOfLength(300)})
            .isEmpty());
    // Neither is a chat text of 65536 or more: its BE16 length would wrap.
    EXPECT_TRUE(build(Chat{wiretest::textOfLength(65536)}).isEmpty());
    // 16284 characters fit; the 4 extra bytes are two code bytes and the BE16 length.
    EXPECT_EQ(build(Chat{wiretest::textOfLength(16284)}).size(), 4 + 16284);
    // A file id longer than 24 bytes is refused.
    EXPECT_TRUE(build(PushRequest{1, 2, QByteArray(25, 'A')}).isEmpty());
    // Characters outside cp1252 go out as "?", one byte each.
    EXPECT_EQ(build(Chat{QString::fromUtf16(u"\u4E2D\u20AC")}), wireBytes('!', 4, 0, 2, "?", 0x80));
}

TEST(ClientToHub, UserValuesOfLoginAndUpdateDifferByOneThousand)
{
    // Login gives 1000 × (first + 1) + second, so 4 and 57 give 5057; update gives 1000 × first +
    // second, so 4057.
    EXPECT_EQ(loginUserValue(1, 1), 2001);
    EXPECT_EQ(loginUserValue(4, 57), 5057);
    EXPECT_EQ(updateUserValue(1, 1), 1001);
    EXPECT_EQ(updateUserValue(4, 57), 4057);
}

TEST(ClientToHub, TimeZoneReplyText)
{
    const struct
    {
        int minutes;
        const char *text;
    } cases[] = {
        {0, "Timezone: GMT+0:00"},   {60, "Timezone: GMT+1:00"},
        {330, "Timezone: GMT+5:30"}, {-210, "Timezone: GMT-3:30"}, // not -4:30
        {-30, "Timezone: GMT-0:30"}, {-480, "Timezone: GMT-8:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(timeZoneReplyText(c.minutes), QLatin1StringView(c.text)) << c.minutes;
}

TEST(ClientToHub, NewThreadTextSplitsAtTheFirstZeroByte)
{
    // make joins subject and body with a zero byte; subject() splits at the first one, so a zero
    // byte inside the body stays in the body.
    const auto t = toHub::NewsNewThread::make(QStringLiteral("Hi"), QStringLiteral("a\0b"));
    EXPECT_EQ(t.subject(), QStringLiteral("Hi"));
    EXPECT_EQ(t.body(), QStringLiteral("a\0b"));

    // Text without a zero byte is all body, and the subject is empty.
    const toHub::NewsNewThread noSubject{QStringLiteral("only body")};
    EXPECT_EQ(noSubject.subject(), QString());
    EXPECT_EQ(noSubject.body(), QStringLiteral("only body"));
}
