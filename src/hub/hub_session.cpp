/*
 * Runs the client's single TCP connection to the hub. It resolves or parses the address, connects
 * and sends the handshake; once AcceptLogin is called it sends the login sequence, and later the
 * slot, share and user-info updates. Received bytes go into a buffer that the dispatcher drains on
 * readyRead, on disconnect and on every CheckHubSession tick, which also steps the timed waits,
 * checks for a lost connection and runs an idle watchdog. A lost session walks a reconnect chain
 * of two tries on the same hub and two on a backup hub, while a failed user-started connect to a
 * default hub fails over to the next default hub. A generation counter lets closeSocket cancel a
 * name lookup still in flight.
 */
#include "hub/hub_session.h"

#include "core/clock.h"
#include "core/debug_log.h"
#include "core/keep_alive.h"
#include "core/main_state.h"
#include "core/network_config.h"
#include "desktop/host_resolver.h"
#include "hub/hub_dispatcher.h"
#include "hub/hub_events.h"
#include "protocol/alert_sink.h"
#include "protocol/client_to_hub.h"
#include "protocol/field_encodings.h"
#include "settings/settings.h"

#include <QHostAddress>

namespace qz {

namespace toHub = hub::toHub;

namespace {

// The leading decimal digits of a text as a number, as a lenient numeric
// read does it ("12ab" -> 12, "ab" -> 0).
qint64 leadingNumber(QStringView text)
{
    // Reading stops once the value passes the 32-bit range, so a long run of digits cannot
    // overflow the 64-bit result; the value returned may then exceed 0xFFFFFFFF.
    qint64 n = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        n = n * 10 + (c.unicode() - '0');
        if (n > 0xFFFFFFFFLL)
            break;
    }
    return n;
}

// A port text that is a whole number 0-65535.
std::optional<quint16> portNumber(const QString &text)
{
    bool ok = false;
    // Surrounding spaces are allowed; trailing text such as "80x" makes toUInt fail, and 65536 or
    // more is rejected.
    const uint port = text.trimmed().toUInt(&ok);
    if (!ok || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
}

// Why a connect attempt failed, in the words of the status line and alert.
QString connectFailureReason(QAbstractSocket::SocketError error, const ShownWords &words)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return words(QStringLiteral("nothing answers there (connection refused)"));
    case QAbstractSocket::SocketTimeoutError:
        return words(QStringLiteral("no answer (timed out)"));
    case QAbstractSocket::HostNotFoundError:
        return words(QStringLiteral("host not found"));
    case QAbstractSocket::NetworkError:
        return words(QStringLiteral("the network cannot reach it"));
    case QAbstractSocket::SocketAccessError:
        return words(QStringLiteral("not permitted"));
    default:
        // Any other error is reported with its numeric code.
        return words(QStringLiteral("socket error %1"), QString::number(int(error)));
    }
}

} // namespace

HubAddress HubAddress::split(const QString &address)
{
    // Splits at the first colon only: "hub:21012" gives host "hub" and port "21012", while "a:b:c"
    // gives port "b:c", which portNumber later rejects.
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {address, QString::number(kDefaultHubPort)};
    return {address.left(colon), address.mid(colon + 1)};
}

bool HubAddress::hostIsName() const
{
    return leadingNumber(QStringView(host).left(2)) < 1;
}

HubSession::HubSession(Settings &settings, AlertSink &alerts, const DebugLog &debugLog,
                       MainState &mainState, const Clock &clock, const NetworkConfig &network,
                       QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_alerts(alerts)
    , m_debugLog(debugLog)
    , m_mainState(mainState)
    , m_clock(clock)
    , m_network(network)
    , m_noEvents(std::make_unique<HubEvents>())
    , m_resolver(new HostResolver(this))
{
    // Until setEvents installs a real receiver, the session calls a do-nothing HubEvents, so
    // m_events is never null.
    m_events = m_noEvents.get();
    m_dispatcher = std::make_unique<HubDispatcher>(*this);
    // Starts on the first configured default hub; the address is empty when none is configured.
    m_hubAddress = defaultHub(1);
    connect(&m_socket, &QTcpSocket::connected, this, &HubSession::onConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &HubSession::onReadyRead);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &HubSession::onSocketError);
    connect(&m_socket, &QTcpSocket::disconnected, this, &HubSession::onDisconnected);
}

