/*
 * Keeps, per file id, the sources tried in the current round, whether the file is waiting, and
 * when its next round is due. It also keeps a capped map from source text to nickname. The engine
 * calls noteTried as it tries sources and startWaiting when none is left. On its timer it calls
 * due to find files whose wait has ended, beginRound when it starts one, and forget once the file
 * flows again or leaves the list. renameSource moves both the nickname and the tried marks over to
 * a source's new text.
 */
#include "transfer/download_comeback.h"

#include <algorithm>

namespace qz::transfer {

void DownloadComeback::noteTried(const QString &fileId, const QString &source)
{
    // QHash::operator[] inserts an empty File for an unknown id, so noting a try is also how a
    // file first enters the table.
    File &f = m_files[fileId];
    if (!f.tried.contains(source))
        f.tried.append(source);
}

bool DownloadComeback::wasTried(const QString &fileId, const QString &source) const
{
    const auto it = m_files.constFind(fileId);
    return it != m_files.constEnd() && it->tried.contains(source);
}

bool DownloadComeback::startWaiting(const QString &fileId, qint64 nowMs)
{
    File &f = m_files[fileId];
    const bool first = f.intervalMs == 0;
    // The first call gives 60000 ms, then 120000, 240000, 480000, 960000 and 1920000. From the
    // sixth call on the wait stays at kLongestWaitMs, because the doubled value is capped.
    f.intervalMs = first ? kFirstWaitMs : std::min(f.intervalMs * 2, kLongestWaitMs);
    f.nextTryMs = nowMs + f.intervalMs;
    f.waiting = true;
    // Clearing the marks lets the next round try every source again.
    f.tried.clear();
    return first;
}

bool DownloadComeback::waiting(const QString &fileId) const
{
    const auto it = m_files.constFind(fileId);
    return it != m_files.constEnd() && it->waiting;
}

std::optional<qint64> DownloadComeback::nextTryMs(const QString &fileId) const
{
    const auto it = m_files.constFind(fileId);
    if (it == m_files.constEnd() || !it->waiting)
        return std::nullopt;
    return it->nextTryMs;
}

qint64 DownloadComeback::intervalMs(const QString &fileId) const
{
    const auto it = m_files.constFind(fileId);
    return it == m_files.constEnd() ? 0 : it->intervalMs;
}

void DownloadComeback::beginRound(const QString &fileId)
{
    File &f = m_files[fileId];
    f.waiting = false;
    f.tried.clear();
}

QStringList DownloadComeback::due(qint64 nowMs) const
{
    QStringList out;
    for (auto it = m_files.constBegin(); it != m_files.constEnd(); ++it) {
        // A file whose next-try time equals nowMs is already due; nowMs must come from the same
        // monotonic clock passed to startWaiting.
        if (it->waiting && nowMs >= it->nextTryMs)
            out.append(it.key());
    }
    return out;
}

QStringList DownloadComeback::waitingFiles() const
{
    QStringList out;
    for (auto it = m_files.constBegin(); it != m_files.constEnd(); ++it) {
        if (it->waiting)
            out.append(it.key());
    }
    return out;
}

void DownloadComeback::noteNick(const QString &source, const QString &nick)
{
    if (source.isEmpty() || nick.isEmpty())
        return;
    // Only a source not yet known counts toward kMaxNicks. A known source that gets a new nickname
    // keeps its place in the age order.
    if (!m_nicks.contains(source)) {
        // At the cap the oldest source is dropped from both the order list and the map before the
        // new one is appended.
        if (m_nickOrder.size() >= kMaxNicks)
            m_nicks.remove(m_nickOrder.takeFirst());
        m_nickOrder.append(source);
    }
    m_nicks.insert(source, nick);
}

void DownloadComeback::renameSource(const QString &from, const QString &to)
{
    if (from == to)
        return;
    // take returns an empty string for an unknown source, so nothing is recorded under the new
    // text. The source is also removed from the order list, so both containers stay in step before
    // noteNick may evict.
    const QString nick = m_nicks.take(from);
    m_nickOrder.removeOne(from);
    if (!nick.isEmpty())
        noteNick(to, nick);
    for (File &f : m_files) {
        // removeAll returns how many marks it removed. The new text is marked only when the old
        // one had been tried, and never twice.
        if (f.tried.removeAll(from) > 0 && !f.tried.contains(to))
            f.tried.append(to);
    }
}

} // namespace qz::transfer
