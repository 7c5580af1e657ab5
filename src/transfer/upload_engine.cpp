/*
 * Serves shared files to other clients over a fixed set of upload slots, each holding a socket, a
 * receive buffer and its transfer state. Connections come in through the listener
 * (acceptConnections, chooseSlot, adoptSocket) or are opened outward by pushRequest. Socket data
 * lands in the slot's Buffer through onReadyRead, and workSlot parses it: first the
 * InboundPrecheck hook, then extension requests, then downloader messages. An opening request goes
 * to verdict, a file request to fileRequest, which opens the file, and block offsets queue in
 * PendingOffsets for SendBlock. SendBlock runs at once when unthrottled, or from
 * UploadDataDealWith's periodic pass once NextSendMs is reached. A slot whose socket has over
 * kMaxUnsentBytes unsent is paused until bytesWritten resumes it. Teardown is closeSocket followed
 * by resetSlot, and every outgoing block is built in the one reused m_block buffer.
 */
#include "transfer/upload_engine.h"

#include "core/clock.h"
#include "core/debug_log.h"
#include "core/read_at.h"
#include "protocol/alert_sink.h"
#include "protocol/cp1252.h"
#include "protocol/field_encodings.h"
#include "protocol/peer_extension.h"
#include "settings/settings.h"
#include "share/large_files.h"
#include "transfer/transfer_seams.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qz::transfer {

