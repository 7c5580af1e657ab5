/*
 * Accepts TCP connections, wrapped in TLS when configured, through a private gate server, then
 * peeks at each request's head and applies size limits and the access policy before handing the
 * socket to the Qt HTTP server or the WebSocket server. HTTP requests come back through
 * handleRequest, which answers the auth routes and static files itself, passes other /api/ paths
 * to the installed handler and closes after one reply. Login passwords are hashed on a small
 * thread pool, and the reply is written when the hash is done. The tables m_connections, m_heads
 * and m_upgradeCredentials tie these steps together, and a one-second sweep enforces the request
 * deadline and ends event sockets whose credential has lapsed.
 */
#include "daemon/api/api_server.h"

#include "core/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>

namespace qz::daemon::api {

// Holds accepted connections back from the HTTP server until the gate has
// read their head.
class ApiServer::Gate final : public QTcpServer
{
public:
    // The owner reference lets incomingConnection reach the TLS configuration and pass each new
    // socket to accepted().
    explicit Gate(ApiServer &owner)
        : QTcpServer(&owner)
        , m_owner(owner)
    {}
    // Queues a socket that inspect has already checked and signals newConnection, so the HTTP
    // server bound to this gate in listenOn takes it like a fresh connection.
    void handOver(QTcpSocket *socket)
    {
        addPendingConnection(socket);
        Q_EMIT newConnection();
    }

protected:
    // Overridden so that new sockets do not go straight into the pending queue; they wait in
    // accepted/inspect until their head has been checked. Each socket is a child of the gate.
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket *socket;
        if (m_owner.tls()) {
            auto *secure = new QSslSocket(this);
            secure->setSslConfiguration(m_owner.m_tls);
            socket = secure;
        } else {
            socket = new QTcpSocket(this);
        }
        // If the descriptor cannot be adopted, the socket is deleted and nothing is tracked for
        // it.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // The hand-shake counts against the request's deadline like any slow start.
        if (auto *secure = qobject_cast<QSslSocket *>(socket))
            secure->startServerEncryption();
        m_owner.accepted(socket);
    }

private:
    ApiServer &m_owner;
};

namespace {

// Reason phrase for the status line. Unlisted codes fall back by class: 502 gives "Server Error",
// 418 gives "Error".
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return status >= 500 ? "Server Error" : "Error";
    }
}

QPair<QByteArray, QByteArray> header(const QByteArray &name, const QByteArray &value)
{
    return {name, value};
}

// Picks the type by lower-cased suffix, so "INDEX.HTML" is served as text/html. Unknown suffixes
// get octet-stream, which the nosniff header in render keeps browsers from reinterpreting.
QByteArray mimeOf(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"html")
        return "text/html; charset=utf-8";
    if (suffix == u"js")
        return "text/javascript; charset=utf-8";
    if (suffix == u"css")
        return "text/css; charset=utf-8";
    if (suffix == u"svg")
        return "image/svg+xml";
    if (suffix == u"png")
        return "image/png";
    if (suffix == u"json")
        return "application/json";
    return "application/octet-stream";
}

} // namespace

// Objects and arrays are written compactly; any other JSON value (string, number, null) becomes
// the body "{}".
ApiReply ApiReply::json(const QJsonValue &value, int status)
{
    ApiReply r;
    r.status = status;
    if (value.isObject())
        r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        r.body = "{}";
    return r;
}

