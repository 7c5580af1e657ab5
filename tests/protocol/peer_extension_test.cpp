/*
 * Checks the peer extension messages. Builders must write each message byte for byte, and
 * readRequest and readReply return an ext::Message whose result holds a status and the bytes
 * consumed. A cut message must read as Incomplete at every length, and a whole one must consume
 * exactly its own bytes even with more behind it. A header that can never be valid must read as
 * Malformed at once. Numbers are big-endian, and be64 writes the expected 64-bit fields.
 */
#include "protocol/peer_extension.h"

#include <gtest/gtest.h>

#include <span>

using namespace qz;
using namespace qz::peer;

namespace {

// This is a 24-character file id, the length the id fields take; a 4-character id builds nothing.
const QByteArray kId = "0123456789ABCDEF00001000";

// Makes a root of kRootBytes filled with one character, so roots and leaves are easy to tell apart
// in the expected bytes.
QByteArray root(char c)
{
    return QByteArray(ext::kRootBytes, c);
}

// Writes v as eight bytes, most significant first: shift 56 takes the top byte and shift 0 the
// lowest.
QByteArray be64(quint64 v)
{
    QByteArray out;
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(static_cast<char>((v >> shift) & 0xFF));
    return out;
}

} // namespace

// Each message starts with a kind pair: 0x50 0x0A for sign, 0x58 with 0x01 or 0x02 for requests,
// and 0x58 with 0x81 to 0x84 for replies. Offsets take eight bytes, while lengths and leaf counts
// take four, so an offset of 0x123456789 fills the upper half too.
TEST(PeerExtension, MessagesAreByteExact)
{
    const QByteArray leaves = root('a') + root('b');
    const struct
    {
        const char *what;
        QByteArray built;
        QByteArray expected;
    } cases[] = {
        {"sign", ext::sign(), QByteArray("\x50\x0A", 2)},
        {"tree request", ext::treeRequest(kId), QByteArray("\x58\x01", 2) + kId},
        {"range request", ext::rangeRequest(root('r'), 0x0000000123456789ull, 65536),
         QByteArray("\x58\x02", 2) + root('r') + QByteArray("\x00\x00\x00\x01\x23\x45\x67\x89", 8) +
             QByteArray("\x00\x01\x00\x00", 4)},
        {"tree", ext::tree(kId, 0x100001, root('r'), leaves),
         QByteArray("\x58\x81", 2) + kId + be64(0x100001) + root('r') +
             QByteArray("\x00\x00\x00\x02", 4) + leaves},
        {"no tree", ext::noTree(kId), QByteArray("\x58\x82", 2) + kId},
        {"range data header", ext::rangeDataHeader(root('r'), quint64(5) << 32, 3),
         QByteArray("\x58\x83", 2) + root('r') + be64(quint64(5) << 32) +
             QByteArray("\x00\x00\x00\x03", 4)},
        {"range refused", ext::rangeRefused(root('r'), 77),
         QByteArray("\x58\x84", 2) + root('r') + be64(77)},
        // A field of the wrong length builds nothing at all.
        {"short id", ext::treeRequest("0123"), QByteArray()},
        {"short root", ext::rangeRequest(root('r').left(31), 0, 1), QByteArray()},
        {"leaves cut", ext::tree(kId, 5, root('r'), "abc"), QByteArray()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.built.toHex(), c.expected.toHex()) << c.what;
    // kRangeDataHeaderBytes must equal what rangeDataHeader writes, since the range data follows
    // straight after it.
    EXPECT_EQ(ext::kRangeDataHeaderBytes, ext::rangeDataHeader(root('r'), 0, 1).size());
}

// Every message read back whole, and every shorter front of it incomplete
// (never malformed, never taken): a message cut by the network waits.
TEST(PeerExtension, ReadersTakeWholeMessagesAndWaitForCutOnes)
{
    // The offset 6 << 30 is 6 GiB, which is above 32 bits. The range data reply carries 1000 bytes
    // after its header, and the reader must count those too.
    const QByteArray data(1000, 'd');
    const QByteArray requests[] = {ext::treeRequest(kId),
                                   ext::rangeRequest(root('r'), quint64(6) << 30, 1000)};
    const QByteArray replies[] = {
        ext::tree(kId, 3 * ext::kLeafBytes, root('r'), root('a') + root('b') + root('c')),
        ext::noTree(kId), ext::rangeDataHeader(root('r'), quint64(6) << 30, 1000) + data,
        ext::rangeRefused(root('r'), 12)};
    // Side 0 reads the requests with readRequest and side 1 reads the replies with readReply.
    for (int side = 0; side < 2; ++side) {
        for (const QByteArray &whole : side == 0 ? std::span<const QByteArray>(requests)
                                                 : std::span<const QByteArray>(replies)) {
            const auto read = side == 0 ? ext::readRequest : ext::readReply;
            for (qsizetype n = 0; n < whole.size(); ++n) {
                const ext::Message m = read(QByteArrayView(whole).first(n));
                ASSERT_EQ(m.result.status, ParseStatus::Incomplete)
                    << whole.toHex().left(8).data() << " cut at " << n;
            }
            // The four extra bytes must be left in place, so consumed equals the message's own
            // size.
            const ext::Message m = read(whole + "tail");
            ASSERT_EQ(m.result.status, ParseStatus::Complete);
            EXPECT_EQ(m.result.consumed, whole.size());
        }
    }
    const ext::Message range = ext::readRequest(requests[1]);
    EXPECT_EQ(range.kind, ext::Kind::RangeRequest);
    EXPECT_EQ(range.root, root('r'));
    EXPECT_EQ(range.offset, quint64(6) << 30);
    EXPECT_EQ(range.length, 1000u);
    const ext::Message tree = ext::readReply(replies[0]);
    EXPECT_EQ(tree.kind, ext::Kind::Tree);
    EXPECT_EQ(tree.fileId, kId);
    // The tree's size is three leaves' worth, matching its three leaf roots.
    EXPECT_EQ(tree.size, quint64(3 * ext::kLeafBytes));
    EXPECT_EQ(tree.leaves, root('a') + root('b') + root('c'));
    const ext::Message got = ext::readReply(replies[2]);
    EXPECT_EQ(got.kind, ext::Kind::RangeData);
    EXPECT_EQ(got.data, data);
}

// What can never be a message is said at once, from its header, so nobody
// waits for (or buffers) bytes that were never going to be right.
TEST(PeerExtension, MalformedIsToldFromTheHeader)
{
    // These helpers write headers field by field, so they can produce values the builders would
    // refuse.
    const auto range = [](quint64 offset, quint32 length) {
        return QByteArray("\x58\x02", 2) + root('r') + be64(offset) +
               QByteArray(1, char(length >> 24)) + QByteArray(1, char(length >> 16)) +
               QByteArray(1, char(length >> 8)) + QByteArray(1, char(length));
    };
    const auto treeHeader = [](quint64 size, quint32 count) {
        return QByteArray("\x58\x81", 2) + kId + be64(size) + root('r') +
               QByteArray(1, char(count >> 24)) + QByteArray(1, char(count >> 16)) +
               QByteArray(1, char(count >> 8)) + QByteArray(1, char(count));
    };
    const auto data = [](quint32 length) {
        return QByteArray("\x58\x83", 2) + root('r') + be64(0) + QByteArray(1, char(length >> 24)) +
               QByteArray(1, char(length >> 16)) + QByteArray(1, char(length >> 8)) +
               QByteArray(1, char(length));
    };
    // Each case is refused from its header alone. The reasons are a wrong kind pair, a zero or
    // over-limit length, an offset plus length beyond 2^64, a leaf count that does not fit the
    // size, a size of 2^32, or no leaves.
    const struct
    {
        const char *what;
        bool request;
        QByteArray bytes;
    } cases[] = {
        {"not ours", true, "QZXF"},
        {"unknown request", true, QByteArray("\x58\x03", 2)},
        {"a reply sent as a request", true, ext::noTree(kId)},
        {"range of nothing", true, range(0, 0)},
        {"range too long", true, range(0, ext::kMaxRangeBytes + 1)},
        {"range past 2^64", true, range(~quint64(0) - 10, 11)},
        {"unknown reply", false, QByteArray("\x58\x85", 2)},
        {"a request sent as a reply", false, ext::treeRequest(kId)},
        {"tree count not its size's", false, treeHeader(3 * ext::kLeafBytes, 2)},
        {"tree of 4 GiB", false, treeHeader(quint64(1) << 32, 4096)},
        {"tree of no leaves", false, treeHeader(0, 0)},
        {"range data of nothing", false, data(0)},
        {"range data too long", false, data(ext::kMaxRangeBytes + 1)},
    };
    for (const auto &c : cases) {
        const ext::Message m = c.request ? ext::readRequest(c.bytes) : ext::readReply(c.bytes);
        EXPECT_EQ(m.result.status, ParseStatus::Malformed) << c.what;
    }
    // The largest of each is fine.
    EXPECT_EQ(ext::readRequest(range(0, ext::kMaxRangeBytes)).result.status, ParseStatus::Complete);
    EXPECT_EQ(ext::readReply(treeHeader(0xFFFFFFFFull, 4096)).result.status,
              ParseStatus::Incomplete);
    EXPECT_EQ(ext::readReply(treeHeader(0, 1) + root('x')).result.status, ParseStatus::Complete);
}
