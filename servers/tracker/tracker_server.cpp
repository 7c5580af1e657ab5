/*
 * Serves the tracker protocol over TCP on the Qt event loop. accept admits each socket as a
 * Connection, within a per-address cap and a total cap that can shed an idle connection. readFrom
 * buffers and frames requests for handle, which enforces the stage order: New, then Hello to
 * Greeted, where lists may be requested until Done; or a single Announce straight from New.
 * handleAnnounce checks the address and updates the HubDirectory. drop and closeGracefully end
 * connections, and forget removes them from m_connections. A one-second sweep drops late and
 * silent connections, expires announces and reloads the hubs file when its modification time
 * changes.
 */
#include "tracker/tracker_server.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace qz::server {

namespace {

// Unmaps IPv4-mapped addresses, so per-address counts, loopback checks and logs use the same
// spelling as announceAddress.
QString peerText(const QTcpSocket *socket)
{
    QHostAddress a = socket->peerAddress();
    bool mapped = false;
    const quint32 v4 = a.toIPv4Address(&mapped);
    if (mapped)
        a = QHostAddress(v4);
    return a.toString();
}

} // namespace

TrackerServer::TrackerServer(TrackerConfig config, Log log, NowMs nowMs, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_log(std::move(log))
    , m_now(std::move(nowMs))
    , m_server(new QTcpServer(this))
    , m_directory(m_config.maxHubsPerHost)
{
    // Without a given clock, a monotonic timer is shared into the lambda, so times are
    // milliseconds since construction.
    if (!m_now) {
        auto steady = std::make_shared<QElapsedTimer>();
        steady->start();
        m_now = [steady] { return steady->elapsed(); };
    }
    connect(m_server, &QTcpServer::newConnection, this, &TrackerServer::accept);
    // The sweep runs once a second, but only after start succeeds.
    m_sweep.setInterval(1000);
    connect(&m_sweep, &QTimer::timeout, this, &TrackerServer::sweep);
}

TrackerServer::~TrackerServer()
{
    for (Connection &c : m_connections) {
        // Disconnecting first keeps abort's disconnected signal from calling forget and removing
        // entries from m_connections during this loop.
        c.socket->disconnect(this);
        c.socket->abort();
    }
}

bool TrackerServer::start()
{
    // The file is loaded before listening, so the first list already holds its hubs.
    loadHubsFile();
    const QHostAddress address = m_config.listenAddress.isEmpty()
                                     ? QHostAddress(QHostAddress::AnyIPv4)
                                     : QHostAddress(m_config.listenAddress);
    if (!m_server->listen(address, m_config.port)) {
        m_log.warn(QStringLiteral("listen-failed address=%1 port=%2 error=%3")
                       .arg(address.toString())
                       .arg(m_config.port)
                       .arg(quoted(m_server->errorString())));
        return false;
    }
    m_log.info(QStringLiteral("listening address=%1 port=%2 file-hubs=%3")
                   .arg(address.toString())
                   .arg(m_server->serverPort())
                   .arg(m_directory.fileHubCount()));
    m_sweep.start();
    return true;
}

quint16 TrackerServer::port() const
{
    return m_server->serverPort();
}

void TrackerServer::loadHubsFile()
{
    if (m_config.hubsFile.isEmpty())
        return;
    const QFileInfo info(m_config.hubsFile);
    // The stamp is taken before reading, so an edit during the read makes the next sweep load the
    // file again. A missing file stamps a null time.
    m_hubsFileStamp = info.exists() ? info.lastModified() : QDateTime();
    const HubsFile file = readHubsFile(m_config.hubsFile, m_config.maxHubsFileBytes);
    for (const QString &e : file.errors)
        m_log.warn(QStringLiteral("hubs-file error=%1").arg(quoted(e)));
    // An oversize file keeps the earlier file hubs; an unopenable one sets them to none.
    if (file.unread)
        return;
    m_directory.setFileHubs(file.hubs);
    m_log.info(QStringLiteral("hubs-file path=%1 hubs=%2")
                   .arg(quoted(m_config.hubsFile))
                   .arg(file.hubs.size()));
}

void TrackerServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        const QString peer = peerText(socket);
        // Hubs and clients on this machine are exempt unless the tests ask.
        const bool local = QHostAddress(peer).isLoopback() && !m_config.limitLoopback;
        // The count includes connections already Closing that are still in the map.
        if (!local && std::count_if(m_connections.cbegin(), m_connections.cend(),
                                    [&](const Connection &o) { return o.peer == peer; }) >=
                          m_config.maxConnectionsPerAddress) {
            m_log.warn(QStringLiteral("refused peer=%1 reason=too-many-from-address").arg(peer));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Full: sockets held open without a word must not lock the others
        // out, so the newcomer takes the place of the oldest idle one.
        if (m_connections.size() >= m_config.maxConnections && !shedOldestIdle()) {
            m_log.warn(QStringLiteral("refused peer=%1 reason=too-many-connections").arg(peer));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        Connection c;
        c.socket = socket;
        c.peer = peer;
        c.acceptedMs = m_now();
        m_connections.insert(socket, std::move(c));
        // The lambdas look the socket up in the map, so after forget they do nothing.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
        // Clearing listPending once the write buffer is empty allows the next list request and
        // makes the connection sheddable again.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            const auto it = m_connections.find(socket);
            if (it != m_connections.end() && socket->bytesToWrite() == 0)
                it->listPending = false;
        });
    }
}

