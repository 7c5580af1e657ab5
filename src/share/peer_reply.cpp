#include "share/peer_reply.h"

#include "protocol/byte_reader.h"

namespace qz::share {

PeerReply recognisePeerReply(QByteArrayView buffer)
{
    PeerReply r;
    const QByteArrayView tag = buffer.first(std::min<qsizetype>(4, buffer.size()));
    const bool search = QByteArrayView("QZSR").startsWith(tag);
    const bool browse = QByteArrayView("QZFB").startsWith(tag);
    if (!search && !browse)
        return r; // NotMine
    r.browse = browse;
    if (buffer.size() <= kPeerReplyHeader) {
        r.status = PeerReply::Incomplete;
        return r;
    }
    ByteReader in(buffer);
    in.take(8);
    r.port = in.be16();
    r.passive = in.u8();
    r.token = in.u8();
    r.user = in.be16();
    r.slotsUsed = in.u8();
    r.slotsTotal = in.u8();
    const quint32 length = in.be32();
    if (length > kPeerReplyMaxBlock) {
        r.status = PeerReply::Malformed;
        return r;
    }
    if (buffer.size() < kPeerReplyHeader + static_cast<qsizetype>(length)) {
        r.status = PeerReply::Incomplete;
        r.percent =
            length ? static_cast<int>(static_cast<quint64>(buffer.size()) * 100 / length) : 0;
        return r;
    }
    r.block = buffer.sliced(kPeerReplyHeader, length).toByteArray();
    r.consumed = kPeerReplyHeader + length;
    r.status = PeerReply::Handled;
    return r;
}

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