HubSession::~HubSession()
{
    // Signals are cut before the abort so its disconnected and error signals do not reach the
    // handlers of an object being destroyed.
    m_socket.disconnect(this);
    m_socket.abort();
}

void HubSession::setEvents(HubEvents *events)
{
    // Passing null goes back to the do-nothing receiver.
    m_events = events ? events : m_noEvents.get();
}

bool HubSession::isConnected() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

bool HubSession::sendToHub(const QByteArray &bytes)
{
    if (!isConnected()) {
        m_buffer.clear();
        return false;
    }
    return sendMessage(bytes);
}

bool HubSession::sendMessage(const QByteArray &bytes)
{
    if (bytes.isEmpty() || !isConnected())
        return false;
    // True only when write accepted every byte; an empty message or a closed socket returns false
    // without writing.
    return m_socket.write(bytes) == bytes.size();
}

void HubSession::setHubAddress(const QString &address)
{
    if (m_hubAddress == address)
        return;
    m_hubAddress = address;
    emit hubAddressChanged(address);
}

void HubSession::addToAddressList(const QString &address)
{
    if (m_addressList.contains(address))
        return;
    m_addressList.append(address);
    emit addressListChanged(m_addressList);
}

QString HubSession::defaultHub(int number) const
{
    const QStringList &hubs = m_network.hubs;
    // Hub numbers are 1-based; 0, negatives and numbers past the list give an empty text.
    return number >= 1 && number <= hubs.size() ? hubs.at(number - 1) : QString();
}

void HubSession::log(const QString &text) const
{
    m_debugLog.WriteDebugLog(text);
}

void HubSession::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged(phase);
}

void HubSession::setSessionUp(bool up)
{
    if (m_sessionUp == up)
        return;
    m_sessionUp = up;
    emit sessionUpChanged(up);
}

void HubSession::setLoggedIn(bool loggedIn)
{
    // Unlike the other setters, this emits even when the value does not change.
    m_loggedIn = loggedIn;
    emit loggedInChanged(loggedIn);
}

void HubSession::closeSocket()
{
    ++m_connectGeneration; // a lookup still running connects nowhere
    // abort closes at once and discards unsent bytes, which is why SendLogout flushes before
    // calling this.
    m_socket.abort();
    if (m_phase != Phase::Idle)
        setPhase(Phase::Idle);
}

bool HubSession::openSocket(const QString &dottedHost, const QString &port)
{
    quint32 number = 0;
    const std::optional<quint16> portNo = portNumber(port);
    // Host and port are both checked before anything is closed, so a bad host or port leaves the
    // current connection untouched.
    if (!ipv4ToNumber(dottedHost, number) || !portNo)
        return false;
    closeSocket();
    m_buffer.clear();
    // The target text is rebuilt from the parsed number, so the failure message shows the address
    // as it was parsed.
    m_lastTarget = numberToIpv4(number) + QLatin1Char(':') + QString::number(*portNo);
    setPhase(Phase::Connecting);
    m_socket.connectToHost(QHostAddress(number), *portNo);
    return true;
}

void HubSession::connectTo(const HubAddress &address, std::function<void()> failed,
                           std::function<void(const QString &)> resolved)
{
    // A dotted address connects at once, and failed runs synchronously inside this call when the
    // address or port is malformed.
    if (!address.hostIsName()) {
        if (!openSocket(address.host, address.port) && failed)
            failed();
        return;
    }
    // Each lookup takes a new generation; closeSocket or a later connectTo bumps it, and the stale
    // callback then returns without touching anything.
    const int generation = ++m_connectGeneration;
    setPhase(Phase::Resolving);
    m_resolver->NameToAddress(address.host, this,
                              [this, generation, address, failed, resolved](const QString &dotted) {
                                  if (generation != m_connectGeneration)
                                      return;
                                  setPhase(Phase::Idle);
                                  // resolved hears the dotted address before the socket opens,
                                  // even when opening then fails on a bad port; an empty result
                                  // counts as a failed lookup.
                                  if (!dotted.isEmpty() && resolved)
                                      resolved(dotted);
                                  if (dotted.isEmpty() || !openSocket(dotted, address.port)) {
                                      if (failed)
                                          failed();
                                  }
                              });
}

