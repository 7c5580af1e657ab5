#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;

namespace qz {

class AlertSink;
class DesktopOpener;
class HostResolver;
class HubListModel;
class MainState;

// Fetches the hub list from a tracker over one short connection:
//
//   connect, send "QZHI"; "QZLO" -> send 20, 0; 20, 1 + list -> send 30, 0,
//   close and list the hubs.
//
// One exchange at a time: a new List() drops the one in progress. Nothing is
// retried. Every step is driven by the socket's own events.
class TrackerClient final : public QObject
{
    Q_OBJECT
public:
    enum class State { Closed, Resolving, Connecting, Connected, HandshakeDone, ListReceived };

    // failurePage is opened with the desktop's default handler when a tracker
    // cannot be reached; empty opens nothing. opener may be null likewise.
    TrackerClient(HubListModel &hubList, AlertSink &alerts, MainState &mainState,
                  HostResolver &resolver, DesktopOpener *opener, QString failurePage,
                  QObject *parent = nullptr);
    ~TrackerClient() override;

    // "List": fetch the hub list from the tracker address ("host" or
    // "host:port"; port 43234 when none). An empty address does nothing.
    void List(const QString &trackerAddress);

    State state() const { return m_state; }
    QTcpSocket *socket() const { return m_socket; }

    static QString resolveFailedText() { return QStringLiteral("Could not resolve DNS address!"); }
    static QString malformedAddressText() { return QStringLiteral("Could not connect to tracker"); }
    static QString socketErrorText() { return QStringLiteral("Could not connect to tracker!"); }
    static QString helloFailedText() { return QStringLiteral("Connection to tracker failed."); }

    // A list longer than this (or a buffer that grows past it without making
    // sense) ends the exchange: a tracker must not make us hold gigabytes.
    static constexpr qsizetype kMaxListLength = 16 * 1024 * 1024;

Q_SIGNALS:
    // The hub list view has been refilled with this many hubs.
    void listed(int count);

private:
    void connectTo(const QString &dottedHost, const QString &port);
    void onConnected();
    void onReadyRead();
    void onError();
    void drop();

    HubListModel &m_hubList;
    AlertSink &m_alerts;
    MainState &m_mainState;
    HostResolver &m_resolver;
    DesktopOpener *m_opener;
    QString m_failurePage;
    QTcpSocket *m_socket;
    QByteArray m_buffer;
    QString m_trackerAddress;
    State m_state = State::Closed;
    quint64 m_generation = 0; // a resolver answer for an older List() is dropped
};

} // namespace qz