ApiReply ApiReply::error(int status, const QString &message)
{
    return json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

// The WebSocket server runs in non-secure mode because any TLS layer already belongs to the
// QSslSocket the gate created before the hand-over.
ApiServer::ApiServer(AccessPolicy &policy, const Clock &clock, ApiLimits limits, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_policy(policy)
    , m_clock(clock)
    , m_limits(limits)
    , m_webSocketServer(QStringLiteral("qzclientd"), QWebSocketServer::NonSecureMode)
{
    connect(&m_webSocketServer, &QWebSocketServer::newConnection, this, &ApiServer::takeWebSockets);
    // At most two password hashes run at once; builtIn also refuses logins once kMaxLoginsChecked
    // are in flight. The sweep timer only starts in listenOn.
    m_hashPool.setMaxThreadCount(2);
    m_sweepTimer.setInterval(1000);
    connect(&m_sweepTimer, &QTimer::timeout, this, &ApiServer::sweep);
}

// Waiting first means no worker is still running. Deleting the gate deletes its child sockets, and
// their destroyed handlers erase from m_connections and m_heads, so this must happen before those
// members are destroyed.
ApiServer::~ApiServer()
{
    m_hashPool.waitForDone(); // their replies are then dropped with this object
    m_webSockets.clear();
    // The connections go while the tables they take themselves out of still exist.
    delete m_gate;
}

// error is written without a null check, so callers must pass a valid pointer. The key file is
// capped at 1 MiB and parsed as RSA, then EC. No passphrase is given, so encrypted keys end in the
// failure branch. Clients are not asked for certificates, and only TLS 1.2 or later is allowed.
bool ApiServer::tlsFromFiles(const QString &certificateFile, const QString &keyFile,
                             QSslConfiguration *configuration, QString *error)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile);
    if (chain.isEmpty()) {
        *error = QStringLiteral("no PEM certificate in %1").arg(certificateFile);
        return false;
    }
    QFile keyText(keyFile);
    if (!keyText.open(QIODevice::ReadOnly) || keyText.size() > 1024 * 1024) {
        *error = QStringLiteral("cannot read the key %1").arg(keyFile);
        return false;
    }
    const QByteArray pem = keyText.readAll();
    QSslKey key;
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        *error = QStringLiteral("no unencrypted PEM private key in %1").arg(keyFile);
        return false;
    }
    *configuration = QSslConfiguration::defaultConfiguration();
    configuration->setLocalCertificateChain(chain);
    configuration->setPrivateKey(key);
    configuration->setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration->setProtocol(QSsl::TlsV1_2OrLater);
    return true;
}

// The gate is kept only if listen succeeds; otherwise the unique_ptr deletes it. bind makes the
// HTTP server take connections from the gate's newConnection signal, that is, from handOver.
bool ApiServer::listenOn(const QHostAddress &address, quint16 port, QString *error)
{
    auto gate = std::make_unique<Gate>(*this);
    if (!gate->listen(address, port)) {
        if (error)
            *error = gate->errorString();
        return false;
    }
    m_gate = gate.release();
    bind(m_gate);
    m_sweepTimer.start();
    return true;
}

// Returns 0 before a successful listenOn. After listening on port 0, it gives the port that was
// chosen.
quint16 ApiServer::port() const
{
    return m_gate ? m_gate->serverPort() : 0;
}

// Stores the canonical path so staticFile's prefix check compares resolved paths. A value that is
// not a directory empties it, and every static request then gets 404.
void ApiServer::setWebRoot(const QString &folder)
{
    const QFileInfo info(folder);
    m_webRoot = info.isDir() ? info.canonicalFilePath() : QString();
}

// Counts only HTTP connections whose socket pointer is still set. Event sockets (upgrade) are
// excluded because they have their own limit, maxWebSockets.
int ApiServer::connectionCount() const
{
    int n = 0;
    for (const auto &[socket, c] : m_connections)
        if (c.socket && !c.upgrade)
            ++n;
    return n;
}

