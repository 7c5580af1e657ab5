// qzclientd's event socket under many pages: a daemon logged in to a real
// qzhub says chat lines through its API; each line's event is timed from the
// POST until it has reached one page, then until it has reached every one
// of 1,000 pages. Reports min / median / max in ms and the ratio of the
// 1,000-page median to the one-page median.
//
//   build/debug/bench/api_bench [pages] [lines]
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

QString startAndRead(QProcess &p, const QString &program, const QStringList &args,
                     const QRegularExpression &pattern)
{
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    QString out;
    QString found;
    waitUntil(
        [&] {
            out += QString::fromUtf8(p.readAll());
            const auto m = pattern.match(out);
            if (m.hasMatch())
                found = m.captured(1);
            return !found.isEmpty();
        },
        20000);
    if (found.isEmpty())
        std::fprintf(stderr, "%s did not start:\n%s\n", qPrintable(program), qPrintable(out));
    return found;
}

// One request, answered when the daemon closes the connection.
int request(quint16 port, const QByteArray &method, const QByteArray &path,
            const QByteArray &body = {})
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return 0;
    QByteArray bytes = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!body.isEmpty())
        bytes +=
            "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\n";
    s.write(bytes + "\r\n" + body);
    QByteArray got;
    waitUntil(
        [&] {
            got += s.readAll();
            return s.state() == QAbstractSocket::UnconnectedState;
        },
        10000);
    got += s.readAll();
    return got.mid(9, 3).toInt();
}

struct Figures
{
    double min, median, max;
};

Figures figures(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int pages = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 50;
    // A thousand sockets on each side: lift the open-files limit to its ceiling.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    QTemporaryDir hubHome, home;
    QProcess hub, daemon;
    const QString hubPort =
        startAndRead(hub, QStringLiteral(QZ_QZHUB_PATH),
                     {QStringLiteral("--home"), hubHome.path(), QStringLiteral("--port"),
                      QStringLiteral("0"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                      // The bench says more lines than a person: no flood limit.
                      QStringLiteral("--set"), QStringLiteral("max_chat_per_window=1000000")},
                     QRegularExpression(QStringLiteral("port=(\\d+)")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QZ_NO_KEYRING"), QStringLiteral("1"));
    env.insert(QStringLiteral("QZ_NO_PORT_MAPPING"), QStringLiteral("1"));
    daemon.setProcessEnvironment(env);
    const quint16 port =
        startAndRead(daemon, QStringLiteral(QZ_QZCLIENTD_PATH),
                     {QStringLiteral("--home"), home.path(), QStringLiteral("--foreground"),
                      QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")},
                     QRegularExpression(QStringLiteral("web listening on http://[^:]+:(\\d+)/")))
            .toUShort();
    if (hubPort.isEmpty() || port == 0)
        return 1;
    request(port, "PATCH", "/api/v1/settings", R"({"nickname":"bench"})");
    request(port, "POST", "/api/v1/hubs/connect",
            "{\"address\":\"127.0.0.1:" + hubPort.toLatin1() + "\"}");
    if (!waitUntil(
            [&] {
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, port);
                s.waitForConnected(1000);
                s.write("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                QByteArray got;
                waitUntil(
                    [&] {
                        got += s.readAll();
                        return s.state() == QAbstractSocket::UnconnectedState;
                    },
                    2000);
                return got.contains("\"loggedIn\":true");
            },
            20000)) {
        std::fprintf(stderr, "the daemon did not log in\n");
        return 1;
    }

    std::vector<std::unique_ptr<QWebSocket>> sockets;
    std::vector<int> seen; // the last line number each page has seen
    // Pages come in batches of 50: a burst larger than the connection cap
    // would be turned away, as it should be.
    const auto open = [&](int count) {
        while (int(sockets.size()) < count) {
            const size_t batchEnd = std::min<size_t>(size_t(count), sockets.size() + 50);
            while (sockets.size() < batchEnd) {
                auto ws = std::make_unique<QWebSocket>();
                const size_t index = sockets.size();
                seen.push_back(-1);
                QObject::connect(ws.get(), &QWebSocket::textMessageReceived, ws.get(),
                                 [&seen, index](const QString &m) {
                                     static const QRegularExpression tag(
                                         QStringLiteral("line (\\d+) "));
                                     const auto match = tag.match(m);
                                     if (match.hasMatch())
                                         seen[index] = match.captured(1).toInt();
                                 });
                ws->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/events").arg(port)));
                sockets.push_back(std::move(ws));
            }
            if (!waitUntil(
                    [&] {
                        return std::all_of(sockets.begin(), sockets.end(), [](const auto &w) {
                            return w->state() == QAbstractSocket::ConnectedState;
                        });
                    },
                    20000))
                return false;
        }
        return true;
    };

    int next = 0;
    const auto measure = [&](std::vector<double> &first, std::vector<double> &all) {
        for (int i = 0; i < lines; ++i, ++next) {
            QElapsedTimer t;
            t.start();
            request(port, "POST", "/api/v1/chat",
                    "{\"text\":\"line " + QByteArray::number(next) + " of the bench\"}");
            const int line = next;
            waitUntil([&] { return seen[0] >= line; }, 10000);
            first.push_back(double(t.nsecsElapsed()) / 1e6);
            waitUntil(
                [&] {
                    return std::all_of(seen.begin(), seen.end(),
                                       [line](int s) { return s >= line; });
                },
                10000);
            all.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    };

    if (!open(1))
        return 1;
    std::vector<double> oneFirst, oneAll;
    measure(oneFirst, oneAll);
    if (!open(pages)) {
        std::fprintf(stderr, "could not open %d event sockets\n", pages);
        return 1;
    }
    std::vector<double> manyFirst, manyAll;
    measure(manyFirst, manyAll);

    const Figures a = figures(oneAll), b = figures(manyFirst), c = figures(manyAll);
    std::printf("chat line: POST until its event reached the page, %d lines\n", lines);
    std::printf("  1 page:              min %.2f  median %.2f  max %.2f ms\n", a.min, a.median,
                a.max);
    std::printf("  %d pages, the first: min %.2f  median %.2f  max %.2f ms\n", pages, b.min,
                b.median, b.max);
    std::printf("  %d pages, every one: min %.2f  median %.2f  max %.2f ms\n", pages, c.min,
                c.median, c.max);
    std::printf("  ratio (median, every one of %d / one): %.2f\n", pages, c.median / a.median);
    for (auto &ws : sockets)
        ws->abort();
    daemon.terminate();
    daemon.waitForFinished(5000);
    hub.terminate();
    hub.waitForFinished(5000);
    return 0;
}
