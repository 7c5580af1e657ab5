#pragma once

// Tells a tracker about the hub: at start and then every announce interval,
// one short connection with the "QZHA" announce and the live user count,
// ended by the tracker's "QZAK".

#include "common/server_log.h"
#include "hub/hub_config.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>

class QTcpSocket;

namespace qz::server {

class TrackerAnnouncer : public QObject
{
    Q_OBJECT
public:
    TrackerAnnouncer(const HubConfig &config, quint16 hubPort, Log log,
                     std::function<int()> userCount, QObject *parent = nullptr);

    void start();
    // One announce now; a previous one still under way is abandoned.
    void announceNow();
    // Called every second with the live user count: when it differs from the
    // last one announced, an announce follows within kChangeDelayMs, so the
    // tracker's list stays live without an announce for every login.
    void noteUserCount(int users);
    static constexpr int kChangeDelayMs = 15000;
    bool changeAnnouncePending() const { return m_soon.isActive(); }

    // The bytes of one announce.
    QByteArray announceMessage() const;

signals:
    void acknowledged();

private:
    void finish(const QString &failure);

    HubConfig m_config;
    quint16 m_hubPort;
    Log m_log;
    std::function<int()> m_userCount;
    QTimer m_interval;
    QTimer m_deadline;
    QTimer m_soon;
    int m_announcedUsers = -1;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_reply;
};

} // namespace qz::server
