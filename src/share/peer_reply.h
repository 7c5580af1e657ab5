#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace qz::share {

// The direct answers to a search ("QZSR") and to a browse request ("QZFB"),
// sent by the answering client on a connection it opens to our transfer
// listener (all numbers big-endian):
//
//   4 tag, 4 "----" (the receiver puts the connection's address there),
//   BE16 the sharer's listen port, 1 passive flag, 1 search token,
//   BE16 the sharer's user number, 1 slots in use, 1 slots in total,
//   BE32 L, L bytes of result records
struct PeerReply
{
    enum Status {
        Incomplete, // may be ours: wait for more bytes
        NotMine,    // not a search reply: leave the buffer to the upload pass
        Handled,    // a whole reply: consumed, answer "BYE" and close
        Malformed,  // announces more than any reply may carry: close
    };
    Status status = NotMine;
    bool browse = false;
    quint16 port = 0;
    quint8 passive = 0;
    quint8 token = 0;
    quint16 user = 0;
    quint8 slotsUsed = 0;
    quint8 slotsTotal = 0;
    QByteArray block;
    qsizetype consumed = 0;
    // While a browse list arrives: buffer length * 100 / L.
    int percent = 0;
};

inline constexpr qsizetype kPeerReplyHeader = 20;
// More than this is no honest reply (a browse list of a million files is
// well under it).
inline constexpr quint32 kPeerReplyMaxBlock = 256u * 1024u * 1024u;
inline constexpr char kPeerReplyAnswer[] = "BYE";

// Checks a and b of the upload pass, over the front of an accepted
// connection's buffer.
PeerReply recognisePeerReply(QByteArrayView buffer);

// The reply our responder sends.
QByteArray buildPeerReply(bool browse, quint16 port, bool passive, quint8 token, quint16 user,
                          quint8 slotsUsed, quint8 slotsTotal, QByteArrayView block);

} // namespace qz::share
