/*
 * Checks every message the hub sends to the client against hand-written bytes. build must produce
 * those bytes, and frameHubMessage must split them out of a byte stream. A frame reports a status,
 * the entry recognised, the bytes consumed and the total length the header announces. It also
 * fills the message's header fields before the body has arrived. The tests cover prefixes that
 * must wait, messages glued to what follows, lengths over a limit and bytes no entry can take, and
 * they expect nothing consumed unless the status is Complete.
 */
#include "protocol/hub_to_client.h"

#include "wire_test_support.h"

#include <gtest/gtest.h>

#include <set>

using namespace qz;
using namespace qz::hub;
using wiretest::wireBytes;

namespace {

struct InboundCase
{
    ToClientMessage message;
    QByteArray bytes;
    qsizetype needs; // bytes the dispatcher waits for before it looks at the message
};

// These are 32 hex digits, and PushRequest takes the first 24, the only id length its build
// accepts.
const QByteArray kFileIdHex("00ABFF0102030405060708090A0B0C0D");

// The record is big-endian: 0x07D1 is 2001, 0x00000600 is 1536, and the 3 is the name's length.
// That makes 14 bytes, the length FullUserList announces below.
QByteArray oneUserRecord()
{
    // user 7, value 2001, status 12, 1536 MB, direct, "Ann"
    return wireBytes(0, 7, 0x07, 0xD1, 12, 0, 0, 0x06, 0x00, 0, 3, "Ann");
}

// This is a result record as parseResultBlock reads it. A BE16 length of 20 covers the 12-byte
// file id and the 8 path characters, so the record is 22 bytes, the length the search and browse
// rows announce.
QByteArray oneResultRecord()
{
    return wireBytes(0, 20, QByteArray(12, '\x11'), "C:\\a.mp3");
}

// Every message the hub sends, with its bytes written out by hand.
std::vector<InboundCase> inboundCases()
{
    using namespace toClient;
    const QByteArray users = oneUserRecord();
    const QByteArray block = oneResultRecord();
    const QString list = QStringLiteral("17|3|Bob|Welcome|51|Ann|today\r\n");
    // The last number of each row is its needs. For Chat (six header bytes) it is 7 and for
    // FullUserList (eight) it is 9, one past the header, so an empty text waits for a following
    // byte. For fixed messages such as StatusChange or PushRequest it is the full length. Byte
    // order differs: Chat's sender is little-endian, while PrivateMessage's 1, 7 is the same 263
    // big-endian. Hub message text takes one byte per character, with é as 0xE9 and € as 0x80.
    return {
        {Banned{}, wireBytes('j', 0), 2},
        {Kicked{}, wireBytes('j', 1), 2},
        {ShareTooLow{}, wireBytes('j', 2), 2},
        {SlotsTooLow{}, wireBytes('j', 3), 2},
        {HandshakeReply{}, wireBytes("QZLO"), 4},
        {BackupHub{QStringLiteral("h:1")}, wireBytes('l', 5, 3, "h:1"), 3},
        {KeepAlive{}, wireBytes('{', '{'), 2},
        {NoGuests{}, wireBytes("NOGUESTS"), 8},
        {toClient::HubMessage{QString::fromUtf16(u"Caf\u00E9 \u20AC")},
         wireBytes('M', 'M', 0, 0, 0, 6, "Caf\xE9 ", 0x80), 7},
        {HubSystemMessage{QStringLiteral("Down at 5")},
         wireBytes('M', 'X', 0, 0, 0, 9, "Down at 5"), 7},
        {Redirect{QStringLiteral("10.0.0.2:21012")}, wireBytes('M', 'c', 14, "10.0.0.2:21012"), 4},
        {FullUserList{0x0102, users}, wireBytes('I', 1, 1, 2, 0, 0, 0, 14, users), 9},
        // The sender is little-endian: 7 + 256 x 1 = 263.
        {Chat{263, QStringLiteral("hi")}, wireBytes('I', 4, 7, 1, 0, 2, "hi"), 7},
        {PrivateMessage{263, QStringLiteral("yo")}, wireBytes('I', 5, 1, 7, 0, 2, "yo"), 7},
        {StatusChange{300, 12}, wireBytes('J', '/', 1, 44, 12), 5},
        {TimeZoneQuery{0xABCD}, wireBytes('Z', 9, 0xAB, 0xCD), 4},
        {InformationReply{5, QStringLiteral("Timezone: GMT+0:00")},
         wireBytes('Z', 11, 0, 5, 18, "Timezone: GMT+0:00"), 5},
        {UserJoined{9, 5017, 76, 70000, 1, QStringLiteral("Bob")},
         wireBytes('J', 1, 0, 9, 0x13, 0x99, 76, 0, 1, 0x11, 0x70, 1, 3, "Bob"), 15},
        {UserLeft{9}, wireBytes('J', 2, 0, 9), 4},
        {HighScores{QStringLiteral("Ann{500}")}, wireBytes(255, 4, 0, 8, "Ann{500}"), 4},
        {PassiveSearch{0x0011, 1, 3, 2, 4464, QStringLiteral("song")},
         wireBytes('I', 2, 0, 0x11, 1, 3, 0, 2, 0x11, 0x70, 4, "song"), 12},
        {DirectSearch{0x0A000002, 40004, 2, 1, 0, 1024, QStringLiteral("mp3")},
         wireBytes('I', 7, 10, 0, 0, 2, 0x9C, 0x44, 2, 1, 0, 0, 4, 0, 3, "mp3"), 16},
        {SearchResults{{0xC0A80001, 40004, 1, 17, 0, 1, 3, block}},
         wireBytes('L', 2, 192, 168, 0, 1, 0x9C, 0x44, 1, 0, 17, 0, 1, 3, 0, 0, 0, 22, block), 19},
        {BrowseList{{0x0A000003, 40010, 0, 0x0203, 9, 0, 2, block}},
         wireBytes('L', 202, 10, 0, 0, 3, 0x9C, 0x4A, 0, 2, 3, 9, 0, 2, 0, 0, 0, 22, block), 19},
        {NewsText{QStringLiteral("news")}, wireBytes('8', 0, 0, 4, "news"), 5},
        {ThreadList{list}, wireBytes('9', 'P', 0, 0, 0, 31, "17|3|Bob|Welcome|51|Ann|today\r\n"),
         6},
        {Thread{300, QStringLiteral("Body")}, wireBytes('9', 'Q', 0, 0, 1, 44, 0, 0, 0, 4, "Body"),
         10},
        {ProfileRequest{0x0203}, wireBytes(']', ']', 2, 3), 4},
        {ProfileReply{4, QStringLiteral("About me")},
         wireBytes(']', '_', 0, 4, 0, 0, 0, 8, "About me"), 10},
        {PushRequest{0x7F000001, 40005, kFileIdHex.left(24)},
         wireBytes('Q', 20, 127, 0, 0, 1, 0x9C, 0x45, kFileIdHex.left(24)), 32},
    };
}

// Names a case in failure output by its entry.
std::string label(const InboundCase &c)
{
    return entryName(entryOf(c.message));
}

} // namespace

