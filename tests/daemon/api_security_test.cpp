// The API's security over real sockets against the server in this process:
// every resource wants a session, foreign Hosts and Origins are refused,
// failed logins slow down, oversized and slow requests are cut off, the
// page's files never lead outside their folder, and the event socket
// neither opens without a session nor lets a page that stopped reading
// grow its backlog.
#include "daemon/api/access_policy.h"
#include "daemon/api/api_resources.h"
#include "daemon/api/api_server.h"
#include "daemon/api/credentials_file.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace qz::daemon::api;

namespace {

// One parsed HTTP answer: head holds the status line and header lines up to the blank line, and
// body holds everything after it.
struct Reply
{
    int status = 0;
    QByteArray head;
    QByteArray body;
    // Finds the first header line whose name matches, ignoring case. The name must be followed
    // directly by ':', so "Set-Cookie" never matches a longer name. The value is trimmed, which
    // also drops the '\r' left by splitting on '\n'. Returns empty when the header is absent.
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
};

// Status is the second word of the first line: "HTTP/1.1 401 Unauthorized" gives 401. A connection
// closed with no answer gives status 0 and an empty body, which no case expects.
Reply parseReply(const QByteArray &bytes)
{
    Reply r;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    r.head = bytes.left(end);
    r.body = end < 0 ? QByteArray() : bytes.mid(end + 4);
    const QList<QByteArray> first = r.head.left(r.head.indexOf('\r')).split(' ');
    if (first.size() >= 2)
        r.status = first[1].toInt();
    return r;
}

// Runs a real ApiServer on a loopback port with a stub handler, so every status the tests see
// comes from the server and its access policy alone.
class ApiSecurity : public ::testing::Test
{
protected:
    static constexpr const char *kPassword = "correct horse";

    // The password is set before the server starts; the token minted here is later sent as a
    // Bearer value.
    void SetUp() override
    {
        credentials.setPassword(QLatin1String(kPassword), 1000);
        token = credentials.newToken().toLatin1();
        startServer({});
    }

    // Replaces any earlier server, which the unique_ptr destroys, and points host at the new port
    // for the Host fields the tests send.
    void startServer(ApiLimits limits)
    {
        server = std::make_unique<ApiServer>(policy, clock, limits);
        // Every resource answers 200 once let through: a refusal below is
        // the gate's, never the resource's.
        server->setHandler([this](const ApiRequest &r) {
            ++handled;
            lastBody = r.body;
            return ApiReply::json(QJsonObject{{QStringLiteral("reached"), r.path}});
        });
        ASSERT_TRUE(server->listenOn(QHostAddress::LocalHost, 0));
        host = "127.0.0.1:" + QByteArray::number(server->port());
    }

    // Sends bytes as they are and reads until the server closes.
    Reply send(const QByteArray &bytes, const QHostAddress &from = QHostAddress::LocalHost)
    {
        QTcpSocket socket;
        socket.bind(from);
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        EXPECT_TRUE(socket.waitForConnected(5000));
        socket.write(bytes);
        QByteArray got;
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                         [&] { got += socket.readAll(); });
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000))
            << bytes.left(200).constData();
        got += socket.readAll();
        return parseReply(got);
    }

    // Adds Content-Type and Content-Length whenever there is a body, and for every POST, so a POST
    // without a body states length 0 rather than leaving its length open.
    Reply request(const QByteArray &method, const QByteArray &path,
                  const QList<QByteArray> &fields = {}, const QByteArray &body = {},
                  const QHostAddress &from = QHostAddress::LocalHost)
    {
        QByteArray bytes = method + ' ' + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
        for (const QByteArray &f : fields)
            bytes += f + "\r\n";
        if (!body.isEmpty() || method == "POST")
            bytes += "Content-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n";
        return send(bytes + "\r\n" + body, from);
    }

    Reply login(const QByteArray &password, const QHostAddress &from = QHostAddress::LocalHost)
    {
        return request("POST", "/api/v1/auth/login", {}, "{\"password\":\"" + password + "\"}",
                       from);
    }

    // Logs in and turns the Set-Cookie value into a ready "Cookie: qz_session=..." line, cut at
    // the first ';' so attributes such as HttpOnly are not sent back.
    QByteArray sessionCookie()
    {
        const Reply r = login(kPassword);
        EXPECT_EQ(r.status, 200) << r.body.constData();
        const QByteArray set = r.header("Set-Cookie");
        return "Cookie: " + set.left(set.indexOf(';'));
    }

    // "/api/v1/downloads/{}" becomes "/api/v1/downloads/1".
    static QByteArray concrete(const char *pattern)
    {
        return QByteArray(pattern).replace("{}", "1");
    }

    qz::test::FakeClock clock;
    CredentialsFile credentials;
    AccessPolicy policy{clock, credentials};
    std::unique_ptr<ApiServer> server;
    QByteArray host;
    QByteArray token;
    int handled = 0;
    QByteArray lastBody;
};

} // namespace

