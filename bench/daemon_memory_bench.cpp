// Resident memory of qzclientd against qzclient (offscreen) with the same
// large share. One program folder is prepared once: a nickname, no hub at
// start, shared folders of small files, and its index built by a
// qzclientd. Each round then copies that folder and starts each program
// fresh on a copy of its own, the two in turn (the order swapped every
// round), and reads VmRSS once the index is loaded and the program has gone
// quiet (at most 5% of a core and a steady VmRSS for 2 s). Reports min /
// median in MiB of each and the ratio of qzclientd's to qzclient's.
//
//   build/bench/bench/daemon_memory_bench [files] [rounds]
#include "bench_stats.h"

#include "app/client.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <unistd.h>

using namespace qz;

namespace {

using qz::bench::waitUntil;

// A field of /proc/PID/status in kB, -1 when the process is gone.
qint64 statusField(qint64 pid, const QByteArray &field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// User and system processor time of a process, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The fields after the name in parentheses; utime and stime are 14 and 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

// Waits until the process is quiet: over the last 2 s it used at most 5% of
// one core (its timers tick on) and its VmRSS moved by less than 1%.
bool quiet(qint64 pid)
{
    struct Sample
    {
        qint64 ticks, rss;
    };
    std::vector<Sample> samples;
    QElapsedTimer since;
    since.start();
    return waitUntil(
        [&] {
            if (since.elapsed() < 500)
                return false;
            since.restart();
            const Sample now{cpuTicks(pid), statusField(pid, "VmRSS")};
            if (now.ticks < 0 || now.rss < 0)
                return true;
            samples.push_back(now);
            if (samples.size() < 5)
                return false;
            const Sample &before = samples[samples.size() - 5];
            const qint64 ticksPerSecond = sysconf(_SC_CLK_TCK);
            return (now.ticks - before.ticks) * 20 <= ticksPerSecond * 2 &&
                   std::abs(now.rss - before.rss) * 100 < before.rss;
        },
        600000);
}

QJsonObject call(quint16 port, const QByteArray &method, const QByteArray &path)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(2000))
        return {};
    s.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    QByteArray got;
    waitUntil(
        [&] {
            got += s.readAll();
            return s.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    got += s.readAll();
    return QJsonDocument::fromJson(got.mid(got.indexOf("\r\n\r\n") + 4)).object();
}

QProcessEnvironment environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QZ_NO_KEYRING"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// A qzclientd on `home`; its web port once it listens (0: it did not start).
quint16 startDaemon(QProcess &p, const QString &home)
{
    p.setProcessEnvironment(environment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(QZ_QZCLIENTD_PATH),
            {QStringLiteral("--home"), home, QStringLiteral("--foreground"),
             QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    const QRegularExpression listening(QStringLiteral("web listening on http://[^:]+:(\\d+)/"));
    QString out;
    quint16 port = 0;
    waitUntil(
        [&] {
            out += QString::fromUtf8(p.readAll());
            port = listening.match(out).captured(1).toUShort();
            return port != 0 || p.state() == QProcess::NotRunning;
        },
        20000);
    if (port == 0)
        std::fprintf(stderr, "qzclientd did not start:\n%s\n", qPrintable(out));
    return port;
}

bool indexLoaded(quint16 port, int files)
{
    QElapsedTimer asked;
    return waitUntil(
        [&] {
            if (asked.isValid() && asked.elapsed() < 200)
                return false;
            asked.start();
            const QJsonObject shares =
                call(port, "GET", "/api/v1/status").value(u"shares").toObject();
            return shares.value(u"files").toInt() == files && !shares.value(u"building").toBool();
        },
        600000);
}

void stop(QProcess &p)
{
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

bool copyFolder(const QString &from, const QString &to)
{
    return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from, to}) == 0;
}

// One program fresh on a copy of the prepared folder: VmRSS in kB once its
// index is loaded and it is quiet.
qint64 measure(bool daemon, const QString &prepared, int files)
{
    QTemporaryDir scratch;
    const QString home = scratch.filePath(QStringLiteral("home"));
    if (!copyFolder(prepared, home))
        return -1;
    QProcess p;
    if (daemon) {
        const quint16 port = startDaemon(p, home);
        if (port == 0 || !indexLoaded(port, files))
            return -1;
    } else {
        p.setProcessEnvironment(environment());
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(QStringLiteral(QZ_QZCLIENT_PATH), {QStringLiteral("--home"), home});
        if (!p.waitForStarted(10000))
            return -1;
    }
    quiet(p.processId());
    const qint64 rss = statusField(p.processId(), "VmRSS");
    stop(p);
    return rss;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    QTemporaryDir work;
    const QString share = work.filePath(QStringLiteral("share"));
    const QString prepared = work.filePath(QStringLiteral("prepared"));
    // Small files in folders of 1,000, each with its own name and bytes; each
    // folder is a shared path of its own (a shared folder is not searched
    // below itself).
    QStringList folders;
    for (int i = 0; i < files; ++i) {
        const QString folder =
            QStringLiteral("%1/dir%2").arg(share).arg(i / 1000, 3, 10, QChar(u'0'));
        if (i % 1000 == 0) {
            QDir().mkpath(folder);
            folders << folder;
        }
        QFile f(
            QStringLiteral("%1/song %2 of the share.mp3").arg(folder).arg(i, 6, 10, QChar(u'0')));
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
            return 1;
        }
        f.write(QByteArray::number(i).repeated(8));
    }
    QDir().mkpath(prepared);
    {
        Client setup({prepared});
        Settings &s = setup.settings();
        s.set<SettingKey::USERNAME>(QStringLiteral("memory"));
        s.set<SettingKey::AUTOHUBC>(false);
        s.set<SettingKey::SHARPATH>(folders);
        s.set<SettingKey::SAVEPATH>(work.filePath(QStringLiteral("dl/")));
        QDir().mkpath(work.filePath(QStringLiteral("dl")));
        if (!setup.SaveSettings()) {
            std::fprintf(stderr, "cannot write the settings in %s\n", qPrintable(prepared));
            return 1;
        }
    }
    {
        QProcess p;
        const quint16 port = startDaemon(p, prepared);
        QElapsedTimer built;
        built.start();
        if (port != 0)
            call(port, "POST", "/api/v1/shares/rebuild");
        if (port == 0 || !indexLoaded(port, files)) {
            std::fprintf(stderr, "the index of %d files was not built\n", files);
            return 1;
        }
        std::printf("index of %d files built in %.1f s\n", files, double(built.elapsed()) / 1000);
        std::fflush(stdout);
        stop(p);
    }

    std::vector<double> daemonMiB, clientMiB;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            const bool daemon = (r + k) % 2 == 0;
            const qint64 kb = measure(daemon, prepared, files);
            if (kb <= 0) {
                std::fprintf(stderr, "%s did not load its index\n",
                             daemon ? "qzclientd" : "qzclient");
                return 1;
            }
            (daemon ? daemonMiB : clientMiB).push_back(double(kb) / 1024);
            std::fflush(stdout);
        }
    }
    const auto least = [](const std::vector<double> &v) {
        return *std::min_element(v.begin(), v.end());
    };
    std::printf("VmRSS with a %d-file share, %d rounds interleaved:\n", files, rounds);
    std::printf("  qzclientd:            min %.1f  median %.1f MiB\n", least(daemonMiB),
                median(daemonMiB));
    std::printf("  qzclient (offscreen): min %.1f  median %.1f MiB\n", least(clientMiB),
                median(clientMiB));
    std::printf("  ratio qzclientd / qzclient: min %.2f  median %.2f\n",
                least(daemonMiB) / least(clientMiB), median(daemonMiB) / median(clientMiB));
    return 0;
}
