/*
 * Runs the downloading side of transfers. A fixed set of slots, each with its own socket, fetches
 * entries of the download queue, either by connecting out or by waiting for a pushed inbound
 * connection. Add2DLQ, startEntry and the source-retry paths place entries into slots through
 * AddToActiveDownloads. Socket signals feed onReadyRead, which appends to the slot buffer and lets
 * workSlot parse uploader messages. Data blocks are written to a partial file beside a record of
 * what is done and, once a content tree is known, hashed leaf by leaf. Each failure ends in
 * sourceFailed, which tries another known source or hands the file to DownloadComeback to wait.
 * checkTimeouts, checkFirstMessages and checkBroken drive retries, time-outs and new rounds, and
 * RefreshDownloadList turns slot states into the row words kept in m_statusText and m_stopWord.
 */
#include "transfer/download_engine.h"

#include "core/clock.h"
#include "core/debug_log.h"
#include "core/file_name_sanitiser.h"
#include "hub/hub_sender.h"
#include "protocol/alert_sink.h"
#include "protocol/client_to_hub.h"
#include "protocol/cp1252.h"
#include "protocol/field_encodings.h"
#include "protocol/peer_extension.h"
#include "settings/settings.h"
#include "transfer/partial_record.h"
#include "transfer/transfer_seams.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocale>
#include <QTcpServer>

