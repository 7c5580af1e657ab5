#pragma once

#include "core/shown_words.h"

#include "hub/hub_buffer.h"
#include "hub/hub_sender.h"

#include <QObject>
#include <QStringList>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <optional>

namespace qz {

class AlertSink;
class Clock;
class DebugLog;
class HostResolver;
class HubDispatcher;
class HubEvents;
class MainState;
class Settings;
struct NetworkConfig;

// A hub address split by the address rules: "host" or "host:port"; a
// missing port is the default hub port.
struct HubAddress
{
    QString host;
    QString port;

    static HubAddress split(const QString &address);
    // True when the host is a name to resolve: its first two characters do
    // not read as a number of at least 1.
    bool hostIsName() const;
};

inline constexpr quint16 kDefaultHubPort = 21012;

// What the connect dialog's "Connect" hands over.
struct ConnectDialogInput
{
    QString host;
    QString port;
    bool asOperator = false;
    QString login;
    QString password;
};

// The one hub connection: connecting by address, link, dialog, favourite or
// hub list; the handshake and the login sequence; the watchdog; logout; the
// automatic reconnect with its countdown and the backup hub. Every wait is a
// state that the 250 ms tick (CheckHubSession) moves on; nothing blocks.
class HubSession final : public QObject, public HubSender
{
    Q_OBJECT
public:
    enum class Phase { Idle, Resolving, Connecting, Handshaking, LoggedIn };
    // The two timed steps of a link connect and the reconnect countdown.
    enum class Wait { None, LinkBeforeConnect, LinkAfterConnect, Countdown };

    HubSession(Settings &settings, AlertSink &alerts, const DebugLog &debugLog,
               MainState &mainState, const Clock &clock, const NetworkConfig &network,
               QObject *parent = nullptr);
    ~HubSession() override;

    // The language's words for the connect-failure texts (English text or
    // template to text shown).
    void setShownWords(QHash<QString, QString> words) { m_words.set(std::move(words)); }
    const ShownWords &shownWords() const { return m_words; }

    void setEvents(HubEvents *events);
    HubEvents &events() const { return *m_events; }

    // HubSender.
    bool isConnected() const override;
    bool sendToHub(const QByteArray &bytes) override;

    // The hub address box: its text and the addresses used before.
    const QString &hubAddress() const { return m_hubAddress; }
    void setHubAddress(const QString &address);
    const QStringList &addressList() const { return m_addressList; }
    void addToAddressList(const QString &address);

    // Connect paths.
    void ConnectHubAddress(const QString &address);
    void ConnectHubLink(QString link);
    void connectButton();
    void dialogConnect(const ConnectDialogInput &input);
    void disconnectButton();
    void hubListActivated(const QString &address, bool altHeld);
    void favouriteActivated(const QString &address, const QString &login, const QString &password);

    void SendLogout();
    void HubLost();
    // The hub part of the 250 ms tick.
    void CheckHubSession();
    // The hub answered the handshake.
    void AcceptLogin();
    // Works off the receive buffer.
    void CheckHubBuffer();

    // The three hub updates and the flush the section buttons run.
    void SendUserInfoUpdate();
    void SendSlotsUpdate();
    void SendShareSizeUpdate();
    void FlushPendingChanges();
    void setSlotsDirty() { m_slotsDirty = true; }
    void setShareDirty() { m_shareDirty = true; }

    // Session state the dispatcher and the windows read and change.
    HubBuffer &hubBuffer() { return m_buffer; }
    Phase phase() const { return m_phase; }
    Wait wait() const { return m_wait; }
    bool loggedIn() const { return m_loggedIn; }
    bool sessionUp() const { return m_sessionUp; }
    bool autoReconnect = false;
    int reconnectCount = 0;
    QString backupHubAddress;
    bool keepChatOnLogin = false;
    int hubIdleTicks = 0;
    quint16 ownUserId = 0;
    // The operator login immediately followed by the password; never logged.
    QString operatorCredentials;
    // The connect dialog's "Login as a hub operator." box.
    bool operatorLoginTicked = false;
    // Socket errors on the default hubs try the next one; the chain stops
    // after each of the other default hubs had one try.
    int failoverSteps = 0;
    // The hub's full user list arrived in this connection: the login went
    // through. A hub message before it is most likely the hub's refusal.
    bool userListReceived = false;
    QString messageBeforeUserList;