bool TrackerServer::shedOldestIdle()
{
    const Connection *oldest = nullptr;
    // For example, A accepted at 100 and never asked gives (false, 100), while B asked at 50 gives
    // (true, 50). A sorts first and is shed.
    const auto key = [](const Connection &c) {
        // Never asked before asked; then by the time of the last request.
        return std::pair(c.lastRequestMs >= 0,
                         c.lastRequestMs >= 0 ? c.lastRequestMs : c.acceptedMs);
    };
    for (const Connection &c : std::as_const(m_connections)) {
        if (c.stage == Stage::Closing || c.listPending)
            continue;
        if (!oldest || key(c) < key(*oldest))
            oldest = &c;
    }
    if (!oldest)
        return false;
    // The map is searched by socket because oldest is a const pointer and drop needs the mutable
    // entry.
    drop(*m_connections.find(oldest->socket), QStringLiteral("shed-for-newcomer"));
    return true;
}

void TrackerServer::forget(QTcpSocket *socket)
{
    // drop calls this both through disconnected and directly; the remove guard makes sure
    // deleteLater runs only once.
    if (m_connections.remove(socket))
        socket->deleteLater();
}

void TrackerServer::readFrom(QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    Connection &c = *it;
    // The data is read even while Closing, so unread input does not pile up in the socket.
    const QByteArray bytes = socket->readAll();
    if (c.stage == Stage::Closing)
        return; // the exchange is over; whatever follows is not read
    c.input.append(bytes);
    while (!c.input.isEmpty()) {
        const tracker::RequestFrame frame =
            tracker::frameTrackerRequest(c.input.front(), kMaxField);
        if (frame.status == ParseStatus::Incomplete) {
            // Only an incomplete request can overflow; complete ones are consumed as they arrive.
            if (c.input.size() > kMaxInput)
                drop(c, QStringLiteral("too-much-input"));
            return;
        }
        if (frame.status == ParseStatus::Malformed) {
            drop(c, frame.entry == tracker::TrackerRequest::Unrecognised
                        ? QStringLiteral("unrecognised")
                        : QStringLiteral("field-too-long"));
            return;
        }
        c.input.consume(frame.consumed);
        c.lastRequestMs = m_now();
        // false means the connection was closed or dropped; after a drop, c refers to a removed
        // entry, so the loop must stop.
        if (!handle(c, frame))
            return;
    }
}

// Returns true when more requests may follow on this connection. Any request in the wrong stage
// breaks to the out-of-order drop.
bool TrackerServer::handle(Connection &c, const tracker::RequestFrame &frame)
{
    using tracker::TrackerRequest;
    switch (frame.entry) {
    case TrackerRequest::Hello:
        if (c.stage != Stage::New)
            break;
        c.stage = Stage::Greeted;
        c.socket->write(tracker::build(tracker::fromTracker::HelloReply{}));
        return true;
    case TrackerRequest::ListRequest: {
        if (c.stage != Stage::Greeted)
            break;
        if (c.listPending) {
            // One list at a time: a burst of two-byte requests must not
            // make the tracker queue a list for each.
            drop(c, QStringLiteral("list-in-flight"));
            return false;
        }
        c.listPending = true; // until the socket has written everything
        const QList<HubListEntry> hubs = m_directory.list();
        c.socket->write(tracker::build(tracker::fromTracker::HubList{tracker::buildHubList(hubs)}));
        m_log.info(QStringLiteral("list peer=%1 hubs=%2").arg(c.peer).arg(hubs.size()));
        return true;
    }
    case TrackerRequest::Done:
        if (c.stage != Stage::Greeted)
            break;
        closeGracefully(c);
        return false;
    case TrackerRequest::Announce:
        if (c.stage != Stage::New)
            break;
        handleAnnounce(c, std::get<tracker::toTracker::Announce>(frame.message));
        // An announce is a whole exchange: it ends with an acknowledgement or a drop, so nothing
        // after it is read.
        return false;
    case TrackerRequest::Unrecognised:
        break;
    }
    drop(c, QStringLiteral("out-of-order"));
    return false;
}