namespace qz::transfer {

namespace {

// The size in a file id: its last 8 hexadecimal digits.
qint64 sizeFromFileId(const QString &fileId)
{
    // An id shorter than 8 characters, or one whose tail is not hexadecimal, gives size 0.
    if (fileId.size() < 8)
        return 0;
    bool ok = false;
    // For example, an id ending in "00001000" gives 4096. Eight hex digits cap the size at
    // 0xFFFFFFFF bytes.
    const quint32 v = fileId.right(8).toUInt(&ok, 16);
    return ok ? v : 0;
}

} // namespace

DownloadEngine::DownloadEngine(Settings &settings, const Clock &clock, AlertSink &alerts,
                               const DebugLog *log, HubSender *hub, const SharedFileLookup *share,
                               QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clock(clock)
    , m_alerts(alerts)
    , m_log(log)
    , m_hub(hub)
    , m_share(share)
    , m_queue(&alerts, log)
{
    // Every queue entry starts with no slot, before any list is loaded into it.
    for (int i = 0; i < DownloadQueue::kEntries; ++i)
        m_queue.entry(i).Slot = DownloadQueueEntry::Empty;
}

DownloadEngine::~DownloadEngine()
{
    // closeSocket disconnects each socket's signals from the engine before the engine goes away.
    for (int s = 0; s < kSlots; ++s)
        closeSocket(s);
}

QString DownloadEngine::savePath() const
{
    QString p = m_settings.get<SettingKey::SAVEPATH>();
    // The trailing slash lets callers append a file name directly, as complete does with folder +
    // finalName.
    if (!p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    return p;
}

void DownloadEngine::LoadDLList()
{
    m_queue.LoadDLList(m_queueFile);
}

void DownloadEngine::setPushListener(QTcpServer *server, std::function<quint16()> port)
{
    // The old server's signals are cut, so a replaced listener no longer reaches acceptPushes.
    if (m_pushServer)
        disconnect(m_pushServer, nullptr, this, nullptr);
    m_pushServer = server;
    // The port function is called each time a push request is built, not stored as a number here.
    m_pushPort = std::move(port);
    if (!server)
        return;
    connect(server, &QTcpServer::newConnection, this, &DownloadEngine::acceptPushes);
    connect(server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        m_alerts.ShowAlert(AlertSink::Alert, QStringLiteral("Winsock8 Error"));
    });
}

int DownloadEngine::socketState(int s) const
{
    const QTcpSocket *sock = slot(s).socket;
    // Gives 0 when the slot has no socket; otherwise it gives the socket's QAbstractSocket state
    // as an int.
    return sock ? static_cast<int>(sock->state()) : 0;
}

bool DownloadEngine::socketOpen(int s) const
{
    const QTcpSocket *sock = slot(s).socket;
    return sock && sock->state() != QAbstractSocket::UnconnectedState;
}

void DownloadEngine::send(int s, const QByteArray &bytes)
{
    if (QTcpSocket *sock = slot(s).socket)
        sock->write(bytes);
}

// ---------------------------------------------------------------- the queue

void DownloadEngine::Add2DLQ(const QString &fileId, const QString &fileName,
                             const QString &sizeText, const QString &source, bool immediate)
{
    SaveDLList();
    // The source is recorded even when the file is already listed. That is how a waiting download
    // picks up the new source.
    addKnownSource(fileId, fileName, sizeText, source);
    // A file already in the list says where it stands. One that is running
    // or done is left as it is (a second entry would write the same partial
    // file); one that waits takes the new source, as before.
    if (const int known = m_queue.findFileId(fileId); known >= 0) {
        const DownloadQueueEntry &x = m_queue.entry(known);
        const QString name = x.FileName.isEmpty() ? fileName : x.FileName;
        // Completion is judged both by the entry's status and by its row word. Row words exist
        // only for the first kSavedEntries entries.
        if (x.Status == DownloadQueueEntry::Completed ||
            (known < DownloadQueue::kSavedEntries && statusText(known) == u"Completed")) {
            raiseInformation(&m_alerts,
                             m_words(QStringLiteral("%1 has already been downloaded (remove it "
                                                    "from the download list to fetch it again)."),
                                     name));
            return;
        }
        // A Slot below kSlots means a slot currently holds this entry.
        if (x.Slot < kSlots) {
            raiseInformation(&m_alerts,
                             m_words(QStringLiteral("%1 is already downloading."), name));
            return;
        }
        raiseInformation(&m_alerts,
                         m_words(QStringLiteral("%1 is already in the download list."), name));
    }
    // A negative index means nothing was added; the list saved on entry to this method stands.
    const int e = m_queue.add(fileId, fileName, sizeText, source);
    if (e < 0)
        return;
    if (immediate) {
        AddToActiveDownloads(e);
        RefreshDownloadList();
    }
    SaveDLList();
    Q_EMIT downloadsChanged();
}

void DownloadEngine::addKnownSource(const QString &fileId, const QString &, const QString &,
                                    const QString &source)
{
    // An empty id or source adds nothing.
    if (fileId.isEmpty() || source.isEmpty())
        return;
    // A source found to have another file under this id is not used again for it.
    if (m_differentSources.value(fileId).contains(source))
        return;
    // A passive source is a user number: its user's name finds it again
    // when that user comes back under another number.
    if (source.size() == 2 && m_userName)
        m_comeback.noteNick(source, m_userName(passiveSourceNumber(source)));
    // Known sources are kept in arrival order without duplicates. tryNextSource walks this order
    // after the entry's own source.
    QStringList &list = m_sources[fileId];
    if (!list.contains(source))
        list.append(source);
    // While several sources fetch the file, a new one joins them at once.
    if (m_plans.contains(fileId)) {
        launchHelpers(m_queue.findFileId(fileId));
        return;
    }
    // A download that waits for its sources goes on from this one: a new
    // source, or a known one that a search shows is back.
    if (!m_comeback.waiting(fileId))
        return;
    const int e = m_queue.findFileId(fileId);
    if (e < 0)
        return;
    DownloadQueueEntry &entry = m_queue.entry(e);
    // The new source is used at once only for an entry that has no slot, is neither paused nor
    // completed, and has a free slot. Otherwise it waits in m_sources for the next round.
    if (entry.Slot != DownloadQueueEntry::Waiting || entry.Status == DownloadQueueEntry::Paused ||
        entry.Status == DownloadQueueEntry::Completed || !hasFreeSlot())
        return;
    WriteDebugLog(m_log, QStringLiteral("New source for ") + fileId);
    startRoundWith(e, source);
}

void DownloadEngine::startRoundWith(int e, const QString &source)
{
    DownloadQueueEntry &entry = m_queue.entry(e);
    // The round starts with this source already marked tried, so tryNextSource will not pick it
    // again in the same round.
    m_comeback.beginRound(entry.FileId);
    m_comeback.noteTried(entry.FileId, source);
    entry.SourceText = source;
    // The entry is decoded again from its new source text before a slot is sought.
    m_queue.decodeSource(entry);
    AddToActiveDownloads(e);
    // If no slot was taken (queued by the per-source limit, passive-to-passive, or an unreadable
    // address), the other sources are tried. When none is left, the file waits again.
    if (m_queue.entry(e).Slot >= kSlots && !tryNextSource(e))
        waitForSources(e);
}

void DownloadEngine::AddToActiveDownloads(int entryIndex)
{
    // An index outside the queue is ignored.
    if (entryIndex < 0 || entryIndex >= DownloadQueue::kEntries)
        return;
    DownloadQueueEntry &e = m_queue.entry(entryIndex);
    // A passive source with the PASSCONN setting on never gets a slot.
    if (e.passive() && m_settings.get<SettingKey::PASSCONN>()) {
        // A passive source sends the file by connecting to us, and a passive
        // client cannot be reached: the push would never arrive. Say so at
        // once instead of after the time-outs (once per file, not at every
        // round); the entry stays queued for other sources or direct mode.
        if (m_passivePairTold != e.FileId) {
            m_passivePairTold = e.FileId;
            m_alerts.ShowAlert(AlertSink::Alert,
                               QStringLiteral("Passive-to-passive transfers are not possible."));
        }
        e.Slot = DownloadQueueEntry::Waiting;
        return;
    }
    // The slot count from settings is clamped to 1..kServedSlots; a setting of 0 still runs one
    // slot.
    const int running = std::clamp(m_settings.downloadSlotCount(), 1, kServedSlots);
    int freeSlot = -1;
    int perSource = 0;
    for (int s = 0; s < running; ++s) {
        const DownloadSlot &d = slot(s);
        // A slot is free when it has no open socket, is not awaiting a push, and is neither
        // Requesting nor Downloading. The first such slot is taken.
        if (freeSlot < 0 && !socketOpen(s) && !d.awaitingPush &&
            d.State != DownloadSlot::Requesting && d.State != DownloadSlot::Downloading)
            freeSlot = s;
        // Only Downloading slots of the same source text count toward the per-source limit;
        // Connecting and Requesting ones do not.
        if (d.SourceText == e.SourceText && d.State == DownloadSlot::Downloading)
            ++perSource;
    }
    // The per-source limit is checked before slot availability. On this path the entry's Slot is
    // left as it was.
    if (perSource >= m_settings.get<SettingKey::MAXPRSRC>()) {
        raiseInformation(&m_alerts, QStringLiteral("Download has been queued.  Transfer per "
                                                   "source limit exceeded."));
        return;
    }
    if (freeSlot < 0) {
        e.Slot = DownloadQueueEntry::Waiting;
        raiseInformation(&m_alerts, QStringLiteral("No download slots available."));
        return;
    }
    // A negative address or port comes from a source text that could not be read. The entry keeps
    // its Slot value.
    if (e.SourceAddress < 0 || e.SourcePort < 0) {
        // A source whose address could not be read has nothing to connect to.
        raiseInformation(&m_alerts, QStringLiteral("Error Trap 0003 - Add To Active Downloads"));
        return;
    }
    const int s = freeSlot;
    // Another entry that still names this slot lets go of it.
    for (int i = 0; i < DownloadQueue::kEntries; ++i) {
        if (i != entryIndex && m_queue.entry(i).Slot == s)
            m_queue.entry(i).Slot = DownloadQueueEntry::Waiting;
    }
    DownloadSlot &d = slot(s);
    // clearSlotFile saves the record of, and closes, any partial file left from the slot's last
    // use.
    clearSlotFile(s);
    d.Buffer.clear();
    d.FileId = e.FileId;
    // Only the part after the last backslash is kept. For "dir\\a.txt" that is "a.txt"; a name
    // with no backslash gives index -1 + 1 = 0, so the whole name is kept.
    d.FileName = e.FileName.mid(e.FileName.lastIndexOf(QLatin1Char('\\')) + 1);
    d.Size = sizeFromFileId(e.FileId);
    d.SourceText = e.SourceText;
    d.Retries = 0;
    d.skipsRequests = false;
    d.helper = false;
    d.pieces = false;
    d.wantsPiece = false;
    d.proveAt = -1;
    d.RemoteNick.clear();
    d.RateText.clear();
    d.Offset = 0;
    d.ConnectionBytes = 0;
    d.Pushed = false;
    // checkTimeouts compares this seconds-since-midnight stamp with the XTIMEOUT setting.
    d.LastActivity = m_clock.secondsSinceMidnight();
    // A passive source is asked through the hub to connect to us; the slot has no socket until
    // acceptPushes hands it one.
    if (e.passive()) {
        sendPushRequest(entryIndex);
        d.awaitingPush = true;
    } else {
        d.awaitingPush = false;
        connectSlot(s, numberToIpv4(static_cast<quint32>(e.SourceAddress)),
                    static_cast<quint16>(e.SourcePort));
    }
    d.State = DownloadSlot::Connecting;
    e.Slot = s;
    // A fresh start removes the word that the last stop left on the row.
    m_stopWord.at(static_cast<size_t>(entryIndex)).clear();
    RefreshDownloadList();
}

void DownloadEngine::sendPushRequest(int entryIndex)
{
    const DownloadQueueEntry &e = m_queue.entry(entryIndex);
    // Without a hub nothing is sent and no ask is noted, so any push for this file is later
    // refused by handlePushHandshake.
    if (!m_hub)
        return;
    hub::toHub::PushRequest m;
    // For a passive entry SourcePort carries the sharer's user number, cut to 16 bits.
    m.sharer = static_cast<quint16>(e.SourcePort & 0xFFFF);
    // Without a port function the request carries port 0.
    m.port = m_pushPort ? m_pushPort() : 0;
    m.fileId = e.FileId.toLatin1();
    m_hub->sendToHub(hub::build(m));
    notePushAsked(e.FileId, m.sharer);
}

void DownloadEngine::notePushAsked(const QString &fileId, quint16 user)
{
    // m_pushAsks is a ring of kPushAsks entries; once it is full, the oldest ask is overwritten.
    PushAsk &ask = m_pushAsks.at(static_cast<size_t>(m_nextPushAsk));
    // The id is stored upper-cased; handlePushHandshake compares it exactly with the id that the
    // handshake names.
    ask.fileId = fileId.toUpper();
    // An ask with no nickname accepts a push from any nickname.
    ask.nick = m_userName ? m_userName(user) : QString();
    // The time is in milliseconds since midnight; handlePushHandshake allows for wrapping past
    // midnight.
    ask.askedMs = m_clock.msecsSinceMidnight();
    m_nextPushAsk = (m_nextPushAsk + 1) % kPushAsks;
}

void DownloadEngine::sendRenewedPush(int s)
{
    // The renewed request names the same source and file as the first one.
    const DownloadSlot &d = slot(s);
    // The first passive entry with the same file and source is asked again. If none matches,
    // nothing is sent and the slot keeps awaiting until checkTimeouts gives up.
    for (int i = 0; i < DownloadQueue::kEntries; ++i) {
        const DownloadQueueEntry &e = m_queue.entry(i);
        if (e.FileId == d.FileId && e.SourceText == d.SourceText && e.passive()) {
            sendPushRequest(i);
            return;
        }
    }
}

void DownloadEngine::connectSlot(int s, const QString &host, quint16 port)
{
    // Any earlier socket is closed first, so its signals can no longer reach slot s.
    closeSocket(s);
    auto *sock = new QTcpSocket(this);
    adoptSocket(s, sock);
    // checkTimeouts reconnects to these fields when an outgoing connection times out.
    slot(s).retryHost = host;
    slot(s).retryPort = port;
    slot(s).LastActivity = m_clock.secondsSinceMidnight();
    sock->connectToHost(host, port);
}

void DownloadEngine::adoptSocket(int s, QTcpSocket *sock)
{
    // Used for both outgoing and accepted sockets. Each connection carries the slot index by
    // value, so a socket must never be moved to another slot.
    slot(s).socket = sock;
    slot(s).speaksExtension = false;
    slot(s).treeAsked = false;
    // The engine takes ownership, including of sockets handed over by the push server.
    sock->setParent(this);
    sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(sock, &QTcpSocket::connected, this, [this, s] { onConnected(s); });
    connect(sock, &QTcpSocket::readyRead, this, [this, s] { onReadyRead(s); });
    connect(sock, &QTcpSocket::disconnected, this, [this, s] { onDisconnected(s); });
    connect(sock, &QTcpSocket::errorOccurred, this,
            [this, s](QAbstractSocket::SocketError err) { onError(s, err); });
}

void DownloadEngine::closeSocket(int s)
{
    DownloadSlot &d = slot(s);
    if (!d.socket)
        return;
    QTcpSocket *sock = d.socket;
    d.socket = nullptr;
    // The signals are cut before closing, so the close does not run onDisconnected or checkBroken
    // for a slot that may already hold its next socket.
    disconnect(sock, nullptr, this, nullptr);
    // What is already written still leaves (the "ZZ"), then the socket goes.
    if (sock->state() == QAbstractSocket::ConnectedState && sock->bytesToWrite() > 0) {
        connect(sock, &QTcpSocket::disconnected, sock, &QObject::deleteLater);
        sock->disconnectFromHost();
        if (sock->state() == QAbstractSocket::UnconnectedState)
            sock->deleteLater();
        return;
    }
    // Any other socket is aborted, which drops whatever it had not yet sent.
    sock->abort();
    sock->deleteLater();
}

void DownloadEngine::freeSlot(int s)
{
    DownloadSlot &d = slot(s);
    // The socket is closed before the file. The state is set to Idle last, because saveRecord
    // writes a single-connection record only while the slot is still Downloading.
    closeSocket(s);
    clearSlotFile(s);
    leavePieces(s);
    d.Buffer.clear();
    d.requests.clear();
    d.FileName.clear();
    d.FileId.clear();
    d.Size = 0;
    d.State = DownloadSlot::Idle;
}

void DownloadEngine::StopDL(int s)
{
    if (s < 0 || s >= kSlots)
        return;
    WriteDebugLog(m_log, QStringLiteral("StopDLStart"));
    DownloadSlot &d = slot(s);
    // The end marker is queued before freeSlot; closeSocket then lets it leave, because bytes are
    // still pending.
    if (d.socket && d.socket->state() == QAbstractSocket::ConnectedState)
        send(s, peer::endOfTransfer());
    freeSlot(s);
    // freeSlot leaves awaitingPush alone; a stop also ends any wait for a push.
    d.awaitingPush = false;
    RefreshDownloadList();
    WriteDebugLog(m_log, QStringLiteral("StopDLEnd"));
}

void DownloadEngine::FollowDLQ(const QString &sourceText)
{
    WriteDebugLog(m_log, QStringLiteral("FollowDLQStart"));
    for (int i = 0; i < DownloadQueue::kEntries; ++i) {
        const DownloadQueueEntry &e = m_queue.entry(i);
        // Only the first matching entry is started, so a source's queued files follow one another,
        // one per completion.
        if (!e.isEmpty() && e.SourceText == sourceText &&
            e.Status != DownloadQueueEntry::Downloading &&
            e.Status != DownloadQueueEntry::Completed && e.Status != DownloadQueueEntry::Paused &&
            e.Slot >= DownloadQueueEntry::Done) {
            startEntry(i);
            break;
        }
    }
    WriteDebugLog(m_log, QStringLiteral("FollowDLQEnd"));
}

void DownloadEngine::startEntry(int i)
{
    if (i < 0 || i >= DownloadQueue::kEntries || m_queue.entry(i).isEmpty())
        return;
    const DownloadQueueEntry &e = m_queue.entry(i);
    // An entry whose Slot is below Waiting counts as active and is not started again.
    if (e.Slot < DownloadQueueEntry::Waiting) {
        raiseInformation(&m_alerts, QStringLiteral("This file is active, please cancel or remove "
                                                   "transfer before reinitiating."));
        return;
    }
    // Only saved rows have a status word, so a completed entry beyond them is not caught here.
    if (i < DownloadQueue::kSavedEntries && statusText(i) == QStringLiteral("Completed")) {
        raiseInformation(&m_alerts, QStringLiteral("This file has completed transferring."));
        return;
    }
    // Started by hand: a waiting download begins afresh.
    m_comeback.forget(e.FileId);
    AddToActiveDownloads(i);
    RefreshDownloadList();
}

void DownloadEngine::pauseEntry(int i)
{
    DownloadQueueEntry &e = m_queue.entry(i);
    // Helper slots of the file are stopped first and the entry's own slot last. Each stop
    // refreshes the list.
    for (const int k : slotsOf(e.FileId)) {
        if (k != e.Slot)
            StopDL(k);
    }
    if (e.Slot < kSlots)
        StopDL(e.Slot);
    // What the user paused stays paused: it no longer waits for sources.
    m_comeback.forget(e.FileId);
    e.Status = DownloadQueueEntry::Paused;
    // The status text is replaced only while it still shows the stop word, so a word set since
    // then is kept.
    QString &word = m_stopWord.at(static_cast<size_t>(i));
    if (!word.isEmpty() && m_statusText.at(static_cast<size_t>(i)) == word)
        m_statusText.at(static_cast<size_t>(i)) = QStringLiteral("Cancelled/Paused");
    word.clear();
    RefreshDownloadList();
}

void DownloadEngine::removeEntry(int i)
{
    if (i < 0 || i >= DownloadQueue::kEntries)
        return;
    // Slots are stopped as in pauseEntry before the entry is removed.
    for (const int k : slotsOf(m_queue.entry(i).FileId)) {
        if (k != m_queue.entry(i).Slot)
            StopDL(k);
    }
    if (m_queue.entry(i).Slot < kSlots)
        StopDL(m_queue.entry(i).Slot);
    m_comeback.forget(m_queue.entry(i).FileId);
    m_queue.removeAndClose(i);
    // The row words after row i move up one place. The last stop word is then emptied, because it
    // has no row after it to take from.
    for (int k = i; k < DownloadQueue::kSavedEntries - 1; ++k) {
        m_statusText.at(static_cast<size_t>(k)) = m_statusText.at(static_cast<size_t>(k + 1));
        m_stopWord.at(static_cast<size_t>(k)) = m_stopWord.at(static_cast<size_t>(k + 1));
    }
    m_stopWord.at(DownloadQueue::kSavedEntries - 1).clear();
    RefreshDownloadList();
}

void DownloadEngine::removeAllCompleted()
{
    // r counts rows from 1, and row r - 1 is the one checked. Each completed row is closed and the
    // row words below it move up.
    for (int r = 1; r <= DownloadQueue::kSavedEntries; ++r) {
        if (statusText(r - 1) != QStringLiteral("Completed"))
            continue;
        m_queue.removeAndClose(r - 1);
        for (int k = r - 1; k < DownloadQueue::kSavedEntries - 1; ++k) {
            m_statusText.at(static_cast<size_t>(k)) = m_statusText.at(static_cast<size_t>(k + 1));
            m_stopWord.at(static_cast<size_t>(k)) = m_stopWord.at(static_cast<size_t>(k + 1));
        }
        m_stopWord.at(DownloadQueue::kSavedEntries - 1).clear();
    }
    RefreshDownloadList();
}

// ------------------------------------------------------- sockets and events

void DownloadEngine::acceptPushes()
{
    // Every pending connection is handled in one signal, not just the first.
    while (m_pushServer && m_pushServer->hasPendingConnections()) {
        QTcpSocket *sock = m_pushServer->nextPendingConnection();
        int chosen = -1;
        // Only the slots the engine serves are handed out.
        for (int s = 0; s < kServedSlots && chosen < 0; ++s) {
            if (!socketOpen(s) && slot(s).State != DownloadSlot::Requesting &&
                slot(s).State != DownloadSlot::Downloading)
                chosen = s;
        }
        if (chosen < 0) {
            WriteDebugLog(m_log, QStringLiteral("Inbound Connection Refused (all sockets full)"));
            // With no slot free the connection is dropped at once.
            sock->abort();
            sock->deleteLater();
            continue;
        }
        WriteDebugLog(m_log, QStringLiteral("Inbound connection accepted"));
        // Any leftover socket on the chosen slot is cleared before the new one is adopted.
        closeSocket(chosen);
        DownloadSlot &d = slot(chosen);
        d.Buffer.clear();
        d.LastActivity = m_clock.secondsSinceMidnight();
        // A slot that asked for no push gets a placeholder name and a size of 1024 until the
        // handshake names the file.
        if (!d.awaitingPush) {
            d.FileName = QStringLiteral("???");
            d.Size = 1024;
        }
        d.Pushed = true;
        d.heard = false;
        // checkFirstMessages times the first message from this stamp.
        d.acceptedMs = m_clock.msecsSinceMidnight();
        adoptSocket(chosen, sock);
        // Bytes that arrived before the signals were connected are worked now, rather than waiting
        // for more data.
        if (sock->bytesAvailable() > 0)
            onReadyRead(chosen);
    }
}

void DownloadEngine::onConnected(int s)
{
    DownloadSlot &d = slot(s);
    d.LastActivity = m_clock.secondsSinceMidnight();
    d.Pushed = false;
    d.socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The opening request reports a zero-sharer when there is no share lookup or it counts 0 MB.
    const bool zero = !m_share || m_share->sharedMegabytes() == 0;
    // A failed write only raises an alert; the slot is left to the time-outs.
    if (d.socket->write(peer::openingRequest(zero)) < 0)
        m_alerts.ShowAlert(AlertSink::Alert, QStringLiteral("Error on transfer request."));
}

void DownloadEngine::onReadyRead(int s)
{
    DownloadSlot &d = slot(s);
    // The socket may have been closed between the signal and this call.
    if (!d.socket)
        return;
    const QByteArray bytes = d.socket->readAll();
    d.Buffer.append(bytes);
    // heard becomes true with the first non-empty read and stays true.
    d.heard = d.heard || !bytes.isEmpty();
    d.LastActivity = m_clock.secondsSinceMidnight();
    workSlot(s);
    // In pieces mode a dirty record is saved at most once per kPiecesRecordMs while data flows.
    if (d.pieces && d.recordDirty && m_clock.monotonicMs() - d.recordSavedMs >= kPiecesRecordMs)
        saveRecord(s);
}

void DownloadEngine::onDisconnected(int s)
{
    DownloadSlot &d = slot(s);
    // Unread bytes are worked first, so a last block or a refusal is not lost before checkBroken
    // handles the closed socket.
    if (d.socket && d.socket->bytesAvailable() > 0)
        onReadyRead(s);
    checkBroken();
}

void DownloadEngine::onError(int s, QAbstractSocket::SocketError error)
{
    DownloadSlot &d = slot(s);
    if (!d.socket || error == QAbstractSocket::RemoteHostClosedError)
        return; // the peer's close is a broken download, handled there
    if (error == QAbstractSocket::ConnectionRefusedError) {
        m_alerts.ShowAlert(AlertSink::Alert,
                           QStringLiteral("Could not connect to ") + d.SourceText +
                               QStringLiteral(" to download '") + d.FileName +
                               QStringLiteral("'.\r\nMake sure the user isn't behind a router.  "
                                              "Users behind routers are not yet fully supported "
                                              "by QZ.\r\n"));
        // The id and source are copied before the fields are cleared, so sourceFailed can still
        // act on them.
        const QString fileId = d.FileId;
        const QString source = d.SourceText;
        leavePieces(s);
        d.FileId.clear();
        d.FileName.clear();
        d.Size = 0;
        d.SourceText.clear();
        // Without its file the slot would show "Connecting" for ever.
        d.State = DownloadSlot::Idle;
        closeSocket(s);
        RefreshDownloadList();
        sourceFailed(fileId, source);
        return;
    }
    // Other errors only raise an alert. The slot stays, for checkBroken or the time-outs to
    // handle.
    m_alerts.ShowAlert(AlertSink::Alert, QStringLiteral("Download slot: ") + QString::number(s) +
                                             QStringLiteral("\r\nError: (") +
                                             QString::number(static_cast<int>(error)) +
                                             QStringLiteral(") ") + d.socket->errorString() +
                                             QStringLiteral("\r\n"));
}

// ------------------------------------------------------------ the pass

void DownloadEngine::ModOutbound()
{
    // Pieces written since their record was: it names them now.
    for (int s = 0; s < kServedSlots; ++s) {
        if (slot(s).pieces && slot(s).recordDirty)
            saveRecord(s);
    }
    // askIdlePieces runs after the records are saved and before the buffers are worked.
    askIdlePieces();
    for (int s = 0; s < kServedSlots; ++s) {
        if (slot(s).Buffer.isEmpty())
            continue;
        // A slot whose work returns false ends the pass for the slots after it.
        if (!workSlot(s))
            break;
    }
}

bool DownloadEngine::workSlot(int s)
{
    DownloadSlot &d = slot(s);
    while (!d.Buffer.isEmpty()) {
        // Extension messages are recognised only after the sign has come on this connection.
        if (d.speaksExtension && peer::ext::startsExtension(d.Buffer.view())) {
            if (!handleExtension(s))
                return true;
            continue;
        }
        const peer::UploaderMessage m = peer::readFromUploader(d.Buffer.view());
        // An incomplete message stays in the buffer until more bytes arrive.
        if (m.result.status == ParseStatus::Incomplete)
            return true;
        if (m.result.status == ParseStatus::Malformed) {
            // protocolError frees the slot, which empties the buffer.
            protocolError(s, QStringLiteral("unknown message"));
            return true;
        }
        const qsizetype used = m.result.consumed;
        switch (m.kind) {
        case peer::FromUploader::NoSlots:
        case peer::FromUploader::NoZeroSharers:
        case peer::FromUploader::OnePerAddress: {
            const QString text = m.kind == peer::FromUploader::NoSlots
                                     ? QStringLiteral("Remote user had no slots free.")
                                 : m.kind == peer::FromUploader::NoZeroSharers
                                     ? QStringLiteral("Remote user won't share with zero-sharers.")
                                     : QStringLiteral("Remote user has set one upload-per-user.");
            raiseInformation(&m_alerts, text);
            // The slot is freed and the next source tried. Returning false stops the caller's
            // pass, because slots may have changed hands.
            sourceRefused(s);
            return false;
        }
        case peer::FromUploader::Ok:
            d.State = DownloadSlot::Requesting;
            d.Buffer.consume(used);
            // The nickname and the file request follow Ok at once, each as its own write.
            send(s, peer::nickname(toWire(m_settings.get<SettingKey::USERNAME>())));
            send(s, peer::fileRequest(d.FileId.toLatin1()));
            RefreshDownloadList();
            break;
        case peer::FromUploader::NicknameReply:
            d.RemoteNick = fromWire(m.nick);
            // The nickname is kept in DownloadComeback as well, so the source can be found again
            // when its user returns.
            m_comeback.noteNick(d.SourceText, d.RemoteNick);
            d.Buffer.consume(used);
            break;
        case peer::FromUploader::PushHandshake: {
            // The message's fields point into the buffer: read them first.
            const QByteArray held = d.Buffer.view().first(used).toByteArray();
            const peer::UploaderMessage own = peer::readFromUploader(held);
            d.Buffer.consume(used);
            // A refused handshake has already closed the socket and emptied the buffer.
            if (!handlePushHandshake(s, own))
                return true;
            break;
        }
        case peer::FromUploader::Ignored:
            // The sign: the uploader is one of ours and gives its file's tree.
            if (d.Buffer.view().first(used) ==
                QByteArrayView(peer::ext::kSign, peer::ext::kSignBytes)) {
                d.speaksExtension = true;
                d.Buffer.consume(used);
                askTree(s);
                break;
            }
            d.Buffer.consume(used);
            break;
        case peer::FromUploader::SwitchHub:
            // A peer must not steer our hub connection.
            d.Buffer.consume(used);
            WriteDebugLog(m_log, QStringLiteral("Ignored a peer's request to switch hubs"));
            break;
        case peer::FromUploader::FileMissing: {
            d.Buffer.consume(used);
            m_alerts.ShowAlert(AlertSink::Alert,
                               QStringLiteral("Failed to get ") + d.FileName + QStringLiteral("!"));
            // The row word is noted first, while the entry still names this slot.
            noteStopped(s, QStringLiteral("Not available"));
            const QString fileId = d.FileId;
            const QString source = d.SourceText;
            closeSocket(s);
            clearSlotFile(s);
            leavePieces(s);
            d.FileName.clear();
            d.FileId.clear();
            d.Size = 0;
            d.State = DownloadSlot::Idle;
            d.Buffer.clear();
            RefreshDownloadList();
            sourceFailed(fileId, source);
            // The slot is cleared and its buffer empty, so the loop has nothing left to read.
            return true;
        }
        case peer::FromUploader::FileFound:
            d.Buffer.consume(used);
            // A failed start has already freed the slot.
            if (!startDataFlow(s))
                return false;
            break;
        case peer::FromUploader::DataBlock:
            // A rejected block leaves a slot that may no longer be fetching, so the loop stops.
            if (!handleDataBlock(s, m))
                return true;
            break;
        case peer::FromUploader::EndOfTransfer:
            // The uploader cancels; its close follows.
            d.Buffer.consume(used);
            break;
        }
    }
    return true;
}

bool DownloadEngine::handlePushHandshake(int s, const peer::UploaderMessage &m)
{
    DownloadSlot &d = slot(s);
    // The nickname and the pushed file id come from the handshake itself; the id is turned into
    // hex text to look up the queue entry.
    d.RemoteNick = fromWire(m.nick);
    d.Pushed = true;
    const QString fileId = QString::fromLatin1(asc2hexasc(m.identity));
    const int e = m_queue.findFileId(fileId);
    // A push for a file that is not in the list is closed without touching any entry.
    if (e < 0) {
        m_alerts.ShowAlert(AlertSink::Alert, QStringLiteral("Pushed transfer rejected.  CRC "
                                                            "doesn't match requested files."));
        closeSocket(s);
        d.Buffer.clear();
        return false;
    }
    // Only a push we asked that user for, lately, and once per request.
    const qint64 now = m_clock.msecsSinceMidnight();
    PushAsk *ask = nullptr;
    for (PushAsk &a : m_pushAsks) {
        // For example, an ask at 86,390,000 ms and a handshake at 5,000 ms give -86,385,000 ms,
        // plus one day, which is 15,000 ms.
        qint64 age = now - a.askedMs;
        if (age < 0)
            age += 24 * 60 * 60 * 1000; // asked before midnight
        // The match needs a live ask for the same id within kPushAskMs, with an empty nickname or
        // one equal to the pushing user's nickname.
        if (!a.fileId.isEmpty() && a.fileId == fileId && age <= kPushAskMs &&
            (a.nick.isEmpty() || a.nick == d.RemoteNick)) {
            ask = &a;
            break;
        }
    }
    // One connection per download: a slot already fetching it keeps it.
    const int busy = m_queue.entry(e).Slot;
    // Another slot with an open socket that is requesting or downloading this same file keeps it,
    // and the new connection is refused.
    const bool fetching = busy >= 0 && busy < kSlots && busy != s && socketOpen(busy) &&
                          slot(busy).FileId == fileId &&
                          (slot(busy).State == DownloadSlot::Requesting ||
                           slot(busy).State == DownloadSlot::Downloading);
    if (!ask || fetching) {
        WriteDebugLog(m_log, QStringLiteral("Push connection refused: nobody was asked to push ") +
                                 fileId + QStringLiteral(" (from ") + d.RemoteNick +
                                 QLatin1Char(')'));
        closeSocket(s);
        d.Buffer.clear();
        d.RemoteNick.clear();
        d.Pushed = false;
        return false;
    }
    DownloadQueueEntry &entry = m_queue.entry(e);
    *ask = PushAsk{}; // a second connection for the same request is refused
    // The slot that asked for this push is done waiting.
    for (int k = 0; k < kSlots; ++k) {
        DownloadSlot &w = slot(k);
        if (k != s && w.awaitingPush && w.FileId == fileId) {
            w.awaitingPush = false;
            w.FileId.clear();
            w.FileName.clear();
            w.Size = 0;
            w.State = DownloadSlot::Idle;
        }
    }
    // As in AddToActiveDownloads, only one entry may name slot s.
    for (int i = 0; i < DownloadQueue::kEntries; ++i) {
        if (i != e && m_queue.entry(i).Slot == s)
            m_queue.entry(i).Slot = DownloadQueueEntry::Waiting;
    }
    entry.Slot = s;
    d.awaitingPush = false;
    d.skipsRequests = false;
    d.FileId = fileId;
    // The name comes from the handshake; the size comes from the file id.
    d.FileName = fromWire(m.name);
    d.Size = sizeFromFileId(fileId);
    // The entry's source text is taken, so any later failure is charged to that source.
    d.SourceText = entry.SourceText;
    m_comeback.noteNick(d.SourceText, d.RemoteNick);
    d.State = DownloadSlot::Requesting;
    RefreshDownloadList();
    send(s, peer::nickname(toWire(m_settings.get<SettingKey::USERNAME>())));
    send(s, peer::fileRequest(fileId.toLatin1()));
    return true;
}

void DownloadEngine::clearSlotFile(int s)
{
    DownloadSlot &d = slot(s);
    // The record is saved before the file is closed.
    if (d.partial) {
        saveRecord(s);
        d.partial->close();
        d.partial.reset();
    }
    // The record path is cleared even when no file was open.
    d.recordPath.clear();
}

void DownloadEngine::saveRecord(int s)
{
    DownloadSlot &d = slot(s);
    // In pieces mode the whole file's record is written through saveRecordOf.
    if (d.pieces && !d.recordPath.isEmpty()) {
        saveRecordOf(d.FileId);
        return;
    }
    // A single-connection record is written only while the slot is Downloading with an open file.
    if (!d.partial || d.recordPath.isEmpty() || d.State != DownloadSlot::Downloading)
        return;
    // The bytes reach the file before the record says they are there.
    if (!d.partial->flush())
        return;
    // One connection writes from its offset on, in order: the file's
    // length after a crash says how far it really got.
    PartialRecord record(d.recordSize);
    // For an Offset of 65536 the record names bytes 0 to 65536 as done.
    record.add(0, d.Offset);
    record.setTailInOrder(true);
    record.save(d.recordPath);
    // handleDataBlock times the next save from this stamp against kRecordIntervalMs.
    d.recordSavedMs = m_clock.monotonicMs();
}

bool DownloadEngine::startDataFlow(int s)
{
    DownloadSlot &d = slot(s);
    // The row shows Downloading while the file is being opened. On failure the slot returns to
    // Idle.
    d.State = DownloadSlot::Downloading;
    RefreshDownloadList();
    const QString folder = savePath();
    // Any partial file still open on the slot is closed first.
    clearSlotFile(s);
    auto file = std::make_unique<QFile>(partialDataPath(folder, d.FileId));
    // ReadWrite creates the partial file when it does not yet exist.
    if (!QFileInfo(folder).isDir() || !file->open(QIODevice::ReadWrite)) {
        // Every download stops here until the folder is back: the row says
        // so and the window shows a box that names the folder.
        noteStopped(s, QStringLiteral("No download folder"));
        // The signal names the folder with the platform's native separators.
        Q_EMIT saveFolderMissing(QDir::toNativeSeparators(folder));
        d.FileId.clear();
        d.FileName.clear();
        d.Buffer.clear();
        d.Size = 0;
        d.LastActivity = 0;
        d.LastBlockMs = 0;
        d.ConnectionBytes = 0;
        d.SourceText.clear();
        d.State = DownloadSlot::Idle;
        closeSocket(s);
        RefreshDownloadList();
        return false;
    }
    qint64 length = file->size();
    // For example, a 5000-byte partial file of a 4096-byte download is cut back to 4096.
    if (length > d.Size) {
        // Longer than the file itself: what lies past the end can only be wrong.
        file->resize(d.Size);
        length = d.Size;
    }
    // The record says what of it is done; without one (or with a damaged
    // one) the file's length does.
    if (const auto record = PartialRecord::load(partialRecordPath(folder, d.FileId), d.Size))
        length = std::min(length, record->resolved(length).front());
    // verifyEnd is the point before any rollback. storeBlock compares re-sent bytes below it with
    // what is already on disk.
    d.verifyEnd = length;
    QFile header(partialHeaderPath(folder, d.FileId));
    // The header is written only when it is missing or empty. It holds the UTF-8 name that
    // complete reads back.
    const bool headerEmpty = !header.exists() || header.size() == 0;
    const QByteArray nameBytes = d.FileName.toUtf8();
    if (length > 0) {
        WriteDebugLog(m_log, QStringLiteral("Resuming file..."));
        WriteDebugLog(m_log, QString());
        if (headerEmpty && header.open(QIODevice::WriteOnly)) {
            header.write(nameBytes);
            header.close();
        }
        // A text that does not parse gives 0, which turns rollback off.
        const qint64 roll = m_settings.get<SettingKey::ROLLSIZE>().trimmed().toLongLong();
        // For example, a length of 100000 with ROLLSIZE 4096 resumes from 95904. A length of 4097
        // is not rolled back, because it must exceed the roll size plus one.
        if (m_settings.get<SettingKey::ROLLBACK>() && roll > 0 && length > roll + 1)
            length -= roll;
        // An uploader that throttles takes offset 1 for "nothing asked" and
        // would never answer it: the one byte is fetched again instead.
        if (length == 1)
            length = 0;
    } else if (header.open(QIODevice::WriteOnly)) {
        header.write(nameBytes);
        header.close();
    }
    // The tree is asked for before any data flows, but only when the peer has sent the extension
    // sign.
    askTree(s);
    // In pieces mode startPieces sets the offset and the requests, so the single-connection setup
    // below is skipped.
    if (wantsPieces(s)) {
        d.partial = std::move(file);
        d.recordPath = partialRecordPath(folder, d.FileId);
        d.recordSize = d.Size;
        d.recordSavedMs = m_clock.monotonicMs();
        d.LastBlockMs = m_clock.monotonicMs();
        d.ConnectionBytes = 0;
        startPieces(s);
        return true;
    }
    d.Offset = length;
    d.partial = std::move(file);
    // skipsRequests keeps requests one at a time when this slot's source was already found to skip
    // them.
    d.requests.begin(static_cast<quint32>(d.Offset), static_cast<quint32>(d.Size), d.skipsRequests);
    d.recordPath = partialRecordPath(folder, d.FileId);
    d.recordSize = d.Size;
    d.recordSavedMs = m_clock.monotonicMs();
    d.LastBlockMs = m_clock.monotonicMs();
    d.ConnectionBytes = 0;
    fillWindow(s);
    return true;
}

void DownloadEngine::fillWindow(int s)
{
    DownloadSlot &d = slot(s);
    QByteArray out;
    // Every offset the window allows now is sent in one write.
    for (const quint32 o : d.requests.take())
        out += peer::blockRequest(o);
    if (!out.isEmpty())
        send(s, out);
}

bool DownloadEngine::handleDataBlock(int s, const peer::UploaderMessage &m)
{
    DownloadSlot &d = slot(s);
    const quint32 n = static_cast<quint32>(m.data.size());
    // Only a block we asked for, exactly as long as the file allows there.
    const bool fits = d.State == DownloadSlot::Downloading && d.partial &&
                      n == BlockRequests::blockLengthAt(static_cast<quint32>(d.Size), m.offset);
    // The block at proveAt goes to checkProof instead of the normal request path.
    if (fits && d.pieces && d.proveAt >= 0 && m.offset == d.proveAt) {
        const QByteArray data = m.data.toByteArray();
        d.Buffer.consume(m.result.consumed);
        d.ConnectionBytes += n;
        return checkProof(s, m.offset, data);
    }
    BlockRequests::Arrival a;
    if (fits)
        a = d.requests.arrive(m.offset, m.data.toByteArray());
    if (a.answer == BlockRequests::Answer::Unrequested) {
        // protocolError frees the slot, so nothing more is read from it.
        protocolError(s, QStringLiteral("unrequested data block at offset ") +
                             QString::number(m.offset));
        return false;
    }
    // The block leaves the buffer only once it has been accepted.
    d.Buffer.consume(m.result.consumed);
    if (a.wentSerial) {
        WriteDebugLog(m_log, QStringLiteral("Download slot ") + QString::number(s) +
                                 QStringLiteral(": the source skipped block requests; one "
                                                "request at a time from now on"));
        d.skipsRequests = true;
    }
    // One arrival may release several blocks to write. Any write failure stops the rest.
    for (const auto &[offset, data] : a.write) {
        if (!(d.pieces ? storePiece(s, offset, data) : storeBlock(s, offset, data)))
            return false;
    }

    const qint64 t = m_clock.monotonicMs();
    const qint64 e = t - d.LastBlockMs;
    if (e > 0) {
        // The rate is bytes per millisecond, shown as KB/s. For example, 4096 bytes 1000 ms after
        // the last block gives centi 409, shown as " [4.09KB/s]". An elapsed time of 0 keeps the
        // old text and stamp.
        const qint64 centi = static_cast<qint64>(n) * 100 / e; // cut, not rounded
        d.RateText = QStringLiteral(" [%1.%2KB/s]")
                         .arg(centi / 100)
                         .arg(centi % 100, 2, 10, QLatin1Char('0'));
        d.LastBlockMs = t;
    }
    // The file flows again: a later loss of every source waits from the
    // shortest interval.
    if (d.ConnectionBytes == 0)
        m_comeback.forget(d.FileId);
    d.ConnectionBytes += n;
    d.State = DownloadSlot::Downloading;

    if (d.pieces) {
        // The piece is done: the next one, or the whole file is there.
        if (d.requests.finished() && d.proveAt < 0 && !d.wantsPiece && !nextPiece(s))
            return false;
        // Progress here may give a waiting slot of the file something to do
        // (a proof to make, a piece to split or take over).
        askIdlePieces();
        // askIdlePieces may have stopped or switched this slot, so it continues only if it is
        // still downloading in pieces.
        if (d.State != DownloadSlot::Downloading || !d.pieces)
            return false;
    } else if (d.requests.finished()) {
        // The last requested block of a single-connection download ends it here.
        complete(s);
        return false;
    }
    // The record is refreshed at most once per kRecordIntervalMs.
    if (m_clock.monotonicMs() - d.recordSavedMs >= kRecordIntervalMs)
        saveRecord(s);
    fillWindow(s);
    return true;
}

bool DownloadEngine::storeBlock(int s, quint32 offset, const QByteArray &data)
{
    DownloadSlot &d = slot(s);
    const qint64 n = data.size();
    // For example, with verifyEnd at 100000, a block of 4096 at 98304 overlaps by 100000 - 98304 =
    // 1696 bytes, and only those are compared.
    if (offset < d.verifyEnd) {
        // The rollback range: what the source sends again must be what the
        // partial file holds, or the two are different files under one id.
        const qint64 overlap = std::min<qint64>(n, d.verifyEnd - offset);
        if (!d.partial->seek(offset) || d.partial->read(overlap) != data.first(overlap)) {
            differentFile(s);
            return false;
        }
    }
    // A short write counts as a failure, the same as a failed seek.
    if (!d.partial->seek(offset) || d.partial->write(data) != n) {
        raiseInformation(&m_alerts, QStringLiteral("Error Trap 0012j - Outbound"));
        // A full disk or a folder taken away: something the user can mend.
        m_alerts.ShowAlert(
            AlertSink::Alert,
            m_words(QStringLiteral("Could not write %1 to the download folder"), d.FileName) +
                QStringLiteral(": ") + d.partial->errorString());
        protocolError(s, QStringLiteral("the partial file cannot be written"),
                      QStringLiteral("Write failed"));
        return false;
    }
    // Offset becomes the end of the block just written.
    d.Offset = static_cast<qint64>(offset) + n;
    // One connection writes in order: everything below its offset is there.
    if (!d.pieces)
        return checkLeaves(s, offset, d.Offset);
    return true;
}

void DownloadEngine::askTree(int s)
{
    DownloadSlot &d = slot(s);
    // The tree is asked for once per connection, only with the extension, a known file, and no
    // tree held yet.
    if (!d.speaksExtension || d.treeAsked || d.FileId.isEmpty() || m_trees.contains(d.FileId))
        return;
    d.treeAsked = true;
    send(s, peer::ext::treeRequest(d.FileId.toLatin1()));
}

bool DownloadEngine::handleExtension(int s)
{
    namespace ext = peer::ext;
    DownloadSlot &d = slot(s);
    const ext::Message m = ext::readReply(d.Buffer.view());
    // Returning false makes workSlot wait for more bytes.
    if (m.result.status == ParseStatus::Incomplete)
        return false;
    if (m.result.status == ParseStatus::Malformed) {
        protocolError(s, QStringLiteral("malformed extension message"));
        return false;
    }
    if (m.kind == ext::Kind::NoTree) {
        // Not hashed (yet): the download goes on as from any peer.
        d.Buffer.consume(m.result.consumed);
        return true;
    }
    if (m.kind != ext::Kind::Tree) {
        // Any other extension reply is one we never asked for, and the source is treated as
        // sending bad data.
        badData(s, QStringLiteral("range data we never asked for"));
        return false;
    }
    const QString fileId = QString::fromLatin1(m.fileId.toByteArray());
    const auto size = static_cast<qint64>(m.size);
    FileTree tree;
    std::copy(m.root.begin(), m.root.end(), tree.root.begin());
    tree.size = size;
    // The leaf count is the leaf bytes divided by kDigestBytes; any leftover bytes are ignored.
    tree.leaves.resize(static_cast<size_t>(m.leaves.size() / share::kDigestBytes));
    for (size_t i = 0; i < tree.leaves.size(); ++i) {
        const QByteArrayView leaf =
            m.leaves.sliced(static_cast<qsizetype>(i) * share::kDigestBytes, share::kDigestBytes);
        std::copy(leaf.begin(), leaf.end(), tree.leaves[i].begin());
    }
    // The reply leaves the buffer before it is checked.
    d.Buffer.consume(m.result.consumed);
    // The tree must name the slot's file id and size.
    if (fileId != d.FileId || size != d.Size) {
        badData(s, QStringLiteral("a tree of another file"));
        return false;
    }
    // The root is recomputed from the leaves and must equal the one sent.
    if (share::rootOfLeaves(tree.leaves) != tree.root) {
        badData(s, QStringLiteral("a tree that does not match its root"));
        return false;
    }
    // The first accepted tree for an id is kept; a later one with the same root is dropped.
    const auto known = m_trees.constFind(fileId);
    if (known != m_trees.constEnd()) {
        // Another content under the same id: never mixed into this one.
        if (known->root != tree.root) {
            differentFile(s);
            return false;
        }
        return true;
    }
    // checked and writers hold one element per leaf.
    tree.checked.assign(tree.leaves.size(), false);
    tree.writers.resize(tree.leaves.size());
    WriteDebugLog(m_log, QStringLiteral("Download slot ") + QString::number(s) +
                             QStringLiteral(": content hash of ") + fileId +
                             QStringLiteral(" is ") + share::digestHex(tree.root));
    m_trees.insert(fileId, std::move(tree));
    return true;
}

bool DownloadEngine::checkLeaves(int s, qint64 from, qint64 doneEnd)
{
    DownloadSlot &d = slot(s);
    const auto it = m_trees.find(d.FileId);
    if (it == m_trees.end() || !d.partial)
        return true;
    FileTree &tree = *it;
    share::LeafHasher hasher;
    // The scan starts at the leaf holding byte `from` and stops at the first leaf starting at or
    // past doneEnd.
    for (qint64 leaf = from / share::kLeafBytes;
         leaf < static_cast<qint64>(tree.leaves.size()) && leaf * share::kLeafBytes < doneEnd;
         ++leaf) {
        const qint64 start = leaf * share::kLeafBytes;
        const qint64 end = std::min(start + share::kLeafBytes, tree.size);
        const auto i = static_cast<size_t>(leaf);
        // A leaf not yet fully written waits for a later block; the last leaf ends at tree.size.
        if (end > doneEnd || tree.checked[i])
            continue;
        if (d.partial->seek(start) && hasher.leaf(d.partial->read(end - start)) == tree.leaves[i]) {
            tree.checked[i] = true;
            // vouched lists sources that wrote whole leaves that checked; suspects leaves them
            // out.
            if (!tree.vouched.contains(d.SourceText))
                tree.vouched.append(d.SourceText);
            continue;
        }
        // The leaf's bytes are dropped and fetched again from another source.
        d.Offset = start;
        d.partial->resize(start);
        badData(s, QStringLiteral("bytes ") + QString::number(start) + u'-' + QString::number(end) +
                       QStringLiteral(" do not match the content hash"));
        return false;
    }
    return true;
}

bool DownloadEngine::checkPieceLeaves(int s, qint64 from, qint64 to)
{
    DownloadSlot &d = slot(s);
    const auto it = m_trees.find(d.FileId);
    const auto plan = m_plans.find(d.FileId);
    if (it == m_trees.end() || plan == m_plans.end() || !d.partial || to <= from)
        return true;
    FileTree &tree = *it;
    share::LeafHasher hasher;
    const qint64 last =
        std::min<qint64>((to - 1) / share::kLeafBytes, static_cast<qint64>(tree.leaves.size()) - 1);
    for (qint64 leaf = from / share::kLeafBytes; leaf <= last; ++leaf) {
        const auto i = static_cast<size_t>(leaf);
        if (tree.checked[i])
            continue;
        QStringList &writers = tree.writers[i];
        // Each leaf records at most kSlots writers.
        if (!writers.contains(d.SourceText) && writers.size() < DownloadEngine::kSlots)
            writers.append(d.SourceText);
        const qint64 start = leaf * share::kLeafBytes;
        const qint64 end = std::min(start + share::kLeafBytes, tree.size);
        // A leaf is hashed only once the plan counts all of its bytes as done.
        if (!plan->second.done().contains(start, end))
            continue;
        if (d.partial->seek(start) && hasher.leaf(d.partial->read(end - start)) == tree.leaves[i]) {
            tree.checked[i] = true;
            // Only a sole writer of a leaf that checked is vouched for.
            if (writers.size() == 1 && !tree.vouched.contains(writers.front()))
                tree.vouched.append(writers.front());
            writers.clear();
            continue;
        }
        // The bytes stay until the file is whole (the plan counts them
        // done) and are fetched again then. Who wrote them is not asked
        // again, unless it alone wrote a leaf that checked.
        const QStringList suspects = tree.suspects(i);
        banSources(d.FileId, suspects);
        if (!suspects.contains(d.SourceText))
            continue;
        badData(s, QStringLiteral("bytes ") + QString::number(start) + u'-' + QString::number(end) +
                       QStringLiteral(" that do not match the content hash"));
        return false;
    }
    return true;
}

QStringList DownloadEngine::FileTree::suspects(size_t leaf) const
{
    QStringList out;
    // A leaf outside the tree has no suspects.
    if (leaf < writers.size()) {
        for (const QString &w : writers[leaf]) {
            if (!vouched.contains(w))
                out.append(w);
        }
    }
    return out;
}

qint64 DownloadEngine::firstBadLeaf(const QString &fileId, QFile &file)
{
    const auto it = m_trees.find(fileId);
    if (it == m_trees.end())
        return -1;
    FileTree &tree = *it;
    // A size mismatch reports the start of the leaf holding the shorter length. For example, 2.5
    // leaves' worth of bytes gives the start of leaf 2.
    if (file.size() != tree.size)
        return std::min(file.size(), tree.size) / share::kLeafBytes * share::kLeafBytes;
    share::LeafHasher hasher;
    for (size_t i = 0; i < tree.leaves.size(); ++i) {
        // Leaves already checked are skipped. Each unchecked good leaf is marked, so a later call
        // hashes less.
        if (tree.checked[i])
            continue;
        const qint64 start = static_cast<qint64>(i) * share::kLeafBytes;
        const qint64 end = std::min(start + share::kLeafBytes, tree.size);
        if (!file.seek(start) || hasher.leaf(file.read(end - start)) != tree.leaves[i])
            return start;
        tree.checked[i] = true;
    }
    // -1 means either no tree is known or every leaf matched.
    return -1;
}

void DownloadEngine::banSources(const QString &fileId, const QStringList &sources)
{
    for (const QString &source : sources) {
        // A banned source goes into both lists. The different list keeps it out of source picking,
        // and the bad list makes sourcesOf show "Bad data".
        for (QHash<QString, QStringList> *list : {&m_differentSources, &m_badSources}) {
            QStringList &l = (*list)[fileId];
            if (!l.contains(source))
                l.append(source);
        }
        // It is also dropped from the known sources of the file.
        m_sources[fileId].removeAll(source);
    }
}

void DownloadEngine::badData(int s, const QString &why, bool blameSlot)
{
    DownloadSlot &d = slot(s);
    const QString fileId = d.FileId;
    const QString source = d.SourceText;
    WriteDebugLog(m_log, QStringLiteral("Download slot ") + QString::number(s) +
                             QStringLiteral(": ") + source + QStringLiteral(" sent ") + why +
                             QStringLiteral(" for ") + fileId);
    raiseInformation(&m_alerts, d.FileName + QStringLiteral(": ") +
                                    (d.RemoteNick.isEmpty() ? source : d.RemoteNick) +
                                    QStringLiteral(" sent bad data; it is not used again for "
                                                   "this file, other sources are tried."));
    // The row word is noted while the entry still names this slot, before freeSlot.
    noteStopped(s, QStringLiteral("Bad data"));
    // Never used again for this file (as a source with another file is).
    if (blameSlot)
        banSources(fileId, {source});
    if (d.socket && d.socket->state() == QAbstractSocket::ConnectedState)
        send(s, peer::endOfTransfer());
    freeSlot(s);
    RefreshDownloadList();
    // A slot not to blame is free to fetch again, in a new round.
    if (!blameSlot)
        m_comeback.beginRound(fileId);
    // When the slot is not blamed an empty source is passed, which tryNextSource skips.
    sourceFailed(fileId, blameSlot ? source : QString());
}

void DownloadEngine::complete(int s)
{
    DownloadSlot &d = slot(s);
    const QString folder = savePath();
    const QString fileId = d.FileId;
    if (d.partial) {
        // Leaves that came before the tree did are checked now; a bad one
        // and all after it are fetched again.
        const qint64 bad = firstBadLeaf(fileId, *d.partial);
        if (bad >= 0) {
            // Who wrote the bad leaf is to blame; when nobody is known (it
            // came before the tree did), the source that ends the file.
            QStringList writers;
            if (const auto tree = m_trees.find(fileId); tree != m_trees.end()) {
                writers = tree->suspects(static_cast<size_t>(bad / share::kLeafBytes));
                tree->inOrder = true;
            }
            banSources(fileId, writers);
            // The file is cut at the bad leaf and the record names bytes 0 to bad as done, so a
            // resume starts there with one connection.
            d.partial->resize(bad);
            PartialRecord record(d.Size);
            record.add(0, bad);
            record.save(partialRecordPath(folder, fileId));
            d.Offset = bad;
            d.pieces = false;
            badData(s,
                    QStringLiteral("bytes from ") + QString::number(bad) +
                        QStringLiteral(" that do not match the content hash"),
                    writers.isEmpty() || writers.contains(d.SourceText));
            return;
        }
    }
    WriteDebugLog(m_log, QStringLiteral("End of download triggered with blocksize below 4096"));
    WriteDebugLog(m_log, QStringLiteral("(This is normal!!!)"));
    WriteDebugLog(m_log, QString());

    QFile header(partialHeaderPath(folder, fileId));
    QByteArray raw;
    if (header.open(QIODevice::ReadOnly)) {
        // Up to 256 bytes of the header are read and padded with zeros, and the name ends at the
        // first zero. A header holding "song.mp3" gives "song.mp3"; 256 non-zero bytes give their
        // first 31.
        raw = header.read(256);
        header.close();
    }
    raw.append(QByteArray(256 - raw.size(), '\0'));
    const qsizetype zero = raw.indexOf('\0');
    QString name = decodeLocalText(zero >= 0 ? raw.left(zero) : raw.left(31));
    WriteDebugLog(m_log, QStringLiteral("Real filename read as '") + name + QStringLiteral("'."));
    WriteDebugLog(m_log, QString());
    if (name.isEmpty()) {
        // With no name in the header the slot's name is used, or else the file id.
        name = d.FileName.isEmpty() ? fileId : d.FileName;
        if (m_chatNotice) {
            m_chatNotice(QStringLiteral("--**************--Could not find a name for download "
                                        "file in the QPD file.\r\nFile has been saved as '") +
                         name + QStringLiteral("'\r\n--**************--"));
        }
    }
    // Whatever the header says, the file lands in the download folder.
    const QString finalName = SanitiseFileName(name, fileId);

    // Completed is set before RefreshDownloadList, so the entry is marked Completed and its Slot
    // becomes Done.
    d.State = DownloadSlot::Completed;
    d.FileName.clear();
    d.FileId.clear();
    d.Size = 0;
    d.requests.clear();
    // The end marker is queued first, so closeSocket closes gracefully and lets it leave.
    send(s, peer::endOfTransfer());
    closeSocket(s);
    d.Buffer.clear();
    clearSlotFile(s);
    RefreshDownloadList();

    // The source is kept to start that source's next queued file.
    const QString source = d.SourceText;
    d.SourceText.clear();

    const QString dataPath = partialDataPath(folder, fileId);
    const QString target = folder + finalName;
    WriteDebugLog(m_log, QStringLiteral("Attempting to rename:"));
    WriteDebugLog(m_log, QStringLiteral("'") + dataPath + QStringLiteral("'"));
    WriteDebugLog(m_log, QStringLiteral("...as..."));
    WriteDebugLog(m_log, target);
    WriteDebugLog(m_log, QString());
    // The rename happens only when no file has the target name; QFile::rename also refuses to
    // overwrite.
    if (QFileInfo::exists(target) || !QFile::rename(dataPath, target)) {
        // Never over another file: the download stays under its id name,
        // and the header keeps its real name.
        raiseInformation(&m_alerts, QStringLiteral("Error Trap 0012r - Outbound"));
        m_alerts.ShowAlert(AlertSink::Alert,
                           QStringLiteral("A file named '") + finalName +
                               QStringLiteral("' is already in the download "
                                              "folder; the download is kept as '") +
                               fileId + QStringLiteral(".qpf'."));
    } else {
        WriteDebugLog(m_log, QStringLiteral("Killing header data file:"));
        WriteDebugLog(m_log, QStringLiteral("'") + header.fileName() + QStringLiteral("'."));
        WriteDebugLog(m_log, QString());
        // The header goes only after a successful rename, since otherwise it keeps the real name.
        QFile::remove(header.fileName());
        Q_EMIT downloadCompleted(finalName, target);
    }
    // The record, the source lists, the tree and the comeback state of the file are dropped
    // whether or not the rename succeeded.
    QFile::remove(partialRecordPath(folder, fileId));
    m_sources.remove(fileId);
    m_differentSources.remove(fileId);
    m_badSources.remove(fileId);
    m_trees.remove(fileId);
    m_comeback.forget(fileId);
    Q_EMIT downloadsChanged();
    // The same source goes on with its next queued file, if any.
    FollowDLQ(source);
}

void DownloadEngine::protocolError(int s, const QString &why, const QString &word)
{
    WriteDebugLog(m_log, QStringLiteral("Download slot ") + QString::number(s) +
                             QStringLiteral(": protocol error, ") + why);
    noteStopped(s, word);
    // The partial file keeps what was stored; the connection ends.
    freeSlot(s);
    RefreshDownloadList();
}

void DownloadEngine::differentFile(int s)
{
    DownloadSlot &d = slot(s);
    const QString fileId = d.FileId;
    const QString source = d.SourceText;
    WriteDebugLog(m_log, QStringLiteral("Download slot ") + QString::number(s) +
                             QStringLiteral(": ") + source +
                             QStringLiteral(" has a different file under the id ") + fileId);
    raiseInformation(&m_alerts, d.FileName + QStringLiteral(": ") +
                                    (d.RemoteNick.isEmpty() ? source : d.RemoteNick) +
                                    QStringLiteral(" has a different file under the same id. "
                                                   "The partial file is kept; other sources "
                                                   "are tried."));
    noteStopped(s, QStringLiteral("Different file"));
    // Only the different list is used here, so sourcesOf shows "Different file" rather than "Bad
    // data".
    QStringList &different = m_differentSources[fileId];
    if (!different.contains(source))
        different.append(source);
    m_sources[fileId].removeAll(source);
    // Nothing of it was written; the connection ends as a stop does.
    if (d.socket && d.socket->state() == QAbstractSocket::ConnectedState)
        send(s, peer::endOfTransfer());
    freeSlot(s);
    RefreshDownloadList();
    sourceFailed(fileId, source);
}

void DownloadEngine::giveUp(int s)
{
    DownloadSlot &d = slot(s);
    const QString fileId = d.FileId;
    const QString source = d.SourceText;
    d.State = DownloadSlot::Idle;
    m_alerts.ShowAlert(AlertSink::Alert, QStringLiteral("Download slot ") + QString::number(s) +
                                             QStringLiteral(" failed."));
    noteStopped(s, QStringLiteral("Timed out"));
    // StopDL sends the end marker if still connected, frees the slot and stops any wait for a
    // push.
    StopDL(s);
    sourceFailed(fileId, source);
}

void DownloadEngine::sourceFailed(const QString &fileId, const QString &sourceText)
{
    if (fileId.isEmpty())
        return;
    const int e = m_queue.findFileId(fileId);
    if (e < 0)
        return;
    DownloadQueueEntry &entry = m_queue.entry(e);
    // Paused and completed downloads are not retried.
    if (entry.Status == DownloadQueueEntry::Paused || entry.Status == DownloadQueueEntry::Completed)
        return;
    // Other sources still fetch it: one more may take this one's place.
    if (m_plans.contains(fileId)) {
        // While several slots share the file, the failed source is marked and launchHelpers may
        // fill its place.
        m_comeback.noteTried(fileId, sourceText);
        launchHelpers(e);
        return;
    }
    // Another slot already fetches it (a push that came in meanwhile).
    if (entry.Slot < kSlots && slot(entry.Slot).FileId == fileId &&
        slot(entry.Slot).State != DownloadSlot::Idle)
        return;
    m_comeback.noteTried(fileId, sourceText);
    if (!tryNextSource(e))
        waitForSources(e);
}

bool DownloadEngine::tryNextSource(int e)
{
    DownloadQueueEntry &entry = m_queue.entry(e);
    const QString fileId = entry.FileId;
    // With no free slot the caller makes the file wait a round, even with untried sources left.
    if (!hasFreeSlot())
        return false;
    // The entry's own source comes first, then the known sources in order; a source listed twice
    // is skipped the second time as already tried.
    QStringList candidates{entry.SourceText};
    candidates += m_sources.value(fileId);
    const QStringList different = m_differentSources.value(fileId);
    // Each source at most once a round, so sources that all refuse at once
    // cannot keep the download connecting round and round.
    for (const QString &next : std::as_const(candidates)) {
        // Empty, different-file and already-tried sources are skipped.
        if (next.isEmpty() || different.contains(next) || m_comeback.wasTried(fileId, next))
            continue;
        m_comeback.noteTried(fileId, next);
        WriteDebugLog(m_log, QStringLiteral("Trying another source for ") + fileId);
        entry.SourceText = next;
        m_queue.decodeSource(entry);
        entry.Slot = DownloadQueueEntry::Waiting;
        AddToActiveDownloads(e);
        // Success means the entry now holds a slot. A queued, passive-to-passive or unreadable
        // source leaves it without one, and the next candidate is tried.
        if (m_queue.entry(e).Slot < kSlots)
            return true;
    }
    return false;
}

void DownloadEngine::waitForSources(int e)
{
    DownloadQueueEntry &entry = m_queue.entry(e);
    const QString fileId = entry.FileId;
    // first is true on the first wait since the file last flowed, and triggers the search below.
    const bool first = m_comeback.startWaiting(fileId, m_clock.monotonicMs());
    entry.Slot = DownloadQueueEntry::Waiting;
    if (e < DownloadQueue::kSavedEntries) {
        // A source found to have another file under this id stays named
        // on the row until the next round; any other loss just waits.
        QString &word = m_stopWord.at(static_cast<size_t>(e));
        // Different file and Bad data stay on the row; anything else becomes "Waiting".
        if (word != u"Different file" && word != u"Bad data")
            word = QStringLiteral("Waiting");
        m_statusText.at(static_cast<size_t>(e)) = word;
    }
    WriteDebugLog(m_log, QStringLiteral("No source for ") + fileId +
                             QStringLiteral(" now; trying again in ") +
                             QString::number(m_comeback.intervalMs(fileId) / 1000) +
                             QStringLiteral(" seconds"));
    // The first time its sources are gone, a search by file id goes out at
    // once; later ones go with each round.
    if (first && m_alternateSearch)
        m_alternateSearch(fileId);
    Q_EMIT downloadsChanged();
}

void DownloadEngine::startRound(int e)
{
    const QString fileId = m_queue.entry(e).FileId;
    // beginRound clears the tried marks before the search goes out and the sources are tried
    // again.
    m_comeback.beginRound(fileId);
    if (m_alternateSearch)
        m_alternateSearch(fileId);
    if (!tryNextSource(e))
        waitForSources(e);
}

bool DownloadEngine::hasFreeSlot() const
{
    // This uses the same free-slot test as AddToActiveDownloads.
    const int running = std::clamp(m_settings.downloadSlotCount(), 1, kServedSlots);
    for (int s = 0; s < running; ++s) {
        const DownloadSlot &d = slot(s);
        if (!socketOpen(s) && !d.awaitingPush && d.State != DownloadSlot::Requesting &&
            d.State != DownloadSlot::Downloading)
            return true;
    }
    return false;
}

void DownloadEngine::sourceRefused(int s)
{
    DownloadSlot &d = slot(s);
    const QString fileId = d.FileId;
    const QString source = d.SourceText;
    // The slot is freed first, so it counts as free for the next source.
    freeSlot(s);
    RefreshDownloadList();
    sourceFailed(fileId, source);
}

void DownloadEngine::userAppeared(int number, const QString &nick)
{
    // An empty nickname matches nothing and is dropped here.
    if (!nick.isEmpty())
        usersAppeared(QHash<QString, int>{{nick, number}});
}

void DownloadEngine::usersAppeared(const QHash<QString, int> &numberByNick)
{
    // Only waiting files are looked at. For each one, the first source whose nickname appears
    // starts a round.
    for (const QString &fileId : m_comeback.waitingFiles()) {
        const int e = m_queue.findFileId(fileId);
        if (e < 0)
            continue;
        DownloadQueueEntry &entry = m_queue.entry(e);
        if (entry.Status == DownloadQueueEntry::Paused ||
            entry.Status == DownloadQueueEntry::Completed || entry.Slot < kSlots)
            continue;
        QStringList candidates{entry.SourceText};
        candidates += m_sources.value(fileId);
        const QStringList different = m_differentSources.value(fileId);
        for (const QString &source : std::as_const(candidates)) {
            // A source with no known nickname looks up the empty key; the isEmpty check below
            // rejects that match.
            const auto user = numberByNick.constFind(m_comeback.nickOf(source));
            if (different.contains(source) || user == numberByNick.constEnd() ||
                user.key().isEmpty() || *user < 0 || *user > 0xFFFF)
                continue;
            QString now = source;
            // A passive source is renamed to the user's new number, both in DownloadComeback and
            // in the file's known sources.
            if (source.size() == 2) {
                // A passive user is asked through the number it has now.
                now = passiveSourceText(static_cast<quint16>(*user));
                m_comeback.renameSource(source, now);
                QStringList &list = m_sources[fileId];
                list.removeAll(source);
                if (!list.contains(now))
                    list.append(now);
            }
            // With no free slot the whole pass ends; the files left wait for their timer.
            if (!hasFreeSlot())
                return;
            WriteDebugLog(m_log,
                          user.key() + QStringLiteral(" is back: trying it again for ") + fileId);
            startRoundWith(e, now);
            break;
        }
    }
}

QList<DownloadEngine::SourceInfo> DownloadEngine::sourcesOf(int entry) const
{
    QList<SourceInfo> out;
    if (entry < 0 || entry >= DownloadQueue::kEntries || m_queue.entry(entry).isEmpty())
        return out;
    const DownloadQueueEntry &e = m_queue.entry(entry);
    // Every source appears once: the entry's own, then the known ones, then the different-file
    // ones.
    QStringList all{e.SourceText};
    for (const QString &s : m_sources.value(e.FileId))
        if (!all.contains(s))
            all.append(s);
    for (const QString &s : m_differentSources.value(e.FileId))
        if (!all.contains(s))
            all.append(s);
    const QList<int> fetching = slotsOf(e.FileId);
    const SegmentPlan *plan = planOf(e.FileId);
    const QStringList different = m_differentSources.value(e.FileId);
    for (const QString &source : std::as_const(all)) {
        if (source.isEmpty())
            continue;
        SourceInfo info;
        info.source = source;
        info.nick = m_comeback.nickOf(source);
        const DownloadSlot *running = nullptr;
        int runningSlot = -1;
        for (const int k : fetching) {
            if (slot(k).SourceText == source) {
                running = &slot(k);
                runningSlot = k;
                break;
            }
        }
        // The entry's own slot is the fallback. It has no runningSlot, so no piece range is shown.
        if (!running && e.Slot >= 0 && e.Slot < kSlots && slot(e.Slot).SourceText == source)
            running = &slot(e.Slot);
        // Bad data takes precedence over Different file, which takes precedence over the slot's
        // state.
        if (m_badSources.value(e.FileId).contains(source)) {
            info.word = QStringLiteral("Bad data");
        } else if (different.contains(source)) {
            info.word = QStringLiteral("Different file");
        } else if (running && running->State != DownloadSlot::Idle) {
            if (plan && runningSlot >= 0) {
                if (const auto rest = plan->remainderOf(runningSlot)) {
                    const QLocale c = QLocale::c();
                    // The range is written in the C locale, with no group separators, for example
                    // "1000-2000".
                    info.piece = c.toString(rest->first) + u'-' + c.toString(rest->second);
                }
            }
            if (!running->RemoteNick.isEmpty())
                info.nick = running->RemoteNick;
            info.word = running->State == DownloadSlot::Connecting ? QStringLiteral("Connecting")
                        : running->State == DownloadSlot::Requesting
                            ? QStringLiteral("Requesting")
                            : QStringLiteral("Downloading");
            if (running->State == DownloadSlot::Downloading)
                info.rate = running->RateText;
        }
        out.append(info);
    }
    return out;
}

std::optional<QTime> DownloadEngine::nextTry(int entry) const
{
    if (entry < 0 || entry >= DownloadQueue::kEntries)
        return std::nullopt;
    const DownloadQueueEntry &e = m_queue.entry(entry);
    // A paused entry, an empty entry or one holding a slot has no next try.
    if (e.isEmpty() || e.Status == DownloadQueueEntry::Paused || e.Slot < kSlots)
        return std::nullopt;
    const auto at = m_comeback.nextTryMs(e.FileId);
    if (!at)
        return std::nullopt;
    // A due time already passed counts as 0. For example, 30000 ms left at 12:00:00 gives
    // 12:00:30.
    const qint64 left = std::max<qint64>(0, *at - m_clock.monotonicMs());
    return m_clock.timeOfDay().addMSecs(static_cast<int>(left));
}

// ------------------------------------------------------------ time-outs

void DownloadEngine::checkBroken()
{
    for (int s = 0; s < kServedSlots; ++s) {
        DownloadSlot &d = slot(s);
        // Only slots whose socket has dropped to Unconnected are handled.
        if (!d.socket || d.socket->state() != QAbstractSocket::UnconnectedState)
            continue;
        // An idle or completed slot just loses its socket.
        if (d.State == DownloadSlot::Idle || d.State == DownloadSlot::Completed) {
            closeSocket(s);
            continue;
        }
        // The peer closed (or the connection broke) before the file was whole:
        // it left the network or cancelled the upload. Say how far it got.
        const bool hadData = d.ConnectionBytes > 0 || d.State == DownloadSlot::Downloading;
        QString why;
        if (!hadData) {
            why = m_words(
                QStringLiteral("the source closed the connection before sending any data."));
        } else {
            // For example, an Offset of 512000 of 1024000 bytes gives 50%; a size of 0 gives 0.
            const qint64 percent = d.Size > 0 ? d.Offset * 100 / d.Size : 0;
            why = m_words(
                QStringLiteral("the source closed the connection at %1% (%2 of %3 bytes); "
                               "the partial file is kept."),
                QString::number(percent), QString::number(d.Offset), QString::number(d.Size));
        }
        m_alerts.ShowAlert(AlertSink::Alert, m_words(QStringLiteral("Failed downloading")) +
                                                 QStringLiteral(": ") + d.FileName +
                                                 QStringLiteral(": ") + why);
        noteStopped(s, QStringLiteral("Source left"));
        const QString fileId = d.FileId;
        const QString source = d.SourceText;
        // The slot is freed before sourceFailed, so it can be used for the next source.
        freeSlot(s);
        RefreshDownloadList();
        // Also a source that left half-way: the download goes on from
        // another one, or waits and comes back by itself.
        sourceFailed(fileId, source);
    }
}

void DownloadEngine::checkFirstMessages()
{
    const qint64 now = m_clock.msecsSinceMidnight();
    for (int s = 0; s < kServedSlots; ++s) {
        DownloadSlot &d = slot(s);
        // Only pushed connections that are connected and have heard nothing yet are timed.
        if (!d.Pushed || d.heard || !d.socket ||
            d.socket->state() != QAbstractSocket::ConnectedState)
            continue;
        // Across midnight the time of day starts again from 0.
        const qint64 waited =
            now >= d.acceptedMs ? now - d.acceptedMs : now + 86'400'000 - d.acceptedMs;
        if (waited < kFirstMessageMs)
            continue;
        WriteDebugLog(m_log, QStringLiteral("Inbound connection closed: nothing received within ") +
                                 QString::number(kFirstMessageMs / 1000) +
                                 QStringLiteral(" seconds"));
        // A slot waiting for a push goes on waiting for the real one.
        closeSocket(s);
        d.Buffer.clear();
        d.Pushed = false;
        // A slot that was not awaiting a push drops its placeholder name and size.
        if (!d.awaitingPush) {
            d.FileName.clear();
            d.Size = 0;
        }
    }
}

void DownloadEngine::checkTimeouts()
{
    // Downloads waiting for their sources try again when their time is up
    // (and a slot is free to try in).
    for (const QString &fileId : m_comeback.due(m_clock.monotonicMs())) {
        const int e = m_queue.findFileId(fileId);
        if (e < 0 || m_queue.entry(e).Status == DownloadQueueEntry::Completed ||
            m_queue.entry(e).Status == DownloadQueueEntry::Paused) {
            m_comeback.forget(fileId);
            continue;
        }
        if (m_queue.entry(e).Slot < kSlots || !hasFreeSlot())
            continue;
        startRound(e);
    }
    const qint64 now = m_clock.secondsSinceMidnight();
    // The limit is compared with a difference of seconds since midnight.
    const qint64 limit = m_settings.get<SettingKey::XTIMEOUT>();
    for (int s = 0; s < kServedSlots; ++s) {
        DownloadSlot &d = slot(s);
        const qint64 idle = now - d.LastActivity;
        const bool timedOut = idle > limit; // negative (midnight passed) never counts
        // A push wait with no socket is renewed twice, while Retries is 0 and then 1. The third
        // time-out gives up.
        if (d.awaitingPush && !socketOpen(s)) {
            if (!timedOut)
                continue;
            if (d.Retries < 2) {
                m_alerts.ShowAlert(AlertSink::Alert,
                                   QStringLiteral("Download slot ") + QString::number(s) +
                                       QStringLiteral(" timed out.  Retrying..."));
                ++d.Retries;
                d.LastActivity = now;
                sendRenewedPush(s);
            } else {
                d.awaitingPush = false;
                giveUp(s);
            }
            continue;
        }
        // An open socket that times out gets up to two retries: a pushed one goes back to awaiting
        // a push, and an outgoing one reconnects.
        if (socketOpen(s) && timedOut) {
            if (d.Retries < 2) {
                ++d.Retries;
                if (d.Pushed) {
                    m_alerts.ShowAlert(AlertSink::Alert,
                                       QStringLiteral("Download slot ") + QString::number(s) +
                                           QStringLiteral(" timed out.  Retrying..."));
                    closeSocket(s);
                    clearSlotFile(s);
                    leavePieces(s);
                    d.Buffer.clear();
                    d.requests.clear();
                    d.awaitingPush = true;
                    d.State = DownloadSlot::Connecting;
                    d.LastActivity = now;
                    sendRenewedPush(s);
                } else {
                    raiseInformation(&m_alerts, QStringLiteral("Download slot ") +
                                                    QString::number(s) +
                                                    QStringLiteral(" timed out, retying..."));
                    // The host and port are copied because connectSlot writes these same fields.
                    const QString host = d.retryHost;
                    const quint16 port = d.retryPort;
                    clearSlotFile(s);
                    leavePieces(s);
                    d.Buffer.clear();
                    d.requests.clear();
                    d.State = DownloadSlot::Connecting;
                    connectSlot(s, host, port);
                }
            } else {
                // After two retries the socket is closed and the source is failed.
                closeSocket(s);
                giveUp(s);
                continue;
            }
        }
        // A slot left with a file name but no socket, no push wait and no completion is stopped,
        // which clears it.
        if (!socketOpen(s) && !d.awaitingPush && !d.FileName.isEmpty() &&
            d.State != DownloadSlot::Completed)
            StopDL(s);
    }
}

// -------------------------------------------------------------- the list

void DownloadEngine::noteStopped(int s, const QString &word)
{
    // Only saved rows keep a stop word.
    const int e = entryOfSlot(s);
    if (e >= 0 && e < DownloadQueue::kSavedEntries)
        m_stopWord.at(static_cast<size_t>(e)) = word;
}

// Gives the first entry naming the slot, or -1 when none does.
int DownloadEngine::entryOfSlot(int s) const
{
    for (int i = 0; i < DownloadQueue::kEntries; ++i) {
        if (m_queue.entry(i).Slot == s)
            return i;
    }
    return -1;
}

void DownloadEngine::RefreshDownloadList()
{
    for (int i = 0; i < DownloadQueue::kSavedEntries; ++i) {
        DownloadQueueEntry &e = m_queue.entry(i);
        QString &status = m_statusText.at(static_cast<size_t>(i));
        // The size text is always ten zeros followed by the decimal size; for example, 4096 gives
        // "00000000004096".
        e.SizeText = QStringLiteral("0000000000") + QString::number(sizeFromFileId(e.FileId));
        // An empty status becomes "Cancelled/Paused" before the empty-entry check clears it again.
        if (status.isEmpty())
            status = QStringLiteral("Cancelled/Paused");
        if (e.isEmpty()) {
            status.clear();
            continue;
        }
        if (e.Status == DownloadQueueEntry::Completed) {
            status = QStringLiteral("Completed");
            e.Slot = DownloadQueueEntry::Done;
        }
        // Entries whose Slot is not a slot index keep the words set above.
        if (e.Slot >= 98 || e.Slot < 0 || e.Slot >= kSlots)
            continue;
        const DownloadSlot &d = slot(e.Slot);
        const int x = d.State;
        if (x == DownloadSlot::Completed) {
            e.Status = DownloadQueueEntry::Completed;
            status = QStringLiteral("Completed");
            e.Slot = DownloadQueueEntry::Done;
        } else if (x != DownloadSlot::Idle) {
            if (x == DownloadSlot::Connecting)
                status = QStringLiteral("Connecting");
            else if (x == DownloadSlot::Requesting)
                status = QStringLiteral("Requesting");
            else
                status = QStringLiteral("Downloading");
            // The slot's state number becomes the entry's Status.
            e.Status = x;
        } else {
            status = QStringLiteral("Not Active");
            const QString &stopped = m_stopWord.at(static_cast<size_t>(i));
            // For an idle slot the stop word wins unless the entry is paused.
            if (e.Status != DownloadQueueEntry::Paused && !stopped.isEmpty())
                status = stopped;
            else if (e.Status == DownloadQueueEntry::Paused ||
                     e.Status == DownloadQueueEntry::Downloading)
                status = QStringLiteral("Cancelled/Paused");
            else if (e.Status == DownloadQueueEntry::Queued)
                status = QStringLiteral("Completed???");
            // An idle slot releases its entry back to Waiting.
            e.Slot = DownloadQueueEntry::Waiting;
        }
    }
    Q_EMIT downloadsChanged();
    Q_EMIT statusChanged();
}

} // namespace qz::transfer
