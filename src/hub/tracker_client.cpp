/*
 * Drives one tracker exchange from the socket's signals. List() splits the address and resolves a
 * host name through HostResolver when needed, then connectTo() opens the socket. onConnected()
 * sends the greeting, and onReadyRead() answers the greeting reply with a list request. It then
 * waits for the whole length-prefixed list, which goes to HubListModel before listed() fires.
 * drop() is the single reset: it clears the buffer, marks the state Closed and aborts the socket.
 * m_generation ties each resolver answer to the List() call that asked for it.
 */
#include "hub/tracker_client.h"

#include "core/main_state.h"
#include "desktop/default_handler.h"
#include "desktop/host_resolver.h"
#include "hub/hub_list.h"
#include "protocol/alert_sink.h"
#include "protocol/cp1252.h"
#include "protocol/tracker_protocol.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace qz {

namespace {

// The number at the front of the first two characters, as the address rules
// read it: "10.0.0.2" gives 10, "1h" 1, "tracker" 0.
int leadingNumber(QStringView host)
{
    // Digits are read only up to the first non-digit, so "1h" stops at 1, and an empty host gives
    // 0.
    int n = 0;
    for (QChar c : host.first(std::min<qsizetype>(2, host.size()))) {
        if (!c.isDigit())
            break;
        n = n * 10 + c.digitValue();
    }
    return n;
}

} // namespace

TrackerClient::TrackerClient(HubListModel &hubList, AlertSink &alerts, MainState &mainState,
                             HostResolver &resolver, DesktopOpener *opener, QString failurePage,
                             QObject *parent)
    : QObject(parent)
    , m_hubList(hubList)
    , m_alerts(alerts)
    , m_mainState(mainState)
    , m_resolver(resolver)
    , m_opener(opener)
    , m_failurePage(std::move(failurePage))
    , m_socket(new QTcpSocket(this))
{
    connect(m_socket, &QTcpSocket::connected, this, &TrackerClient::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &TrackerClient::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &TrackerClient::onError);
    // A disconnect that arrives while a name is being resolved leaves the Resolving state in
    // place, so it does not look like an idle client.
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        if (m_state != State::Resolving)
            m_state = State::Closed;
    });
}

TrackerClient::~TrackerClient()
{
    // No error or disconnect signal may reach a half-destroyed client.
    m_socket->disconnect(this);
    m_socket->abort();
}

void TrackerClient::List(const QString &trackerAddress)
{
    if (trackerAddress.isEmpty())
        return;
    // Bumping the generation first makes any resolver answer still pending for an earlier call be
    // ignored.
    ++m_generation;
    QString address = trackerAddress;
    // Without a colon the default port is appended, so the split below always finds one; the split
    // is at the first colon.
    if (!address.contains(u':'))
        address += u':' + QString::number(tracker::kDefaultPort);
    const qsizetype colon = address.indexOf(u':');
    const QString host = address.left(colon);
    const QString port = address.mid(colon + 1);

    // A host whose first characters read as a number of at least 1 is taken as a dotted address
    // and connected to at once.
    if (leadingNumber(host) >= 1) {
        connectTo(host, port);
        return;
    }
    // A host name: resolve it first, without blocking.
    drop();
    // Set after drop(), which leaves the state Closed.
    m_state = State::Resolving;
    const quint64 generation = m_generation;
    m_resolver.NameToAddress(host, this, [this, generation, port](const QString &dotted) {
        if (generation != m_generation)
            return;
        m_state = State::Closed;
        // An empty answer from the resolver means the name could not be resolved; no connection is
        // tried.
        if (dotted.isEmpty()) {
            m_alerts.ShowAlert(AlertSink::Alert, resolveFailedText());
            return;
        }
        connectTo(dotted, port);
    });
}