void HubSession::ConnectHubAddress(const QString &address)
{
    // Cleared for every call; an automatic reconnect sets it again after this returns.
    m_automaticConnect = false;
    // A malformed address or a name that does not resolve ends the attempt;
    // the status line says so, and an attempt the user started also alerts.
    const HubAddress split = HubAddress::split(address);
    m_events->clearNewsThread();
    connectTo(split, [this, address] {
        const QString failure =
            m_words(QStringLiteral("Could not connect to %1"), address) + QStringLiteral(": ") +
            m_words(QStringLiteral("the address is not valid or cannot be resolved")) +
            QLatin1Char('.');
        m_mainState.setHubStatusLine(failure);
        // Read when the failure callback runs: a lookup that fails later sees the flag as
        // stepWaits left it, so an automatic reconnect only updates the status line.
        if (!m_automaticConnect)
            raiseInformation(&m_alerts, failure);
    });
}

void HubSession::ConnectHubLink(QString link)
{
    // "host:port/" becomes "host:port"; only one trailing slash is removed.
    if (link.endsWith(QLatin1Char('/')))
        link.chop(1);
    // A link replaces the current session: log out of it properly, and let
    // no reconnect countdown take the place of the link's connect.
    autoReconnect = false;
    m_automaticConnect = false;
    SendLogout();
    // With autoReconnect cleared above, HubLost here only resets the status items and starts no
    // countdown.
    if (m_sessionUp)
        HubLost();
    setHubAddress(link);
    m_linkAddress = HubAddress::split(link);
    emit hubListEnabledChanged(false);
    closeSocket();
    const QString host = m_linkAddress.host;
    m_mainState.setHubStatusLine(QStringLiteral("Connecting to: ") + host + QStringLiteral(" ."));
    m_mainState.setStatusText(MainState::ItemStatus,
                              QStringLiteral("      Connecting to: ") + host);
    m_mainState.setConnectedIcon(false);
    // The connect itself happens in stepWaits one second later, and the hub list stays disabled
    // for a further second after that.
    m_wait = Wait::LinkBeforeConnect;
    m_waitUntil = m_clock.now().toMSecsSinceEpoch() + 1000;
}

void HubSession::connectButton()
{
    keepChatOnLogin = false;
    autoReconnect = false;
    QString text = m_hubAddress;
    // The dialog gets a default port: "hub" shows as "hub:21012".
    if (!text.contains(QLatin1Char(':')))
        text += QStringLiteral(":21012");
    const HubAddress split = HubAddress::split(text);
    emit connectDialogRequested(split.host, split.port);
}

void HubSession::dialogConnect(const ConnectDialogInput &input)
{
    keepChatOnLogin = false;
    m_automaticConnect = false;
    failoverSteps = 0;
    // Stored as typed; the parts are not checked here, connectTo does that.
    const QString address = input.host + QLatin1Char(':') + input.port;
    addToAddressList(address);
    setHubAddress(address);

    SendLogout();
    m_mainState.setHubStatusLine(QStringLiteral("Attempt connect to ") + input.host +
                                 QStringLiteral("..."));
    operatorLoginTicked = input.asOperator;
    // Login and password are kept joined as one text for OperatorLogin; unticking keeps earlier
    // credentials, but AcceptLogin sends them only when ticked.
    if (input.asOperator)
        operatorCredentials = input.login + input.password;

    const HubAddress target{input.host, input.port};
    const auto failed = [this, host = input.host] {
        m_mainState.setHubStatusLine(QStringLiteral("Error connecting to ") + host);
    };
    m_events->clearNewsThread();
    connectTo(target, failed, [this](const QString &dotted) { emit dialogHostResolved(dotted); });
    // Emitted right away; a lookup result comes later through dialogHostResolved.
    emit connectDialogDone();
}

