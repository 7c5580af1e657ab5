#include "transfer/segment_plan.h"

#include <algorithm>
#include <vector>

namespace qz::transfer {

SegmentPlan::SegmentPlan(qint64 size, const PartialRecord &done)
    : m_size(std::max<qint64>(size, 0))
    , m_done(m_size)
{
    for (const auto &[start, end] : done.ranges())
        m_done.add(start, end);
}

std::optional<std::pair<qint64, qint64>> SegmentPlan::remainderOf(int source) const
{
    const auto it = m_running.find(source);
    if (it == m_running.end())
        return std::nullopt;
    return std::pair{it->second.position, it->second.end};
}

double SegmentPlan::rate(int source, qint64 nowMs) const
{
    const auto it = m_rates.find(source);
    if (it == m_rates.end())
        return 0;
    const Rate &r = it->second;
    const qint64 busy = r.busyMs + (r.markMs >= 0 ? std::max<qint64>(0, nowMs - r.markMs) : 0);
    return busy > 0 ? static_cast<double>(r.bytes) * 1000.0 / static_cast<double>(busy) : 0;
}

bool SegmentPlan::isFree(qint64 byte) const
{
    if (byte < 0 || byte >= m_size || m_done.contains(byte, byte + 1))
        return false;
    for (const auto &[source, r] : m_running) {
        if (r.position <= byte && byte < r.end)
            return false;
    }
    return true;
}

std::optional<std::pair<qint64, qint64>> SegmentPlan::largestFree() const
{
    std::vector<std::pair<qint64, qint64>> taken(m_done.ranges().begin(), m_done.ranges().end());
    for (const auto &[source, r] : m_running) {
        if (r.position < r.end)
            taken.emplace_back(r.position, r.end);
    }
    std::sort(taken.begin(), taken.end());
    std::optional<std::pair<qint64, qint64>> best;
    qint64 at = 0;
    auto consider = [&](qint64 start, qint64 end) {
        if (end > start && (!best || end - start > best->second - best->first))
            best = std::pair{start, end};
    };
    for (const auto &[start, end] : taken) {
        consider(at, std::min(start, m_size));
        at = std::max(at, end);
    }
    consider(at, m_size);
    return best;
}

std::optional<std::pair<qint64, qint64>> SegmentPlan::proof() const
{
    const auto &ranges = m_done.ranges();
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        const auto [first, last] = *it;
        if (last <= kIdBytes)
            break;
        return std::pair{std::max(first, last - kBlock), last};
    }
    return std::nullopt;
}

bool SegmentPlan::needsProof(qint64 start) const
{
    return start > 0 && !m_done.contains(start - 1, start) && !isFree(start - 1);
}

SegmentPlan::Work SegmentPlan::begin(int source, qint64 start, qint64 end, qint64 nowMs)
{
    Work w;
    w.start = start;
    w.end = end;
    if (needsProof(start)) {
        // The caller made sure there is one.
        if (const auto p = proof()) {
            w.proveAt = p->first;
            w.proveEnd = p->second;
        }
    } else if (start > 0 && m_done.contains(start - 1, start)) {
        // Bytes just before are there: a join, checked on up to one block
        // of them.
        qint64 theirs = start; // where the done bytes before the join begin
        for (const auto &[first, last] : m_done.ranges()) {
            if (first < start && start <= last)
                theirs = first;
        }
        w.start = std::max(theirs, start - kBlock);
        w.shared = start - w.start;
        if (w.shared > 0)
            m_joins.push_back(Join{w.start, start});
    }
    // A join right after, that only one side has sent, is this segment's
    // to check too.
    for (const Join &j : m_joins) {
        if (j.start == end)
            w.end = std::max(w.end, j.end);
    }
    m_running[source] = Running{w.start, w.start, w.end, nowMs};
    m_rates[source].markMs = nowMs;
    return w;
}

std::optional<SegmentPlan::Work> SegmentPlan::ask(int source, qint64 nowMs)
{
    if (const auto it = m_running.find(source); it != m_running.end()) {
        if (it->second.position < it->second.end)
            return Work{it->second.position, it->second.end, 0, -1};
        m_running.erase(it);
    }
    if (complete())
        return std::nullopt;
    const bool provable = proof().has_value();
    if (const auto gap = largestFree()) {
        if (needsProof(gap->first) && !provable)
            return std::nullopt; // asked again once the file holds a proof
        return begin(source, gap->first, gap->second, nowMs);
    }
    // A join whose other side left before sending it: fetched to compare.
    for (const Join &j : m_joins) {
        bool covered = false;
        for (const auto &[other, r] : m_running)
            covered = covered || (r.position <= j.start && j.end <= r.end);
        if (!covered) {
            const Join join = j;
            Work w{join.start, join.end, join.end - join.start, -1};
            m_running[source] = Running{w.start, w.start, w.end, nowMs};
            m_rates[source].markMs = nowMs;
            return w;
        }
    }

    // Nothing free: the largest remainder of another source.
    int victim = -1;
    qint64 largest = 0;
    for (const auto &[other, r] : m_running) {
        if (other != source && r.end - r.position > largest) {
            largest = r.end - r.position;
            victim = other;
        }
    }
    if (victim < 0)
        return std::nullopt;
    Running &v = m_running[victim];
    if (largest >= kMinSplit) {
        // Half of it, from a block boundary of the owner's.
        const qint64 half = v.position + largest / 2;
        const qint64 split = v.start + (half - v.start + kBlock - 1) / kBlock * kBlock;
        if (split > v.position && split < v.end) {
            if (!provable)
                return std::nullopt;
            const qint64 end = v.end;
            v.end = split;
            return begin(source, split, end, nowMs);
        }
    }
    // Near the end: a much faster source takes the whole remainder over.
    const double mine = rate(source, nowMs);
    if (nowMs - v.startedMs < kTakeOverAfterMs || mine <= 0 || mine < 2 * rate(victim, nowMs))
        return std::nullopt;
    const qint64 from = v.start + (v.position - v.start) / kBlock * kBlock;
    const qint64 end = v.end;
    // (The bytes before `from` are the owner's done ones, or before its
    // piece: the same whether it runs or not.)
    if (from == v.start && needsProof(from) && !provable)
        return std::nullopt;
    release(victim);
    Work w = begin(source, from, end, nowMs);
    w.takenFrom = victim;
    return w;
}

void SegmentPlan::progress(int source, qint64 at, qint64 nowMs)
{
    const auto it = m_running.find(source);
    if (it == m_running.end())
        return;
    Running &r = it->second;
    at = std::min(at, m_size);
    if (at <= r.position)
        return;
    // A join whose bytes were all there already has now come from both sides.
    std::erase_if(m_joins, [&](const Join &j) {
        return r.position <= j.start && j.end <= at && m_done.contains(j.start, j.end);
    });
    m_done.add(r.position, at);
    Rate &rate = m_rates[source];
    rate.bytes += at - r.position;
    if (rate.markMs >= 0) {
        rate.busyMs += std::max<qint64>(0, nowMs - rate.markMs);
        rate.markMs = nowMs;
    }
    r.position = std::min(at, r.end);
    if (r.position >= r.end)
        rate.markMs = -1; // idle until it asks again
}

void SegmentPlan::release(int source)
{
    m_running.erase(source);
    m_rates[source].markMs = -1;
}

} // namespace qz::transfer