// The deleteLater hook is connected before the limit check, so a refused socket is also freed once
// it disconnects. With maxConnections 64 and 64 live connections, the next one gets a 503.
void ApiServer::accepted(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (connectionCount() >= m_limits.maxConnections) {
        socket->write(render(ApiReply::error(503, QStringLiteral("too many connections"))));
        socket->disconnectFromHost();
        return;
    }
    // Unread bytes wait in the socket's buffer; past this it stops reading.
    socket->setReadBufferSize(m_limits.maxHead + m_limits.maxBody);
    // Fields in order: socket, accept time for the deadline, handedOver, upgrade.
    m_connections[socket] = {socket, m_clock.monotonicMs(), false, false};
    connect(socket, &QObject::destroyed, this, [this, socket] {
        m_connections.erase(socket);
        m_heads.erase(socket);
    });
    // inspect runs on each readyRead until the socket is handed over or refused.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });
}

// peek leaves the bytes in the buffer for whichever server takes the socket next. Asking for
// maxHead + 1 bytes lets parse tell a head of exactly maxHead bytes from one that is too large.
void ApiServer::inspect(QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->second.handedOver)
        return;
    const RequestHead head =
        RequestHead::parse(socket->peek(m_limits.maxHead + 1), m_limits.maxHead);
    switch (head.state) {
    // An incomplete head waits for more data. If none comes, the sweep aborts the socket at the
    // deadline.
    case RequestHead::State::Incomplete:
        return;
    case RequestHead::State::TooLarge:
        return refuse(socket, 431, QStringLiteral("the request's head is too large"));
    case RequestHead::State::Malformed:
        return refuse(socket, 400, QStringLiteral("not an HTTP/1.1 request"));
    case RequestHead::State::Complete:
        break;
    }
    if (head.chunked)
        return refuse(socket, 411, QStringLiteral("send a body with Content-Length"));
    // Oversized bodies are refused from the declared length, before any of the body is read.
    if (head.contentLength > m_limits.maxBody)
        return refuse(
            socket, 413,
            QStringLiteral("bodies of more than %1 bytes are refused").arg(m_limits.maxBody));
    const AccessPolicy::Verdict verdict = m_policy.check(head, socket->peerAddress());
    if (!verdict.allowed())
        return refuse(socket, verdict.status, verdict.message);
    // Upgrades are accepted only on /api/v1/events and only below the event-socket limit.
    const bool upgrade = head.isWebSocketUpgrade();
    if (upgrade && head.path() != "/api/v1/events")
        return refuse(socket, 404, QStringLiteral("no WebSocket here; use /api/v1/events"));
    if (upgrade && webSocketCount() >= m_limits.maxWebSockets)
        return refuse(socket, 503, QStringLiteral("too many event sockets"));

    // Stops the inspection so later data goes only to the new owner. handedOver also makes any
    // queued call to inspect return early.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    it->second.handedOver = true;
    it->second.upgrade = upgrade;
    if (upgrade) {
        // The hand-shake, still unread in the socket, goes to the WebSocket module.
        if (m_upgradeCredentials.size() < m_limits.maxWebSockets)
            m_upgradeCredentials.insert(socket->peerAddress().toString() + u' ' +
                                            QString::number(socket->peerPort()),
                                        m_policy.credentialOf(head));
        m_webSocketServer.handleConnection(socket);
    } else {
        // The head checked here is kept for handleRequest, which uses its method and raw path
        // instead of re-reading them from Qt's request.
        m_heads[socket] = head;
        m_gate->handOver(socket);
    }
    // The bytes are already in the socket's buffer: let the HTTP server see them.
    QMetaObject::invokeMethod(
        socket, [socket] { Q_EMIT socket->readyRead(); }, Qt::QueuedConnection);
}

// Marks the socket as handed over so inspect ignores any further data, then writes one error reply
// and closes. The disconnected hook deletes the socket.
void ApiServer::refuse(QTcpSocket *socket, int status, const QString &message,
                       const QList<QPair<QByteArray, QByteArray>> &headers)
{
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    if (auto it = m_connections.find(socket); it != m_connections.end())
        it->second.handedOver = true;
    ApiReply reply = ApiReply::error(status, message);
    reply.headers = headers;
    socket->write(render(reply));
    socket->disconnectFromHost();
}