void TrackerServer::handleAnnounce(Connection &c, const tracker::toTracker::Announce &a)
{
    const AnnounceAddress where = announceAddress(a.address, c.peer, m_config.trustedAnnouncers);
    // An empty address means announceAddress refused it; where.error holds the reason.
    if (where.address.isEmpty()) {
        m_log.warn(QStringLiteral("announce-refused peer=%1 address=%2 reason=%3")
                       .arg(c.peer, quoted(a.address), quoted(where.error)));
        drop(c, QStringLiteral("announce-refused"));
        return;
    }
    const HubListEntry hub{where.address, QString::number(a.users), QString::number(a.maxUsers),
                           a.name, a.description};
    const HubDirectory::Announce result = m_directory.announce(hub, where.host, m_now());
    // Replaced counts as success, the same as Added or Refreshed.
    if (result == HubDirectory::Announce::HostFull ||
        result == HubDirectory::Announce::DirectoryFull) {
        m_log.warn(QStringLiteral("announce-refused peer=%1 address=%2 reason=%3")
                       .arg(c.peer, where.address,
                            result == HubDirectory::Announce::HostFull
                                ? QStringLiteral("too-many-hubs-on-host")
                                : QStringLiteral("list-full")));
        drop(c, QStringLiteral("announce-refused"));
        return;
    }
    m_log.info(QStringLiteral("announce peer=%1 address=%2 name=%3 users=%4 max=%5 %6")
                   .arg(c.peer, where.address, quoted(a.name))
                   .arg(a.users)
                   .arg(a.maxUsers)
                   .arg(result == HubDirectory::Announce::Added ? QStringLiteral("new")
                        : result == HubDirectory::Announce::Replaced
                            ? QStringLiteral("replaced-stalest")
                            : QStringLiteral("refresh")));
    c.socket->write(tracker::build(tracker::fromTracker::AnnounceAck{}));
    // The acknowledgement goes out before the socket closes.
    closeGracefully(c);
}

void TrackerServer::closeGracefully(Connection &c)
{
    c.stage = Stage::Closing;
    c.socket->disconnectFromHost(); // after what was written has gone out
}

void TrackerServer::drop(Connection &c, const QString &reason)
{
    m_log.warn(QStringLiteral("drop peer=%1 reason=%2").arg(c.peer, reason));
    QTcpSocket *socket = c.socket;
    // Closing is set first, so handlers triggered by abort treat the connection as over.
    c.stage = Stage::Closing;
    socket->flush(); // answers already given still go out
    socket->abort(); // emits disconnected, which forgets the connection
    // Called again in case abort emitted nothing; after this, c must not be used.
    forget(socket);
}

void TrackerServer::sweep()
{
    const qint64 now = m_now();
    QList<QTcpSocket *> late;
    QList<QTcpSocket *> silent;
    // Sockets are gathered first because drop removes entries from m_connections, which would
    // break this loop.
    for (const Connection &c : std::as_const(m_connections)) {
        // The client timeout counts from acceptance whatever the activity. The else keeps a late
        // connection out of the silent list.
        if (now - c.acceptedMs > m_config.clientTimeoutMs)
            late << c.socket;
        else if (c.lastRequestMs < 0 && now - c.acceptedMs > m_config.firstRequestTimeoutMs)
            silent << c.socket;
    }
    for (const auto &[sockets, reason] : {std::pair(late, QStringLiteral("timeout")),
                                          std::pair(silent, QStringLiteral("no-request"))}) {
        for (QTcpSocket *socket : sockets) {
            const auto it = m_connections.find(socket);
            if (it != m_connections.end())
                drop(*it, reason);
        }
    }
    for (const QString &address : m_directory.expire(now, m_config.announceExpiryMs))
        m_log.info(QStringLiteral("expired address=%1").arg(address));

    if (!m_config.hubsFile.isEmpty()) {
        const QFileInfo info(m_config.hubsFile);
        const QDateTime stamp = info.exists() ? info.lastModified() : QDateTime();
        // Any change counts, including the file appearing or vanishing. A vanished file reloads as
        // unopenable and clears the file hubs.
        if (stamp != m_hubsFileStamp)
            loadHubsFile();
    }
}

} // namespace qz::server
