/*
 * Builds and reads the extension messages, each opening with the family byte kFamily and a
 * one-byte code. Every builder checks its fixed-length fields, returns an empty array on a wrong
 * length, and otherwise writes the head and then big-endian numbers. readRequest and readReply
 * look at the front of a receive buffer through ByteReader. They return an incomplete Message
 * while bytes are missing, and a malformed one for a foreign first byte, an unknown code or
 * out-of-bounds counts. Otherwise the result is complete and carries the number of bytes consumed.
 */
#include "protocol/peer_extension.h"

namespace qz::peer::ext {

namespace {

constexpr char kFamily = 0x58;

// Two bytes: the family byte, then the message code.
QByteArray head(quint8 code)
{
    QByteArray out(2, kFamily);
    out[1] = static_cast<char>(code);
    return out;
}

void putBe64(QByteArray &out, quint64 v)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(static_cast<char>((v >> shift) & 0xFF));
}

void putBe32(QByteArray &out, quint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>((v >> shift) & 0xFF));
}

// Puts the 64-bit value together from two 32-bit reads, high half first, which is the byte order
// putBe64 writes.
quint64 be64(ByteReader &r)
{
    const quint64 high = r.be32();
    return (high << 32) | r.be32();
}

// Fixed-length fields are written as given: a caller passing a wrong length
// gets nothing, never a message a peer would misread.
bool sized(QByteArrayView v, qsizetype n)
{
    return v.size() == n;
}

// A default Message, which the readers return while the buffer may still grow into a whole
// message.
Message incomplete()
{
    return {};
}

Message malformed()
{
    Message m;
    m.result = ParseResult::malformed();
    return m;
}

} // namespace

quint64 leafCountOf(quint64 size)
{
    const quint64 leaf = static_cast<quint64>(kLeafBytes);
    // This is the ceiling of size over kLeafBytes, and an empty file still counts as one leaf.
    // Size 1048576 gives 1048575 / 1048576 + 1 = 1, size 1048577 gives 2, and size 0 gives 1.
    // Subtracting first avoids the wrap that size + leaf - 1 would hit near 2^64.
    return size == 0 ? 1 : (size - 1) / leaf + 1;
}

QByteArray sign()
{
    return QByteArray(kSign, kSignBytes);
}

QByteArray treeRequest(QByteArrayView fileIdHex)
{
    if (!sized(fileIdHex, kFileIdChars))
        return {};
    return head(0x01) + fileIdHex.toByteArray();
}

QByteArray rangeRequest(QByteArrayView root, quint64 offset, quint32 length)
{
    if (!sized(root, kRootBytes))
        return {};
    QByteArray out = head(0x02) + root.toByteArray();
    putBe64(out, offset);
    putBe32(out, length);
    return out;
}

QByteArray tree(QByteArrayView fileIdHex, quint64 size, QByteArrayView root, QByteArrayView leaves)
{
    if (!sized(fileIdHex, kFileIdChars) || !sized(root, kRootBytes) ||
        leaves.size() % kRootBytes != 0)
        return {};
    QByteArray out = head(0x81) + fileIdHex.toByteArray();
    putBe64(out, size);
    out += root;
    // The count comes from the bytes given, which must be whole 32-byte hashes, and is not
    // compared with size here. readReply rejects a tree whose count is not leafCountOf(size).
    putBe32(out, static_cast<quint32>(leaves.size() / kRootBytes));
    out += leaves;
    return out;
}

QByteArray noTree(QByteArrayView fileIdHex)
{
    if (!sized(fileIdHex, kFileIdChars))
        return {};
    return head(0x82) + fileIdHex.toByteArray();
}

QByteArray rangeDataHeader(QByteArrayView root, quint64 offset, quint32 length)
{
    if (!sized(root, kRootBytes))
        return {};
    QByteArray out = head(0x83) + root.toByteArray();
    putBe64(out, offset);
    putBe32(out, length);
    return out;
}

