// qzclientd's API under load. First GET /api/v1/status at a steady 200
// requests a second for 30 s, each on a connection of its own as curl would
// send it, sent on schedule whether or not the earlier ones were answered:
// min / median / p99 / max from the connect to the end of the reply.
// Then its event socket under many pages: a daemon logged in to a real qzhub
// says chat lines through its API; each line's event is timed from the POST
// until it has reached one page alone; then, with 1,000 pages fed in a
// process of their own, until it has reached a probe page connected after
// them (the last the daemon serves), and until every one of the 1,000 has it
// (as their process reports). Reports min / median / p99 / max in ms and the
// ratio of the probe's median to the one-page median.
//
//   build/bench/bench/api_bench [pages] [lines] [status-seconds] [status-rate]
#include "bench_stats.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Events are timed here: the loop wakes at least every 5 ms.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    return qz::bench::waitUntil(done, ms, 5);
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

// User and system processor time of a process in ms.
double cpuMs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1000.0 /
           double(sysconf(_SC_CLK_TCK));
}

struct Figures
{
    double min, median, p99, max;
};

Figures figures(std::vector<double> v)
{
    if (v.empty())
        return {0, 0, 0, 0};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

// GET /api/v1/status at `rate` requests a second for `seconds`: request i is
// sent at i / rate seconds, on a connection of its own, however long the
// earlier ones take. Returns each answered request's time in ms.
std::vector<double> statusAtRate(quint16 port, int rate, int seconds, int *failed)
{
    const int total = rate * seconds;
    std::vector<double> times;
    times.reserve(size_t(total));
    int sent = 0, done = 0;
    *failed = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    pace.setInterval(1);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        const qint64 due = std::min<qint64>(total, clock.nsecsElapsed() * rate / 1000000000 + 1);
        for (; sent < due; ++sent) {
            auto *s = new QTcpSocket;
            auto *got = new QByteArray;
            const qint64 began = clock.nsecsElapsed();
            QObject::connect(s, &QTcpSocket::connected, s, [s] {
                s->write("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            });
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, got] { *got += s->readAll(); });
            QObject::connect(s, &QTcpSocket::disconnected, s, [&, s, got, began] {
                *got += s->readAll();
                if (got->startsWith("HTTP/1.1 200"))
                    times.push_back(double(clock.nsecsElapsed() - began) / 1e6);
                else
                    ++*failed;
                ++done;
                delete got;
                s->deleteLater();
            });
            QObject::connect(s, &QTcpSocket::errorOccurred, s,
                             [&, s, got](QAbstractSocket::SocketError e) {
                                 if (e == QAbstractSocket::RemoteHostClosedError)
                                     return; // the end of every reply
                                 ++*failed;
                                 ++done;
                                 delete got;
                                 s->disconnect();
                                 s->deleteLater();
                             });
            s->connectToHost(QHostAddress::LocalHost, port);
        }
        if (sent == total)
            pace.stop();
    });
    pace.start();
    waitUntil([&] { return done == total; }, (seconds + 30) * 1000);
    return times;
}

// Event sockets on a daemon, opened 50 at a time (a burst larger than the
// connection cap would be turned away, as it should be); seen[i] is the last
// line number page i has seen.
struct Pages
{
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    std::vector<int> seen;
    std::function<void()> onLine; // after a page saw a new line

