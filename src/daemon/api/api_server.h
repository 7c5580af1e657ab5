#pragma once

#include "daemon/api/access_policy.h"
#include "daemon/api/request_head.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocketServer>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QWebSocket;

namespace qz {
class Clock;
}

namespace qz::daemon::api {

// What a peer may make the API hold. Every figure bounds memory or time.
struct ApiLimits
{
    int maxConnections = 128;      // HTTP connections open at once (WebSockets not counted)
    int maxWebSockets = 1024;      // event sockets at once
    qsizetype maxHead = 16 * 1024; // request line and header fields
    qsizetype maxBody = 1024 * 1024;
    qint64 requestDeadlineMs = 10000;         // from the first byte to the reply
    qint64 maxEventBacklog = 4 * 1024 * 1024; // bytes owed to one event socket
    qint64 maxWebSocketMessage = 4096;        // what a page may send us
};

// One request the gate let through, as the resources see it.
struct ApiRequest
{
    QByteArray method;
    QString path; // decoded, without the query
    QUrlQuery query;
    QByteArray body;
    QJsonValue json; // the body when it is JSON (undefined otherwise)
    QHostAddress peer;
};

struct ApiReply
{
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static ApiReply json(const QJsonValue &value, int status = 200);
    static ApiReply error(int status, const QString &message);
};

// The HTTP and WebSocket server of qzclientd. Connections first meet a gate
// that reads only the request's head: one request per connection, a head
// and body of bounded size, the access policy's verdict. Only then does Qt's
// HTTP server read and parse the request (or the WebSocket hand-shake of
// /api/v1/events). Replies close the connection.
class ApiServer final : public QAbstractHttpServer
{
    Q_OBJECT
public:
    using Handler = std::function<ApiReply(const ApiRequest &)>;

    ApiServer(AccessPolicy &policy, const Clock &clock, ApiLimits limits = {},
              QObject *parent = nullptr);
    ~ApiServer() override;

    // With a certificate and key set before listenOn, connections speak TLS.
    void setTls(const QSslConfiguration &configuration) { m_tls = configuration; }
    // A server configuration from a PEM certificate (chain) and an unencrypted
    // PEM key; false with a message.
    static bool tlsFromFiles(const QString &certificateFile, const QString &keyFile,
                             QSslConfiguration *configuration, QString *error);
    bool tls() const { return !m_tls.localCertificate().isNull(); }
    bool listenOn(const QHostAddress &address, quint16 port, QString *error = nullptr);
    quint16 port() const;
    // The page's files; empty: none served.
    void setWebRoot(const QString &folder);
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // Sends one event to every event socket; a socket that owes more than
    // the limit (a page that stopped reading) is closed.
    void broadcast(const QJsonObject &event);
    // Closes requests past their deadline. A timer calls it every second.
    void sweep();

    int connectionCount() const;
    int webSocketCount() const { return static_cast<int>(m_webSockets.size()); }
    const ApiLimits &limits() const { return m_limits; }

Q_SIGNALS:
    void webSocketConnected();

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    class Gate;
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        qint64 startMs = 0;
        bool handedOver = false;
        bool upgrade = false;
    };
    struct EventSocket
    {
        std::unique_ptr<QWebSocket> socket;
        QByteArray credential; // closed when this session or token ends
    };
    void accepted(QTcpSocket *socket);
    void inspect(QTcpSocket *socket);
    void refuse(QTcpSocket *socket, int status, const QString &message,
                const QList<QPair<QByteArray, QByteArray>> &headers = {});
    void takeWebSockets();
    ApiReply builtIn(const ApiRequest &request, const RequestHead &head, bool *handled);
    ApiReply staticFile(const QString &path) const;
    static ApiReply loginReply(const AccessPolicy::Login &login);
    void checkLogin(QTcpSocket *socket, const QString &password, const QHostAddress &peer);
    static QByteArray render(const ApiReply &reply);

    AccessPolicy &m_policy;
    const Clock &m_clock;
    ApiLimits m_limits;
    Gate *m_gate = nullptr;
    Handler m_handler;
    QString m_webRoot;
    QSslConfiguration m_tls;
    std::unordered_map<QTcpSocket *, Connection> m_connections;
    std::unordered_map<QTcpSocket *, RequestHead> m_heads; // of requests handed over
    std::vector<EventSocket> m_webSockets;
    // Hand-shakes under way: the peer (address and port) and what it was let in with.
    QHash<QString, QByteArray> m_upgradeCredentials;
    QTimer m_sweepTimer;
    QWebSocketServer m_webSocketServer; // never listens: takes the gate's upgrades
    // Password checks (a slow hash each) off the event loop; at most this many
    // at once, more are told to try again.
    static constexpr int kMaxLoginsChecked = 8;
    QThreadPool m_hashPool;
    int m_hashing = 0;
};

} // namespace qz::daemon::api