// Without credentials, with a made-up cookie or with a wrong Bearer token, every route is 401 and
// the handler is never called. With the session cookie or the fixture's token, every route is 200.
TEST_F(ApiSecurity, EveryResourceWantsASessionOrTheToken)
{
    const QByteArray cookie = sessionCookie();
    for (const Route &route : ApiResources::routes()) {
        const QByteArray path = concrete(route.pattern);
        // GET routes are sent without a body; the others carry "{}" with its length.
        const QByteArray body = QByteArray(route.method) == "GET" ? QByteArray() : "{}";
        handled = 0;
        EXPECT_EQ(request(route.method, path, {}, body).status, 401) << path.constData();
        EXPECT_EQ(request(route.method, path, {"Cookie: qz_session=0123"}, body).status, 401)
            << path.constData();
        EXPECT_EQ(request(route.method, path, {"Authorization: Bearer wrong"}, body).status, 401)
            << path.constData();
        EXPECT_EQ(handled, 0) << path.constData();

        if (path == "/api/v1/auth/logout")
            continue; // answered by the server itself, and ends the session
        EXPECT_EQ(request(route.method, path, {cookie}, body).status, 200) << path.constData();
        EXPECT_EQ(request(route.method, path, {"Authorization: Bearer " + token}, body).status, 200)
            << path.constData();
    }
    // The login, the "am I logged in" question and the page's words need none.
    const Reply auth = request("GET", "/api/v1/auth");
    EXPECT_EQ(auth.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(auth.body).object().value(u"loggedIn").toBool(), false);
    EXPECT_EQ(request("GET", "/api/v1/words").status, 200);
    // The resources answer this POST with 405, but here it is 401: the gate refuses it before the
    // method is looked at.
    EXPECT_EQ(request("POST", "/api/v1/words", {}, "{}").status, 401);
}

TEST_F(ApiSecurity, ASessionCookieIsHttpOnlyStrictAndEndsAtLogout)
{
    const Reply r = login(kPassword);
    ASSERT_EQ(r.status, 200);
    const QByteArray set = r.header("Set-Cookie");
    // The cookie is named qz_session, cannot be read by page scripts and is not sent on cross-site
    // requests.
    EXPECT_TRUE(set.startsWith("qz_session=")) << set.constData();
    EXPECT_TRUE(set.contains("; HttpOnly")) << set.constData();
    EXPECT_TRUE(set.contains("; SameSite=Strict")) << set.constData();
    const QByteArray cookie = "Cookie: " + set.left(set.indexOf(';'));
    EXPECT_EQ(request("GET", "/api/v1/status", {cookie}).status, 200);
    EXPECT_EQ(request("POST", "/api/v1/auth/logout", {cookie}).status, 200);
    EXPECT_EQ(request("GET", "/api/v1/status", {cookie}).status, 401);

    // A session left idle past its time is gone.
    const QByteArray idle = sessionCookie();
    // One millisecond past the idle limit, with no request in between, the cookie gives 401.
    clock.advanceMs(AccessPolicy::kSessionIdleMs + 1);
    EXPECT_EQ(request("GET", "/api/v1/status", {idle}).status, 401);
}