void HubSession::disconnectButton()
{
    autoReconnect = false;
    m_automaticConnect = false;
    emit disconnectEnabledChanged(false);
    HubLost();
}

void HubSession::hubListActivated(const QString &address, bool altHeld)
{
    autoReconnect = false;
    SendLogout();
    failoverSteps = 0;
    addToAddressList(address);
    // With Alt held, the dialog opens filled in, yet the connect below still runs.
    if (altHeld) {
        const HubAddress split = HubAddress::split(address);
        emit connectDialogRequested(split.host, split.port);
    }
    ConnectHubAddress(address);
}

void HubSession::favouriteActivated(const QString &address, const QString &login,
                                    const QString &password)
{
    // Replaced even when the login is empty, so a favourite never logs in with an earlier
    // favourite's login.
    operatorCredentials = login + password;
    // Only a favourite with a login logs in as operator; one without leaves
    // the connect dialog's box unticked for the next connect.
    operatorLoginTicked = !login.isEmpty();
    failoverSteps = 0;
    ConnectHubAddress(address);
}

void HubSession::SendLogout()
{
    if (!isConnected())
        return;
    // The Logout is written and flushed before closeSocket aborts, since abort would drop bytes
    // still queued.
    sendMessage(hub::build(toHub::Logout{}));
    m_socket.flush();
    closeSocket();
}

void HubSession::onConnected()
{
    // The hub's keep-alives only flow one way: a connection that a router
    // between us forgot would otherwise look alive until the watchdog.
    keepConnectionAlive(m_socket);
    emit disconnectEnabledChanged(true);
    // These restart for each connection; HubLost uses them to report why a hub refused the login.
    userListReceived = false;
    messageBeforeUserList.clear();
    hubIdleTicks = 0;
    autoReconnect = false;
    if (m_wait == Wait::Countdown)
        m_wait = Wait::None; // a connection stands: the reconnect chain is over
    m_events->clearIgnoreList();
    setPhase(Phase::Handshaking);
    const bool sent = sendMessage(hub::build(toHub::Handshake{}));
    // Leftovers from an earlier connection are dropped, so the dispatcher starts at a message
    // boundary of this one.
    m_buffer.clear();
    m_mainState.setHubStatusLine(m_mainState.statusWord(MainState::WordConnectedToHub) +
                                 QStringLiteral("..."));
    m_mainState.setStatusText(MainState::ItemStatus,
                              QStringLiteral("      Connection Established"));
    // The icon stays off until AcceptLogin; a TCP connection is not yet a login.
    m_mainState.setConnectedIcon(false);
    m_events->clearUserListView();
    // A handshake that could not be written closes the socket at once.
    if (!sent)
        closeSocket();
}

void HubSession::onReadyRead()
{
    // Everything available is appended before dispatching, so a message split over several reads
    // is framed only once it is whole.
    m_buffer.append(m_socket.readAll());
    CheckHubBuffer();
}

void HubSession::CheckHubBuffer()
{
    if (!m_dispatcher->CheckHubBuffer())
        raiseInformation(&m_alerts, QStringLiteral("Hub Socket Error"));
}

void HubSession::onDisconnected()
{
    // The hub closed the connection: the next tick's loss check takes it from
    // here. A message that arrived just before the close is still handled.
    if (!m_buffer.isEmpty())
        CheckHubBuffer();
    if (m_phase != Phase::Idle)
        setPhase(Phase::Idle);
}

