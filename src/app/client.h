#pragma once

#include "app/alerts.h"
#include "app/debug_log.h"
#include "app/main_state.h"
#include "app/network_config.h"
#include "app/socket_registry.h"
#include "hub/hub_session.h"
#include "settings/credential_store.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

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
    // null: the system keyring (memory only when QZ_NO_KEYRING is set)
    std::unique_ptr<CredentialStore> credentials;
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
    Settings &settings() { return m_settings; }
    SettingsFile &settingsFile() { return m_settingsFile; }
    CredentialStore &credentials() { return *m_credentials; }
    HubSession &hubSession() { return *m_hubSession; }

    // LoadSettings / SaveSettings on config.qzc in the program folder.
    bool LoadSettings(bool windowPositionsOnly = false);
    bool SaveSettings();

    // Switches of the debug window; never stored.
    bool forcePassiveSearches = false;
    bool forceBrowserAsSearch = false;

private:
    static SettingsDefaults defaultsFor(const QString &home, const NetworkConfig &network);

    QString m_home;
    std::unique_ptr<Clock> m_ownClock;
    const Clock *m_clock;
    DebugLog m_debugLog;
    std::unique_ptr<AlertService> m_alerts;
    SocketRegistry m_sockets;
    NetworkConfig m_network;
    MainState m_mainState;
    std::unique_ptr<CredentialStore> m_credentials;
    Settings m_settings;
    SettingsFile m_settingsFile;
    std::unique_ptr<HubSession> m_hubSession;
};

} // namespace qz