// Each Host and Origin pair is sent with a valid cookie, so any refusal comes from the name checks
// alone.
TEST_F(ApiSecurity, ForeignHostsAndOriginsAreRefused)
{
    const QByteArray cookie = sessionCookie();
    const QByteArray self = "http://" + host;
    struct Case
    {
        QByteArray hostField;
        QByteArray origin; // empty: none sent
        int status;
    };
    // Loopback passes by address or by the name localhost with the server's port, while any other
    // name fails even with the right port. An Origin must match scheme, host and port exactly.
    // https on this plain server, a longer name or "null" are 403.
    const QList<Case> cases{
        {host, {}, 200},
        {host, self, 200},
        {"localhost:" + QByteArray::number(server->port()), {}, 200},
        {"[::1]:" + QByteArray::number(server->port()), {}, 200},
        // DNS rebinding: a foreign name that resolves to us.
        {"evil.example", {}, 403},
        {"evil.example:" + QByteArray::number(server->port()), {}, 403},
        {"127.0.0.1.evil.example", {}, 403},
        {"[::1", {}, 403},
        // Cross-site requests, and sandboxed frames.
        {host, "http://evil.example", 403},
        {host, "https://" + host, 403},
        {host, "null", 403},
        {host, self + ".evil.example", 403},
    };
    for (const Case &c : cases) {
        QByteArray bytes =
            "GET /api/v1/status HTTP/1.1\r\nHost: " + c.hostField + "\r\n" + cookie + "\r\n";
        if (!c.origin.isEmpty())
            bytes += "Origin: " + c.origin + "\r\n";
        EXPECT_EQ(send(bytes + "\r\n").status, c.status)
            << c.hostField.constData() << " / " << c.origin.constData();
    }
    // The login itself is refused under a foreign name, so a rebinding page
    // cannot even try passwords.
    QByteArray foreignLogin = "POST /api/v1/auth/login HTTP/1.1\r\nHost: evil.example\r\n"
                              "Content-Length: 2\r\n\r\n{}";
    EXPECT_EQ(send(foreignLogin).status, 403);
    // After nas.home is allowed, that name passes, here with port 8912, which is not the server's,
    // so allowed names are matched without their port.
    policy.setAllowedHosts({QStringLiteral("nas.home")});
    EXPECT_EQ(
        send("GET /api/v1/status HTTP/1.1\r\nHost: nas.home:8912\r\n" + cookie + "\r\n\r\n").status,
        200);
}

// Each address may fail kFreeFailures times without a wait. The wait then starts at one second and
// doubles with each further failure, and even the right password is refused with 429 until the
// wait ends.
TEST_F(ApiSecurity, FailedLoginsAreSlowedPerAddress)
{
    for (int i = 0; i < AccessPolicy::kFreeFailures; ++i)
        EXPECT_EQ(login("wrong").status, 401);
    // Now even the right password waits, and is told how long.
    const Reply refused = login(kPassword);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.header("Retry-After"), "1");
    // Another address is not held up by this one's failures.
    EXPECT_EQ(login(kPassword, QHostAddress(QStringLiteral("127.0.0.2"))).status, 200);

    // At 1000 ms the one-second wait is over, so a wrong password is judged again (401) and sets a
    // wait of two seconds.
    clock.advanceMs(1000);
    EXPECT_EQ(login("wrong").status, 401); // the wait doubles
    EXPECT_EQ(login(kPassword).header("Retry-After"), "2");
    clock.advanceMs(2000);
    EXPECT_EQ(login(kPassword).status, 200);
    // A success forgets the failures.
    EXPECT_EQ(login("wrong").status, 401);
    EXPECT_EQ(login("wrong").status, 401);
    EXPECT_EQ(login(kPassword).status, 200);

    // The wait stops growing at a minute.
    for (int i = 0; i < 40; ++i) {
        login("wrong");
        clock.advanceMs(AccessPolicy::kMaxWaitMs);
    }
    // Steps back to 1 ms after the last failure, where the wait left is just under the cap and is
    // given as 60 seconds.
    clock.advanceMs(-AccessPolicy::kMaxWaitMs + 1);
    EXPECT_EQ(login(kPassword).header("Retry-After").toInt(), 60);
}

// Each bad request must be answered and closed from its head alone, with the handler never called.
TEST_F(ApiSecurity, OversizedAndMalformedRequestsAreCutOffBeforeTheirBody)
{
    const QByteArray cookie = sessionCookie();
    const qsizetype maxBody = server->limits().maxBody;
    struct Case
    {
        QByteArray bytes;
        int status;
    };
    // The first case declares one byte over maxBody but sends only '{', so a server waiting for
    // the body would hit send's timeout. A chunked body is 411. A head longer than maxHead is 431
    // with or without its closing blank line. HTTP/1.0 and a nonsense line are 400.
    const QList<Case> cases{
        {"POST /api/v1/chat HTTP/1.1\r\nHost: " + host + "\r\n" + cookie +
             "\r\nContent-Length: " + QByteArray::number(maxBody + 1) + "\r\n\r\n{",
         413},
        {"POST /api/v1/chat HTTP/1.1\r\nHost: " + host + "\r\n" + cookie +
             "\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n",
         411},
        {"GET /api/v1/status HTTP/1.1\r\nHost: " + host +
             "\r\nX: " + QByteArray(server->limits().maxHead, 'x') + "\r\n\r\n",
         431},
        {"GET /api/v1/status HTTP/1.1\r\nX: " + QByteArray(server->limits().maxHead, 'x'), 431},
        {"GET /api/v1/status HTTP/1.0\r\n\r\n", 400},
        {"GARBAGE\r\n\r\n", 400},
    };
    for (const Case &c : cases) {
        handled = 0;
        EXPECT_EQ(send(c.bytes).status, c.status) << c.bytes.left(60).constData();
        EXPECT_EQ(handled, 0);
    }
    // A body of the largest size goes through whole.
    const QByteArray big = "{\"text\":\"" + QByteArray(maxBody - 11, 'a') + "\"}";
    EXPECT_EQ(request("POST", "/api/v1/chat", {cookie}, big).status, 200);
    EXPECT_EQ(lastBody, big);
}

