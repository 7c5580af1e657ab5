#include "app/client.h"

#include "app/clock.h"
#include "settings/credential_store.h"

#include <QDir>

namespace qz {

Client::Client(ClientOptions options, QObject *parent)
    : QObject(parent)
    , m_home(std::move(options.home))
    , m_ownClock(options.clock ? nullptr : std::make_unique<SystemClock>())
    , m_clock(options.clock ? options.clock : m_ownClock.get())
    , m_debugLog(homePath(QStringLiteral("debug.log")))
    , m_alerts(std::make_unique<AlertService>(*m_clock))
    , m_network(NetworkConfig::load(homePath(QStringLiteral("data/network.conf"))))
    , m_credentials(options.credentials ? std::move(options.credentials)
                                        : createCredentialStore(m_alerts.get()))
    , m_settings(defaultsFor(m_home, m_network))
    , m_settingsFile(homePath(QStringLiteral("config.qzc")), m_credentials.get(), m_alerts.get(),
                     &m_debugLog)
    , m_hubSession(std::make_unique<HubSession>(m_settings, *m_alerts, m_debugLog, m_mainState,
                                                *m_clock, m_network))
{
    m_sockets.setHubBuffer([this] { return m_hubSession->hubBuffer().toByteArray(); });
    connect(m_hubSession.get(), &HubSession::saveSettingsRequested, this,
            [this] { SaveSettings(); });

    // "Supress Alerts/Errors" and "Always On Top" act on the alert window at once.
    auto applyAlertSettings = [this] {
        m_alerts->setSuppressed(m_settings.get<SettingKey::HIDEALRT>());
        m_alerts->setAlwaysOnTop(m_settings.get<SettingKey::WINONTOP>());
    };
    applyAlertSettings();
    connect(&m_settings, &Settings::changed, this, [applyAlertSettings](SettingKey key) {
        if (key == SettingKey::HIDEALRT || key == SettingKey::WINONTOP)
            applyAlertSettings();
    });
}

SettingsDefaults Client::defaultsFor(const QString &home, const NetworkConfig &network)
{
    SettingsDefaults d = SettingsDefaults::forProgramFolder(home);
    d.autoHubAddress = network.hubs.value(0, d.autoHubAddress);
    return d;
}

bool Client::LoadSettings(bool windowPositionsOnly)
{
    return m_settingsFile.LoadSettings(m_settings, windowPositionsOnly);
}

bool Client::SaveSettings()
{
    return m_settingsFile.SaveSettings(m_settings);
}

Client::~Client() = default;

QString Client::homePath(const QString &relative) const
{
    return QDir(m_home).filePath(relative);
}

} // namespace qz
