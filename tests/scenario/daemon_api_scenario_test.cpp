// Two qzclientd on a real qzhub, driven only through their HTTP API and
// event socket: both join the hub, chat, one searches the other's share,
// downloads a file byte-identical and watches it complete, and the sharer
// rebuilds its share. One logs in with the password, the other uses the
// API token. A daemon with a thousand pages on its event socket feeds every
// one of them and still answers.
#include "app/client.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include "support/headless_daemon.h"
#include "support/real_hub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include <sys/resource.h>

using namespace qz;
using qz::test::daemonExecutable;
using qz::test::headless;

namespace {

// Runs the event loop while polling done, so sockets and child processes in this thread make
// progress; returns false after ms milliseconds, 20 s by default.
bool waitFor(const std::function<bool()> &done, int ms = 20000)
{
    return QTest::qWaitFor(done, ms);
}

// One qzclientd and what a script needs to talk to it.
struct Daemon
{
    // Each daemon gets its own temporary home. ~Daemon stops the process before this member is
    // destroyed, since members go after the destructor body.
    QTemporaryDir home;
    QProcess process;
    // All stderr read so far; readLog only appends, so no line is lost between calls.
    QString log;
    quint16 port = 0;
    QByteArray credential; // "Cookie: ..." or "Authorization: Bearer ..."

    QString readLog()
    {
        log += QString::fromUtf8(process.readAllStandardError());
        return log;
    }

    // Listening on port 0 lets the system pick a free port. The port is then read from the "web
    // listening" line in stderr, and start returns false if that line does not show up within 20
    // s.
    bool start()
    {
        process.setProcessEnvironment(headless());
        process.start(daemonExecutable(),
                      {QStringLiteral("--home"), home.path(), QStringLiteral("--foreground"),
                       QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        const QRegularExpression listening(QStringLiteral("web listening on http://[^:]+:(\\d+)/"));
        if (!waitFor([&] { return listening.match(readLog()).hasMatch(); }))
            return false;
        // Matches against log, which already holds the line the wait found.
        port = listening.match(log).captured(1).toUShort();
        return true;
    }

    // A request as curl would send it; the reply's status and JSON body.
    std::pair<int, QJsonObject> call(const QByteArray &method, const QByteArray &path,
                                     const QJsonObject &body = {}, QByteArray *setCookie = nullptr)
    {
        // The request is built by hand: the request line, Host, the credential header if one is
        // set, and a JSON body with its type and length only when body is non-empty.
        const QByteArray json =
            body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
        QByteArray bytes = method + ' ' + path +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
        if (!credential.isEmpty())
            bytes += credential + "\r\n";
        if (!json.isEmpty())
            bytes += "Content-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(json.size()) + "\r\n";
        bytes += "\r\n" + json;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        // Status 0 with an empty object means the connection failed.
        if (!socket.waitForConnected(5000))
            return {0, {}};
        socket.write(bytes);
        QByteArray got;
        // Reads until the daemon closes the connection, so each reply must end with a close; after
        // 10 s whatever has arrived is used.
        waitFor(
            [&] {
                got += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            10000);
        got += socket.readAll();
        // A blank line ends the headers. The status is the second space-separated word of the
        // first line, so "HTTP/1.1 401 Unauthorized" gives 401, and the rest is parsed as a JSON
        // object.
        const qsizetype end = got.indexOf("\r\n\r\n");
        const QByteArray head = got.left(end);
        if (setCookie) {
            const qsizetype at = head.indexOf("Set-Cookie: ");
            if (at >= 0) {
                // 12 is the length of "Set-Cookie: "; the value is cut at the first ';', so
                // "sid=x; HttpOnly" gives "sid=x".
                const QByteArray value = head.mid(at + 12);
                *setCookie = value.left(value.indexOf(';'));
            }
        }
        return {head.split(' ').value(1).toInt(),
                QJsonDocument::fromJson(got.mid(end + 4)).object()};
    }

    QJsonObject get(const QByteArray &path) { return call("GET", path).second; }

    // SIGTERM lets the daemon shut down on its own, so the tests can require exit code 0; it waits
    // up to 10 s.
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        process.waitForFinished(10000);
    }
    // Also ends the process when an ASSERT leaves a test early, before home is removed.
    ~Daemon() { stop(); }
};

// --set-password and --new-token as a script runs them: from a pipe.
QByteArray runCredentials(const QString &home, const QString &option, const QByteArray &input)
{
    QProcess p;
    p.setProcessEnvironment(headless());
    p.start(daemonExecutable(), {QStringLiteral("--home"), home, option});
    // Closing the write channel after the input lets the program see the end of its input.
    p.write(input);
    p.closeWriteChannel();
    // On a timeout or a nonzero exit the result starts with "failed: " and carries stderr, so the
    // callers' checks fail with the reason shown.
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return "failed: " + p.readAllStandardError();
    return p.readAllStandardOutput().trimmed();
}

// Writes settings through a Client on that home before any daemon runs there, and creates home/dl
// for downloads. An ASSERT in this void helper returns only from the helper; the test goes on.
void prepareHome(const QString &home, const QString &nick, const QStringList &shares)
{
    Client setup({home});
    Settings &s = setup.settings();
    s.set<SettingKey::USERNAME>(nick);
    s.set<SettingKey::AUTOHUBC>(false);
    s.set<SettingKey::SHARPATH>(shares);
    s.set<SettingKey::SAVEPATH>(QDir(home).filePath(QStringLiteral("dl/")));
    QDir(home).mkpath(QStringLiteral("dl"));
    ASSERT_TRUE(setup.SaveSettings());
}

// qzctl against a daemon, with a token in QZ_TOKEN; its exit status and output.
std::pair<int, QString> qzctl(quint16 port, const QByteArray &token, const QStringList &arguments)
{
    // Output and errors are joined into one string; the exit status -1 means qzctl did not finish
    // in 20 s.
    QProcess p;
    QProcessEnvironment env = headless();
    env.insert(QStringLiteral("QZ_TOKEN"), QString::fromLatin1(token));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QZ_BINARY_DIR "/qzctl"),
            QStringList{QStringLiteral("--url"), QStringLiteral("http://127.0.0.1:%1").arg(port)} +
                arguments);
    if (!p.waitForFinished(20000))
        return {-1, {}};
    return {p.exitCode(),
            QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError())};
}