// The set of entries seen must have as many members as the numeric value of
// HubEntry::Unrecognised. So an entry numbered below Unrecognised that has no row in the table
// fails the test.
TEST(HubToClient, EveryMessageBuildsItsBytesAndFramesBackWhole)
{
    const auto cases = inboundCases();
    std::set<HubEntry> covered;
    for (const InboundCase &c : cases) {
        SCOPED_TRACE(label(c));
        covered.insert(entryOf(c.message));
        EXPECT_EQ(build(c.message), c.bytes);

        // Framing the exact bytes must give back the same message, with consumed and total both
        // equal to the full length.
        const HubFrame f = frameHubMessage(c.bytes);
        ASSERT_EQ(f.status, ParseStatus::Complete);
        EXPECT_EQ(f.consumed, c.bytes.size());
        EXPECT_EQ(f.total, c.bytes.size());
        EXPECT_EQ(f.entry, entryOf(c.message));
        EXPECT_TRUE(f.message == c.message);
    }
    EXPECT_EQ(covered.size(), static_cast<size_t>(HubEntry::Unrecognised));
}

// Every strict prefix waits with nothing consumed. The entry is reported, together with the
// header's total length, only once the prefix reaches needs.
TEST(HubToClient, EveryPrefixWaitsAndTheEntrySeesItOnlyFromItsNeeds)
{
    for (const InboundCase &c : inboundCases()) {
        SCOPED_TRACE(label(c));
        for (qsizetype n = 0; n < c.bytes.size(); ++n) {
            const HubFrame f = frameHubMessage(QByteArrayView(c.bytes).first(n));
            EXPECT_EQ(f.status, ParseStatus::Incomplete) << n;
            EXPECT_EQ(f.consumed, 0) << n;
            EXPECT_EQ(f.entry, n < c.needs ? HubEntry::Unrecognised : entryOf(c.message)) << n;
            if (n >= c.needs) {
                EXPECT_EQ(f.total, c.bytes.size()) << n; // the header tells the whole length
            }
        }
    }
}

