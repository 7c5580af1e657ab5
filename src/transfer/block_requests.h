#pragma once

#include <QByteArray>

#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace qz::transfer {

// Which blocks of one download connection are asked for, which are owed,
// and in which order the answers go into the partial file.
//
// Requests go out several at a time. An uploader built to the design keeps
// only one requested offset: when it throttles, a newer request replaces an
// older one and that block never comes, and the next block to arrive is
// one asked for later. Any block that answers an outstanding request is
// taken; requests sent before it and still unanswered count as skipped and
// are asked again, and from then on such a source gets one request at a
// time. The partial file is written only from its front: a block that
// arrives ahead of a gap waits here until the gap is filled, so the file
// never holds a hole.
class BlockRequests
{
public:
    static constexpr int kFirstWindow = 4;
    static constexpr int kMaxWindow = 64; // requests in flight at most
    // Skipped requests remembered in case a slow source answers them after all.
    static constexpr int kMaxLate = kMaxWindow;

    // A new data flow: blocks from `from` to the end of a file of `size`
    // bytes. `oneAtATime`: the source is known to skip requests.
    void begin(quint32 from, quint32 size, bool oneAtATime);
    // A piece [from, end) of the file, on the same connection: requests of
    // an earlier piece still owed are let go when they are answered.
    void beginPiece(quint32 from, quint32 end, quint32 size, bool oneAtATime);
    // The piece ends earlier (another source took the rest): nothing at or
    // past `end` is asked for or written any more.
    void limit(quint32 end);
    quint32 end() const { return m_end; }
    void clear() { *this = BlockRequests{}; }

    // The offsets to ask for now, in the order to send them; from here on
    // they are in flight.
    std::vector<quint32> take();

    enum class Answer {
        Unrequested, // no request of ours is owed there: a protocol error
        Expected,    // the answer to an outstanding request
        Late,        // the answer to a request given up as skipped
    };
    struct Arrival
    {
        Answer answer = Answer::Unrequested;
        bool wentSerial = false; // this arrival showed that the source skips requests
        // The blocks that may now be written, in file order, each at its offset.
        std::vector<std::pair<quint32, QByteArray>> write;
    };
    // A block at `offset` arrived (its length already checked against the file).
    Arrival arrive(quint32 offset, const QByteArray &data);

    // The front of the partial file: every byte before it is written.
    quint32 written() const { return m_written; }
    // The last block (shorter than a quarter of a block), or the piece's
    // last, has been handed out to write.
    bool finished() const { return m_finished; }
    bool oneAtATime() const { return m_serial; }
    int window() const { return m_window; }
    int inFlight() const { return static_cast<int>(m_inFlight.size()); }
    int held() const { return static_cast<int>(m_held.size()); }

    // The length of the block at `offset` of a file of `size` bytes.
    static quint32 blockLengthAt(quint32 size, quint32 offset);

private:
    bool needed(quint32 offset) const
    {
        return offset >= m_written && (!piece() || offset < m_end) && !m_held.contains(offset) &&
               !m_missing.contains(offset);
    }

    bool piece() const { return m_end < m_size; }

    quint32 m_size = 0;
    quint32 m_end = 0;       // the file's size, or where the piece ends
    quint32 m_next = 0;      // the next offset never asked for
    bool m_freshDone = true; // the request for the last block has gone out
    quint32 m_written = 0;
    bool m_finished = false;
    int m_window = kFirstWindow;
    bool m_serial = false;
    std::deque<quint32> m_inFlight; // in the order sent
    std::set<quint32> m_missing;    // skipped, to be asked again (lowest first)
    std::deque<quint32> m_late;     // skipped requests, in case they come after all
    std::map<quint32, QByteArray> m_held;
};

} // namespace qz::transfer
