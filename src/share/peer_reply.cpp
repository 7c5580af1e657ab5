/*
 * Reads direct search and browse replies. On the first bytes of a connection, feed checks the tag
 * and the 20-byte header, the size limits and the awaited hook, and reserves the announced length
 * in the shared held count. Later calls take whole records from the front of the buffer until the
 * announced length has been read. reset or a finished reply releases the reservation.
 */
#include "share/peer_reply.h"

#include "protocol/byte_reader.h"

namespace qz::share {

PeerReplyReader::Step PeerReplyReader::feed(int connection, QByteArrayView buffer)
{
    Step step;
    auto it = m_reading.find(connection);
    if (it == m_reading.end()) {
        // A buffer of fewer than 4 bytes that begins one of the tags is kept as a possible reply;
        // an empty buffer matches both tags and waits for more.
        const QByteArrayView tag = buffer.first(std::min<qsizetype>(4, buffer.size()));
        const bool search = QByteArrayView("QZSR").startsWith(tag);
        const bool browse = QByteArrayView("QZFB").startsWith(tag);
        if (!search && !browse)
            return step; // NotMine
        if (buffer.size() < kPeerReplyHeader) {
            step.status = Incomplete;
            return step;
        }
        Reading r;
        PeerReply &h = r.reply;
        h.browse = browse;
        ByteReader in(buffer.first(kPeerReplyHeader));
        in.take(8);
        h.port = in.be16();
        h.passive = in.u8();
        h.token = in.u8();
        h.user = in.be16();
        h.slotsUsed = in.u8();
        h.slotsTotal = in.u8();
        h.length = in.be32();
        r.remaining = h.length;
        // A browse list keeps every record. A search reply keeps only as many records as the
        // results list can still take, asked once per reply.
        r.room = browse ? 0 : std::max(0, m_hooks.resultRoom ? m_hooks.resultRoom() : 0);
        const quint64 limit =
            browse ? kMaxBrowseBytes : static_cast<quint64>(r.room) * kBytesPerResult;
        step.status = Refused;
        step.consumed = buffer.size();
        step.reply = h;
        // Refused consumes the whole buffer. With no room left the limit is 0, so only an empty
        // search block gets past this check.
        if (h.length > limit || m_held + static_cast<qsizetype>(h.length) > kMaxHeldBytes)
            return step;
        if (!m_hooks.awaited || !m_hooks.awaited(h))
            return step;
        // The header is consumed only once the reply is accepted and recorded.
        step.consumed = 0;
        r.reserved = h.length;
        m_held += r.reserved;
        it = m_reading.emplace(connection, std::move(r)).first;
        buffer = buffer.sliced(kPeerReplyHeader);
        step.consumed = kPeerReplyHeader;
    }

    Reading &r = it->second;
    while (r.remaining > 0 && !buffer.isEmpty()) {
        if (r.damaged) {
            const qsizetype skip = std::min<qsizetype>(buffer.size(), r.remaining);
            buffer = buffer.sliced(skip);
            step.consumed += skip;
            r.remaining -= static_cast<quint32>(skip);
            continue;
        }
        if (buffer.size() < 2)
            break;
        // Each record starts with a big-endian 16-bit length n and takes n + 2 bytes.
        const quint32 n = (static_cast<quint32>(static_cast<quint8>(buffer[0])) << 8) |
                          static_cast<quint8>(buffer[1]);
        // n ≥ 12 makes a record at least 14 bytes, which the `sliced(14)` below needs. A record
        // running past the announced block is damaged as well.
        if (n < 12 || n + 2 > r.remaining) {
            // A damaged record ends the usable block; the rest is read and dropped.
            r.damaged = true;
            continue;
        }
        // A record not yet whole stays in the buffer until more bytes arrive.
        if (buffer.size() < static_cast<qsizetype>(n) + 2)
            break;
        const QByteArrayView record = buffer.first(n + 2);
        if (r.reply.browse) {
            r.reply.block += record;
        } else if (r.room > 0 && record.sliced(14).contains('\\')) {
            // Records without a folder are never shown: they take no room.
            r.reply.block += record;
            --r.room;
        }
        buffer = buffer.sliced(n + 2);
        step.consumed += n + 2;
        r.remaining -= n + 2;
    }
    if (r.remaining > 0) {
        step.status = Incomplete;
        step.reply.browse = r.reply.browse;
        // For example, a length of 1000 with 250 bytes still to come gives 75.
        step.percent = r.reply.length
                           ? static_cast<int>(static_cast<quint64>(r.reply.length - r.remaining) *
                                              100 / r.reply.length)
                           : 0;
        return step;
    }
    step.status = Handled;
    step.percent = 100;
    step.reply = std::move(r.reply);
    // An empty block reaches this point in the same call as its header, so its reservation is
    // released at once.
    m_held -= r.reserved;
    m_reading.erase(it);
    return step;
}

// Does nothing for a connection that is not reading a reply.
void PeerReplyReader::reset(int connection)
{
    const auto it = m_reading.find(connection);
    if (it == m_reading.end())
        return;
    m_held -= it->second.reserved;
    m_reading.erase(it);
}

// Writes the 20-byte header that feed reads, then the block; the length field holds the block size
// cut to 32 bits.
QByteArray buildPeerReply(bool browse, quint16 port, bool passive, quint8 token, quint16 user,
                          quint8 slotsUsed, quint8 slotsTotal, QByteArrayView block)
{
    ByteWriter w;
    w.raw(browse ? QByteArrayView("QZFB") : QByteArrayView("QZSR"))
        .raw(QByteArrayView("----"))
        .be16(port)
        .u8(passive ? 1 : 0)
        .u8(token)
        .be16(user)
        .u8(slotsUsed)
        .u8(slotsTotal)
        .be32(static_cast<quint32>(block.size()))
        .raw(block);
    return w.take();
}

} // namespace qz::share