void HubSession::onSocketError(QAbstractSocket::SocketError error)
{
    // A close by the hub is not an error; the loss check handles it.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    log(QStringLiteral("Hub socket error: ") + m_socket.errorString());

    // An attempt that never reached the hub says so and why; a session that
    // was up is the loss check's business (countdown, "Not Connected.").
    const bool attemptFailed = m_phase == Phase::Connecting;
    const QString failure = m_words(QStringLiteral("Could not connect to %1"), m_lastTarget) +
                            QStringLiteral(": ") + connectFailureReason(error, m_words) +
                            QLatin1Char('.');
    emit showPanelRequested(0);
    // closeSocket sets the phase to Idle, which is why attemptFailed was read before this.
    closeSocket();
    // Marking the session up lets a later CheckHubSession tick, once no new attempt is connecting
    // or resolving, run HubLost, which resets the status items and may start the reconnect
    // countdown.
    setSessionUp(true);
    setLoggedIn(false);
    if (attemptFailed)
        m_mainState.setHubStatusLine(failure);

    // box is the default hub number the current address must equal, next is the default hub tried
    // instead, and kind is the AlertSink kind of the notice.
    struct Step
    {
        int box;
        int next;
        int kind;
        const char *text;
    };
    // Example: the address equals default hub 2, so the alert says hub #2 is down and default hub
    // 3 is tried; from hub 4 the chain wraps to hub 1. When two default hubs share an address, the
    // first matching entry wins.
    static constexpr Step steps[] = {
        {4, 1, AlertSink::Information, "Hub #4 down, attempting first hub..."},
        {3, 4, AlertSink::Information, "Hub #3 down, attempting next hub..."},
        {2, 3, AlertSink::Alert, "Hub #2 down, attempting next hub..."},
        {1, 2, AlertSink::Alert, "Hub #1 down, attempting next hub..."},
    };
    // Only a connect the user started fails over to the next default hub; a
    // reconnect to a hub that happens to be a default one stays on its own
    // countdown chain.
    // An automatic reconnect goes on with its countdown, which the status line
    // shows; an attempt the user started is also reported in the alerts.
    if (failoverSteps >= 3 || m_automaticConnect) {
        if (attemptFailed && !m_automaticConnect)
            raiseInformation(&m_alerts, failure);
        return;
    }
    for (const Step &step : steps) {
        if (m_hubAddress != defaultHub(step.box))
            continue;
        m_alerts.ShowAlert(step.kind, QLatin1String(step.text));
        // failoverSteps counts hops since the last reset: hubs 1, 2, 3, 4 take three hops, and an
        // error on hub 4 then stops the chain instead of wrapping to hub 1.
        ++failoverSteps;
        const QString next = defaultHub(step.next);
        setHubAddress(next);
        // ConnectHubAddress clears m_automaticConnect, so this hop counts as user-started when the
        // next error arrives.
        ConnectHubAddress(next);
        return;
    }
    // An address that is not a default hub only reports the failure.
    if (attemptFailed)
        raiseInformation(&m_alerts, failure);
}

void HubSession::CheckHubSession()
{
    // Timed waits go first, so a countdown that just ended has already started its connect before
    // the loss check below looks at the socket.
    stepWaits();

    // A socket that is still connecting (a failover attempt, say) is not lost.
    if (m_socket.state() == QAbstractSocket::UnconnectedState && m_sessionUp &&
        m_phase != Phase::Resolving)
        HubLost();

    // The watchdog looks at open connections only; a closed one is the loss
    // check's business.
    ++hubIdleTicks;
    // Fires on exactly the 2400th tick since hubIdleTicks was last reset, and only on an open
    // connection.
    if (hubIdleTicks == 2400 && isConnected())
        HubLost();

    // Bytes left by a run that stopped early, such as on a deferred push request, are retried on
    // every tick.
    if (!m_buffer.isEmpty())
        CheckHubBuffer();
}

