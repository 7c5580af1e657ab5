#pragma once

// Tells a tracker about the hub: at start and then every announce interval,
// one short connection with the "QZHA" announce and the live user count,
// ended by the tracker's "QZAK". It runs on the hub's event loop.

#include "common/server_log.h"
#include "hub/hub_config.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace asio {
class io_context;
}

namespace qz::server {

class TrackerAnnouncer
{
public:
    TrackerAnnouncer(asio::io_context &io, const HubConfig &config, quint16 hubPort, Log log,
                     std::function<int()> userCount);
    ~TrackerAnnouncer();

    void start();
    // One announce now; a previous one still under way is abandoned.
    void announceNow();
    // Called every second with the live user count: when it differs from the
    // last one announced, an announce follows within kChangeDelayMs, so the
    // tracker's list stays live without an announce for every login.
    void noteUserCount(int users);
    static constexpr int kChangeDelayMs = 15000;
    bool changeAnnouncePending() const;

    // The bytes of one announce.
    QByteArray announceMessage() const;

    // Called after each acknowledged announce.
    std::function<void()> onAcknowledged;

private:
    struct Attempt;
    struct Timers;
    void finish(const QString &failure);
    void scheduleInterval();

    asio::io_context &m_io;
    HubConfig m_config;
    quint16 m_hubPort;
    Log m_log;
    std::function<int()> m_userCount;
    std::unique_ptr<Timers> m_timers;
    bool m_soonPending = false;
    int m_announcedUsers = -1;
    std::shared_ptr<Attempt> m_attempt;
};

} // namespace qz::server
