#include "app/client.h"

#include "net/reachability.h"
#include "net/router_port_mapper.h"

namespace qz {

void Client::wireReachability(std::unique_ptr<net::PortMapper> mapper)
{
    using net::Reachability;
    if (!mapper && qEnvironmentVariableIsEmpty("QZ_NO_PORT_MAPPING"))
        mapper = std::make_unique<net::RouterPortMapper>();
    m_portMapper = std::move(mapper);
    m_reachability = std::make_unique<Reachability>(m_portMapper.get(), *m_clock);
    Reachability *reach = m_reachability.get();

    // Forwards are wanted while the switch is on and the client is in direct
    // mode: a passive client connects out to its peers.
    const auto applyActive = [this, reach] {
        reach->setActive(m_programOptions.mapPorts() && !m_settings.get<SettingKey::PASSCONN>());
    };
    applyActive();
    connect(&m_programOptions, &ProgramOptions::mapPortsChanged, this, applyActive);
    connect(&m_settings, &Settings::changed, this, [applyActive](SettingKey key) {
        if (key == SettingKey::PASSCONN)
            applyActive();
    });
    // The ports finally bound, once both hunts are done.
    const auto applyPorts = [this, reach] {
        reach->setPorts(m_transferListener.port(), m_pushListener.port());
    };
    connect(&m_transferListener, &Listener::opened, this, applyPorts);
    connect(&m_pushListener, &Listener::opened, this, applyPorts);

    connect(reach, &Reachability::changed, this, [this, reach] {
        QString line = QStringLiteral("Reachability: ") + Reachability::stateName(reach->state());
        if (!reach->externalAddress().isEmpty())
            line += QStringLiteral(" address ") + reach->externalAddress();
        line += QStringLiteral(" ports %1 %2")
                    .arg(reach->reachableTransferPort())
                    .arg(reach->reachablePushPort());
        if (!reach->method().isEmpty())
            line += QStringLiteral(" by ") + reach->method();
        if (!reach->detail().isEmpty())
            line += QStringLiteral(" (") + reach->detail() + QLatin1Char(')');
        m_debugLog.WriteDebugLog(line);
    });
    // No silent failure: a direct-mode client hidden behind a router that
    // forwards nothing is told once.
    connect(reach, &Reachability::notReachableFirstTime, this, [this, reach] {
        m_alerts->ShowAlert(
            AlertSink::Alert,
            QStringLiteral("Not reachable from outside: use passive mode\r\n"
                           "The router did not forward the listening ports %1 and %2, so "
                           "other users cannot connect to this client: they find nothing "
                           "in your share and cannot download from you. Switch to passive "
                           "mode (the button on the status bar, or \"Passively Connect\" "
                           "in the settings), or forward these ports on the router.\r\n")
                .arg(reach->reachableTransferPort())
                .arg(reach->reachablePushPort()));
    });
}

void Client::switchToPassiveMode()
{
    if (m_settings.get<SettingKey::PASSCONN>())
        return;
    // As ticking "Passively Connect" in the settings window does, and sent
    // to the hub at once.
    m_settings.set<SettingKey::PASSCONN>(true);
    m_settings.setUserInfoDirty(true);
    m_hubSession->FlushPendingChanges();
}

} // namespace qz
