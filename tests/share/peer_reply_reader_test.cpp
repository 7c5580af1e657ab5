/*
 * Tests PeerReplyReader, which takes a search or browse reply off the front of one connection's
 * buffer. It asks its first callback whether such a reply was awaited and its second how many
 * results can still be shown. It reserves the block size the header announces against a limit
 * shared by all connections, then returns Handled, Incomplete, NotMine or Refused with a count of
 * consumed bytes. Feeder drives it like the upload pass: arriving bytes are appended, the whole
 * buffer is fed, and only the consumed front is removed. Records are checked, filtered and trimmed
 * as they arrive, and reset drops one connection's state and reservation.
 */
#include "share/peer_reply.h"

#include "protocol/result_block.h"
#include "support/wire_bytes.h"

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::share;
using qz::test::bytes;

namespace {

// Builds one result record; for "C:\a\b.txt" the length field is 12 + 10 = 22.
QByteArray record(const QByteArray &path, char id = '\x01')
{
    const quint16 n = static_cast<quint16>(12 + path.size());
    return bytes({static_cast<quint8>(n >> 8), static_cast<quint8>(n & 0xFF)}) +
           QByteArray(12, id) + path;
}

// A reader whose requests and room a test sets, fed the way the upload pass
// feeds it: the bytes it has not taken stay at the front of the buffer.
struct Feeder
{
    // Returned for each reply header; false makes the reader refuse the reply as unasked.
    bool awaited = true;
    // Results the list can still show: a results block may announce at most this many times
    // kBytesPerResult bytes and keeps at most this many records.
    int room = 2001;
    // Every header passed to the awaited callback, so a test can count how often it is consulted.
    QList<PeerReply> asked;
    PeerReplyReader reader{{[this](const PeerReply &h) {
                                asked << h;
                                return awaited;
                            },
                            [this] { return room; }}};
    QByteArray buffer;

