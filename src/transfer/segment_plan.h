#pragma once

#include "transfer/partial_record.h"

#include <map>
#include <optional>
#include <vector>

namespace qz::transfer {

// Which part of one file each of its sources fetches, when several fetch
// it at once into the one partial file. Work is handed out as a source
// asks for it: the largest stretch nobody has is taken whole; when none is
// left, the largest remainder of another source is split in two (so a
// fast source, asking more often, takes more); near the end a remainder
// too short to split is taken over by a source at least twice as fast as
// its owner, which then stops.
//
// A source fetches its segment in whole blocks from the segment's start,
// in order; a split point lies on the owner's block grid. Where a segment
// starts right after bytes the file already holds, it starts up to a block
// early and those bytes are compared, not written (the rollback check at
// every join). Where it starts inside another source's unfinished piece,
// the bytes before the join are not there yet; the newcomer first fetches
// a block the file does hold past the range the file id samples and must
// match it before it writes anything: a source with another file under the
// same id is caught before a byte of it lands, and the source already
// writing is never blamed for it. A last block that runs past a segment's
// end into bytes already there is compared the same way.
class SegmentPlan
{
public:
    static constexpr qint64 kBlock = 16384;
    // A remainder shorter than this is not split.
    static constexpr qint64 kMinSplit = 8 * kBlock;
    // A source is taken over only after running this long.
    static constexpr qint64 kTakeOverAfterMs = 5000;

    struct Work
    {
        qint64 start = 0; // the first block to fetch (a join's shared block included)
        qint64 end = 0;
        // Bytes at the start that another source has or will have: what
        // comes second is compared, not taken.
        qint64 shared = 0;
        int takenFrom = -1; // the source whose remainder this is; it stops
        // A block of bytes the file holds that the source sends first and
        // that must match before it writes: [proveAt, proveEnd); -1 for none.
        qint64 proveAt = -1;
        qint64 proveEnd = -1;
    };
    // The file id samples the first bytes only: a proof lies past them.
    static constexpr qint64 kIdBytes = 16456;

    explicit SegmentPlan(qint64 size, const PartialRecord &done = PartialRecord());

    // The source asks for work: its own segment while unfinished, else a
    // new one; nothing when the file is done or nothing is worth taking.
    std::optional<Work> ask(int source, qint64 nowMs);
    // The source has written its segment up to `at` (in order).
    void progress(int source, qint64 at, qint64 nowMs);
    // The source stopped: what it did not fetch goes back.
    void release(int source);

    // Every byte is there and every join between two sources was checked.
    bool complete() const { return m_done.front() >= m_size && m_joins.empty(); }
    // Joins between sources whose shared bytes only one side has sent.
    int uncheckedJoins() const { return static_cast<int>(m_joins.size()); }
    const PartialRecord &done() const { return m_done; }
    qint64 size() const { return m_size; }
    // [position, end) of the source's segment; nothing when it has none.
    std::optional<std::pair<qint64, qint64>> remainderOf(int source) const;
    // Bytes per second the source has given while it had work (0 when
    // unknown); a stalled source's rate falls as it stalls.
    double rate(int source, qint64 nowMs) const;

private:
    struct Running
    {
        qint64 start = 0;
        qint64 position = 0;
        qint64 end = 0;
        qint64 startedMs = 0;
    };
    struct Rate
    {
        qint64 bytes = 0;
        qint64 busyMs = 0;
        qint64 markMs = -1; // while it has work: when busyMs was last brought up to date
    };
    struct Join
    {
        qint64 start = 0;
        qint64 end = 0;
    };
    // The largest stretch that is neither done nor anybody's.
    std::optional<std::pair<qint64, qint64>> largestFree() const;
    bool isFree(qint64 byte) const;
    // A block the file holds past kIdBytes (its last one there), if any.
    std::optional<std::pair<qint64, qint64>> proof() const;
    // Starting at `start` needs a proof first: the bytes just before it
    // are another source's, not yet there.
    bool needsProof(qint64 start) const;
    Work begin(int source, qint64 start, qint64 end, qint64 nowMs);

    qint64 m_size = 0;
    PartialRecord m_done;
    std::map<int, Running> m_running;
    std::map<int, Rate> m_rates;
    std::vector<Join> m_joins; // not yet sent by both sides
};

} // namespace qz::transfer