void HubSession::HubLost()
{
    // closeSocket bumps the generation, so a lookup still in flight for the lost session cannot
    // connect afterwards.
    closeSocket();
    setSessionUp(false);
    emit disconnectEnabledChanged(false);
    const QString notConnected = m_mainState.statusWord(MainState::WordNotConnected);
    // A status line that still says connected would be a lie now; other
    // texts (an error, a countdown) stay.
    if (m_mainState.HubStatusLine().startsWith(
            m_mainState.statusWord(MainState::WordConnectedToHub)))
        m_mainState.setHubStatusLine(notConnected + QLatin1Char('.'));
    // A hub that refuses the login says why in a hub message and closes; the
    // chat panel is not shown yet, so the reason goes to an alert.
    if (!userListReceived && !messageBeforeUserList.isEmpty()) {
        // The login never reached the user list, so the last hub message seen is taken as the
        // refusal reason and shown both as an alert and on the status line.
        raiseInformation(&m_alerts, messageBeforeUserList);
        m_mainState.setHubStatusLine(notConnected + QStringLiteral(": ") + messageBeforeUserList);
        messageBeforeUserList.clear();
    }
    m_mainState.setStatusText(MainState::ItemStatus,
                              QStringLiteral("      ") + notConnected + QLatin1Char('.'));
    m_mainState.setStatusText(MainState::ItemHubStatistics,
                              QStringLiteral("      ") +
                                  m_mainState.statusWord(MainState::WordHubStatistics) +
                                  QStringLiteral(": ") + notConnected + QLatin1Char('.'));
    m_mainState.setConnectedIcon(false);
    emit showPanelRequested(0);

    // Only a session that logged in reconnects, since AcceptLogin sets the flag; every user action
    // that clears it also ends here.
    if (!autoReconnect)
        return;
    // reconnectCount counts finished countdowns: 0 and 1 retry the same hub, 2 switches to the
    // backup hub, 3 retries it, and 4 or more gives up. Example: a lost session shows "try #1",
    // its failure then shows "try #2", and the next failure moves to the backup.
    if (reconnectCount >= 9) {
        raiseInformation(&m_alerts, QStringLiteral("You cannot reconnect to this hub."));
        return;
    }
    switch (reconnectCount) {
    case 0:
        startCountdown(QStringLiteral("Auto-reconnect try #1 in "));
        break;
    case 1:
        startCountdown(QStringLiteral("Auto-reconnect try #2 in "));
        break;
    case 2:
        // Without a backup hub, the chain ends after the two same-hub tries and autoReconnect is
        // cleared.
        if (backupHubAddress.isEmpty()) {
            raiseInformation(&m_alerts,
                             QStringLiteral("Failed auto-reconnect, no backup hub given."));
            autoReconnect = false;
            return;
        }
        // The address moves to the backup, so the connect at the end of the countdown goes there.
        setHubAddress(backupHubAddress);
        startCountdown(QStringLiteral("Backup hub try #1 in "));
        break;
    case 3:
        startCountdown(QStringLiteral("Backup hub try #2 in "));
        break;
    default:
        raiseInformation(&m_alerts,
                         QStringLiteral("Failed auto-reconnect and backup hub connect."));
        autoReconnect = false;
        return;
    }
}

void HubSession::startCountdown(const QString &prefix)
{
    m_countdownPrefix = prefix;
    // stepWaits lowers the count once a second from m_waitUntil and connects when it reaches 0.
    m_countdownLeft = 60;
    m_wait = Wait::Countdown;
    m_waitUntil = m_clock.now().toMSecsSinceEpoch() + 1000;
    m_mainState.setHubStatusLine(prefix + QStringLiteral("60 seconds..."));
    // "Disconnect" cancels the countdown, so it stays usable while it runs.
    emit disconnectEnabledChanged(true);
}