// Sends half a head and leaves it there; the deadline is checked only when sweep runs, measured on
// the fake clock.
TEST_F(ApiSecurity, SlowRequestsAreClosedAtTheirDeadline)
{
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, server->port());
    ASSERT_TRUE(slow.waitForConnected(5000));
    slow.write("GET /api/v1/status HTTP/1.1\r\nHost: ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == 1; }, 5000));

    // At exactly requestDeadlineMs the connection stays; one more millisecond and the next sweep
    // closes it.
    clock.advanceMs(server->limits().requestDeadlineMs);
    server->sweep();
    EXPECT_EQ(slow.state(), QAbstractSocket::ConnectedState); // not yet
    clock.advanceMs(1);
    server->sweep();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return slow.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == 0; }, 5000));
}

// Two idle connections fill a limit of two, so a third request is 503. Once one is aborted and the
// server counts it gone, a request passes again.
TEST_F(ApiSecurity, ConnectionsPastTheLimitAreTurnedAway)
{
    ApiLimits limits;
    limits.maxConnections = 2;
    startServer(limits);
    QTcpSocket a, b;
    for (QTcpSocket *s : {&a, &b}) {
        s->connectToHost(QHostAddress::LocalHost, server->port());
        ASSERT_TRUE(s->waitForConnected(5000));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == 2; }, 5000));
    EXPECT_EQ(request("GET", "/api/v1/auth").status, 503);
    a.abort();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == 1; }, 5000));
    EXPECT_EQ(request("GET", "/api/v1/auth").status, 200);
}

// The web root holds a page and a stylesheet; secret.txt sits beside the root, and web/link.txt is
// a link to it.
TEST_F(ApiSecurity, ThePagesFilesNeverLeadOutsideTheirFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("web/css")));
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(QStringLiteral("web/index.html"), "<title>page</title>");
    write(QStringLiteral("web/css/page.css"), "body{}");
    write(QStringLiteral("secret.txt"), "SECRET");
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("secret.txt")),
                            dir.filePath(QStringLiteral("web/link.txt"))));
    server->setWebRoot(dir.filePath(QStringLiteral("web")));

    EXPECT_EQ(request("GET", "/").body, "<title>page</title>");
    const Reply css = request("GET", "/css/page.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_TRUE(css.header("Content-Type").startsWith("text/css"));
    // These are all 404 and none shows the secret: .. written plainly, percent-encoded in either
    // case or with backslashes, a doubled slash, the link, a folder, an encoded NUL before a .css
    // ending and a missing file.
    for (const QByteArray &path :
         {QByteArray("/../secret.txt"), QByteArray("/%2e%2e/secret.txt"),
          QByteArray("/%2E%2E%2Fsecret.txt"), QByteArray("/..%2fsecret.txt"),
          QByteArray("/css/../../secret.txt"), QByteArray("/css/%2e%2e/%2e%2e/secret.txt"),
          QByteArray("/..%5csecret.txt"), QByteArray("/%5c..%5csecret.txt"),
          QByteArray("//secret.txt"), QByteArray("/link.txt"), QByteArray("/css"),
          QByteArray("/index.html%00.css"), QByteArray("/nothing.html")}) {
        const Reply r = request("GET", path);
        EXPECT_EQ(r.status, 404) << path.constData();
        EXPECT_FALSE(r.body.contains("SECRET")) << path.constData();
    }
}

