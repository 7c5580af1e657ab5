#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <map>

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
    bool browse = false;
    quint16 port = 0;
    quint8 passive = 0;
    quint8 token = 0;
    quint16 user = 0;
    quint8 slotsUsed = 0;
    quint8 slotsTotal = 0;
    quint32 length = 0; // L as announced
    QByteArray block;   // the records taken
};

inline constexpr qsizetype kPeerReplyHeader = 20;
inline constexpr char kPeerReplyAnswer[] = "BYE";

// Reads "QZSR" and "QZFB" on the connections of the transfer listener as
// their bytes arrive: each record is taken from the connection's buffer as
// soon as it is whole, so a connection never holds more than one record in
// its buffer. The header is checked before anything else is kept: a reply
// must answer a request of ours (the `awaited` hook), stay under its size
// limit and fit in what all reply connections together may hold.
class PeerReplyReader
{
public:
    // A browse list of a real share: 16 MiB holds some 150,000 files with
    // paths of a hundred characters.
    static constexpr quint32 kMaxBrowseBytes = 16u * 1024u * 1024u;
    // A result delivery may carry 1 KiB per row the results list can still
    // take (paths on the sharer's side are far shorter).
    static constexpr quint32 kBytesPerResult = 1024;
    // What all reply connections together may hold while they arrive.
    static constexpr qsizetype kMaxHeldBytes = 32 * 1024 * 1024;

    struct Hooks
    {
        // The reply answers a request of ours (a browse list takes its request).
        std::function<bool(const PeerReply &header)> awaited;
        // How many more rows the results list takes.
        std::function<int()> resultRoom;
    };

    enum Status {
        NotMine,    // not a reply: the buffer is the transfer side's
        Incomplete, // taken so far: drop `consumed` bytes and wait for more
        Handled,    // a whole reply: `reply` holds it; answer "BYE" and close
        Refused,    // unasked, too large or damaged: close without an answer
    };
    struct Step
    {
        Status status = NotMine;
        qsizetype consumed = 0;
        PeerReply reply;
        int percent = 0; // of the block, while it arrives
    };

    explicit PeerReplyReader(Hooks hooks)
        : m_hooks(std::move(hooks))
    {}

    // The front of connection `connection`'s buffer.
    Step feed(int connection, QByteArrayView buffer);
    // The connection ended or was given to a new peer: what it held goes.
    void reset(int connection);
    qsizetype heldBytes() const { return m_held; }

private:
    struct Reading
    {
        PeerReply reply;
        quint32 remaining = 0;  // bytes of the block still to come
        int room = 0;           // result records still kept
        bool damaged = false;   // the rest of the block is skipped
        qsizetype reserved = 0; // counted in m_held
    };

    Hooks m_hooks;
    std::map<int, Reading> m_reading;
    qsizetype m_held = 0;
};

// The reply our responder sends.
QByteArray buildPeerReply(bool browse, quint16 port, bool passive, quint8 token, quint16 user,
                          quint8 slotsUsed, quint8 slotsTotal, QByteArrayView block);

} // namespace qz::share