void HubSession::stepWaits()
{
    if (m_wait == Wait::None)
        return;
    const qint64 now = m_clock.now().toMSecsSinceEpoch();
    if (m_wait == Wait::Countdown) {
        // Disconnect clears autoReconnect; the running countdown notices on the next tick and ends
        // with a cancel message.
        if (!autoReconnect) {
            m_wait = Wait::None;
            m_mainState.setHubStatusLine(QStringLiteral("Auto-reconnect cancelled by user."));
            emit disconnectEnabledChanged(false);
            return;
        }
        // Catches up on missed seconds: a tick arriving 3.2 s past m_waitUntil steps the count
        // four times at once, keeping the shown seconds in line with the clock.
        while (now >= m_waitUntil && m_wait == Wait::Countdown) {
            m_waitUntil += 1000;
            if (--m_countdownLeft > 0) {
                m_mainState.setHubStatusLine(m_countdownPrefix + QString::number(m_countdownLeft) +
                                             QStringLiteral(" seconds..."));
                continue;
            }
            m_wait = Wait::None;
            // The finished countdown is counted before the connect, so the next HubLost picks the
            // following step of the chain.
            ++reconnectCount;
            ConnectHubAddress(m_hubAddress);
            // Set after the call because ConnectHubAddress clears it; it marks the attempt as
            // automatic for the socket error handler and AcceptLogin.
            m_automaticConnect = true;
        }
        return;
    }
    // Both link waits end one second after they start.
    if (now < m_waitUntil)
        return;
    if (m_wait == Wait::LinkBeforeConnect) {
        m_mainState.setHubStatusLine(QStringLiteral("Connecting to: ") + m_linkAddress.host +
                                     QStringLiteral(" .."));
        m_events->clearNewsThread();
        failoverSteps = 0;
        // An address that is neither dotted nor resolvable connects nowhere.
        connectTo(m_linkAddress, nullptr);
        // The second wait keeps the hub list disabled for one more second while the connect runs.
        m_wait = Wait::LinkAfterConnect;
        m_waitUntil = now + 1000;
        return;
    }
    m_wait = Wait::None;
    emit hubListEnabledChanged(true);
}

void HubSession::AcceptLogin()
{
    log(QStringLiteral("Received handshake, connected... ") + m_socket.peerAddress().toString());
    m_mainState.setActivityLine(QStringLiteral("Connection accepted."));
    // From here a loss reconnects: the chain restarts at its first step, and the failover counter
    // and backup hub are reset.
    autoReconnect = true;
    reconnectCount = 0;
    failoverSteps = 0;
    backupHubAddress.clear();
    // An automatic reconnect to the hub of the last session keeps its chat.
    const bool restored = m_automaticConnect && !m_lastSessionAddress.isEmpty() &&
                          m_hubAddress == m_lastSessionAddress;
    // Cleared only after restored has read it; the address is then remembered, so a later
    // automatic reconnect to it counts as restored.
    m_automaticConnect = false;
    m_lastSessionAddress = m_hubAddress;
    // The nickname the hub accepted; SendUserInfoUpdate compares later renames with it.
    m_acceptedNick = m_settings.get<SettingKey::USERNAME>();
    m_nickBeforeRename.clear();
    const QString connected = m_mainState.statusWord(MainState::WordConnectedToHub);
    m_mainState.setHubStatusLine(connected);
    m_mainState.setStatusText(MainState::ItemStatus, QStringLiteral("      ") + connected);
    m_mainState.setConnectedIcon(true);

    if (restored)
        m_events->connectionRestored();
    else
        m_events->loginAccepted(keepChatOnLogin);
    setLoggedIn(true);
    setPhase(Phase::LoggedIn);
    m_buffer.clear();
    emit chatFocusRequested();

    const int connection = m_settings.get<SettingKey::USERCONS>();
    const int avatar = m_settings.get<SettingKey::USERICON>();
    const quint16 userValue = hub::loginUserValue(connection, avatar);

    // The operator login goes first, and only with the box ticked and credentials present.
    if (!operatorCredentials.isEmpty() && operatorLoginTicked)
        sendMessage(hub::build(toHub::OperatorLogin{operatorCredentials}));

    // The share size is the first send whose failure ends the login: the chat is told, the buffer
    // emptied and the socket closed without marking the session up.
    if (!sendMessage(hub::build(toHub::ShareSize{m_events->sharedMegabytes()}))) {
        m_events->appendChatText(QStringLiteral("Connection to hub lost.\r\n"));
        m_buffer.clear();
        closeSocket();
        return;
    }
    // Only now does the session count as up, so a later drop is handled as a lost session.
    setSessionUp(true);

    // Each later send is followed by this check, so a socket that drops partway ends the sequence
    // with an empty buffer; the order is user info, passive flag, slots, login complete.
    const auto stillConnected = [this] {
        if (isConnected())
            return true;
        m_buffer.clear();
        return false;
    };
    if (!stillConnected())
        return;
    sendMessage(
        hub::build(toHub::LoginUserInfo{userValue, m_settings.get<SettingKey::USERNAME>()}));
    if (!stillConnected())
        return;
    sendMessage(
        hub::build(toHub::PassiveFlag{quint8(m_settings.get<SettingKey::PASSCONN>() ? 1 : 0)}));
    if (!stillConnected())
        return;
    sendMessage(
        hub::build(toHub::MaxSlots{static_cast<quint16>(m_settings.get<SettingKey::MAXSLOTS>())}));
    if (!stillConnected())
        return;
    sendMessage(hub::build(toHub::LoginComplete{}));
    stillConnected();
}

