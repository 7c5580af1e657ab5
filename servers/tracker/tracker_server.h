#pragma once

// The tracker's sockets. Each connection is one short exchange:
//
//   client: "QZHI" -> "QZLO"; 20, 0 -> 20, 1 + the hub list (repeatable);
//           30, 0 -> the tracker closes
//   hub:    "QZHA" + announce -> "QZAK" (or nothing when refused); closed
//
// Anything else, a message over the limits, more input than an exchange
// needs or a connection that stays too long is dropped.

#include "common/input_buffer.h"
#include "common/server_log.h"
#include "tracker/hub_directory.h"
#include "tracker/tracker_config.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace qz::server {

class TrackerServer final : public QObject
{
    Q_OBJECT
public:
    using NowMs = std::function<qint64()>;

    // nowMs gives the time for announces and time-outs (default: a steady
    // clock); tests pass their own and call sweep() themselves.
    TrackerServer(TrackerConfig config, Log log, NowMs nowMs = {}, QObject *parent = nullptr);
    ~TrackerServer() override;

    // Reads the hubs file (when one is set) and listens. False when the port
    // cannot be had; a hubs file with bad lines logs them and lists the rest.
    bool start();
    quint16 port() const;

    // Once a second: drops connections past their time, expires announces,
    // and reads the hubs file again when it changed.
    void sweep();

    HubDirectory &directory() { return m_directory; }
    int connectionCount() const { return static_cast<int>(m_connections.size()); }

    // No variable field of a request may be longer; an announce is well
    // below it, so a connection never needs to buffer more than kMaxInput.
    static constexpr qsizetype kMaxField = 1024;
    static constexpr qsizetype kMaxInput = 4 + 1 + 255 + 2 + kMaxField + 1 + 255 + 8;

private:
    enum class Stage { New, Greeted, Closing };
    struct Connection
    {
        QTcpSocket *socket = nullptr;
        QString peer;
        InputBuffer input;
        Stage stage = Stage::New;
        bool listPending = false; // a list is still being written
        qint64 acceptedMs = 0;
        qint64 lastRequestMs = -1; // -1: no request yet
    };

    void accept();
    // Closes the oldest connection that waits for nothing from the tracker,
    // the ones that never asked first; false when every one is busy.
    bool shedOldestIdle();
    void readFrom(QTcpSocket *socket);
    // False when the connection was dropped or is closing.
    bool handle(Connection &c, const tracker::RequestFrame &frame);
    void handleAnnounce(Connection &c, const tracker::toTracker::Announce &a);
    void drop(Connection &c, const QString &reason);
    void closeGracefully(Connection &c);
    void forget(QTcpSocket *socket);
    void loadHubsFile();

    TrackerConfig m_config;
    Log m_log;
    NowMs m_now;
    QTcpServer *m_server;
    QTimer m_sweep;
    HubDirectory m_directory;
    QHash<QTcpSocket *, Connection> m_connections;
    QDateTime m_hubsFileStamp;
};

} // namespace qz::server