QByteArray rangeRefused(QByteArrayView root, quint64 offset)
{
    if (!sized(root, kRootBytes))
        return {};
    QByteArray out = head(0x84) + root.toByteArray();
    putBe64(out, offset);
    return out;
}

bool startsExtension(QByteArrayView buffer)
{
    return !buffer.isEmpty() && buffer.front() == kFamily;
}

Message readRequest(QByteArrayView buffer)
{
    // With fewer than two bytes only the first byte can be judged. An empty buffer or the family
    // byte may still become a message; any other byte never can.
    if (buffer.size() < 2)
        return buffer.isEmpty() || buffer.front() == kFamily ? incomplete() : malformed();
    if (buffer.front() != kFamily)
        return malformed();
    ByteReader r(buffer);
    r.skip(2);
    Message m;
    switch (static_cast<quint8>(buffer.at(1))) {
    case 0x01:
        m.kind = Kind::TreeRequest;
        m.fileId = r.take(kFileIdChars);
        break;
    case 0x02:
        m.kind = Kind::RangeRequest;
        m.root = r.take(kRootBytes);
        m.offset = be64(r);
        m.length = r.be32();
        // The bounds are tested only once offset and length have both arrived. The last test is
        // offset + length > 2^64 - 1, rewritten so that it cannot wrap: offset 2^64 - 10 with
        // length 16 is rejected.
        if (!r.incomplete() &&
            (m.length == 0 || m.length > kMaxRangeBytes || m.offset > ~quint64(0) - m.length))
            return malformed();
        break;
    default:
        return malformed();
    }
    if (r.incomplete())
        return incomplete();
    m.result = ParseResult::complete(r.position());
    return m;
}

Message readReply(QByteArrayView buffer)
{
    if (buffer.size() < 2)
        return buffer.isEmpty() || buffer.front() == kFamily ? incomplete() : malformed();
    if (buffer.front() != kFamily)
        return malformed();
    ByteReader r(buffer);
    r.skip(2);
    Message m;
    switch (static_cast<quint8>(buffer.at(1))) {
    case 0x81: {
        m.kind = Kind::Tree;
        m.fileId = r.take(kFileIdChars);
        m.size = be64(r);
        m.root = r.take(kRootBytes);
        const quint32 count = r.be32();
        if (r.incomplete())
            return incomplete();
        // The counts are checked before the leaves are waited for.
        if (m.size > 0xFFFFFFFFull || count != leafCountOf(m.size) || count > kMaxTreeLeaves)
            return malformed();
        // The leaf bytes are count × 32, at most 4096 × 32 = 131072 here, so the product stays
        // small.
        m.leaves = r.take(qsizetype(count) * kRootBytes);
        break;
    }
    case 0x82:
        m.kind = Kind::NoTree;
        m.fileId = r.take(kFileIdChars);
        break;
    case 0x83:
        m.kind = Kind::RangeData;
        m.root = r.take(kRootBytes);
        m.offset = be64(r);
        m.length = r.be32();
        if (r.incomplete())
            return incomplete();
        // These bounds run after the header is whole and before the data is taken, so a reply
        // never makes the caller wait for more than kMaxRangeBytes of data.
        if (m.length == 0 || m.length > kMaxRangeBytes || m.offset > ~quint64(0) - m.length)
            return malformed();
        m.data = r.take(m.length);
        break;
    case 0x84:
        m.kind = Kind::RangeRefused;
        m.root = r.take(kRootBytes);
        m.offset = be64(r);
        break;
    default:
        return malformed();
    }
    // Any field read short, including the leaf or data bytes, leaves the message incomplete rather
    // than malformed. The consumed length includes the two head bytes.
    if (r.incomplete())
        return incomplete();
    m.result = ParseResult::complete(r.position());
    return m;
}

} // namespace qz::peer::ext