// Bytes after a whole message must neither change the result nor be taken. The followers tried are
// another message's start, a single '{' and the hub's handshake text.
TEST(HubToClient, AMessageFollowedByMoreConsumesExactlyItsOwnBytes)
{
    const auto cases = inboundCases();
    const QByteArray chat = wireBytes('I', 4, 7, 0, 0, 2, "hi");
    for (const InboundCase &c : cases) {
        if (entryOf(c.message) == HubEntry::HandshakeReply)
            continue; // taken only alone, see below
        SCOPED_TRACE(label(c));
        for (const QByteArray &next : {chat, wireBytes('{'), wireBytes('Q', 'Z', 'L', 'O')}) {
            const HubFrame f = frameHubMessage(c.bytes + next);
            ASSERT_EQ(f.status, ParseStatus::Complete);
            EXPECT_EQ(f.consumed, c.bytes.size());
            EXPECT_TRUE(f.message == c.message);
        }
    }

    // A whole burst frames one message after the other, each from the front.
    QByteArray burst;
    for (const InboundCase &c : cases) {
        if (entryOf(c.message) != HubEntry::HandshakeReply)
            burst += c.bytes;
    }
    // Each step slices off exactly consumed bytes, so one miscount would leave a frame that is not
    // complete. The frame count must equal the table size minus the handshake row.
    QByteArrayView rest(burst);
    int framed = 0;
    while (!rest.isEmpty()) {
        const HubFrame f = frameHubMessage(rest);
        ASSERT_TRUE(f.isComplete()) << framed;
        rest = rest.sliced(f.consumed);
        ++framed;
    }
    EXPECT_EQ(framed, static_cast<int>(cases.size()) - 1);
}