namespace {
// Used to count the block requests still waiting in a slot's buffer when the request window is
// checked.
constexpr qsizetype kBlockRequestBytes = 6; // 0x5A 0x01 and the offset
constexpr qint64 kHeaderBytes = 10;         // 0x50 0x02, the offset and the length

// Reads `n` bytes at `offset` without moving the file's position; the
// number read, or -1.
qint64 readAt(QFile &file, qint64 offset, char *to, qint64 n)
{
    // With no native descriptor, the fallback seeks and reads, which does move the file's
    // position.
    const int fd = file.handle();
    if (fd < 0) {
        if (!file.seek(offset))
            return -1;
        return file.read(to, n);
    }
    // A positional read, so reads for different offsets do not disturb the file position.
    return qz::readAt(fd, to, n, offset);
}

// Writes a whole block. While the socket holds nothing unsent, the kernel
// takes it straight from `bytes` (no copy into the socket's buffer); what
// it does not take, and everything written behind unsent bytes, goes
// through the socket's buffer as usual, so the order is kept.
void writeBlock(QTcpSocket &socket, const char *bytes, qint64 n)
{
    qint64 sent = 0;
    const qintptr fd = socket.socketDescriptor();
    // The direct send is tried only while Qt holds nothing unsent; otherwise these bytes would
    // overtake the queued ones.
    if (fd >= 0 && socket.bytesToWrite() == 0) {
        for (;;) {
            // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and MSG_DONTWAIT keeps the
            // event loop from blocking, so k may be only part of n.
            const ssize_t k = ::send(static_cast<int>(fd), bytes + sent,
                                     static_cast<size_t>(n - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            // A send cut short by a signal is retried.
            if (k < 0 && errno == EINTR)
                continue;
            // An error is the socket's to report: its own write meets it.
            if (k > 0)
                sent += k;
            // One attempt only. If n is 4106 and the kernel takes 3000, the remaining 1106 bytes
            // go through socket.write below.
            break;
        }
    }
    if (sent < n)
        socket.write(bytes + sent, n - sent);
}

} // namespace

// m_share may be null; every lookup below checks it and treats null as "not shared".
UploadEngine::UploadEngine(Settings &settings, const Clock &clock, AlertSink &alerts,
                           const DebugLog *log, const SharedFileLookup *share, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clock(clock)
    , m_alerts(alerts)
    , m_log(log)
    , m_share(share)
{}

UploadEngine::~UploadEngine()
{
    // Each slot's socket is aborted without flushing.
    for (int u = 0; u < kSlots; ++u)
        closeSocket(u);
}

void UploadEngine::setTransferListener(QTcpServer *server)
{
    // The old listener's connections to this engine are cut before another is taken on.
    if (m_server)
        disconnect(m_server, nullptr, this, nullptr);
    m_server = server;
    if (!server)
        return;
    connect(server, &QTcpServer::newConnection, this, &UploadEngine::acceptConnections);
    // An accept error raises an alert and closes the listener.
    connect(server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
        // The listener stays closed until the next start.
        m_alerts.ShowAlert(AlertSink::Alert, QStringLiteral("Sock group #4 error ") +
                                                 QString::number(static_cast<int>(error)));
        if (m_server)
            m_server->close();
    });
}

int UploadEngine::socketState(int u) const
{
    // No socket reads as 0, the same as QAbstractSocket::UnconnectedState.
    const QTcpSocket *sock = slot(u).socket;
    return sock ? static_cast<int>(sock->state()) : 0;
}

bool UploadEngine::socketOpen(int u) const
{
    const QTcpSocket *sock = slot(u).socket;
    return sock && sock->state() != QAbstractSocket::UnconnectedState;
}

quint32 UploadEngine::remoteAddress(int u) const
{
    const QTcpSocket *sock = slot(u).socket;
    if (!sock)
        return 0;
    bool ok = false;
    // A peer without an IPv4 address reads as 0.
    const quint32 a = sock->peerAddress().toIPv4Address(&ok);
    return ok ? a : 0;
}

bool UploadEngine::serving(int u) const
{
    // A slot is serving once it has a path. A push connection sets Path before any grant, so
    // serving alone does not mean a file is open.
    return !slot(u).Path.isEmpty();
}

void UploadEngine::send(int u, const QByteArray &bytes)
{
    if (QTcpSocket *sock = slot(u).socket)
        sock->write(bytes);
}

// Counts only slots in state 2, which sendRange and SendBlock set once they start sending.
int UploadEngine::GetCurrentULs() const
{
    WriteDebugLog(m_log, QStringLiteral("GetCurrentULs"));
    int n = 0;
    for (const UploadSlot &s : m_slots)
        n += s.State == 2 ? 1 : 0;
    WriteDebugLog(m_log, QStringLiteral("GetCurrentULsEnd"));
    return n;
}

// Wipes all per-connection state, including Buffer, RemoteNick and heard. It leaves the socket,
// acceptedMs, the throttle and rate-window fields as they are, and always signals uploadsChanged.
void UploadEngine::CLEARUPLOAD(int u)
{
    UploadSlot &s = slot(u);
    s.Buffer.clear();
    s.PushId.clear();
    s.Path.clear();
    s.Size = 0;
    s.LastActivity = 0;
    s.LastOffset = 0;
    s.State = 0;
    s.PendingOffsets.clear();
    s.RemoteNick.clear();
    s.pushing = false;
    s.pushAddress = 0;
    s.heard = false;
    s.paused = false;
    s.signSent = false;
    s.servedRoot.clear();
    // The precheck is told the slot's connection is over, so none of its partial state carries
    // over.
    if (m_precheck)
        m_precheck->connectionReset(u);
    if (s.file) {
        s.file->close();
        s.file.reset();
    }
    Q_EMIT uploadsChanged();
}

// A lighter reset than CLEARUPLOAD: Buffer, RemoteNick, LastActivity and heard survive, so callers
// that end a connection clear Buffer themselves. uploadsChanged fires only if the slot was busy;
// statusChanged always fires.
void UploadEngine::resetSlot(int u)
{
    UploadSlot &s = slot(u);
    const bool wasBusy = s.State > 0;
    s.Path.clear();
    s.LastOffset = 0;
    s.State = 0;
    s.Size = 0;
    s.PushId.clear();
    s.PendingOffsets.clear();
    s.pushing = false;
    s.pushAddress = 0;
    s.paused = false;
    s.signSent = false;
    s.servedRoot.clear();
    if (s.file) {
        s.file->close();
        s.file.reset();
    }
    if (wasBusy)
        Q_EMIT uploadsChanged();
    Q_EMIT statusChanged();
}

// The handlers capture the slot number, not the socket. closeSocket cuts them, so a reused slot
// never hears a previous socket.
void UploadEngine::adoptSocket(int u, QTcpSocket *sock)
{
    if (m_precheck)
        m_precheck->connectionReset(u);
    slot(u).socket = sock;
    // The engine becomes the socket's parent.
    sock->setParent(this);
    // Turns off send coalescing, so small answers leave at once.
    sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(sock, &QTcpSocket::readyRead, this, [this, u] { onReadyRead(u); });
    connect(sock, &QTcpSocket::disconnected, this, [this, u] { onDisconnected(u); });
    // Requests held back while the unsent bytes were over the limit go on
    // once they have drained.
    connect(sock, &QTcpSocket::bytesWritten, this, [this, u] {
        UploadSlot &s = slot(u);
        // Work resumes only once the unsent bytes are back at or under the limit that paused it.
        if (s.paused && s.socket && s.socket->bytesToWrite() <= kMaxUnsentBytes) {
            s.paused = false;
            workSlot(u);
        }
    });
    connect(sock, &QTcpSocket::errorOccurred, this, [this, u](QAbstractSocket::SocketError err) {
        // A remote close is left to the disconnected handler; a socket already taken out of the
        // slot is ignored.
        if (err == QAbstractSocket::RemoteHostClosedError || !slot(u).socket)
            return;
        m_alerts.ShowAlert(AlertSink::Alert, QStringLiteral("Outgoing error on socket ") +
                                                 QString::number(u) + QStringLiteral(": ") +
                                                 slot(u).socket->errorString());
        closeSocket(u);
        resetSlot(u);
    });
}

// The slot's pointer is cleared and the socket's signals cut first, so signals emitted while it
// shuts down never reach this slot again.
void UploadEngine::closeSocket(int u, bool flush)
{
    UploadSlot &s = slot(u);
    if (!s.socket)
        return;
    QTcpSocket *sock = s.socket;
    s.socket = nullptr;
    disconnect(sock, nullptr, this, nullptr);
    // The flush path is graceful: queued bytes, such as a refusal, still go out before the close.
    if (flush && sock->state() == QAbstractSocket::ConnectedState) {
        // The answer already written still leaves, then the socket goes.
        connect(sock, &QTcpSocket::disconnected, sock, &QObject::deleteLater);
        sock->disconnectFromHost();
        // If the socket closed at once, it is scheduled for deletion here as well.
        if (sock->state() == QAbstractSocket::UnconnectedState)
            sock->deleteLater();
        return;
    }
    // abort drops anything unsent and closes immediately.
    sock->abort();
    sock->deleteLater();
}

// Picks a slot for a new connection. General slots come first. The kept slots are used only if
// none of them is already open to the same address. -1 means refuse.
int UploadEngine::chooseSlot(quint32 address)
{
    // A slot is free when its socket is not open and it serves no file. A socket the peer already
    // closed is released as a side effect.
    const auto isFree = [this](int u) {
        if (socketOpen(u))
            return false;
        if (slot(u).socket) // closed by the peer: let it go
            closeSocket(u);
        return !serving(u);
    };
    for (int u = 0; u < kGeneralSlots; ++u) {
        if (isFree(u))
            return u;
    }
    // The kept slots: one per address, so that one peer cannot hold them all.
    for (int u = kGeneralSlots; u < kSlots; ++u) {
        // One open kept slot from this address refuses the connection, even when another kept slot
        // is free.
        if (socketOpen(u) && remoteAddress(u) == address)
            return -1;
    }
    for (int u = kGeneralSlots; u < kSlots; ++u) {
        if (isFree(u))
            return u;
    }
    return -1;
}

void UploadEngine::acceptConnections()
{
    // Drains every pending connection in one call.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *sock = m_server->nextPendingConnection();
        bool ok = false;
        const quint32 address = sock->peerAddress().toIPv4Address(&ok);
        // A peer without an IPv4 address is matched as address 0.
        const int chosen = chooseSlot(ok ? address : 0);
        if (chosen < 0) {
            // Every upload socket is busy: the connection is not taken.
            WriteDebugLog(m_log, QStringLiteral("Connection refused (upload sockets full): ") +
                                     sock->peerAddress().toString());
            sock->abort();
            sock->deleteLater();
            continue;
        }
        // The chosen slot is wiped before the new socket is adopted.
        CLEARUPLOAD(chosen);
        UploadSlot &s = slot(chosen);
        s.Buffer.clear();
        s.LastActivity = m_clock.secondsSinceMidnight();
        // checkFirstMessages measures from this time.
        s.acceptedMs = m_clock.msecsSinceMidnight();
        adoptSocket(chosen, sock);
        WriteDebugLog(m_log, QStringLiteral("Accepted connection from: ") +
                                 sock->peerAddress().toString() + QStringLiteral("\r\n"));
        Q_EMIT statusChanged();
        // Bytes that arrived before the readyRead connection existed are handled now rather than
        // waiting for more data.
        if (sock->bytesAvailable() > 0)
            onReadyRead(chosen);
    }
}

void UploadEngine::onReadyRead(int u)
{
    UploadSlot &s = slot(u);
    if (!s.socket)
        return;
    const QByteArray bytes = s.socket->readAll();
    if (bytes.isEmpty())
        return;
    // Once anything arrives, checkFirstMessages leaves the connection alone.
    s.heard = true;
    s.Buffer.append(bytes);
    s.LastActivity = m_clock.secondsSinceMidnight();
    workSlot(u);
    // Transfer messages are a few bytes each and answered as they come: a
    // pile of them left after this turn's slice is a peer that sends faster
    // than it takes the answers. Search replies and browse lists leave the
    // buffer as they are read (one read may bring megabytes of them) and are
    // bounded there.
    if (!s.socket || s.Buffer.size() <= kMaxHeldBytes)
        return;
    // Only what workSlot left behind is checked. Search replies and browse lists at the front are
    // bounded elsewhere; anything else over kMaxHeldBytes ends the connection.
    const QByteArrayView held = s.Buffer.view();
    if (!held.startsWith("QZSR") && !held.startsWith("QZFB"))
        endConnection(u, QStringLiteral("more sent than it has taken answers for"));
}

void UploadEngine::onDisconnected(int u)
{
    // Bytes still unread are worked first, so the peer's last messages take effect before the slot
    // is reset.
    UploadSlot &s = slot(u);
    if (s.socket && s.socket->bytesAvailable() > 0)
        onReadyRead(u);
    closeSocket(u);
    s.Buffer.clear();
    resetSlot(u);
}

// With THROTTLE on, each serving slot sends at most one queued block per pass, and only once
// NextSendMs has passed. It then reaps sockets that went unconnected and resumes work on buffered
// requests.
void UploadEngine::UploadDataDealWith()
{
    if (m_settings.get<SettingKey::THROTTLE>()) {
        const qint64 now = m_clock.monotonicMs();
        for (int u = 0; u < kSlots; ++u) {
            UploadSlot &s = slot(u);
            if (serving(u) && !s.PendingOffsets.empty() && now >= s.NextSendMs)
                SendBlock(u);
        }
    }
    for (int u = 0; u < kSlots; ++u) {
        UploadSlot &s = slot(u);
        if (s.socket && s.socket->state() == QAbstractSocket::UnconnectedState) {
            closeSocket(u);
            s.Buffer.clear();
            resetSlot(u);
            continue;
        }
        if (socketOpen(u) && s.Buffer.size() > 1) {
            WriteDebugLog(m_log, QStringLiteral("UploadDataDealWithStart"));
            // A false return stops the whole pass, and later slots wait for the next one. Only a
            // block request without a granted file returns false.
            if (!workSlot(u))
                return;
        }
    }
}

// The answer is queued before the flushing close, so it reaches the peer.
void UploadEngine::refuse(int u, const QByteArray &answer)
{
    send(u, answer);
    closeSocket(u, true);
    slot(u).Buffer.clear();
    resetSlot(u);
}

void UploadEngine::endConnection(int u, const QString &why)
{
    WriteDebugLog(m_log, QStringLiteral("Upload slot ") + QString::number(u) +
                             QStringLiteral(": ") + why + QStringLiteral(", connection closed"));
    closeSocket(u);
    slot(u).Buffer.clear();
    resetSlot(u);
}

bool UploadEngine::workSlot(int u)
{
    UploadSlot &s = slot(u);
    // A slice per turn; the 50 ms pass takes up the rest.
    for (int worked = 0; s.socket && !s.Buffer.isEmpty(); ++worked) {
        // After kMessagesPerTurn messages the rest waits for the periodic pass or the next
        // readyRead, so one peer cannot hold the event loop.
        if (worked == kMessagesPerTurn)
            return true;
        // Kept slots take only search replies or browse lists, unless they are push connections. A
        // partial "QZ" still matches both prefixes and waits; "QX" ends the connection.
        if (u >= kGeneralSlots && !s.pushing) {
            const QByteArrayView head =
                s.Buffer.view().first(std::min<qsizetype>(4, s.Buffer.size()));
            if (!QByteArrayView("QZSR").startsWith(head) &&
                !QByteArrayView("QZFB").startsWith(head)) {
                endConnection(u, QStringLiteral("not a search reply on a slot kept for them"));
                return true;
            }
            // Fewer than four bytes cannot yet be told apart, so the slot waits for more.
            if (head.size() < 4)
                return true;
        }
        if (m_precheck) {
            const InboundPrecheck::Result r =
                m_precheck->precheck(u, s.Buffer.view(), remoteAddress(u));
            // An incomplete reply still gives up the bytes already read, as the precheck reports.
            if (r.outcome == InboundPrecheck::Outcome::Incomplete) {
                s.Buffer.consume(r.consumed);
                return true;
            }
            // A handled reply is answered and the connection closed.
            if (r.outcome == InboundPrecheck::Outcome::Handled) {
                s.Buffer.consume(r.consumed);
                refuse(u, r.answer);
                return true;
            }
        }
        // Extension requests are checked before downloader messages. A false return from
        // extensionRequest stops this slot's work for now.
        if (peer::ext::startsExtension(s.Buffer.view())) {
            if (!extensionRequest(u))
                return true;
            continue;
        }
        const peer::DownloaderMessage m = peer::readFromDownloader(s.Buffer.view());
        if (m.result.status == ParseStatus::Incomplete) {
            if (s.Buffer.view().startsWith("\x50\x01"))
                WriteDebugLog(m_log, QStringLiteral("BailUploadDeal"));
            return true;
        }
        // A message that cannot be parsed closes the connection with no answer.
        if (m.result.status == ParseStatus::Malformed) {
            WriteDebugLog(m_log, QStringLiteral("Upload slot ") + QString::number(u) +
                                     QStringLiteral(": unknown message, connection closed"));
            closeSocket(u);
            s.Buffer.clear();
            resetSlot(u);
            return true;
        }
        const qsizetype used = m.result.consumed;
        // Every answer waits while the peer has not taken what it was sent
        // (block requests check their window first, below).
        if (m.kind != peer::FromDownloader::BlockRequest &&
            s.socket->bytesToWrite() > kMaxUnsentBytes) {
            s.paused = true;
            return true;
        }
        switch (m.kind) {
        case peer::FromDownloader::Opening:
        case peer::FromDownloader::OpeningZeroShare:
            s.Buffer.consume(used);
            // The zero-share form of the opening request tells verdict that the peer shares
            // nothing.
            verdict(u, m.kind == peer::FromDownloader::OpeningZeroShare);
            break;
        case peer::FromDownloader::Nickname:
            // The peer's nickname is stored, and our username is sent back.
            s.RemoteNick = fromWire(m.nick);
            s.Buffer.consume(used);
            send(u, peer::nicknameReply(toWire(m_settings.get<SettingKey::USERNAME>())));
            // The sign that we speak our extension, once: a downloader built
            // to the design drops it unread.
            if (!s.signSent) {
                s.signSent = true;
                send(u, peer::ext::sign());
            }
            break;
        case peer::FromDownloader::FileRequest: {
            // The id is copied before consume, since the message was parsed from a view of the
            // buffer.
            const QByteArray id = m.fileId.toByteArray();
            s.Buffer.consume(used);
            fileRequest(u, id);
            break;
        }
        case peer::FromDownloader::BlockRequest:
            // A push connection knows its path before the file request has
            // granted the file: a block request needs the grant.
            if (!serving(u) || !s.file) {
                WriteDebugLog(m_log, QStringLiteral("UploadDataAbort"));
                closeSocket(u);
                s.Buffer.clear();
                resetSlot(u);
                return false;
            }
            // An offset equal to the size passes this check; only offsets beyond the end are
            // refused.
            if (m.offset > s.Size) {
                m_alerts.ShowAlert(AlertSink::Alert,
                                   QStringLiteral("Request beyond end of file sent!!"));
                endConnection(u, QStringLiteral("block requested past the end of the file"));
                return true;
            }
            // Requests not answered yet: the queued ones and those still in
            // the buffer (block requests follow each other there).
            if (static_cast<qsizetype>(s.PendingOffsets.size()) +
                    s.Buffer.size() / kBlockRequestBytes >
                kMaxOwedBlocks) {
                // The count includes this request, which is still in the buffer. With 3 queued and
                // 60 buffered bytes, it is 3 + 60/6 = 13, compared against kMaxOwedBlocks.
                endConnection(u, QStringLiteral("more blocks requested than its window"));
                return true;
            }
            // The check comes before consume, so this request stays at the front of the buffer.
            if (s.socket->bytesToWrite() > kMaxUnsentBytes) {
                // The downloader has not taken what it was sent: its further
                // requests wait in the buffer until that drains.
                s.paused = true;
                return true;
            }
            s.Buffer.consume(used);
            s.PendingOffsets.push_back(m.offset);
            // Unthrottled, every queued offset is sent at once. Throttled, they wait for
            // UploadDataDealWith.
            if (!m_settings.get<SettingKey::THROTTLE>()) {
                while (serving(u) && !s.PendingOffsets.empty())
                    SendBlock(u);
            }
            break;
        case peer::FromDownloader::EndOfTransfer:
            // The end of transfer aborts the socket without a flush and sends no answer.
            s.Buffer.clear();
            closeSocket(u);
            resetSlot(u);
            Q_EMIT uploadsChanged();
            return true;
        }
    }
    return true;
}

// Refusals are checked in order: zero-sharers when blocked, then a full slot count, then a second
// connection from the same address. Busy counts only slots already sending.
void UploadEngine::verdict(int u, bool zeroSharer)
{
    const int busy = GetCurrentULs();
    if (zeroSharer && m_blockZeroSharers) {
        refuse(u, peer::verdict(peer::Verdict::NoZeroSharers));
        return;
    }
    if (busy >= m_settings.get<SettingKey::MAXSLOTS>()) {
        refuse(u, peer::verdict(peer::Verdict::NoSlots));
        return;
    }
    if (m_settings.get<SettingKey::ONEULPIP>()) {
        const quint32 mine = remoteAddress(u);
        for (int k = 0; k < kSlots; ++k) {
            // Every other open slot is compared, kept slots included.
            if (k != u && socketOpen(k) && remoteAddress(k) == mine) {
                refuse(u, peer::verdict(peer::Verdict::OnePerAddress));
                return;
            }
        }
    }
    // Only a peer that passes every check hears Ok.
    send(u, peer::verdict(peer::Verdict::Ok));
}

void UploadEngine::fileRequest(int u, QByteArrayView fileId)
{
    UploadSlot &s = slot(u);
    // A file request can come without the opening (a push, or a peer that
    // skips it), and uploads granted but not started yet hold their slots too.
    const int maxSlots = m_settings.get<SettingKey::MAXSLOTS>();
    // With MAXSLOTS 3, two slots sending and a third holding a granted file, takenByOthers is 3
    // and the request is refused.
    if (GetCurrentULs() >= maxSlots || takenByOthers(u) >= maxSlots) {
        refuse(u, peer::verdict(peer::Verdict::NoSlots));
        return;
    }
    const std::optional<QString> path =
        m_share ? m_share->pathForFileId(QString::fromLatin1(fileId)) : std::nullopt;
    auto file = path ? std::make_unique<QFile>(*path) : nullptr;
    // A file of 4 GiB or more is never offered (an index from before that
    // rule may still name one): its size does not fit the protocol.
    if (!file || !QFileInfo(*path).isFile() || file->size() <= 0 ||
        !share::networkCanCarry(static_cast<quint64>(file->size())) ||
        !file->open(QIODevice::ReadOnly)) {
        // An unknown id, a missing or empty file, one too large, or one that cannot be opened all
        // give the same file-missing answer.
        refuse(u, peer::fileMissing());
        return;
    }
    s.Path = *path;
    s.Size = file->size();
    s.file = std::move(file);
    s.PendingOffsets.clear();
    // Seconds between blocks: THROTNUM 8 gives 16/8 = 2.0. A THROTNUM of 0 or less counts as 1,
    // and an unthrottled slot gets 0.
    s.ThrottleInterval = m_settings.get<SettingKey::THROTTLE>()
                             ? 16.0 / std::max(1, m_settings.get<SettingKey::THROTNUM>())
                             : 0.0;
    send(u, peer::fileFound());
}

// Returns false when the work loop must stop (incomplete, refused, paused or waiting for the
// throttle). Returns true when a request was taken and the loop may go on.
bool UploadEngine::extensionRequest(int u)
{
    UploadSlot &s = slot(u);
    const peer::ext::Message m = peer::ext::readRequest(s.Buffer.view());
    if (m.result.status == ParseStatus::Incomplete)
        return false;
    // Only a peer we have given the sign to speaks the extension.
    if (m.result.status == ParseStatus::Malformed || !s.signSent) {
        endConnection(u, QStringLiteral("a malformed or unannounced extension request"));
        return false;
    }
    if (s.socket->bytesToWrite() > kMaxUnsentBytes) {
        s.paused = true;
        return false;
    }
    const qsizetype used = m.result.consumed;
    // A tree request is always answered, with the tree or with noTree, and never changes what the
    // slot serves.
    if (m.kind == peer::ext::Kind::TreeRequest) {
        const QByteArray id = m.fileId.toByteArray();
        s.Buffer.consume(used);
        const std::optional<QString> path =
            m_share ? m_share->pathForFileId(QString::fromLatin1(id)) : std::nullopt;
        const std::optional<ContentHashSource::Tree> tree =
            path && m_hashes ? m_hashes->treeOf(*path) : std::nullopt;
        send(u, tree ? peer::ext::tree(id, tree->size, tree->root, tree->leaves)
                     : peer::ext::noTree(id));
        return true;
    }
    // A range: the file with that root becomes the one this connection serves.
    if (!serving(u) || s.servedRoot != m.root) {
        const QByteArray root = m.root.toByteArray();
        const int maxSlots = m_settings.get<SettingKey::MAXSLOTS>();
        if (!serving(u) && (GetCurrentULs() >= maxSlots || takenByOthers(u) >= maxSlots)) {
            refuse(u, peer::verdict(peer::Verdict::NoSlots));
            return false;
        }
        // An unknown root is refused for this range only; the connection stays open.
        if (!serveRoot(u, root)) {
            s.Buffer.consume(used);
            send(u, peer::ext::rangeRefused(root, m.offset));
            return true;
        }
    }
    // Throttled like blocks: the request waits for the 50 ms pass.
    if (m_settings.get<SettingKey::THROTTLE>() && m_clock.monotonicMs() < s.NextSendMs)
        return false;
    const quint64 offset = m.offset;
    const quint32 length = m.length;
    // An offset at or past the end is refused, so sendRange always gets offset below Size.
    if (offset >= static_cast<quint64>(s.Size)) {
        const QByteArray root = s.servedRoot;
        s.Buffer.consume(used);
        send(u, peer::ext::rangeRefused(root, offset));
        return true;
    }
    s.Buffer.consume(used);
    sendRange(u, offset, length);
    // sendRange may close the socket; false then stops the work loop.
    return s.socket != nullptr;
}

// Opens the file whose content root matches and sets the slot up like fileRequest, with servedRoot
// added. It returns false with no hash source, an unknown root or a file that cannot be opened.
bool UploadEngine::serveRoot(int u, QByteArrayView root)
{
    UploadSlot &s = slot(u);
    const std::optional<QString> path = m_hashes ? m_hashes->pathOfRoot(root) : std::nullopt;
    auto file = path ? std::make_unique<QFile>(*path) : nullptr;
    if (!file || !file->open(QIODevice::ReadOnly))
        return false;
    s.Path = *path;
    s.Size = file->size();
    s.file = std::move(file);
    s.PendingOffsets.clear();
    s.servedRoot = root.toByteArray();
    s.ThrottleInterval = m_settings.get<SettingKey::THROTTLE>()
                             ? 16.0 / std::max(1, m_settings.get<SettingKey::THROTNUM>())
                             : 0.0;
    return true;
}

void UploadEngine::sendRange(int u, quint64 offset, quint32 length)
{
    UploadSlot &s = slot(u);
    // The length is cut to what remains of the file. With Size 100000, offset 90000 and length
    // 65536, 10000 bytes are sent.
    const qint64 n =
        static_cast<qint64>(std::min<quint64>(length, static_cast<quint64>(s.Size) - offset));
    // The wait scales with the range size: ThrottleInterval 2.0 and half a block gives 1000 ms.
    const qint64 nowMs = m_clock.monotonicMs();
    // A throttled slot sends as many bytes a second as with blocks.
    s.NextSendMs = nowMs + static_cast<qint64>(s.ThrottleInterval * 1000.0 * double(n) /
                                               double(peer::kBlockSize));
    s.WindowBytes += n;
    const qint64 now = nowMs / 1000;
    // Every 5 seconds, or when the time of day goes backwards, the window's bytes become the rate
    // text.
    if (now > s.WindowStart + 5 || now < s.WindowStart) {
        const qint64 tenths = s.WindowBytes / 500;
        s.RateText = QStringLiteral(" [%1.%2KB/s]").arg(tenths / 10).arg(tenths % 10);
        s.WindowStart = now;
        s.WindowBytes = 0;
    }
    s.LastOffset = static_cast<qint64>(offset);
    // The slot counts as busy from here, even if the checks below then end it.
    s.State = 2;
    if (!s.socket || s.socket->state() != QAbstractSocket::ConnectedState) {
        closeSocket(u);
        resetSlot(u);
        return;
    }
    const QByteArray header =
        peer::ext::rangeDataHeader(s.servedRoot, offset, static_cast<quint32>(n));
    // m_block is shared by all slots and resized for each range.
    m_block.resize(header.size() + n);
    std::memcpy(m_block.data(), header.constData(), static_cast<size_t>(header.size()));
    if (readAt(*s.file, static_cast<qint64>(offset), m_block.data() + header.size(), n) != n) {
        WriteDebugLog(m_log, QStringLiteral("Upload slot ") + QString::number(u) +
                                 QStringLiteral(": the shared file cannot be read"));
        closeSocket(u);
        resetSlot(u);
        return;
    }
    writeBlock(*s.socket, m_block.constData(), header.size() + n);
    Q_EMIT uploadsChanged();
}

// Sends one queued block per call, the oldest first.
void UploadEngine::SendBlock(int u)
{
    UploadSlot &s = slot(u);
    if (s.PendingOffsets.empty() || !s.file)
        return;
    const quint32 o = s.PendingOffsets.front();
    s.PendingOffsets.pop_front();
    const qint64 nowMs = m_clock.monotonicMs();
    // The next block may not leave before this; an unthrottled slot has 0, so it never waits.
    s.NextSendMs = nowMs + static_cast<qint64>(s.ThrottleInterval * 1000.0);
    const qint64 length = s.file->size();
    // The file's current size is used, not Size, so a file shrunk since the grant is caught here.
    if (length < o) {
        m_alerts.ShowAlert(AlertSink::Alert, QStringLiteral("Request beyond end of file sent!!"));
        endConnection(u, QStringLiteral("block requested past the end of the file"));
        return;
    }
    // Each block is full-sized except the last, which is length − o bytes.
    const qint64 n = std::min<qint64>(peer::kBlockSize, length - o);
    s.LastOffset = o;
    s.WindowBytes += n;
    const qint64 now = nowMs / 1000;
    // For example, 64000 bytes in the window give 128 tenths, shown as " [12.8KB/s]".
    if (now > s.WindowStart + 5 || now < s.WindowStart) {
        const qint64 tenths = s.WindowBytes / 500; // WindowBytes / 5000, one decimal, cut
        s.RateText = QStringLiteral(" [%1.%2KB/s]").arg(tenths / 10).arg(tenths % 10);
        s.WindowStart = now;
        s.WindowBytes = 0;
    }
    s.State = 2;
    if (!s.socket || s.socket->state() != QAbstractSocket::ConnectedState) {
        closeSocket(u);
        resetSlot(u);
        return;
    }
    // Header and data go out from one reused buffer, read at the offset
    // without a seek.
    m_block.resize(kHeaderBytes + peer::kBlockSize);
    // The data is read to just past the header's place, so header and data leave in one write.
    char *data = m_block.data() + kHeaderBytes;
    if (readAt(*s.file, o, data, n) != n) {
        // The file shrank or cannot be read: nothing wrong goes out.
        WriteDebugLog(m_log, QStringLiteral("Upload slot ") + QString::number(u) +
                                 QStringLiteral(": the shared file cannot be read"));
        closeSocket(u);
        resetSlot(u);
        return;
    }
    // The header is built after the read, since it carries the length actually read.
    const QByteArray header = peer::dataBlockHeader(o, static_cast<quint32>(n));
    Q_ASSERT(header.size() == kHeaderBytes);
    std::memcpy(m_block.data(), header.constData(), kHeaderBytes);
    writeBlock(*s.socket, m_block.constData(), kHeaderBytes + n);
    Q_EMIT uploadsChanged();
}

// Says end of transfer only to a connected peer, then closes with a flush so that message still
// leaves.
void UploadEngine::StopUL(int u)
{
    UploadSlot &s = slot(u);
    if (s.socket && s.socket->state() == QAbstractSocket::ConnectedState)
        send(u, peer::endOfTransfer());
    WriteDebugLog(m_log, QStringLiteral("StopULStart"));
    closeSocket(u, true);
    s.Buffer.clear();
    resetSlot(u);
    Q_EMIT uploadsChanged();
    WriteDebugLog(m_log, QStringLiteral("StopULEnd"));
}

// A rate of 0 or less is ignored; 8 gives 2.0 s per block. The next fileRequest or serveRoot on
// this slot sets the interval again.
void UploadEngine::setRowThrottle(int u, int kilobytesPerSecond)
{
    if (kilobytesPerSecond > 0)
        slot(u).ThrottleInterval = 16.0 / kilobytesPerSecond;
}

void UploadEngine::checkTimeouts()
{
    const qint64 now = m_clock.secondsSinceMidnight();
    const qint64 limit = m_settings.get<SettingKey::XTIMEOUT>();
    for (int u = 0; u < kSlots; ++u) {
        // Only open sockets idle for longer than XTIMEOUT seconds are closed.
        if (socketOpen(u) && now - slot(u).LastActivity > limit) {
            m_alerts.ShowAlert(AlertSink::Alert, QStringLiteral("Upload slot ") +
                                                     QString::number(u) +
                                                     QStringLiteral(" timed out!!\r\n"));
            closeSocket(u);
            slot(u).Buffer.clear();
            resetSlot(u);
        }
    }
}

void UploadEngine::checkFirstMessages()
{
    const qint64 now = m_clock.msecsSinceMidnight();
    for (int u = 0; u < kSlots; ++u) {
        const UploadSlot &s = slot(u);
        // Across midnight the time of day starts again from 0.
        const qint64 waited =
            now >= s.acceptedMs ? now - s.acceptedMs : now + 86'400'000 - s.acceptedMs;
        // Only connected, non-push sockets that have sent nothing are ended. Accepted at
        // 86,399,000 ms and checked at 500 ms, the wait is 1,500 ms.
        if (s.socket && s.socket->state() == QAbstractSocket::ConnectedState && !s.pushing &&
            !s.heard && waited >= kFirstMessageMs)
            endConnection(u, QStringLiteral("nothing received within ") +
                                 QString::number(kFirstMessageMs / 1000) +
                                 QStringLiteral(" seconds"));
    }
}

// Counts the other slots that are either sending or holding an open granted file.
int UploadEngine::takenByOthers(int u) const
{
    int n = 0;
    for (int k = 0; k < kSlots; ++k)
        n += k != u && (slot(k).State == 2 || slot(k).file) ? 1 : 0;
    return n;
}

// Returns false only when the file is no longer shared. A dropped or slotless push still returns
// true.
bool UploadEngine::pushRequest(quint32 address, quint16 port, const QByteArray &fileIdHex)
{
    const QString id = QString::fromLatin1(fileIdHex);
    const std::optional<QString> path = m_share ? m_share->pathForFileId(id) : std::nullopt;
    if (!path) {
        raiseInformation(&m_alerts,
                         QStringLiteral("Another user has requested a file you no longer share!"));
        return false;
    }
    int towardsThem = 0;
    // Counts open pushes to this address, so one address gets at most kPushesPerAddress of them.
    for (int u = 0; u < kSlots; ++u)
        towardsThem += slot(u).pushing && socketOpen(u) && slot(u).pushAddress == address ? 1 : 0;
    if (towardsThem >= kPushesPerAddress) {
        WriteDebugLog(m_log, QStringLiteral("Push request dropped: ") +
                                 QString::number(towardsThem) +
                                 QStringLiteral(" pushes already open to ") +
                                 QHostAddress(address).toString());
        return true;
    }
    int chosen = -1;
    // A push uses only the first kShownSlots slots, taking the first one without an open socket.
    for (int u = 0; u < kShownSlots && chosen < 0; ++u) {
        if (socketOpen(u))
            continue;
        if (slot(u).socket)
            closeSocket(u);
        chosen = u;
    }
    if (chosen < 0)
        return true;
    CLEARUPLOAD(chosen);
    UploadSlot &s = slot(chosen);
    s.PushId = HexToBytes(fileIdHex);
    s.Size = 1024;
    s.LastActivity = m_clock.secondsSinceMidnight();
    s.pushing = true;
    s.pushAddress = address;
    Q_EMIT activity(QStringLiteral("Push request for file: '") + *path + QStringLiteral("'"));
    auto *sock = new QTcpSocket(this);
    adoptSocket(chosen, sock);
    // The handshake is sent once the connection is up.
    connect(sock, &QTcpSocket::connected, this, [this, chosen] { onPushConnected(chosen); });
    sock->connectToHost(QHostAddress(address), port);
    return true;
}

// The id is looked up again at connect time. If it no longer resolves, Path stays empty from
// CLEARUPLOAD, and the handshake carries an empty file name.
void UploadEngine::onPushConnected(int u)
{
    UploadSlot &s = slot(u);
    if (s.socket)
        s.socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QString id = QString::fromLatin1(asc2hexasc(s.PushId));
    const std::optional<QString> path = m_share ? m_share->pathForFileId(id) : std::nullopt;
    if (path)
        s.Path = *path;
    const QByteArray out = peer::pushHandshake(toWire(m_settings.get<SettingKey::USERNAME>()),
                                               s.PushId, toWire(QFileInfo(s.Path).fileName()));
    // A missing socket or a failed write raises an alert; the slot itself is left as it is.
    if (!s.socket || s.socket->write(out) < 0)
        m_alerts.ShowAlert(AlertSink::Alert, QStringLiteral("Failed to push file to user."));
}

} // namespace qz::transfer
