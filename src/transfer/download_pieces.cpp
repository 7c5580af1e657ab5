// The download engine's side of fetching one file from several sources at
// once: each slot asks the file's SegmentPlan for a piece, fetches it into
// the one partial file, and asks again; the record beside the file keeps
// every finished range, holes and all.

#include "transfer/download_engine.h"

#include "core/clock.h"
#include "core/debug_log.h"
#include "protocol/field_encodings.h"
#include "settings/settings.h"

namespace qz::transfer {

// Values outside 1 to 8 are pulled in, so 0 becomes 1 and 12 becomes 8. With 1, wantsPieces and
// launchHelpers never start a piece download for a file that has no plan yet.
void DownloadEngine::setSourcesAtOnce(int n)
{
    m_sourcesAtOnce = std::clamp(n, 1, 8);
}

// Null when no plan exists for the file. The pointer leads into m_plans and stays valid only until
// leavePieces or finishPieces erases that plan.
const SegmentPlan *DownloadEngine::planOf(const QString &fileId) const
{
    const auto it = m_plans.find(fileId);
    return it == m_plans.end() ? nullptr : &it->second;
}

// Only slots in Connecting, Requesting or Downloading with this file id count. The row's own slot
// comes first and may be any of the 20. The rest are searched among 0-9, in slot order.
QList<int> DownloadEngine::slotsOf(const QString &fileId) const
{
    QList<int> out;
    if (fileId.isEmpty())
        return out;
    auto fetching = [&](int k) {
        const DownloadSlot &d = slot(k);
        return d.FileId == fileId &&
               (d.State == DownloadSlot::Connecting || d.State == DownloadSlot::Requesting ||
                d.State == DownloadSlot::Downloading);
    };
    const int e = m_queue.findFileId(fileId);
    const int own = e >= 0 ? m_queue.entry(e).Slot : -1;
    if (own >= 0 && own < kSlots && fetching(own))
        out.append(own);
    for (int k = 0; k < kServedSlots; ++k) {
        if (k != own && fetching(k))
            out.append(k);
    }
    return out;
}

// With a plan, this sums the done ranges: [0,100) and [200,250) give 150, holes not counted.
// Without a plan it is the row's slot's Offset. An out-of-range entry, or one with no slot, gives
// 0.
qint64 DownloadEngine::bytesDone(int entry) const
{
    if (entry < 0 || entry >= DownloadQueue::kEntries)
        return 0;
    const DownloadQueueEntry &e = m_queue.entry(entry);
    if (const SegmentPlan *plan = planOf(e.FileId)) {
        qint64 n = 0;
        for (const auto &[start, end] : plan->done().ranges())
            n += end - start;
        return n;
    }
    return e.Slot >= 0 && e.Slot < kSlots ? slot(e.Slot).Offset : 0;
}

// The checks run in order. A tree marked inOrder keeps the file on one source. A helper, or a file
// that already has a plan, always fetches pieces. Otherwise it needs a setting of two or more, a
// free slot, and one other usable source: not this slot's own, not passive (two characters), not
// known to hold another file, and not yet tried this round.
bool DownloadEngine::wantsPieces(int s) const
{
    const DownloadSlot &d = slot(s);
    if (const auto tree = m_trees.constFind(d.FileId); tree != m_trees.constEnd() && tree->inOrder)
        return false;
    if (d.helper || m_plans.contains(d.FileId))
        return true;
    if (m_sourcesAtOnce < 2 || !hasFreeSlot())
        return false;
    const QStringList different = m_differentSources.value(d.FileId);
    for (const QString &source : m_sources.value(d.FileId)) {
        // Helpers connect out: a passive source cannot be one.
        if (source != d.SourceText && source.size() != 2 && !different.contains(source) &&
            !m_comeback.wasTried(d.FileId, source))
            return true;
    }
    return false;
}

// An existing plan is returned as it is, and size and fileLength are then ignored. Otherwise the
// done ranges come from the record beside the partial file, resolved against the file's length.
// Without a record, the whole front [0, fileLength) is taken as done.
SegmentPlan &DownloadEngine::planFor(const QString &fileId, qint64 size, qint64 fileLength)
{
    if (const auto it = m_plans.find(fileId); it != m_plans.end())
        return it->second;
    PartialRecord done(size);
    if (const auto record = PartialRecord::load(partialRecordPath(savePath(), fileId), size))
        done = record->resolved(fileLength);
    else
        done.add(0, fileLength);
    // The plan stays in m_plans until leavePieces or finishPieces erases it.
    return m_plans.emplace(fileId, SegmentPlan(size, done)).first->second;
}

void DownloadEngine::startPieces(int s)
{
    DownloadSlot &d = slot(s);
    d.pieces = true;
    d.wantsPiece = false;
    d.proveAt = -1;
    planFor(d.FileId, d.Size, d.partial ? d.partial->size() : 0);
    // nextPiece can finish the whole file and end this slot, so the helper flag and file id are
    // read first. Only the row's own slot, still running after its first piece, launches helpers.
    const bool helper = d.helper;
    const QString fileId = d.FileId;
    if (!nextPiece(s) || helper)
        return;
    if (const int e = m_queue.findFileId(fileId); e >= 0)
        launchHelpers(e);
}

bool DownloadEngine::nextPiece(int s)
{
    DownloadSlot &d = slot(s);
    const auto it = m_plans.find(d.FileId);
    if (it == m_plans.end())
        return false;
    SegmentPlan &plan = it->second;
    // The plan answers with a piece for slot s, or with nothing.
    const auto w = plan.ask(s, m_clock.monotonicMs());
    // With no piece, a complete plan finishes the file and the slot is done, hence false.
    // Otherwise the slot stays open and askIdlePieces asks for it again. LastActivity is refreshed
    // so the wait counts as activity.
    if (!w) {
        if (plan.complete()) {
            finishPieces(s);
            return false;
        }
        // Nothing worth taking now: it asks again on the next pass (a slow
        // source's end may be its to take over then).
        d.wantsPiece = true;
        d.LastActivity = m_clock.secondsSinceMidnight();
        return true;
    }
    d.wantsPiece = false;
    const QString fileId = d.FileId;
    // The plan gave this slot the rest of another slot's piece. That slot is told the transfer
    // ends, if still connected, and is freed without counting it as a failure.
    if (w->takenFrom >= 0 && w->takenFrom != s && w->takenFrom < kSlots) {
        // Its rest is this source's now: the slow one ends, blamed for nothing.
        const int slow = w->takenFrom;
        WriteDebugLog(m_log, QStringLiteral("Download slot ") + QString::number(s) +
                                 QStringLiteral(" takes over the rest of slot ") +
                                 QString::number(slow));
        if (slot(slow).socket && slot(slow).socket->state() == QAbstractSocket::ConnectedState)
            send(slow, peer::endOfTransfer());
        freeSlot(slow);
    }
    // A split made another source's piece shorter.
    for (const int k : slotsOf(fileId)) {
        DownloadSlot &o = slot(k);
        const auto rest = plan.remainderOf(k);
        if (k == s || !o.pieces || !rest)
            continue;
        o.pieceEnd = std::min(o.pieceEnd, rest->second);
        if (o.proveAt >= 0)
            continue;
        o.requests.limit(static_cast<quint32>(o.pieceEnd));
        if (o.requests.finished())
            o.wantsPiece = true;
    }
    d.pieceStart = w->start;
    d.pieceEnd = w->end;
    // Bytes below verifyEnd are already in the file, and storeBlock compares them rather than
    // trusting them. A start of 1,000,000 with 4,096 shared bytes gives 1,004,096.
    d.verifyEnd = w->start + w->shared;
    d.Offset = w->start;
    // Only the proof block is requested; the piece's own requests wait until checkProof finds a
    // match.
    if (w->proveAt >= 0) {
        d.proveAt = w->proveAt;
        d.proveEnd = w->proveEnd;
        send(s, peer::blockRequest(static_cast<quint32>(d.proveAt)));
        return true;
    }
    d.requests.beginPiece(static_cast<quint32>(w->start), static_cast<quint32>(w->end),
                          static_cast<quint32>(d.Size), d.skipsRequests);
    fillWindow(s);
    return true;
}

bool DownloadEngine::checkProof(int s, quint32 offset, const QByteArray &data)
{
    DownloadSlot &d = slot(s);
    // Only bytes up to proveEnd are compared. A block starting at or past proveEnd gives n <= 0
    // and counts as another file.
    const qint64 n = std::min<qint64>(data.size(), d.proveEnd - offset);
    if (n <= 0 || !d.partial->seek(offset) || d.partial->read(n) != data.first(n)) {
        differentFile(s);
        return false;
    }
    d.proveAt = -1;
    d.proveEnd = -1;
    d.LastBlockMs = m_clock.monotonicMs();
    // A split made while the proof was in flight may have shrunk the piece to nothing, so a new
    // piece is asked for.
    if (d.pieceEnd <= d.pieceStart)
        return nextPiece(s);
    d.requests.beginPiece(static_cast<quint32>(d.pieceStart), static_cast<quint32>(d.pieceEnd),
                          static_cast<quint32>(d.Size), d.skipsRequests);
    fillWindow(s);
    return true;
}

// The bytes up to pieceEnd are the slot's own. There are two cases: already-done bytes at or above
// verifyEnd are compared and never written, and the rest go through storeBlock. Bytes past
// pieceEnd are compared when done, and otherwise dropped unwritten. A 4,096-byte block at 999,000
// with pieceEnd 1,000,000 keeps 1,000 bytes and compares or drops the other 3,096.
bool DownloadEngine::storePiece(int s, quint32 offset, const QByteArray &data)
{
    DownloadSlot &d = slot(s);
    const auto it = m_plans.find(d.FileId);
    if (it == m_plans.end())
        return false;
    const qint64 n = data.size();
    // A block starting at or past pieceEnd gives mine = 0, so none of it is written.
    const qint64 mine = std::clamp<qint64>(d.pieceEnd - offset, 0, n);
    if (mine > 0 && offset >= d.verifyEnd && it->second.done().contains(offset, offset + mine)) {
        // Bytes the file holds already (a join this piece checks at its end):
        // compared, never written over.
        if (!d.partial->seek(offset) || d.partial->read(mine) != data.first(mine)) {
            differentFile(s);
            return false;
        }
        d.Offset = offset + mine;
    } else if (mine > 0 && !storeBlock(s, offset, data.first(mine))) {
        return false;
    }
    if (mine < n && it->second.done().contains(offset + mine, offset + n)) {
        // A last block past the piece's end, into bytes already there.
        const qint64 past = offset + mine;
        if (!d.partial->seek(past) || d.partial->read(n - mine) != data.sliced(mine)) {
            differentFile(s);
            return false;
        }
    }
    // The other slots read what this one wrote (proofs, joins).
    if (!d.partial->flush()) {
        protocolError(s, QStringLiteral("the partial file cannot be written"),
                      QStringLiteral("Write failed"));
        return false;
    }
    // Progress moves only to the piece's end, the same bound the leaf check uses.
    it->second.progress(s, offset + mine, m_clock.monotonicMs());
    d.recordDirty = true;
    return checkPieceLeaves(s, offset, offset + mine);
}

// Candidates are the row's own source, then every known source. The count starts at the slots
// already fetching the file. A free slot is looked for among the first downloadSlotCount slots,
// clamped to 1 to 10. The search stops at the number at once, or when no slot is free.
void DownloadEngine::launchHelpers(int e)
{
    if (e < 0 || e >= DownloadQueue::kEntries || m_sourcesAtOnce < 2)
        return;
    const DownloadQueueEntry &entry = m_queue.entry(e);
    const QString fileId = entry.FileId;
    if (!m_plans.contains(fileId) || entry.Status == DownloadQueueEntry::Paused)
        return;
    QStringList inUse;
    const QList<int> busy = slotsOf(fileId);
    for (const int k : busy)
        inUse.append(slot(k).SourceText);
    int count = static_cast<int>(busy.size());
    QStringList candidates{entry.SourceText};
    candidates += m_sources.value(fileId);
    const QStringList different = m_differentSources.value(fileId);
    const int running = std::clamp(m_settings.downloadSlotCount(), 1, kServedSlots);
    for (const QString &source : std::as_const(candidates)) {
        if (count >= m_sourcesAtOnce)
            break;
        if (source.isEmpty() || source.size() == 2 || inUse.contains(source) ||
            different.contains(source) || m_comeback.wasTried(fileId, source))
            continue;
        int free = -1;
        for (int k = 0; k < running && free < 0; ++k) {
            const DownloadSlot &d = slot(k);
            if (!socketOpen(k) && !d.awaitingPush && d.State != DownloadSlot::Requesting &&
                d.State != DownloadSlot::Downloading && d.State != DownloadSlot::Connecting)
                free = k;
        }
        if (free < 0)
            break;
        startHelper(free, e, source);
        // startHelper returns early when the source gives no address or port. Only a slot it got
        // as far as marking a helper counts; the source stays marked tried either way.
        if (slot(free).helper) {
            inUse.append(source);
            ++count;
        }
    }
}

void DownloadEngine::startHelper(int s, int e, const QString &source)
{
    // A copy of the entry with the source swapped in, so decodeSource can give its address and
    // port without touching the queue row.
    DownloadQueueEntry probe = m_queue.entry(e);
    probe.SourceText = source;
    m_queue.decodeSource(probe);
    const QString fileId = probe.FileId;
    m_comeback.noteTried(fileId, source);
    if (probe.SourceAddress <= 0 || probe.SourcePort <= 0)
        return;
    // Another entry that still names this slot lets go of it.
    for (int i = 0; i < DownloadQueue::kEntries; ++i) {
        if (m_queue.entry(i).Slot == s)
            m_queue.entry(i).Slot = DownloadQueueEntry::Waiting;
    }
    DownloadSlot &d = slot(s);
    clearSlotFile(s);
    d.Buffer.clear();
    d.requests.clear();
    d.FileId = fileId;
    // The name after the last backslash: "music\\a.mp3" gives "a.mp3", and a name with none stays
    // whole.
    d.FileName = probe.FileName.mid(probe.FileName.lastIndexOf(QLatin1Char('\\')) + 1);
    // at() needs the plan; launchHelpers checks that it exists before calling.
    d.Size = m_plans.at(fileId).size();
    d.SourceText = source;
    d.Retries = 0;
    d.skipsRequests = false;
    d.RemoteNick.clear();
    d.RateText.clear();
    d.Offset = 0;
    d.ConnectionBytes = 0;
    d.Pushed = false;
    d.awaitingPush = false;
    d.helper = true;
    // The slot is not yet fetching a piece; startPieces sets this once it does.
    d.pieces = false;
    d.wantsPiece = false;
    d.proveAt = -1;
    d.LastActivity = m_clock.secondsSinceMidnight();
    WriteDebugLog(m_log, QStringLiteral("Download slot ") + QString::number(s) +
                             QStringLiteral(" helps with ") + fileId + QStringLiteral(" from ") +
                             source);
    connectSlot(s, numberToIpv4(static_cast<quint32>(probe.SourceAddress)),
                static_cast<quint16>(probe.SourcePort));
    d.State = DownloadSlot::Connecting;
}

void DownloadEngine::leavePieces(int s)
{
    DownloadSlot &d = slot(s);
    // Read before the flags are cleared: only a slot that took part in the plan gives anything
    // back to it.
    const bool had = d.pieces || d.helper;
    d.pieces = false;
    d.helper = false;
    d.wantsPiece = false;
    d.proveAt = -1;
    d.proveEnd = -1;
    const auto it = m_plans.find(d.FileId);
    if (!had || it == m_plans.end())
        return;
    // What it did not fetch goes back.
    it->second.release(s);
    QList<int> others;
    for (const int k : slotsOf(d.FileId)) {
        if (k != s && (slot(k).pieces || slot(k).helper))
            others.append(k);
    }
    // The last slot of the file leaves, so the plan goes with it.
    if (others.isEmpty()) {
        m_plans.erase(it);
        return;
    }
    // The row follows a slot still fetching.
    const int e = m_queue.findFileId(d.FileId);
    // The row moves to the first other slot, which becomes the row's own and no longer a helper.
    if (e >= 0 && m_queue.entry(e).Slot == s) {
        m_queue.entry(e).Slot = others.front();
        slot(others.front()).helper = false;
    }
}

void DownloadEngine::finishPieces(int s)
{
    DownloadSlot &d = slot(s);
    const QString fileId = d.FileId;
    // Every other slot of the file stops: it is told the transfer ends if still connected, then
    // freed.
    for (const int k : slotsOf(fileId)) {
        if (k == s)
            continue;
        DownloadSlot &o = slot(k);
        o.pieces = false;
        o.helper = false;
        o.recordPath.clear(); // the file is whole: no record of a part
        if (o.socket && o.socket->state() == QAbstractSocket::ConnectedState)
            send(k, peer::endOfTransfer());
        freeSlot(k);
    }
    // The row names this slot, so complete works the entry that this slot finished.
    if (const int e = m_queue.findFileId(fileId); e >= 0)
        m_queue.entry(e).Slot = s;
    m_plans.erase(fileId);
    d.pieces = false;
    d.helper = false;
    d.wantsPiece = false;
    if (d.partial)
        d.partial->flush();
    complete(s);
}

void DownloadEngine::askIdlePieces()
{
    // Only slots 0-9 that wait for a piece, are not proving, are Downloading and still connected
    // ask the plan again.
    for (int s = 0; s < kServedSlots; ++s) {
        DownloadSlot &d = slot(s);
        if (d.pieces && d.wantsPiece && d.proveAt < 0 && d.State == DownloadSlot::Downloading &&
            d.socket && d.socket->state() == QAbstractSocket::ConnectedState)
            nextPiece(s);
    }
}

void DownloadEngine::saveRecordOf(const QString &fileId)
{
    const auto it = m_plans.find(fileId);
    if (it == m_plans.end())
        return;
    // The bytes reach the file before the record says they are there.
    for (const int k : slotsOf(fileId)) {
        DownloadSlot &o = slot(k);
        if (o.partial && !o.partial->flush())
            return;
    }
    // The record is rebuilt from the plan's done ranges, holes included.
    PartialRecord record(it->second.size());
    for (const auto &[start, end] : it->second.done().ranges())
        record.add(start, end);
    // Only a successful save marks every slot of the file clean and stamps its time; a failed one
    // leaves recordDirty set.
    if (record.save(partialRecordPath(savePath(), fileId))) {
        for (const int k : slotsOf(fileId)) {
            slot(k).recordSavedMs = m_clock.monotonicMs();
            slot(k).recordDirty = false;
        }
    }
}

} // namespace qz::transfer