    // True while the connect in progress was started by the reconnect
    // countdown rather than by the user.
    bool automaticConnect() const { return m_automaticConnect; }

    // A nickname change (/nick) takes effect once the hub accepted it: the
    // hub announces the own user under the new name. A hub message about the
    // nickname before that is a refusal, and the previous nickname comes back.
    void ownUserAnnounced(const QString &name);
    void hubMessageArrived(const QString &text);
    bool renamePending() const { return !m_nickBeforeRename.isEmpty(); }

    Settings &settings() const { return m_settings; }
    AlertSink &alerts() const { return m_alerts; }
    const DebugLog &debugLog() const { return m_debugLog; }
    MainState &mainState() const { return m_mainState; }
    const QTcpSocket &socket() const { return m_socket; }
    const Clock &clock() const { return m_clock; }

    // For tests: the port and address the socket was last told to connect to.
    QString lastConnectTarget() const { return m_lastTarget; }

signals:
    // The "Chat", "Search" and "News" buttons (the session-up marker).
    void sessionUpChanged(bool up);
    void disconnectEnabledChanged(bool enabled);
    void hubListEnabledChanged(bool enabled);
    void hubAddressChanged(const QString &address);
    void addressListChanged(const QStringList &list);
    // Greys the chat panel with "(Not Connected)" while false.
    void loggedInChanged(bool loggedIn);
    // Show only the Connect/Trackers panel (0) or the users-and-chat panel (1).
    void showPanelRequested(int panel);
    // Fill the connect dialog with host and port and show it.
    void connectDialogRequested(const QString &host, const QString &port);
    void connectDialogDone();
    // The dialog's host name resolved to this dotted address.
    void dialogHostResolved(const QString &dotted);
    void chatFocusRequested();
    // SaveSettings, before each update of a flush.
    void saveSettingsRequested();
    void phaseChanged(qz::HubSession::Phase phase);

private:
    ShownWords m_words;
    void onConnected();
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();

    // Resolves when needed, then connects; `failed` runs on any error.
    void connectTo(const HubAddress &address, std::function<void()> failed,
                   std::function<void(const QString &)> resolved = nullptr);
    bool openSocket(const QString &dottedHost, const QString &port);
    void closeSocket();
    void setPhase(Phase phase);
    void setSessionUp(bool up);
    void setLoggedIn(bool loggedIn);
    void startCountdown(const QString &prefix);
    void stepWaits();
    void log(const QString &text) const;
    bool sendMessage(const QByteArray &bytes);
    QString defaultHub(int number) const;

    Settings &m_settings;
    AlertSink &m_alerts;
    const DebugLog &m_debugLog;
    MainState &m_mainState;
    const Clock &m_clock;
    const NetworkConfig &m_network;
    HubEvents *m_events;
    std::unique_ptr<HubEvents> m_noEvents;
    std::unique_ptr<HubDispatcher> m_dispatcher;
    HostResolver *m_resolver;

    QTcpSocket m_socket;
    HubBuffer m_buffer;
    Phase m_phase = Phase::Idle;
    bool m_loggedIn = false;
    bool m_sessionUp = false;
    bool m_slotsDirty = false;
    bool m_shareDirty = false;
    QString m_hubAddress;
    QStringList m_addressList;
    QString m_lastTarget;
    int m_connectGeneration = 0;
    bool m_automaticConnect = false;
    // The hub address of the last session the hub accepted.
    QString m_lastSessionAddress;
    QString m_acceptedNick;
    QString m_nickBeforeRename;

    Wait m_wait = Wait::None;
    qint64 m_waitUntil = 0; // msecs since the epoch by the clock
    QString m_countdownPrefix;
    int m_countdownLeft = 0;
    HubAddress m_linkAddress;
};

} // namespace qz