void HubSession::SendUserInfoUpdate()
{
    if (!isConnected()) {
        m_buffer.clear();
        return;
    }
    const quint16 value = hub::updateUserValue(m_settings.get<SettingKey::USERCONS>(),
                                               m_settings.get<SettingKey::USERICON>());
    const QString name = m_settings.get<SettingKey::USERNAME>();
    // The first rename since login keeps the name the hub accepted; further renames before the hub
    // answers keep it too, so a refusal goes back to that name.
    if (m_loggedIn && name != m_acceptedNick && m_nickBeforeRename.isEmpty())
        m_nickBeforeRename = m_acceptedNick;
    sendMessage(hub::build(toHub::UserInfoUpdate{value, name}));
    sendMessage(
        hub::build(toHub::PassiveFlag{quint8(m_settings.get<SettingKey::PASSCONN>() ? 1 : 0)}));
}

void HubSession::ownUserAnnounced(const QString &name)
{
    // Only an announcement of the name now in the settings confirms a rename; other users'
    // announcements end here.
    if (name != m_settings.get<SettingKey::USERNAME>())
        return;
    m_acceptedNick = name;
    if (m_nickBeforeRename.isEmpty())
        return;
    m_nickBeforeRename.clear();
    emit saveSettingsRequested();
}

void HubSession::hubMessageArrived(const QString &text)
{
    // Each hub message before the user list replaces the last, so HubLost reports the latest one.
    if (!userListReceived)
        messageBeforeUserList = text;
    // While a rename is pending, any hub message that mentions "nickname", in any letter case, is
    // taken as a refusal.
    if (m_nickBeforeRename.isEmpty() ||
        !text.contains(QLatin1String("nickname"), Qt::CaseInsensitive))
        return;
    // The hub refused the new nickname: the one it knows stays, here and in
    // the settings file.
    m_settings.set<SettingKey::USERNAME>(m_nickBeforeRename);
    // The restored name is not queued as a pending user-info update.
    m_settings.setUserInfoDirty(false);
    m_nickBeforeRename.clear();
    emit saveSettingsRequested();
}

void HubSession::SendSlotsUpdate()
{
    if (!isConnected()) {
        m_buffer.clear();
        return;
    }
    sendMessage(hub::build(
        toHub::SlotsUpdate{static_cast<quint8>(m_settings.get<SettingKey::MAXSLOTS>())}));
}

void HubSession::SendShareSizeUpdate()
{
    if (!isConnected()) {
        m_buffer.clear();
        return;
    }
    sendMessage(hub::build(toHub::ShareSizeUpdate{m_events->sharedMegabytes()}));
}

void HubSession::FlushPendingChanges()
{
    // The settings are saved by the caller's SaveSettings hook before each
    // update; the order is share, slots, user info.
    if (m_shareDirty) {
        // Each flag is cleared before its work, so a change that marks it again during that work
        // waits for the next flush.
        m_shareDirty = false;
        emit saveSettingsRequested();
        m_events->rebuildShareIndex();
    }
    if (m_slotsDirty) {
        m_slotsDirty = false;
        emit saveSettingsRequested();
        SendSlotsUpdate();
    }
    // The user-info flag lives in Settings, unlike the share and slots flags kept here.
    if (m_settings.userInfoDirty()) {
        m_settings.setUserInfoDirty(false);
        emit saveSettingsRequested();
        SendUserInfoUpdate();
    }
}

} // namespace qz