    // Feeds the whole buffer each time; the consumed count must never exceed what was given.
    PeerReplyReader::Step feed(int connection, const QByteArray &more)
    {
        buffer += more;
        PeerReplyReader::Step step = reader.feed(connection, buffer);
        EXPECT_LE(step.consumed, buffer.size());
        buffer.remove(0, step.consumed);
        return step;
    }
};

TEST(PeerReplyReader, TakesRecordsAsTheyArriveAndHoldsAtMostOneInItsBuffer)
{
    QByteArray block;
    for (int i = 0; i < 50; ++i)
        block += record("C:\\Music\\track" + QByteArray::number(i) + ".mp3");
    const QByteArray reply = buildPeerReply(true, 40004, true, 7, 300, 2, 5, block);

    Feeder f;
    PeerReplyReader::Step step;
    qsizetype mostHeld = 0;
    // Seven-byte chunks split the header and the records at arbitrary points, so the reader must
    // resume mid-field.
    for (qsizetype at = 0; at < reply.size(); at += 7) {
        step = f.feed(3, reply.mid(at, 7));
        mostHeld = std::max(mostHeld, f.buffer.size());
        if (at + 7 < reply.size()) {
            ASSERT_EQ(step.status, PeerReplyReader::Incomplete) << at;
        }
        if (at + 7 >= kPeerReplyHeader && at + 7 < reply.size()) {
            // Once the header is in, the announced block length is reserved before any record
            // arrives.
            EXPECT_EQ(f.reader.heldBytes(), block.size()); // what the header announced
        }
    }
    ASSERT_EQ(step.status, PeerReplyReader::Handled);
    // Complete records are consumed as they arrive, so at most one partial record plus the latest
    // chunk is ever held.
    EXPECT_LT(mostHeld, record("C:\\Music\\track10.mp3").size() + 7);
    // The awaited callback runs once per reply, when its header completes.
    EXPECT_EQ(f.asked.size(), 1); // the header is checked once
    const PeerReply &r = step.reply;
    EXPECT_TRUE(r.browse);
    EXPECT_EQ(r.port, 40004);
    EXPECT_EQ(r.passive, 1);
    EXPECT_EQ(r.token, 7);
    EXPECT_EQ(r.user, 300);
    EXPECT_EQ(r.slotsUsed, 2);
    EXPECT_EQ(r.slotsTotal, 5);
    EXPECT_EQ(r.block, block);
    // The reservation is released once the reply is handled.
    EXPECT_EQ(f.reader.heldBytes(), 0);

    // What follows the reply is left for the transfer side.
    Feeder g;
    // Only the reply's own bytes are consumed, leaving QZXF for the transfer code.
    EXPECT_EQ(g.feed(0, reply + "QZXF").status, PeerReplyReader::Handled);
    EXPECT_EQ(g.buffer, "QZXF");
}

TEST(PeerReplyReader, OtherMessagesAreNotTaken)
{
    // Fronts that can never begin a reply are NotMine, and nothing is consumed.
    for (const QByteArray &front : {QByteArray("QZXF"), bytes({0x50, 0xDC}), QByteArray("QZPT")}) {
        Feeder f;
        EXPECT_EQ(f.feed(0, front).status, PeerReplyReader::NotMine) << front.toHex().constData();
        EXPECT_EQ(f.buffer, front);
    }
    // A front that may still become a reply waits.
    for (const QByteArray &front : {QByteArray("Q"), QByteArray("QZS"), QByteArray("QZFB----")}) {
        Feeder f;
        EXPECT_EQ(f.feed(0, front).status, PeerReplyReader::Incomplete);
        EXPECT_EQ(f.buffer, front);
        // A front that may still become a reply consumes nothing and does not yet reach the
        // callback.
        EXPECT_TRUE(f.asked.isEmpty());
    }
}

TEST(PeerReplyReader, RefusesWhatNobodyAskedForAndWhatIsTooLarge)
{
    const QByteArray small = record("C:\\a\\b.txt");
    // Keeps a reply's first 16 bytes and appends a big-endian 32-bit block length, so a header can
    // announce any size without sending the block.
    auto header = [](bool browse, quint32 length) {
        return buildPeerReply(browse, 1, false, 9, 17, 0, 0, {}).first(16) +
               bytes({static_cast<quint8>(length >> 24), static_cast<quint8>(length >> 16),
                      static_cast<quint8>(length >> 8), static_cast<quint8>(length)});
    };
    struct Case
    {
        const char *what;
        QByteArray bytes;
        bool awaited;
        int room;
        PeerReplyReader::Status status;
    } cases[] = {
        {"an unasked browse list", buildPeerReply(true, 1, false, 9, 17, 0, 0, small), false, 2001,
         PeerReplyReader::Refused},
        {"unasked results", buildPeerReply(false, 1, false, 9, 17, 0, 0, small), false, 2001,
         PeerReplyReader::Refused},
        {"a browse list of 256 MiB", header(true, 256u << 20), true, 2001,
         PeerReplyReader::Refused},
        {"a browse list at its limit", header(true, PeerReplyReader::kMaxBrowseBytes), true, 2001,
         PeerReplyReader::Incomplete},
        {"a browse list over its limit", header(true, PeerReplyReader::kMaxBrowseBytes + 1), true,
         2001, PeerReplyReader::Refused},
        {"results for a full list", buildPeerReply(false, 1, false, 9, 17, 0, 0, small), true, 0,
         PeerReplyReader::Refused},
        {"results within the room", header(false, 10 * PeerReplyReader::kBytesPerResult), true, 10,
         PeerReplyReader::Incomplete},
        {"results over the room", header(false, 10 * PeerReplyReader::kBytesPerResult + 1), true,
         10, PeerReplyReader::Refused},
    };
    // A header within every limit stays Incomplete because its block never follows.
    for (const Case &c : cases) {
        Feeder f;
        f.awaited = c.awaited;
        f.room = c.room;
        const PeerReplyReader::Step step = f.feed(0, c.bytes);
        EXPECT_EQ(step.status, c.status) << c.what;
        if (c.status == PeerReplyReader::Refused) {
            // A refused reply is consumed whole and leaves no reservation behind.
            EXPECT_TRUE(f.buffer.isEmpty()) << c.what;
            EXPECT_EQ(f.reader.heldBytes(), 0) << c.what;
        }
    }
}

TEST(PeerReplyReader, AllConnectionsTogetherHoldNoMoreThanTheLimit)
{
    Feeder f;
    // A browse header announcing 0x01000000 bytes, 16 MiB, with no block behind it.
    const QByteArray list =
        buildPeerReply(true, 1, false, 1, 2, 0, 0, {}).first(16) + bytes({0x01, 0x00, 0x00, 0x00});
    // Two browse lists of 16 MiB fit; a third one is refused until one ends.
    EXPECT_EQ(f.reader.feed(0, list).status, PeerReplyReader::Incomplete);
    EXPECT_EQ(f.reader.feed(1, list).status, PeerReplyReader::Incomplete);
    // Two 16 MiB reservations reach kMaxHeldBytes exactly, so the third connection's is refused.
    EXPECT_EQ(f.reader.heldBytes(), PeerReplyReader::kMaxHeldBytes);
    EXPECT_EQ(f.reader.feed(2, list).status, PeerReplyReader::Refused);
    // Resetting connection 0 releases its 16 MiB, which makes room for connection 2.
    f.reader.reset(0);
    EXPECT_EQ(f.reader.feed(2, list).status, PeerReplyReader::Incomplete);
    f.reader.reset(1);
    f.reader.reset(2);
    // Resetting a connection that holds nothing changes nothing.
    f.reader.reset(5); // nothing there
    EXPECT_EQ(f.reader.heldBytes(), 0);
}

TEST(PeerReplyReader, ResultsKeepOnlyWhatTheListCanShow)
{
    // This path has no backslash, so the record has no folder.
    QByteArray block = record("nofolder.mp3");
    for (int i = 0; i < 5; ++i)
        block += record("C:\\x\\" + QByteArray::number(i) + ".mp3");
    Feeder f;
    f.room = 3;
    // With room 3, the folderless record is dropped first and then only the first three of the
    // rest are kept.
    const PeerReplyReader::Step step = f.feed(0, buildPeerReply(false, 1, 0, 4, 5, 0, 0, block));
    ASSERT_EQ(step.status, PeerReplyReader::Handled);
    // The record without a folder is never shown and takes no room.
    EXPECT_EQ(step.reply.block,
              record("C:\\x\\0.mp3") + record("C:\\x\\1.mp3") + record("C:\\x\\2.mp3"));
}

TEST(PeerReplyReader, ADamagedRecordEndsTheBlockAndTheRestIsReadAndDropped)
{
    const QByteArray good = record("C:\\a\\one.txt");
    struct Case
    {
        const char *what;
        QByteArray damaged;
    } cases[] = {
        {"a record shorter than a file id", bytes({0x00, 0x05}) + "abcdefgh"},
        {"a record running past the block", bytes({0x7F, 0x00}) + "abcdefgh"},
    };
    for (const Case &c : cases) {
        // A record shorter than an id, or one running past the block, ends parsing: earlier
        // records are kept and the rest of the block is consumed unparsed.
        const QByteArray block = good + c.damaged;
        const QByteArray reply = buildPeerReply(true, 1, 0, 4, 5, 0, 0, block);
        Feeder f;
        PeerReplyReader::Step step;
        // One byte at a time, so the damaged record is met while the block is still arriving.
        for (char ch : reply)
            step = f.feed(0, QByteArray(1, ch));
        ASSERT_EQ(step.status, PeerReplyReader::Handled) << c.what;
        EXPECT_EQ(step.reply.block, good) << c.what;
        // The damaged part is consumed along with the rest of the reply.
        EXPECT_TRUE(f.buffer.isEmpty()) << c.what;
    }
}

TEST(PeerReplyReader, AResetConnectionStartsOver)
{
    const QByteArray reply = buildPeerReply(true, 1, 0, 4, 5, 0, 0, record("C:\\a\\one.txt"));
    Feeder f;
    // Leaves connection 4 part way through a reply.
    EXPECT_EQ(f.feed(4, reply.first(25)).status, PeerReplyReader::Incomplete);
    // Reset discards that state, so the slot's next bytes are judged from a message start; the
    // test empties its own buffer to match.
    f.reader.reset(4);
    f.buffer.clear();
    // The slot's next peer speaks the transfer protocol.
    EXPECT_EQ(f.feed(4, "QZXF").status, PeerReplyReader::NotMine);
    EXPECT_EQ(f.reader.heldBytes(), 0);
}

} // namespace