// Builds a server whose credentials file has no password. Its reply is read here by hand because
// send targets the fixture server's port.
TEST_F(ApiSecurity, WithoutAPasswordOnlyThisMachineIsServedAndToldHowToSetOne)
{
    CredentialsFile none;
    AccessPolicy open(clock, none);
    ApiServer bare(open, clock);
    bare.setHandler([](const ApiRequest &) { return ApiReply::json(QJsonObject{}); });
    ASSERT_TRUE(bare.listenOn(QHostAddress::LocalHost, 0));
    host = "127.0.0.1:" + QByteArray::number(bare.port());
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, bare.port());
    ASSERT_TRUE(s.waitForConnected(5000));
    s.write("GET /api/v1/auth HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    QByteArray got;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            got += s.readAll();
            return s.state() == QAbstractSocket::UnconnectedState;
        },
        5000));
    got += s.readAll();
    const QJsonObject o = QJsonDocument::fromJson(parseReply(got).body).object();
    EXPECT_FALSE(o.value(u"passwordSet").toBool());
    EXPECT_TRUE(o.value(u"loggedIn").toBool()); // loopback needs no login then
    EXPECT_TRUE(o.value(u"hint").toString().contains(u"--set-password"));

    qz::daemon::api::RequestHead head =
        RequestHead::parse("GET /api/v1/status HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 1024);
    // Checking the policy directly, loopback is let in, and a non-loopback address is 403 with the
    // same hint as its message.
    EXPECT_TRUE(open.check(head, QHostAddress::LocalHost).allowed());
    const AccessPolicy::Verdict far = open.check(head, QHostAddress(QStringLiteral("192.0.2.7")));
    EXPECT_EQ(far.status, 403);
    EXPECT_TRUE(far.message.contains(u"--set-password"));
}

TEST_F(ApiSecurity, TheEventSocketOpensOnlyWithASessionAndCarriesEvents)
{
    // The hand-shake is written raw, so these statuses come from the server before any upgrade
    // happens.
    const QByteArray handshake = "GET /api/v1/events HTTP/1.1\r\nHost: " + host +
                                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                 "Sec-WebSocket-Version: 13\r\n";
    EXPECT_EQ(send(handshake + "\r\n").status, 401);
    // With a foreign Origin the answer is 403 rather than 401, even though no cookie is sent.
    EXPECT_EQ(send(handshake + "Origin: http://evil.example\r\n\r\n").status, 403);
    const QByteArray cookie = sessionCookie();
    // With a session, an upgrade on any other path is 404.
    EXPECT_EQ(
        send(QByteArray(handshake).replace("/api/v1/events", "/api/v1/other") + cookie + "\r\n\r\n")
            .status,
        404);

    QWebSocket page;
    QNetworkRequest req(QUrl(QStringLiteral("ws://%1/api/v1/events").arg(QLatin1String(host))));
    // mid(8) drops "Cookie: ", which is eight characters, leaving the name=value the header wants.
    req.setRawHeader("Cookie", cookie.mid(8));
    QStringList got;
    QObject::connect(&page, &QWebSocket::textMessageReceived, &page,
                     [&](const QString &m) { got << m; });
    page.open(req);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->webSocketCount() == 1; }, 5000));
    // The text arrives as sent, markup and all; nothing escapes it on the way.
    server->broadcast(QJsonObject{{QStringLiteral("type"), QStringLiteral("chat")},
                                  {QStringLiteral("text"), QStringLiteral("<b>hi</b>")}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !got.isEmpty(); }, 5000));
    EXPECT_EQ(QJsonDocument::fromJson(got.first().toUtf8()).object().value(u"text").toString(),
              QStringLiteral("<b>hi</b>"));

    // Logging out closes the event socket it opened.
    EXPECT_EQ(request("POST", "/api/v1/auth/logout", {cookie}).status, 200);
    server->sweep();
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->webSocketCount() == 0; }, 5000));

    // A page may not send us more than a small message.
    QWebSocket second;
    req.setRawHeader("Cookie", sessionCookie().mid(8));
    second.open(req);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return server->webSocketCount() == 1 &&
                   second.state() == QAbstractSocket::ConnectedState;
        },
        5000));
    // One character over maxWebSocketMessage, and the server drops the socket.
    second.sendTextMessage(QString(int(server->limits().maxWebSocketMessage) + 1, u'x'));
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->webSocketCount() == 0; }, 5000));
}

