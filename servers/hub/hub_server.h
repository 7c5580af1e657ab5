#pragma once

// The hub on real sockets: a QTcpServer whose connections feed a HubCore,
// the one-second housekeeping timer and the tracker announces.

#include "hub/hub_core.h"

#include <QHash>
#include <QObject>
#include <QTimer>

class QTcpServer;
class QTcpSocket;

namespace qz::server {

class TrackerAnnouncer;

class HubServer : public QObject, private HubTransport
{
    Q_OBJECT
public:
    explicit HubServer(HubConfig config, Log log = Log(), QObject *parent = nullptr);
    ~HubServer() override;

    // Loads the hub's files and starts listening; false with the reason when
    // the port cannot be bound.
    bool start(QString *error = nullptr);
    // The port listened on (the chosen one when the config asked for 0).
    quint16 port() const;

    HubCore &core() { return m_core; }

private:
    void acceptPending();
    void send(quint32 connection, const QByteArray &bytes) override;
    void close(quint32 connection, bool flush) override;
    qint64 pendingOutput(quint32 connection) const override;

    Log m_log;
    HubCore m_core;
    QTcpServer *m_server = nullptr;
    QHash<quint32, QTcpSocket *> m_sockets;
    quint32 m_nextId = 1;
    QTimer m_housekeeping;
    TrackerAnnouncer *m_announcer = nullptr;
};

} // namespace qz::server
