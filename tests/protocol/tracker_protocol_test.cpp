/*
 * Checks the tracker wire format from both ends. build() turns each request or reply into bytes,
 * and frameTrackerRequest or frameTrackerReply reads them back, reporting a status, the bytes
 * consumed, the message and, while it waits, the total size it expects. Hello, HelloReply,
 * Announce and AnnounceAck start with four letters. The list exchange starts with the byte 20 or
 * 30 and a second byte, and a hub list travels as text after a four-byte big-endian length.
 * parseHubList and buildHubList turn that text into HubListEntry rows of five fields and back, and
 * can put a given host in place of a loopback address.
 */
#include "protocol/tracker_protocol.h"

#include "wire_test_support.h"

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::tracker;
using wiretest::wireBytes;

namespace {

// Lets the tests write the U+00A6 field separator directly in a UTF-16 literal; inside a reply the
// same separator is the single byte 166, as listBytes shows.
QString list(const char16_t *text)
{
    return QString::fromUtf16(text);
}

} // namespace

TEST(TrackerProtocol, TheListExchangeByteForByte)
{
    // Five fields ending in a separator; listBytes is the same text as it appears after the
    // reply's length.
    const QString text = list(u"h:1\u00A65\u00A650\u00A6Hub A\u00A6Fun\u00A6");
    const QByteArray listBytes =
        wireBytes("h:1", 166, "5", 166, "50", 166, "Hub A", 166, "Fun", 166);

    // The client's side and what the tracker reads of it.
    const struct
    {
        ToTrackerMessage message;
        QByteArray bytes;
    } requests[] = {
        {toTracker::Hello{}, wireBytes("QZHI")},
        {toTracker::ListRequest{}, wireBytes(20, 0)},
        {toTracker::Done{}, wireBytes(30, 0)},
    };
    // Each request is framed with an extra byte 30 behind it, so consumed must equal the message's
    // own size and leave that byte for the next frame.
    for (const auto &r : requests) {
        const QByteArray bytes = build(r.message);
        EXPECT_EQ(bytes, r.bytes);
        const RequestFrame f = frameTrackerRequest(bytes + wireBytes(30));
        ASSERT_TRUE(f.isComplete());
        EXPECT_EQ(f.consumed, r.bytes.size());
        EXPECT_TRUE(f.message == r.message);
    }

    // The tracker's side and what the client reads of it.
    EXPECT_EQ(build(fromTracker::HelloReply{}), wireBytes("QZLO"));
    const QByteArray reply = build(fromTracker::HubList{text});
    // The length 0,0,0,19 counts listBytes exactly: 3+1+1+1+2+1+5+1+3+1 = 19 bytes, so the framer
    // takes the text and nothing more.
    EXPECT_EQ(reply, wireBytes(20, 1, 0, 0, 0, 19, listBytes));
    const ReplyFrame f = frameTrackerReply(reply);
    ASSERT_TRUE(f.isComplete());
    EXPECT_EQ(f.entry, TrackerReply::HubList);
    EXPECT_EQ(std::get<fromTracker::HubList>(f.message).list, text);
}

TEST(TrackerProtocol, AListWaitsForAllItsAnnouncedBytes)
{
    // The length says 100 while 60 bytes of list have arrived.
    const QByteArray head = wireBytes(20, 1, 0, 0, 0, 100);
    // Two tag bytes plus four length bytes make a six-byte head, so total is 6+100 = 106 while
    // only 66 bytes are present.
    const QByteArray partial = head + QByteArray(60, 'x');
    const ReplyFrame waiting = frameTrackerReply(partial);
    EXPECT_EQ(waiting.status, ParseStatus::Incomplete);
    EXPECT_EQ(waiting.total, 106);
    // Bytes past the announced length are not part of the list.
    const ReplyFrame whole = frameTrackerReply(partial + QByteArray(45, 'y'));
    ASSERT_TRUE(whole.isComplete());
    EXPECT_EQ(whole.consumed, 106);
    EXPECT_EQ(std::get<fromTracker::HubList>(whole.message).list.size(), 100);
    // A 4 GiB list is not waited for.
    EXPECT_EQ(frameTrackerReply(wireBytes(20, 1, 0xFF, 0xFF, 0xFF, 0xFF)).status,
              ParseStatus::Malformed);
}

// A short prefix of "QZLO" is Incomplete, but anything after the four letters makes the reply
// Malformed, as does the tag 20 followed by the unknown second byte 2.
TEST(TrackerProtocol, HelloReplyCountsOnlyAlone)
{
    EXPECT_TRUE(frameTrackerReply("QZLO").isComplete());
    EXPECT_EQ(frameTrackerReply("QZL").status, ParseStatus::Incomplete);
    EXPECT_EQ(frameTrackerReply(wireBytes("QZLO", 20, 1)).status, ParseStatus::Malformed);
    EXPECT_EQ(frameTrackerReply(wireBytes(20, 2)).status, ParseStatus::Malformed);
}