// Every reply carries Connection: close, so each connection serves exactly one request. Extra
// headers follow the fixed ones.
QByteArray ApiServer::render(const ApiReply &reply)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) +
                     "\r\nContent-Type: " + reply.contentType +
                     "\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
                     "\r\nConnection: close\r\nCache-Control: no-store"
                     "\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += reply.body;
    return out;
}

// A socket with no stored head did not pass inspect, so it is aborted. The head is erased so each
// inspection answers a single request.
bool ApiServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const auto found = m_heads.find(socket);
    if (found == m_heads.end()) {
        socket->abort();
        return true;
    }
    const RequestHead head = found->second;
    m_heads.erase(found);

    ApiRequest r;
    r.method = head.method;
    r.path = QUrl::fromPercentEncoding(head.path());
    r.query = request.query();
    r.body = request.body();
    r.peer = socket->peerAddress();
    ApiReply reply;
    bool ok = true;
    // A body that fails to parse only causes a 400 when the client declared it as JSON. Otherwise
    // the raw body is passed on with r.json left unset.
    if (!r.body.isEmpty()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
        if (error.error == QJsonParseError::NoError)
            r.json = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
        else if (head.field("content-type").startsWith("application/json")) {
            reply = ApiReply::error(400,
                                    QStringLiteral("the body is not JSON: ") + error.errorString());
            ok = false;
        }
    }
    if (ok) {
        bool handled = false;
        // Status 0 marks a deferred login. checkLogin writes the reply later, so nothing is
        // written here.
        reply = builtIn(r, head, &handled);
        if (handled && reply.status == 0) {
            checkLogin(socket, r.json.toObject().value(u"password").toString(), r.peer);
            return true;
        }
        // Only /api/ paths reach m_handler, for example "/api/v1/status". A POST to "/index.html"
        // gets 404, because only GET and HEAD reach static files.
        if (!handled)
            reply = m_handler && r.path.startsWith(u"/api/")
                        ? m_handler(r)
                        : ApiReply::error(404, QStringLiteral("no such resource"));
    }
    if (head.method == "HEAD")
        reply.body.clear();
    socket->write(render(reply));
    socket->disconnectFromHost();
    return true;
}

// Called for requests the HTTP server could not route; answers 404 and closes.
void ApiServer::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    socket->write(render(ApiReply::error(404, QStringLiteral("no such resource"))));
    socket->disconnectFromHost();
}

// Retry-After is rounded up to whole seconds: 1500 ms gives (1500+999)/1000 = 2, and 1000 ms gives
// 1. Any other status except 200 becomes 401; 200 adds the session cookie.
ApiReply ApiServer::loginReply(const AccessPolicy::Login &login)
{
    if (login.status == 429) {
        ApiReply reply = ApiReply::error(429, QStringLiteral("too many failed logins; wait"));
        reply.headers.append(
            header("Retry-After", QByteArray::number((login.retryAfterMs + 999) / 1000)));
        return reply;
    }
    if (login.status != 200)
        return ApiReply::error(401, QStringLiteral("wrong password"));
    ApiReply reply = ApiReply::json(QJsonObject{{QStringLiteral("loggedIn"), true}});
    reply.headers.append(header("Set-Cookie", login.setCookie));
    return reply;
}

// The worker gets copies of the stored hash, the password and the peer, plus a QPointer to the
// socket. The result is posted back to this object's thread. There the counter drops and the
// policy records the outcome, even if the socket has gone. The reply is written only if the socket
// is still connected.
void ApiServer::checkLogin(QTcpSocket *socket, const QString &password, const QHostAddress &peer)
{
    ++m_hashing;
    m_hashPool.start([this, stored = m_policy.storedPassword(), password, peer,
                      target = QPointer<QTcpSocket>(socket)]() mutable {
        const bool right = CredentialsFile::verifyPassword(stored, password);
        QMetaObject::invokeMethod(
            this,
            [this, right, peer, target = std::move(target)] {
                --m_hashing;
                const ApiReply reply = loginReply(m_policy.loginResult(right, peer));
                if (target && target->state() == QAbstractSocket::ConnectedState) {
                    target->write(render(reply));
                    target->disconnectFromHost();
                }
            },
            Qt::QueuedConnection);
    });
}