// A raw socket finishes the hand-shake and then stops reading, so broadcasts pile up. The server
// must close it once what it owes passes maxEventBacklog.
TEST_F(ApiSecurity, AnEventSocketThatStopsReadingIsClosedAtItsBacklog)
{
    const QByteArray cookie = sessionCookie();
    QTcpSocket stalled;
    stalled.setReadBufferSize(1); // reads nothing more once the hand-shake is in
    stalled.connectToHost(QHostAddress::LocalHost, server->port());
    ASSERT_TRUE(stalled.waitForConnected(5000));
    stalled.write("GET /api/v1/events HTTP/1.1\r\nHost: " + host +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n" +
                  cookie + "\r\n\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->webSocketCount() == 1; }, 5000));
    const QJsonObject big{{QStringLiteral("type"), QStringLiteral("chat")},
                          {QStringLiteral("text"), QString(64 * 1024, u'x')}};
    // The kernel takes a few megabytes; then what is owed grows to the limit.
    const int most = int(2 * server->limits().maxEventBacklog / (64 * 1024)) + 2000;
    for (int i = 0; i < most && server->webSocketCount() > 0; ++i) {
        server->broadcast(big);
        // qWait(0) runs the event loop once, so the server can write and measure what is still
        // owed.
        QTest::qWait(0);
    }
    EXPECT_EQ(server->webSocketCount(), 0);
}

// A fresh self-signed P-256 certificate for localhost, made with the openssl command line, serves
// a TLS server over the fixture's policy switched to secure.
TEST_F(ApiSecurity, OverTlsTheCookieIsSecureAndOnlyHttpsOriginsPass)
{
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert});
    ASSERT_TRUE(openssl.waitForFinished(20000) && openssl.exitCode() == 0)
        << openssl.readAllStandardError().constData();
    QSslConfiguration tls;
    QString error;
    // tlsFromFiles refuses a key given as the certificate and a certificate given as the key. The
    // right pair is loaded again last, so tls holds it whatever the refused calls left.
    ASSERT_TRUE(ApiServer::tlsFromFiles(cert, key, &tls, &error)) << qPrintable(error);
    EXPECT_FALSE(ApiServer::tlsFromFiles(key, key, &tls, &error));
    EXPECT_FALSE(ApiServer::tlsFromFiles(cert, cert, &tls, &error));
    ASSERT_TRUE(ApiServer::tlsFromFiles(cert, key, &tls, &error));

    // setSecure changes the fixture's shared policy, so the cookie gets Secure and only an https
    // Origin for this host passes.
    policy.setSecure(true);
    ApiServer secure(policy, clock);
    secure.setTls(tls);
    secure.setHandler([](const ApiRequest &) { return ApiReply::json(QJsonObject{}); });
    ASSERT_TRUE(secure.listenOn(QHostAddress::LocalHost, 0));
    const QByteArray hostField = "127.0.0.1:" + QByteArray::number(secure.port());
    const auto over = [&](const QByteArray &bytes) {
        QSslSocket s;
        // The certificate is self-signed, so the client skips verifying it.
        s.setPeerVerifyMode(QSslSocket::VerifyNone);
        s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), secure.port());
        QByteArray got;
        // The request is written only once encryption is up, and bytes are then read until the
        // server closes.
        QObject::connect(&s, &QSslSocket::encrypted, &s, [&] { s.write(bytes); });
        QObject::connect(&s, &QSslSocket::readyRead, &s, [&] { got += s.readAll(); });
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 10000));
        return parseReply(got + s.readAll());
    };
    const QByteArray body = R"({"password":"correct horse"})";
    const Reply login =
        over("POST /api/v1/auth/login HTTP/1.1\r\nHost: " + hostField +
             "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(login.status, 200);
    const QByteArray set = login.header("Set-Cookie");
    EXPECT_TRUE(set.contains("; Secure")) << set.constData();
    const QByteArray cookie = "Cookie: " + set.left(set.indexOf(';')) + "\r\n";
    const QByteArray get = "GET /api/v1/status HTTP/1.1\r\nHost: " + hostField + "\r\n" + cookie;
    EXPECT_EQ(over(get + "\r\n").status, 200);
    EXPECT_EQ(over(get + "Origin: https://" + hostField + "\r\n\r\n").status, 200);
    EXPECT_EQ(over(get + "Origin: http://" + hostField + "\r\n\r\n").status, 403);

    // Plain HTTP on the TLS port gets no answer, and is closed at the deadline.
    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, secure.port());
    ASSERT_TRUE(plain.waitForConnected(5000));
    plain.write(get + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return secure.connectionCount() == 1; }, 5000));
    // Past the deadline, a sweep closes the plain connection, and whatever came back is not a 200
    // answer.
    clock.advanceMs(secure.limits().requestDeadlineMs + 1);
    secure.sweep();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return plain.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_FALSE(plain.readAll().startsWith("HTTP/1.1 200"));
}