QJsonObject body(const char *key, const QJsonValue &value)
{
    return {{QLatin1String(key), value}};
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // As in prepareHome, a failed open ends only this helper.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(DaemonApiScenario, TwoDaemonsChatSearchDownloadAndRebuildThroughTheApiOnly)
{
    test::RealHub hub;
    ASSERT_TRUE(hub.start()) << qPrintable(hub.log);

    // 300000 bytes that vary from byte to byte, so the byte-identical check below cannot pass by
    // chance. Byte i is the low byte of (i*7919)>>3; for i=1 that is 989, low byte 221.
    QByteArray content(300000, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919) >> 3);

    Daemon sharer, fetcher;
    const QString shared = sharer.home.filePath(QStringLiteral("shared"));
    QDir().mkpath(shared);
    writeFile(QDir(shared).filePath(QStringLiteral("kept.bin")), content);
    prepareHome(sharer.home.path(), QStringLiteral("sharer"), {shared});
    prepareHome(fetcher.home.path(), QStringLiteral("fetcher"), {});

    // The sharer's page is behind a password, the fetcher's script holds a token.
    EXPECT_EQ(
        runCredentials(sharer.home.path(), QStringLiteral("--set-password"), "sharer-secret\n"),
        QByteArray());
    // The fetcher's token is the --set-password output, expected to be empty, followed by the
    // --new-token output. A failure in either adds "failed: " text and breaks the 64-character
    // check.
    const QByteArray token =
        runCredentials(fetcher.home.path(), QStringLiteral("--set-password"), "fetcher-pass\n") +
        runCredentials(fetcher.home.path(), QStringLiteral("--new-token"), {});
    ASSERT_EQ(token.size(), 64) << token.constData();

    ASSERT_TRUE(sharer.start()) << qPrintable(sharer.log);
    ASSERT_TRUE(fetcher.start()) << qPrintable(fetcher.log);
    // Without a credential the API answers 401, and a wrong password gets 401 too.
    EXPECT_EQ(sharer.call("GET", "/api/v1/status").first, 401);
    EXPECT_EQ(
        sharer.call("POST", "/api/v1/auth/login", body("password", QStringLiteral("wrong"))).first,
        401);
    QByteArray cookie;
    ASSERT_EQ(sharer
                  .call("POST", "/api/v1/auth/login",
                        body("password", QStringLiteral("sharer-secret")), &cookie)
                  .first,
              200);
    // The sharer uses the session cookie from its login; the fetcher sends its token as a Bearer
    // header.
    sharer.credential = "Cookie: " + cookie;
    fetcher.credential = "Authorization: Bearer " + token;

    // The sharer's page listens to its events.
    QWebSocket page;
    QNetworkRequest events(
        QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/events").arg(sharer.port)));
    // The event socket needs the same cookie, since the sharer's API is behind its password.
    events.setRawHeader("Cookie", cookie);
    QList<QJsonObject> seen;
    // Every text frame is kept as a JSON object. sawEvent looks through all of them for one of the
    // given type whose key contains the given text.
    QObject::connect(&page, &QWebSocket::textMessageReceived, &page, [&](const QString &m) {
        seen << QJsonDocument::fromJson(m.toUtf8()).object();
    });
    page.open(events);
    const auto sawEvent = [&](const QString &type, const QString &key, const QString &has) {
        for (const QJsonObject &e : seen)
            if (e.value(u"type").toString() == type && e.value(key).toString().contains(has))
                return true;
        return false;
    };
    // Waits until the socket is connected before the hub is joined, so the hub and user events
    // below can reach it.
    ASSERT_TRUE(waitFor([&] { return page.state() == QAbstractSocket::ConnectedState; }));

    // Both join the hub.
    for (Daemon *d : {&sharer, &fetcher})
        EXPECT_EQ(d->call("POST", "/api/v1/hubs/connect", body("address", hub.address())).first,
                  200);
    // Polls each daemon's status until loggedIn; on failure it prints that daemon's log and the
    // hub's.
    for (Daemon *d : {&sharer, &fetcher})
        ASSERT_TRUE(waitFor([&] {
            return d->get("/api/v1/status").value(u"hub").toObject().value(u"loggedIn").toBool();
        })) << qPrintable(d->readLog())
            << qPrintable(hub.readLog());
    // The status names the hub it is on, not the one its settings started with.
    EXPECT_EQ(fetcher.get("/api/v1/status").value(u"hub").toObject().value(u"address").toString(),
              hub.address());
    EXPECT_TRUE(waitFor([&] {
        return sawEvent(QStringLiteral("hub"), QStringLiteral("state"),
                        QStringLiteral("logged in"));
    }));
    // kept.bin must be counted in the share before a search can find it.
    ASSERT_TRUE(waitFor([&] {
        return sharer.get("/api/v1/status").value(u"shares").toObject().value(u"files").toInt() ==
               1;
    })) << qPrintable(sharer.readLog());

    // Chat, seen in the sharer's chat and on its event socket.
    EXPECT_EQ(
        fetcher.call("POST", "/api/v1/chat", body("text", QStringLiteral("hello from the fetcher")))
            .first,
        200);
    EXPECT_TRUE(waitFor([&] {
        const QJsonArray lines = sharer.get("/api/v1/chat").value(u"lines").toArray();
        for (const QJsonValue &l : lines)
            if (l.toString().contains(u"hello from the fetcher"))
                return true;
        return false;
    }));
    EXPECT_TRUE(waitFor([&] {
        return sawEvent(QStringLiteral("chat"), QStringLiteral("text"),
                        QStringLiteral("hello from the fetcher"));
    }));
    // The same from a script, through qzctl and the token.
    const auto [said, sayOutput] =
        qzctl(fetcher.port, token, {QStringLiteral("say"), QStringLiteral("and from qzctl")});
    EXPECT_EQ(said, 0) << qPrintable(sayOutput);
    EXPECT_TRUE(waitFor([&] {
        return sawEvent(QStringLiteral("chat"), QStringLiteral("text"),
                        QStringLiteral("and from qzctl"));
    }));
    const auto [shown, status] = qzctl(fetcher.port, token, {QStringLiteral("status")});
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(status.contains(u"nickname: fetcher")) << qPrintable(status);
    EXPECT_TRUE(status.contains(u"hub: logged in")) << qPrintable(status);
    // A wrong token makes qzctl exit with 4, and "get 9" exits with 1 while no download exists
    // yet.
    EXPECT_EQ(qzctl(fetcher.port, "wrong", {QStringLiteral("status")}).first, 4);
    EXPECT_EQ(qzctl(fetcher.port, token, {QStringLiteral("get"), QStringLiteral("9")}).first, 1);

    // The join event arrived while the test waited above, so this checks without waiting.
    EXPECT_TRUE(
        sawEvent(QStringLiteral("userJoined"), QStringLiteral("name"), QStringLiteral("fetcher")));
    const QJsonArray users = sharer.get("/api/v1/users").value(u"rows").toArray();
    EXPECT_TRUE(QJsonDocument(users).toJson().contains("fetcher"));

    // The fetcher searches the sharer's file and downloads it.
    const auto [searched, search] =
        fetcher.call("POST", "/api/v1/search", body("query", QStringLiteral("kept")));
    // A search is created with 201 and an id, and its results are polled at /api/v1/search/<id>
    // until at least one arrives.
    ASSERT_EQ(searched, 201);
    const QByteArray results = "/api/v1/search/" + QByteArray::number(search.value(u"id").toInt());
    ASSERT_TRUE(waitFor([&] {
        return !fetcher.get(results).value(u"results").toArray().isEmpty();
    })) << qPrintable(fetcher.readLog());
    const QJsonObject first = fetcher.get(results).value(u"results").toArray().first().toObject();
    EXPECT_EQ(first.value(u"name").toString(), QStringLiteral("kept.bin"));
    EXPECT_EQ(first.value(u"bytes").toInteger(), content.size());
    // The download is asked for with the result's own "result" value, as the search returned it.
    EXPECT_EQ(
        fetcher.call("POST", "/api/v1/downloads", body("result", first.value(u"result"))).first,
        200);
    // Waits until the first queue entry is completed, then compares the file saved in dl/ with
    // content byte for byte.
    ASSERT_TRUE(waitFor([&] {
        const QJsonArray list = fetcher.get("/api/v1/downloads").value(u"downloads").toArray();
        return !list.isEmpty() && list.first().toObject().value(u"completed").toBool();
    })) << qPrintable(fetcher.readLog())
        << qPrintable(sharer.readLog());
    QFile got(fetcher.home.filePath(QStringLiteral("dl/kept.bin")));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_TRUE(got.readAll() == content);
    // n is the entry's number in the queue, used both by qzctl and in the DELETE path.
    const int n = fetcher.get("/api/v1/downloads")
                      .value(u"downloads")
                      .toArray()
                      .first()
                      .toObject()
                      .value(u"n")
                      .toInt();
    // qzctl pauses an entry of the queue, and says so when there is none.
    EXPECT_EQ(qzctl(fetcher.port, token, {QStringLiteral("pause"), QString::number(n)}).first, 0);
    // Deleting empties the queue; deleting the same n again gives 404, and resuming it makes qzctl
    // exit 1 saying "no such download".
    EXPECT_EQ(fetcher.call("DELETE", "/api/v1/downloads/" + QByteArray::number(n)).first, 200);
    EXPECT_TRUE(fetcher.get("/api/v1/downloads").value(u"downloads").toArray().isEmpty());
    EXPECT_EQ(fetcher.call("DELETE", "/api/v1/downloads/" + QByteArray::number(n)).first, 404);
    const auto [resumed, why] =
        qzctl(fetcher.port, token, {QStringLiteral("resume"), QString::number(n)});
    EXPECT_EQ(resumed, 1);
    EXPECT_TRUE(why.contains(u"no such download")) << qPrintable(why);

    // qzctl searches and lists the queue too, once a new search may start.
    ASSERT_TRUE(waitFor([&] {
        return fetcher.get("/api/v1/status").value(u"search").toObject().value(u"ready").toBool();
    }));
    const auto [found, listed] = qzctl(fetcher.port, token,
                                       {QStringLiteral("--wait"), QStringLiteral("2"),
                                        QStringLiteral("search"), QStringLiteral("kept")});
    EXPECT_EQ(found, 0);
    // Each output line is tab-separated, starting with the result index 0 and the name kept.bin.
    EXPECT_TRUE(listed.startsWith(u"0\tkept.bin\t")) << qPrintable(listed);

    // A new file is shared after a rebuild.
    writeFile(QDir(shared).filePath(QStringLiteral("second.bin")), QByteArray(5000, 'z'));
    // second.bin is shared only after a rebuild; the wait ends when files is 2 and building is
    // false.
    EXPECT_EQ(sharer.call("POST", "/api/v1/shares/rebuild").first, 200);
    EXPECT_TRUE(waitFor([&] {
        const QJsonObject s = sharer.get("/api/v1/shares");
        return s.value(u"files").toInt() == 2 && !s.value(u"building").toBool();
    })) << qPrintable(sharer.readLog());

    // The event socket closes first; then both daemons get SIGTERM and must exit with code 0.
    page.close();
    sharer.stop();
    fetcher.stop();
    EXPECT_EQ(sharer.process.exitCode(), 0);
    EXPECT_EQ(fetcher.process.exitCode(), 0);
}

TEST(DaemonApiScenario, AThousandEventSocketsEachGetTheChatLineAndTheDaemonStillAnswers)
{
    // Each event socket is a descriptor here and one in the daemon, which
    // inherits the limit.
    rlimit files{};
    // Raises the soft open-files limit to the hard limit before the daemon starts. 2200 covers the
    // 1000 sockets on each side plus other descriptors.
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    ASSERT_GE(files.rlim_cur, rlim_t(2200)) << "the open-files limit is too low for this test";

    test::RealHub hub;
    // Three lines in a row are no flood here.
    hub.arguments << QStringLiteral("--set") << QStringLiteral("max_chat_per_window=1000");
    ASSERT_TRUE(hub.start()) << qPrintable(hub.log);
    Daemon daemon;
    prepareHome(daemon.home.path(), QStringLiteral("crowded"), {});
    ASSERT_TRUE(daemon.start()) << qPrintable(daemon.log);
    EXPECT_EQ(daemon.call("POST", "/api/v1/hubs/connect", body("address", hub.address())).first,
              200);
    ASSERT_TRUE(waitFor([&] {
        return daemon.get("/api/v1/status").value(u"hub").toObject().value(u"loggedIn").toBool();
    })) << qPrintable(daemon.readLog());

    // A thousand pages, opened fifty at a time: a larger burst of hand-shakes
    // would meet the cap on HTTP connections at once, as it should.
    constexpr int kPages = 1000;
    // linesSeen has all kPages counters from the start, so each lambda's reference to it and its
    // index stay valid while pages grows.
    std::vector<std::unique_ptr<QWebSocket>> pages;
    std::vector<int> linesSeen(kPages, 0);
    const QUrl events(QStringLiteral("ws://127.0.0.1:%1/api/v1/events").arg(daemon.port));
    // Twenty rounds of 50 pages; after each round, every page opened so far must be connected
    // before more are opened.
    while (pages.size() < size_t(kPages)) {
        for (int k = 0; k < 50; ++k) {
            const size_t index = pages.size();
            auto page = std::make_unique<QWebSocket>();
            QObject::connect(page.get(), &QWebSocket::textMessageReceived, page.get(),
                             [&linesSeen, index](const QString &m) {
                                 const QJsonObject e = QJsonDocument::fromJson(m.toUtf8()).object();
                                 // Only chat events containing "to all the pages" are counted, so
                                 // the other events a page receives add nothing.
                                 if (e.value(u"type").toString() == u"chat" &&
                                     e.value(u"text").toString().contains(u"to all the pages"))
                                     ++linesSeen[index];
                             });
            page->open(events);
            pages.push_back(std::move(page));
        }
        ASSERT_TRUE(waitFor([&] {
            return std::all_of(pages.begin(), pages.end(), [](const auto &p) {
                return p->state() == QAbstractSocket::ConnectedState;
            });
        })) << pages.size()
            << " pages opening\n"
            << qPrintable(daemon.readLog());
    }

    // After line k is sent, every counter must reach at least k; on failure the message says how
    // many pages did.
    for (int line = 1; line <= 3; ++line) {
        EXPECT_EQ(daemon
                      .call("POST", "/api/v1/chat",
                            body("text", QStringLiteral("line %1 to all the pages").arg(line)))
                      .first,
                  200);
        const bool all = waitFor([&] {
            return std::all_of(linesSeen.begin(), linesSeen.end(),
                               [line](int n) { return n >= line; });
        });
        EXPECT_TRUE(all) << std::count_if(linesSeen.begin(), linesSeen.end(),
                                          [line](int n) { return n >= line; })
                         << " of " << kPages << " pages saw line " << line;
        // The daemon answers its API while it feeds them.
        const auto [code, status] = daemon.call("GET", "/api/v1/status");
        EXPECT_EQ(code, 200);
        EXPECT_TRUE(status.value(u"hub").toObject().value(u"loggedIn").toBool());
    }
    // Each page saw each line once, no more.
    EXPECT_EQ(std::count(linesSeen.begin(), linesSeen.end(), 3), kPages);
    // The daemon's chat history also holds the last line.
    EXPECT_TRUE(QJsonDocument(daemon.get("/api/v1/chat").value(u"lines").toArray())
                    .toJson()
                    .contains("line 3 to all the pages"));

    // The pages are aborted and released before the daemon is stopped, and the daemon must then
    // exit with code 0.
    for (auto &p : pages)
        p->abort();
    pages.clear();
    daemon.stop();
    EXPECT_EQ(daemon.process.exitCode(), 0) << qPrintable(daemon.readLog());
}