// handled starts true and is cleared only at the final fall-through. For logins, the order is
// method, password set, per-peer lockout (loginWait), then worker capacity.
ApiReply ApiServer::builtIn(const ApiRequest &r, const RequestHead &head, bool *handled)
{
    *handled = true;
    if (r.path == u"/api/v1/auth/login") {
        if (r.method != "POST")
            return ApiReply::error(405, QStringLiteral("use POST"));
        if (!m_policy.passwordSet())
            return ApiReply::error(409, QStringLiteral("no password is set: run qzclientd "
                                                       "--set-password"));
        const AccessPolicy::Login wait = m_policy.loginWait(r.peer);
        if (wait.status != 0)
            return loginReply(wait);
        if (m_hashing >= kMaxLoginsChecked)
            return ApiReply::error(503, QStringLiteral("busy checking other logins; try again"));
        // The slow hash runs on a worker; the reply follows when it is done.
        ApiReply later;
        later.status = 0;
        return later;
    }
    if (r.path == u"/api/v1/auth/logout") {
        if (r.method != "POST")
            return ApiReply::error(405, QStringLiteral("use POST"));
        ApiReply reply = ApiReply::json(QJsonObject{{QStringLiteral("loggedIn"), false}});
        reply.headers.append(header("Set-Cookie", m_policy.logout(head)));
        return reply;
    }
    // Answers any method, reporting whether a password exists and whether this request is already
    // authorised.
    if (r.path == u"/api/v1/auth") {
        const bool set = m_policy.passwordSet();
        QJsonObject o{{QStringLiteral("passwordSet"), set},
                      {QStringLiteral("loggedIn"), m_policy.authorised(head, r.peer)}};
        if (!set)
            o.insert(QStringLiteral("hint"),
                     QStringLiteral("No password is set, so only this machine is served. Run "
                                    "\"qzclientd --set-password\" to set one."));
        return ApiReply::json(o);
    }
    // Non-API GET and HEAD requests become static files. Other methods fall through as unhandled
    // and end as 404 in handleRequest.
    if (!r.path.startsWith(u"/api/") && (r.method == "GET" || r.method == "HEAD"))
        return staticFile(r.path);
    *handled = false;
    return {};
}

// "/" maps to index.html, and other paths lose their leading slash, so "/app/main.js" becomes
// "app/main.js".
ApiReply ApiServer::staticFile(const QString &path) const
{
    const ApiReply missing = ApiReply::error(404, QStringLiteral("no such file"));
    if (m_webRoot.isEmpty())
        return missing;
    QString relative = path == u"/" ? QStringLiteral("index.html") : path.mid(1);
    // Only plain names below the page's folder: no "..", no backslashes, no NULs.
    if (relative.contains(u'\\') || relative.contains(QChar(0)))
        return missing;
    // Empty segments are rejected too, so "a//b" and a trailing slash both give 404.
    for (const QString &part : relative.split(u'/'))
        if (part.isEmpty() || part == u"." || part == u"..")
            return missing;
    // The canonical path resolves symlinks and is empty for missing files. The root + "/" prefix
    // check rejects a link that leaves the folder, and also a sibling such as "/srv/web2" when the
    // root is "/srv/web". Files over 8 MiB are refused.
    const QFileInfo info(QDir(m_webRoot).filePath(relative));
    const QString real = info.canonicalFilePath();
    if (real.isEmpty() || !real.startsWith(m_webRoot + u'/') || !info.isFile() ||
        info.size() > 8 * 1024 * 1024)
        return missing;
    QFile file(real);
    if (!file.open(QIODevice::ReadOnly))
        return missing;
    ApiReply reply;
    reply.contentType = mimeOf(real);
    reply.body = file.readAll();
    reply.headers.append(header("Content-Security-Policy",
                                "default-src 'self'; connect-src 'self' ws: wss:; "
                                "frame-ancestors 'none'"));
    return reply;
}