void TrackerClient::connectTo(const QString &dottedHost, const QString &port)
{
    drop();
    bool portOk = false;
    const uint portNumber = port.toUInt(&portOk);
    const QString dotted = HostResolver::dottedAddress(dottedHost);
    // A host that does not read as a dotted address, or a port that is not a number from 1 to
    // 65535, ends here. Ports "0" and "70000" both give an information alert and no connection.
    if (dotted.isEmpty() || !portOk || portNumber == 0 || portNumber > 65535) {
        raiseInformation(&m_alerts, malformedAddressText());
        return;
    }
    m_state = State::Connecting;
    m_socket->connectToHost(QHostAddress(dotted), static_cast<quint16>(portNumber));
}

void TrackerClient::drop()
{
    m_buffer.clear();
    m_state = State::Closed;
    m_socket->abort();
}

void TrackerClient::onConnected()
{
    m_state = State::Connected;
    // The peer address is kept so the received list can be handed to the hub list together with
    // the tracker it came from.
    m_trackerAddress = m_socket->peerAddress().toString();
    m_mainState.setHubStatusLine(QStringLiteral("Connected to tracker: ") + m_trackerAddress);
    m_buffer.clear();
    const QByteArray hello = tracker::build(tracker::toTracker::Hello{});
    // A short write of the greeting counts as a failed connection and ends the exchange.
    if (m_socket->write(hello) != hello.size()) {
        m_alerts.ShowAlert(AlertSink::Alert, helloFailedText());
        drop();
    }
}

void TrackerClient::onReadyRead()
{
    m_trackerAddress = m_socket->peerAddress().toString();
    m_buffer += m_socket->readAll();

    // The reply is taken only when it is all that is buffered; anything else
    // with it stalls the exchange until the next List().
    if (m_buffer == tracker::fromTracker::HelloReply::code.view()) {
        m_mainState.setHubStatusLine(QStringLiteral("Requesting hublist..."));
        m_socket->write(tracker::build(tracker::toTracker::ListRequest{}));
        m_buffer.clear();
        m_state = State::HandshakeDone;
        return;
    }
    const QByteArrayView listCode = tracker::fromTracker::HubList::code.view();
    if (m_buffer.size() >= 6 && m_buffer.startsWith(listCode)) {
        // Bytes 2 to 5 hold the list length, most significant byte first. Bytes 00 00 01 00 give
        // 256, and the list then runs from byte 6 to byte 261.
        const quint32 length = (quint32(quint8(m_buffer[2])) << 24) |
                               (quint32(quint8(m_buffer[3])) << 16) |
                               (quint32(quint8(m_buffer[4])) << 8) | quint32(quint8(m_buffer[5]));
        // The length is checked before waiting for the rest, so an oversized claim never makes the
        // buffer grow toward it.
        if (length > kMaxListLength) {
            drop();
            return;
        }
        if (m_buffer.size() < qsizetype(length) + 6)
            return; // the rest of the list is still on its way
        const QString list = fromWire(QByteArrayView(m_buffer).sliced(6, qsizetype(length)));
        m_buffer.clear();
        m_socket->write(tracker::build(tracker::toTracker::Done{}));
        m_state = State::ListReceived;
        m_socket->disconnectFromHost(); // after "done" has gone out
        // ProcHubList refills the hub list view and returns the number of hubs, which listed()
        // passes on.
        const int count = m_hubList.ProcHubList(list, m_trackerAddress);
        Q_EMIT listed(count);
        return;
    }
    // A buffer that matched neither reply and has grown past the longest list allowed is thrown
    // away together with the connection.
    if (m_buffer.size() > kMaxListLength + 6)
        drop();
}

void TrackerClient::onError()
{
    // A tracker that hangs up is not an error; refused, unreachable and reset are.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        return;
    m_alerts.ShowAlert(AlertSink::Alert, socketErrorText());
    // The failure page is opened only when both an opener and a non-empty page were given.
    if (m_opener && !m_failurePage.isEmpty())
        OpenWithDefaultHandler(*m_opener, &m_alerts, m_failurePage);
    drop();
}

} // namespace qz
