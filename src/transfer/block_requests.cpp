/*
 * Carries out the request bookkeeping described on the class. take hands out offsets up to the
 * window size, and arrive matches each answer against in-flight and late requests. The written
 * front advances only over contiguous held blocks. Call begin or beginPiece before take; limit may
 * shrink a piece mid-way. In a whole file the end shows itself as a block shorter than
 * kEndThreshold, and in a piece as reaching m_end.
 */
#include "transfer/block_requests.h"

#include "protocol/peer_protocol.h"

#include <algorithm>

namespace qz::transfer {

quint32 BlockRequests::blockLengthAt(quint32 size, quint32 offset)
{
    // Gives 0 at or past the end; otherwise a full block, or the shorter rest of the file.
    return offset >= size ? 0 : std::min(size - offset, peer::kBlockSize);
}

void BlockRequests::begin(quint32 from, quint32 size, bool oneAtATime)
{
    clear();
    m_size = size;
    m_end = size;
    m_next = from;
    m_written = from;
    m_freshDone = false;
    m_serial = oneAtATime;
    m_window = oneAtATime ? 1 : kFirstWindow;
}

void BlockRequests::beginPiece(quint32 from, quint32 end, quint32 size, bool oneAtATime)
{
    // Copied before begin clears the state, so answers to the old piece's requests come back as
    // Late instead of Unrequested; only the newest kMaxLate are kept.
    std::deque<quint32> stale = m_late;
    stale.insert(stale.end(), m_inFlight.begin(), m_inFlight.end());
    begin(from, size, oneAtATime);
    m_end = std::min(end, size);
    if (m_next >= m_end)
        m_freshDone = true;
    while (static_cast<int>(stale.size()) > kMaxLate)
        stale.pop_front();
    m_late = std::move(stale);
}

void BlockRequests::limit(quint32 end)
{
    if (end >= m_end)
        return;
    m_end = end;
    std::erase_if(m_missing, [end](quint32 o) { return o >= end; });
    std::erase_if(m_held, [end](const auto &h) { return h.first >= end; });
    if (m_next >= m_end)
        m_freshDone = true;
    if (m_written >= m_end) {
        m_finished = true;
        m_held.clear();
        m_missing.clear();
    }
}

std::vector<quint32> BlockRequests::take()
{
    std::vector<quint32> out;
    while (static_cast<int>(m_inFlight.size()) < m_window) {
        quint32 o = 0;
        // Re-requests of skipped blocks go out before any new offset, lowest first.
        if (!m_missing.empty()) {
            o = *m_missing.begin();
            m_missing.erase(m_missing.begin());
        } else if (!m_freshDone) {
            o = m_next;
            const quint32 n = blockLengthAt(m_size, o);
            if (piece()) {
                m_next = o + n;
                if (m_next >= m_end)
                    m_freshDone = true;
            } else if (n < peer::kEndThreshold)
                m_freshDone = true; // the answer to this one ends the file
            else
                m_next = o + n;
        } else {
            break;
        }
        m_inFlight.push_back(o);
        out.push_back(o);
    }
    return out;
}

BlockRequests::Arrival BlockRequests::arrive(quint32 offset, const QByteArray &data)
{
    Arrival out;
    const auto it = std::find(m_inFlight.begin(), m_inFlight.end(), offset);
    if (it != m_inFlight.end()) {
        out.answer = Answer::Expected;
        // The source serves requests in the order they came: whatever was
        // asked before this block and is still owed, it has dropped.
        bool skipped = false;
        for (auto k = m_inFlight.begin(); k != it; ++k) {
            const quint32 y = *k;
            if (y == offset || std::find(it + 1, m_inFlight.end(), y) != m_inFlight.end())
                continue; // asked again already
            m_late.push_back(y);
            if (static_cast<int>(m_late.size()) > kMaxLate)
                m_late.pop_front();
            if (needed(y)) {
                m_missing.insert(y);
                skipped = true;
            }
        }
        // Drops the answered request and everything sent before it, which the loop above has just
        // handled.
        m_inFlight.erase(m_inFlight.begin(), it + 1);
        if (skipped && !m_serial) {
            m_serial = true;
            m_window = 1;
            out.wentSerial = true;
        } else if (!m_serial && m_window < kMaxWindow) {
            ++m_window;
        }
    } else if (const auto l = std::find(m_late.begin(), m_late.end(), offset); l != m_late.end()) {
        out.answer = Answer::Late;
        m_late.erase(l);
    } else {
        return out;
    }
    m_missing.erase(offset);
    if (offset < m_written || m_finished || m_held.contains(offset) || (piece() && offset >= m_end))
        return out; // a second answer for a block already here
    m_held.emplace(offset, data);
    // Example with block size B: written is 0 and blocks B and 2B are held; block 0 arrives, so 0,
    // B and 2B go out in order and written becomes 3B.
    for (auto h = m_held.find(m_written); h != m_held.end(); h = m_held.find(m_written)) {
        const auto n = static_cast<quint32>(h->second.size());
        out.write.emplace_back(h->first, std::move(h->second));
        m_held.erase(h);
        m_written += n;
        // A short block ends the file, so whatever is held or owed beyond it is dropped.
        if (n < peer::kEndThreshold || (piece() && m_written >= m_end)) {
            m_finished = true;
            m_held.clear();
            m_missing.clear();
            break;
        }
    }
    return out;
}

} // namespace qz::transfer