// Drains every pending connection and applies the frame and message size limits. The disconnected
// handler finds the entry by its raw pointer and releases it to deleteLater, since the socket is
// still emitting that signal.
void ApiServer::takeWebSockets()
{
    while (m_webSocketServer.hasPendingConnections()) {
        std::unique_ptr<QWebSocket> ws(m_webSocketServer.nextPendingConnection());
        if (!ws)
            break;
        ws->setMaxAllowedIncomingFrameSize(static_cast<quint64>(m_limits.maxWebSocketMessage));
        ws->setMaxAllowedIncomingMessageSize(static_cast<quint64>(m_limits.maxWebSocketMessage));
        QWebSocket *raw = ws.get();
        connect(raw, &QWebSocket::disconnected, this, [this, raw] {
            for (auto it = m_webSockets.begin(); it != m_webSockets.end(); ++it) {
                if (it->socket.get() == raw) {
                    it->socket.release()->deleteLater();
                    m_webSockets.erase(it);
                    return;
                }
            }
        });
        // take removes the entry, so each stored credential is used at most once.
        const QByteArray credential = m_upgradeCredentials.take(
            ws->peerAddress().toString() + u' ' + QString::number(ws->peerPort()));
        m_webSockets.push_back({std::move(ws), credential});
        Q_EMIT webSocketConnected();
    }
}

// Each event is serialised once for all sockets. A socket whose unsent bytes plus this message
// would pass maxEventBacklog is aborted instead of sent to. Aborts wait until after the loop
// because they can trigger the disconnected handler that erases from m_webSockets.
void ApiServer::broadcast(const QJsonObject &event)
{
    const QString text = QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
    const qint64 size = text.size();
    std::vector<QWebSocket *> stuck;
    for (auto &e : m_webSockets) {
        // What a page has not taken yet waits in its socket's buffer.
        if (e.socket->bytesToWrite() + size > m_limits.maxEventBacklog) {
            stuck.push_back(e.socket.get());
            continue;
        }
        e.socket->sendTextMessage(text);
    }
    for (QWebSocket *ws : stuck)
        ws->abort();
}

// The deadline counts from accept, so it covers the TLS handshake and handed-over HTTP requests,
// though not event sockets. With a 10000 ms deadline, a socket accepted at 5000 is aborted by the
// first sweep after 15000.
void ApiServer::sweep()
{
    const qint64 now = m_clock.monotonicMs();
    std::vector<QTcpSocket *> late;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (!it->second.socket) {
            it = m_connections.erase(it);
            continue;
        }
        if (!it->second.upgrade && now - it->second.startMs > m_limits.requestDeadlineMs)
            late.push_back(it->second.socket);
        ++it;
    }
    for (QTcpSocket *socket : late)
        socket->abort();
    // Event sockets whose session ended (logout, idle, a new password) or
    // whose token was replaced close too.
    std::vector<QWebSocket *> ended;
    // Each event socket's stored credential is checked against the policy on every sweep. Closing
    // also happens after the loop, for the same reason as in broadcast.
    for (const EventSocket &e : m_webSockets)
        if (!m_policy.stillValid(e.credential))
            ended.push_back(e.socket.get());
    for (QWebSocket *ws : ended)
        ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("logged out"));
    // Entries whose handshake never finished are dropped only when no event socket is open.
    if (m_webSockets.empty())
        m_upgradeCredentials.clear(); // hand-shakes that never finished
}

} // namespace qz::daemon::api
