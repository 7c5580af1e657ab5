#pragma once

#include "app/alerts.h"
#include "app/debug_log.h"
#include "app/main_state.h"
#include "app/network_config.h"
#include "app/socket_registry.h"

#include <QObject>

#include <memory>

namespace qz {

class Clock;

// Everything the client needs to start: where its folder is and which clock
// it reads. Tests give a sandbox folder and a fake clock.
struct ClientOptions
{
    QString home;
    const Clock *clock = nullptr; // null: the system clock
};

// The composition root: owns every subsystem and wires them together. No
// subsystem reaches another except through what this object hands it.
class Client final : public QObject
{
    Q_OBJECT
public:
    explicit Client(ClientOptions options, QObject *parent = nullptr);
    ~Client() override;

    const QString &home() const { return m_home; }
    QString homePath(const QString &relative) const;
    const Clock &clock() const { return *m_clock; }

    DebugLog &debugLog() { return m_debugLog; }
    AlertService &alerts() { return *m_alerts; }
    SocketRegistry &sockets() { return m_sockets; }
    const NetworkConfig &network() const { return m_network; }
    MainState &mainState() { return m_mainState; }

    // Switches of the debug window; never stored.
    bool forcePassiveSearches = false;
    bool forceBrowserAsSearch = false;

private:
    QString m_home;
    std::unique_ptr<Clock> m_ownClock;
    const Clock *m_clock;
    DebugLog m_debugLog;
    std::unique_ptr<AlertService> m_alerts;
    SocketRegistry m_sockets;
    NetworkConfig m_network;
    MainState m_mainState;
};

} // namespace qz
