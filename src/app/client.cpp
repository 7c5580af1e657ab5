#include "app/client.h"

#include "app/client_hub_events.h"
#include "chat/chat_commands.h"
#include "chat/private_messages.h"
#include "chat/public_chat.h"
#include "chat/sound_player.h"
#include "core/clock.h"
#include "hub/favourites.h"
#include "hub/hub_list.h"
#include "hub/user_actions.h"
#include "hub/user_table.h"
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
    , m_programOptions(homePath(QStringLiteral("qzclient.ini")))
    , m_settingsActions(m_settings)
    , m_hubSession(std::make_unique<HubSession>(m_settings, *m_alerts, m_debugLog, m_mainState,
                                                *m_clock, m_network))
{
    m_sockets.setHubBuffer([this] { return m_hubSession->hubBuffer().toByteArray(); });
    connect(m_hubSession.get(), &HubSession::saveSettingsRequested, this,
            [this] { SaveSettings(); });
    wireHub();
    wireSettings();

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

Client::~Client()
{
    m_hubSession->setEvents(nullptr);
}

const chat::ChatDirectory &Client::chatDirectory() const
{
    return *m_directory;
}

void Client::wireHub()
{
    HubSession &hub = *m_hubSession;
    const QString dataFolder = homePath(QStringLiteral("data"));
    m_userTable = std::make_unique<UserTable>(m_mainState, m_settings, m_sortOrder, m_alerts.get());
    m_userActions = std::make_unique<UserActions>(*m_userTable, hub, m_alerts.get());
    m_directory = std::make_unique<UserTableDirectory>(*m_userTable);
    m_sound = std::make_unique<chat::ProcessSoundPlayer>();
    m_publicChat = std::make_unique<chat::PublicChat>(m_settings, *m_clock, m_mainState,
                                                      *m_directory, *m_sound, dataFolder);
    m_chatCommands =
        std::make_unique<chat::ChatCommands>(m_settings, hub, *m_alerts, *m_publicChat);
    m_privateMessages = std::make_unique<chat::PrivateMessages>(
        m_settings, *m_clock, *m_directory, hub, *m_alerts, *m_sound, dataFolder);
    m_hubList = std::make_unique<HubListModel>(&m_debugLog, &m_mainState);
    m_favourites = std::make_unique<FavouritesModel>(m_settings, &m_settingsFile);
    m_hubEvents = std::make_unique<ClientHubEvents>(*this);
    hub.setEvents(m_hubEvents.get());

    UserTable *table = m_userTable.get();
    chat::PublicChat *chat = m_publicChat.get();
    chat::PrivateMessages *pms = m_privateMessages.get();
    connect(&hub, &HubSession::loggedInChanged, table, &UserTable::setLoggedIn);
    connect(table, &UserTable::joinLine, chat, &chat::PublicChat::userJoined);
    connect(table, &UserTable::leaveLine, chat, &chat::PublicChat::userLeft);
    connect(table, &UserTable::userLeft, pms,
            [pms](int number, const QString &) { pms->PartnerLeft(number); });
    connect(m_chatCommands.get(), &chat::ChatCommands::userInfoUpdateRequested, &hub,
            &HubSession::SendUserInfoUpdate);
    connect(m_chatCommands.get(), &chat::ChatCommands::saveSettingsRequested, this,
            [this] { SaveSettings(); });
}

void Client::wireSettings()
{
    HubSession *hub = m_hubSession.get();
    connect(&m_settingsActions, &SettingsActions::slotsDirty, hub, &HubSession::setSlotsDirty);
    connect(&m_settingsActions, &SettingsActions::shareDirty, hub, &HubSession::setShareDirty);
    connect(&m_settingsActions, &SettingsActions::flushPendingChangesRequested, hub,
            &HubSession::FlushPendingChanges);
    // A language file's status words.
    connect(&m_texts, &UiTexts::textChanged, this, [this](const QString &id, const QString &text) {
        if (!id.startsWith(QLatin1String("status.")))
            return;
        m_mainState.setStatusWord(id.mid(7).toInt(), text);
    });
}

QString Client::homePath(const QString &relative) const
{
    return QDir(m_home).filePath(relative);
}

void Client::openListeners(const QString &port1, const QString &port2)
{
    m_transferListener.OpenListener(port1);
    m_pushListener.OpenListener(port2);
    m_sockets.add(SocketRegistry::Role::Listener, 0,
                  [this] { return listenerStateNumber(m_transferListener.server()); });
    m_sockets.add(SocketRegistry::Role::Listener, 1,
                  [this] { return listenerStateNumber(m_pushListener.server()); });
}

} // namespace qz