TEST(TrackerProtocol, HubAnnounceRoundTripsAndIsTellableFromTheClientHello)
{
    const toTracker::Announce a{QStringLiteral("Hub A"), QStringLiteral("Fun and files"),
                                QStringLiteral(":21012"), 5, 50};
    const QByteArray bytes = build(a);
    // Each text carries its length in front of it (5 before "Hub A", 13 before the description, 6
    // before the port text), and the counts 5 and 50 take four big-endian bytes each.
    EXPECT_EQ(bytes, wireBytes("QZHA", 5, "Hub A", 0, 13, "Fun and files", 6, ":21012", 0, 0, 0, 5,
                               0, 0, 0, 50));
    // Every strict prefix, from empty up to one byte short, must be Incomplete, including "QZH",
    // which the client Hello shares.
    for (qsizetype n = 0; n < bytes.size(); ++n) {
        EXPECT_EQ(frameTrackerRequest(QByteArrayView(bytes).first(n)).status,
                  ParseStatus::Incomplete)
            << n;
    }
    // A Hello sent right behind the announce stays unread.
    const RequestFrame f = frameTrackerRequest(bytes + wireBytes("QZHI"));
    ASSERT_TRUE(f.isComplete());
    EXPECT_EQ(f.entry, TrackerRequest::Announce);
    EXPECT_EQ(f.consumed, bytes.size());
    EXPECT_EQ(std::get<toTracker::Announce>(f.message), a);

    EXPECT_EQ(frameTrackerRequest("QZHI").entry, TrackerRequest::Hello);
    // Only the fourth letter tells Hello from Announce, and an unknown fourth letter is Malformed.
    EXPECT_EQ(frameTrackerRequest("QZHX").status, ParseStatus::Malformed);

    EXPECT_EQ(build(fromTracker::AnnounceAck{}), wireBytes("QZAK"));
    EXPECT_EQ(frameTrackerReply("QZAK").entry, TrackerReply::AnnounceAck);
}

TEST(HubListText, GroupsOfFiveFieldsMakeOneHubEach)
{
    const HubListEntry hubA{QStringLiteral("h:1"), QStringLiteral("5"), QStringLiteral("50"),
                            QStringLiteral("Hub A"), QStringLiteral("Fun")};
    const struct
    {
        const char16_t *text;
        qsizetype hubs;
    } cases[] = {
        {u"h:1\u00A65\u00A650\u00A6Hub A\u00A6Fun", 1},
        {u"h:1\u00A65\u00A650\u00A6Hub A\u00A6Fun\u00A6", 1}, // trailing separator
        {u"h:1\u00A65\u00A650\u00A6Hub A\u00A6Fun\u00A6g:2\u00A61\u00A610", 1}, // cut-off group
        {u"h:1\u00A65\u00A650\u00A6Hub A", 0},
        {u"", 0},
    };
    // Only whole groups of five fields count: a trailing separator adds nothing, an unfinished
    // second group is dropped, and four fields alone give no hub.
    for (const auto &c : cases) {
        const auto hubs = parseHubList(list(c.text));
        ASSERT_EQ(hubs.size(), c.hubs) << list(c.text).toStdString();
        if (c.hubs > 0) {
            EXPECT_EQ(hubs[0], hubA);
        }
    }

    const QList<HubListEntry> two = {hubA,
                                     {QStringLiteral("g:2"), QStringLiteral("0"),
                                      QStringLiteral("9"), QStringLiteral("B"), QString()}};
    // The round trip keeps the empty fifth field of the second entry.
    EXPECT_EQ(parseHubList(buildHubList(two)), two);
    // A separator inside a field would shift every later hub.
    const HubListEntry odd{QStringLiteral("h:1"), QStringLiteral("1"), QStringLiteral("2"),
                           list(u"A\u00A6B"), QStringLiteral("d")};
    // Even with a separator in odd's name, the second entry comes back equal to hubA.
    EXPECT_EQ(parseHubList(buildHubList({odd, hubA})).value(1), hubA);
}

TEST(HubListText, OnlyAnAddressOnTheLoopbackHostBecomesTheTrackersAddress)
{
    const QString text = list(u"127.0.0.1:21012\u00A61\u00A62\u00A6Local 127.0.0.1\u00A6d\u00A6"
                              u"127.0.0.10:21012\u00A61\u00A62\u00A6Ten\u00A6d\u00A6"
                              u"127.0.0.1\u00A61\u00A62\u00A6NoPort\u00A6d");
    const auto hubs = parseHubList(text, u"10.0.0.2");
    ASSERT_EQ(hubs.size(), 3);
    EXPECT_EQ(hubs[0].address, QStringLiteral("10.0.0.2:21012"));
    EXPECT_EQ(hubs[0].name, QStringLiteral("Local 127.0.0.1"));
    EXPECT_EQ(hubs[1].address, QStringLiteral("127.0.0.10:21012"));
    EXPECT_EQ(hubs[2].address, QStringLiteral("10.0.0.2"));
    // Without the host argument the loopback address is returned unchanged.
    EXPECT_EQ(parseHubList(text)[0].address, QStringLiteral("127.0.0.1:21012"));
}