// These cannot be told apart from their unfinished longer forms until needs bytes are buffered.
// '{','{' is a whole KeepAlive, and consumed must still stop at the first message's end.
TEST(HubToClient, MessagesWhoseNeedsExceedTheirLengthWaitForTheNextByte)
{
    // Each of these is whole, yet shorter than the bytes its entry waits
    // for: it stays until anything follows it, then only its own bytes go.
    const struct
    {
        HubEntry entry;
        QByteArray bytes;
    } cases[] = {
        {HubEntry::HubMessage, wireBytes('M', 'M', 0, 0, 0, 0)},
        {HubEntry::HubSystemMessage, wireBytes('M', 'X', 0, 0, 0, 0)},
        {HubEntry::Redirect, wireBytes('M', 'c', 0)},
        {HubEntry::FullUserList, wireBytes('I', 1, 0, 1, 0, 0, 0, 0)},
        {HubEntry::Chat, wireBytes('I', 4, 7, 0, 0, 0)},
        {HubEntry::PrivateMessage, wireBytes('I', 5, 0, 7, 0, 0)},
        {HubEntry::UserJoined, wireBytes('J', 1, 0, 9, 0x07, 0xD1, 0, 0, 0, 0, 0, 0, 1, "A")},
        {HubEntry::PassiveSearch, wireBytes('I', 2, 0, 1, 1, 0, 0, 0, 0, 10, 0)},
        {HubEntry::SearchResults,
         wireBytes('L', 2, 1, 2, 3, 4, 0, 1, 0, 0, 5, 0, 0, 1, 0, 0, 0, 0)},
        {HubEntry::NewsText, wireBytes('8', 0, 0, 0)},
        {HubEntry::ProfileReply, wireBytes(']', '_', 0, 4, 0, 0, 0, 1, "x")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(entryName(c.entry));
        const HubFrame alone = frameHubMessage(c.bytes);
        EXPECT_EQ(alone.status, ParseStatus::Incomplete);
        EXPECT_EQ(alone.entry, HubEntry::Unrecognised);

        const HubFrame followed = frameHubMessage(c.bytes + wireBytes('{', '{'));
        ASSERT_EQ(followed.status, ParseStatus::Complete);
        EXPECT_EQ(followed.entry, c.entry);
        EXPECT_EQ(followed.consumed, c.bytes.size());
    }
}

TEST(HubToClient, DirectSearchWithAnEmptyQueryIsCompleteAtFifteenBytes)
{
    // A 14-byte header is followed by a one-byte query length. With a length of 0, the 15 bytes
    // are the whole message, and building the decoded message gives the same bytes back.
    const QByteArray header = wireBytes('I', 7, 10, 0, 0, 2, 0x9C, 0x44, 5, 0, 0, 0, 0x27, 0x0F);
    const HubFrame empty = frameHubMessage(header + wireBytes(0));
    ASSERT_EQ(empty.status, ParseStatus::Complete);
    EXPECT_EQ(empty.consumed, 15);
    EXPECT_EQ(std::get<toClient::DirectSearch>(empty.message).query, QString());
    EXPECT_EQ(build(std::get<toClient::DirectSearch>(empty.message)), header + wireBytes(0));

    // With a query, 15 bytes are not yet looked at; 16 are, and the header
    // (address, token, sizes) is readable while the query is on its way.
    const QByteArray withQuery = header + wireBytes(3, "abc");
    EXPECT_EQ(frameHubMessage(withQuery.first(15)).entry, HubEntry::Unrecognised);
    const HubFrame partial = frameHubMessage(withQuery.first(16));
    EXPECT_EQ(partial.status, ParseStatus::Incomplete);
    EXPECT_EQ(partial.entry, HubEntry::DirectSearch);
    // The total of 18 is the 15 bytes plus the three announced query bytes.
    EXPECT_EQ(partial.total, 18);
    const auto &header16 = std::get<toClient::DirectSearch>(partial.message);
    EXPECT_EQ(header16.address, 0x0A000002u);
    EXPECT_EQ(header16.token, 5);
    EXPECT_EQ(header16.maximumMegabytes, 9999);
}

TEST(HubToClient, HeaderFieldsAreReadableBeforeTheMessageIsComplete)
{
    // The dispatcher notes its own user number as soon as the user list's
    // header is there, and shows "Hub Message" before the text has arrived.
    const QByteArray list = wireBytes('I', 1, 0, 42, 0, 0, 0x10, 0) + QByteArray(100, '\0');
    const HubFrame f = frameHubMessage(list);
    EXPECT_EQ(f.status, ParseStatus::Incomplete);
    EXPECT_EQ(f.entry, HubEntry::FullUserList);
    EXPECT_EQ(f.total, 8 + 0x1000);
    EXPECT_EQ(std::get<toClient::FullUserList>(f.message).ownUserId, 42);
    EXPECT_TRUE(std::get<toClient::FullUserList>(f.message).payload.isEmpty());

    // A hub message announcing 10 text bytes with 9 there waits; the 10th
    // completes it.
    const QByteArray msg = wireBytes('M', 'M', 0, 0, 0, 10, "0123456789");
    // Six header bytes plus 10 text bytes make 16, so 15 bytes wait.
    const HubFrame nine = frameHubMessage(QByteArrayView(msg).first(15));
    EXPECT_EQ(nine.status, ParseStatus::Incomplete);
    EXPECT_EQ(nine.entry, HubEntry::HubMessage);
    EXPECT_EQ(frameHubMessage(msg).consumed, 16);
}

// The four handshake bytes complete only with nothing after them. With more bytes buffered, the
// same four are malformed, which is why the other tests keep the handshake out of bursts.
TEST(HubToClient, HandshakeReplyCountsOnlyWhenItIsAllThatIsBuffered)
{
    EXPECT_TRUE(frameHubMessage("QZLO").isComplete());
    for (const char *prefix : {"Q", "QZ", "QZL"}) {
        const HubFrame f = frameHubMessage(prefix);
        EXPECT_EQ(f.status, ParseStatus::Incomplete) << prefix;
        EXPECT_EQ(f.entry, HubEntry::Unrecognised) << prefix;
    }
    const HubFrame glued = frameHubMessage("QZLO{{");
    EXPECT_EQ(glued.status, ParseStatus::Malformed);
    EXPECT_EQ(glued.entry, HubEntry::Unrecognised);
    EXPECT_EQ(glued.consumed, 0);
}

// A prefix that some code could still grow into waits, and anything else is malformed at once.
// Either way the entry stays Unrecognised and nothing is consumed.
TEST(HubToClient, BytesNoEntryCanTakeAreMalformedAndNothingIsConsumed)
{
    const struct
    {
        QByteArray bytes;
        ParseStatus status;
    } cases[] = {
        {QByteArray(), ParseStatus::Incomplete},
        {wireBytes('I'), ParseStatus::Incomplete}, // a code that may still come
        {wireBytes('N', 'O', 'G'), ParseStatus::Incomplete},
        {wireBytes(0), ParseStatus::Malformed},      // no code starts with 0
        {wireBytes('j', 4), ParseStatus::Malformed}, // unknown member
        {wireBytes('I', 3, 0, 0), ParseStatus::Malformed},
        {wireBytes("NOGUESTX"), ParseStatus::Malformed},
        {wireBytes("QZH3"), ParseStatus::Malformed}, // the client's handshake, not the hub's
    };
    for (const auto &c : cases) {
        const HubFrame f = frameHubMessage(c.bytes);
        EXPECT_EQ(f.status, c.status) << c.bytes.toHex().constData();
        EXPECT_EQ(f.consumed, 0);
        EXPECT_EQ(f.entry, HubEntry::Unrecognised);
    }
}

// The announced length is checked against a limit before any waiting, so 0xFFFFFFFF is refused
// without buffering, yet the entry is still reported. The second argument sets the limit: this
// browse list announces 0x00000100 = 256 bytes, which fails a limit of 255 and waits under 256.
TEST(HubToClient, LengthsOverTheLimitAreMalformedInsteadOfBuffered)
{
    const HubFrame huge = frameHubMessage(wireBytes('M', 'M', 0xFF, 0xFF, 0xFF, 0xFF, "x"));
    EXPECT_EQ(huge.status, ParseStatus::Malformed);
    EXPECT_EQ(huge.entry, HubEntry::HubMessage);
    EXPECT_EQ(huge.consumed, 0);

    const QByteArray block = wireBytes('L', 202, 1, 2, 3, 4, 0, 1, 0, 0, 5, 0, 0, 1, 0, 0, 1, 0, 0);
    EXPECT_EQ(frameHubMessage(block, 255).status, ParseStatus::Malformed);
    EXPECT_EQ(frameHubMessage(block, 256).status, ParseStatus::Incomplete);
}

// build returns empty bytes when a length field cannot hold the value. Redirect's one-byte length
// takes 255 characters but not 256, and Chat's two-byte length takes 65535. The push request's id
// must be 24 bytes, and a default message builds nothing.
TEST(HubToClient, BuildRefusesFieldsTheirLengthCannotCarry)
{
    using namespace toClient;
    EXPECT_TRUE(build(Redirect{wiretest::textOfLength(256)}).isEmpty());
    EXPECT_EQ(build(Redirect{wiretest::textOfLength(255)}).size(), 3 + 255);
    // A BE16 length that kept only its low bits would make the client cut
    // the stream in the wrong place.
    EXPECT_TRUE(build(Chat{1, wiretest::textOfLength(65536)}).isEmpty());
    EXPECT_EQ(build(Chat{1, wiretest::textOfLength(65535)}).size(), 6 + 65535);
    EXPECT_TRUE(build(PushRequest{1, 2, QByteArray(23, 'A')}).isEmpty());
    EXPECT_TRUE(build(ToClientMessage{}).isEmpty());
}
