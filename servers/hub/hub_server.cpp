#include "hub/hub_server.h"

#include "hub/tracker_announcer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace qz::server {

HubServer::HubServer(HubConfig config, Log log, QObject *parent)
    : QObject(parent)
    , m_log(log)
    , m_core(std::move(config), *this, log)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &HubServer::acceptPending);
    m_housekeeping.setInterval(1000);
    connect(&m_housekeeping, &QTimer::timeout, this, [this] {
        m_core.housekeeping();
        if (m_announcer)
            m_announcer->noteUserCount(m_core.userCount());
    });
}

HubServer::~HubServer()
{
    for (QTcpSocket *s : std::as_const(m_sockets)) {
        s->disconnect(this);
        s->abort();
        delete s;
    }
}

bool HubServer::start(QString *error)
{
    m_core.loadFiles();
    const HubConfig &c = m_core.config();
    const QHostAddress address = c.listenAddress.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4)
                                                           : QHostAddress(c.listenAddress);
    // Room for a crowd reconnecting at once after a restart.
    m_server->setListenBacklogSize(1024);
    if (address.isNull() || !m_server->listen(address, c.port)) {
        const QString why =
            address.isNull() ? QStringLiteral("bad listen address") : m_server->errorString();
        m_log.warn(QStringLiteral("listen-failed port=%1 error=%2").arg(c.port).arg(quoted(why)));
        if (error)
            *error = why;
        return false;
    }
    m_log.info(QStringLiteral("listening address=%1 port=%2 name=%3 max_users=%4")
                   .arg(m_server->serverAddress().toString())
                   .arg(port())
                   .arg(quoted(c.name))
                   .arg(c.maxUsers));
    m_housekeeping.start();
    if (!c.tracker.isEmpty()) {
        m_announcer = new TrackerAnnouncer(
            c, port(), m_log, [this] { return m_core.userCount(); }, this);
        m_announcer->start();
    }
    return true;
}

quint16 HubServer::port() const
{
    return m_server->serverPort();
}

void HubServer::acceptPending()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        const quint32 id = m_nextId++;
        bool ok = false;
        const quint32 address = socket->peerAddress().toIPv4Address(&ok);
        m_sockets.insert(id, socket);
        connect(socket, &QTcpSocket::readyRead, this,
                [this, id, socket] { m_core.receive(id, socket->readAll()); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id, socket] {
            m_sockets.remove(id);
            socket->deleteLater();
            m_core.closed(id);
        });
        m_core.opened(id, ok ? address : 0);
    }
}

void HubServer::send(quint32 connection, const QByteArray &bytes)
{
    if (QTcpSocket *s = m_sockets.value(connection))
        s->write(bytes);
}

void HubServer::close(quint32 connection, bool flush)
{
    QTcpSocket *s = m_sockets.take(connection);
    if (!s)
        return;
    // The core has forgotten the connection: nothing it does may come back.
    s->disconnect(this);
    connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    if (flush && s->state() == QAbstractSocket::ConnectedState) {
        s->disconnectFromHost();
        if (s->state() == QAbstractSocket::UnconnectedState) {
            s->deleteLater();
        } else {
            // A peer that never reads would keep the socket for ever.
            QTimer::singleShot(10'000, s, [s] {
                s->abort();
                s->deleteLater();
            });
        }
    } else {
        s->abort();
        s->deleteLater();
    }
}

qint64 HubServer::pendingOutput(quint32 connection) const
{
    const QTcpSocket *s = m_sockets.value(connection);
    return s ? s->bytesToWrite() : 0;
}

} // namespace qz::server