    bool open(quint16 port, int count)
    {
        while (int(sockets.size()) < count) {
            const size_t batchEnd = std::min<size_t>(size_t(count), sockets.size() + 50);
            while (sockets.size() < batchEnd) {
                auto ws = std::make_unique<QWebSocket>();
                const size_t index = sockets.size();
                seen.push_back(-1);
                QObject::connect(ws.get(), &QWebSocket::textMessageReceived, ws.get(),
                                 [this, index](const QString &m) {
                                     static const QRegularExpression tag(
                                         QStringLiteral("line (\\d+) "));
                                     const auto match = tag.match(m);
                                     if (!match.hasMatch())
                                         return;
                                     seen[index] = match.captured(1).toInt();
                                     if (onLine)
                                         onLine();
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
    }
};

// The feeder: `pages` event sockets; says "ready", then "all N" whenever
// every page has seen line N. Runs until it is killed.
int feed(quint16 port, int pages)
{
    Pages p;
    int reported = -1;
    p.onLine = [&] {
        const int least = *std::min_element(p.seen.begin(), p.seen.end());
        if (least > reported) {
            reported = least;
            std::printf("all %d\n", least);
            std::fflush(stdout);
        }
    };
    if (!p.open(port, pages))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--feed") {
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        return feed(static_cast<quint16>(std::atoi(argv[2])), std::atoi(argv[3]));
    }
    const int pages = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 50;
    const int statusSeconds = argc > 3 ? std::atoi(argv[3]) : 30;
    const int statusRate = argc > 4 ? std::atoi(argv[4]) : 200;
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

    int failed = 0;
    const double cpuBefore = cpuMs(daemon.processId());
    const Figures status = figures(statusAtRate(port, statusRate, statusSeconds, &failed));
    const double cpuPerRequest =
        (cpuMs(daemon.processId()) - cpuBefore) / std::max(1, statusRate * statusSeconds);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("GET /api/v1/status at %d a second for %d s, connect to end of reply:\n",
                statusRate, statusSeconds);
    std::printf("  min %.2f  median %.2f  p99 %.2f  max %.2f ms  (%d not answered 200)\n",
                status.min, status.median, status.p99, status.max, failed);
    std::printf("  qzclientd's processor time per request %.3f ms; load average %.2f\n",
                cpuPerRequest, load[0]);

    // One page alone: the event of each line, from the POST until it arrived.
    int next = 0;
    const auto measure = [&](Pages &probe, int *everyOne, std::vector<double> &first,
                             std::vector<double> &all) {
        for (int i = 0; i < lines; ++i, ++next) {
            QElapsedTimer t;
            t.start();
            request(port, "POST", "/api/v1/chat",
                    "{\"text\":\"line " + QByteArray::number(next) + " of the bench\"}");
            const int line = next;
            waitUntil([&] { return probe.seen[0] >= line; }, 10000);
            first.push_back(double(t.nsecsElapsed()) / 1e6);
            if (everyOne) {
                waitUntil([&] { return *everyOne >= line; }, 10000);
                all.push_back(double(t.nsecsElapsed()) / 1e6);
            }
        }
    };
    std::vector<double> one, unused;
    {
        Pages alone;
        if (!alone.open(port, 1))
            return 1;
        measure(alone, nullptr, one, unused);
    }

    // A thousand pages in a process of their own, which says when every one
    // of them has a line; then the probe page, the last the daemon serves.
    QProcess feeder;
    int everyOne = -1;
    bool ready = false;
    QByteArray said;
    QObject::connect(&feeder, &QProcess::readyReadStandardOutput, [&] {
        said += feeder.readAllStandardOutput();
        for (qsizetype end = said.indexOf('\n'); end >= 0; end = said.indexOf('\n')) {
            const QByteArray line = said.left(end);
            said.remove(0, end + 1);
            if (line == "ready")
                ready = true;
            else if (line.startsWith("all "))
                everyOne = line.mid(4).toInt();
        }
    });
    feeder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    feeder.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--feed"), QString::number(port), QString::number(pages)});
    if (!waitUntil([&] { return ready; }, 60000)) {
        std::fprintf(stderr, "could not open %d event sockets\n", pages);
        return 1;
    }
    Pages probe;
    if (!probe.open(port, 1))
        return 1;
    std::vector<double> last, all;
    const double fedBefore = cpuMs(daemon.processId());
    measure(probe, &everyOne, last, all);
    const double cpuPerLine = (cpuMs(daemon.processId()) - fedBefore) / std::max(1, lines);
    feeder.kill();
    feeder.waitForFinished(5000);

    const Figures a = figures(one), b = figures(last), c = figures(all);
    std::printf("chat line: POST until its event reached the page, %d lines\n", lines);
    std::printf("  1 page:                         min %.2f  median %.2f  p99 %.2f  max %.2f ms\n",
                a.min, a.median, a.p99, a.max);
    std::printf(
        "  %d pages fed, the one served last: min %.2f  median %.2f  p99 %.2f  max %.2f ms\n",
        pages, b.min, b.median, b.p99, b.max);
    std::printf("  %d pages, every one:             min %.2f  median %.2f  p99 %.2f  max %.2f ms\n",
                pages, c.min, c.median, c.p99, c.max);
    std::printf("  ratio (median, the page served last with %d fed / one page alone): %.2f\n",
                pages, b.median / a.median);
    double loadNow[3] = {0, 0, 0};
    getloadavg(loadNow, 3);
    std::printf("  qzclientd's processor time per line with %d pages: %.2f ms; load average %.2f\n",
                pages, cpuPerLine, loadNow[0]);
    daemon.terminate();
    daemon.waitForFinished(5000);
    hub.terminate();
    hub.waitForFinished(5000);
    return 0;
}
