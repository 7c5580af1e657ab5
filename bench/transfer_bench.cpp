// Downloads over 127.0.0.1 between client processes, against a plain TCP
// copy of the same file by socat in the same run.
//
//   transfer_bench [--size-mb 1024] [--parallel-mb 50]
//
// 1. One file of --size-mb: our uploader in its own process, our downloader
//    here writing to disk, against socat copying the same file from disk to
//    disk over 127.0.0.1; interleaved (ours, socat, ours, ...) for
//    QZ_BENCH_ROUNDS rounds (default 3), with min and median of both, of
//    socat's time / ours (1.0 = as fast as a plain copy) and of the sending
//    side's CPU seconds per GiB (our uploader process, socat's sender).
// 2. Twenty simultaneous downloads of --parallel-mb each: two uploader
//    processes and two downloading clients here, ten slots each (the most
//    one client runs); total rate and the CPU seconds of all processes.
#include "bench_peers.h"
#include "bench_stats.h"

#include "core/clock.h"
#include "settings/settings.h"
#include "transfer/download_engine.h"
#include "transfer/peer_address.h"
#include "transfer/transfer_seams.h"
#include "transfer/upload_engine.h"

#include "protocol/alert_sink.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <cstdio>
#include <memory>

using namespace qz;
using namespace qz::transfer;
using bench::Downloader;
using bench::Uploader;
using bench::waitUntil;

namespace {

// An id whose last eight digits are the size, as every file id's are.
QString benchId(qint64 size, int n)
{
    return QStringLiteral("BE0C%1%2")
        .arg(n, 12, 16, QLatin1Char('0'))
        .arg(quint32(size), 8, 16, QLatin1Char('0'))
        .toUpper();
}

void makeFile(const QString &path, qint64 size)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (qsizetype i = 0; i < chunk.size(); i += 4) {
        const quint32 v = gen.generate();
        std::memcpy(chunk.data() + i, &v, 4);
    }
    for (qint64 done = 0; done < size;) {
        const qint64 n = std::min<qint64>(chunk.size(), size - done);
        f.write(chunk.constData(), n);
        chunk[0] = char(chunk[0] + 1); // no two megabytes alike
        done += n;
    }
}

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User + system CPU seconds of a running process (from /proc).
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The fields after the command's closing parenthesis; utime and stime
    // are the 14th and 15th of the whole line.
    const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (f.size() < 13)
        return 0;
    return double(f.at(11).toLongLong() + f.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

using bench::loadAverage;
using bench::medianOf;
using bench::minOf;

// socat's time for the copy; senderCpu gets the sending socat's CPU seconds.
double socatSeconds(const QString &src, const QString &dst, double *senderCpu)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess sender;
    sender.start(QStringLiteral("socat"),
                 {QStringLiteral("-u"), QStringLiteral("FILE:") + src,
                  QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port)});
    sender.waitForStarted();
    QProcess receiver;
    QElapsedTimer t;
    for (int attempt = 0; attempt < 100; ++attempt) {
        t.start();
        receiver.start(QStringLiteral("socat"),
                       {QStringLiteral("-u"), QStringLiteral("TCP:127.0.0.1:%1").arg(port),
                        QStringLiteral("CREATE:") + dst});
        receiver.waitForFinished(-1);
        if (receiver.exitCode() == 0 && QFileInfo(dst).size() > 0)
            break;
        QThread::msleep(20); // the listener was not up yet
    }
    const double s = t.elapsed() / 1000.0;
    // The receiver is reaped already: what the children's CPU grows by now is
    // the sender's.
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    sender.waitForFinished(5000);
    *senderCpu = cpuSeconds(RUSAGE_CHILDREN) - before;
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QStringLiteral("--serve"))
        return bench::serveFolder(args.value(2), args.value(3).toInt());
    auto option = [&](const char *name, qint64 fallback) {
        const int i = int(args.indexOf(QString::fromLatin1(name)));
        return i > 0 ? args.value(i + 1).toLongLong() : fallback;
    };
    const qint64 size = option("--size-mb", 1024) * 1024 * 1024;
    const qint64 each = option("--parallel-mb", 50) * 1024 * 1024;

    QTemporaryDir work;
    const QString shared = work.filePath(QStringLiteral("shared"));
    const QString got = work.filePath(QStringLiteral("got"));
    QDir().mkpath(shared);
    QDir().mkpath(got);

    // 1. One big file, ours and socat in turn.
    const QString id = benchId(size, 1);
    const QString source = shared + QLatin1Char('/') + id;
    makeFile(source, size);
    Uploader one;
    if (!one.start(shared)) {
        std::fprintf(stderr, "uploader did not start\n");
        return 1;
    }
    const int rounds = bench::rounds(3);
    const QByteArray loadBefore = loadAverage();
    std::vector<double> oursTime, socatTime, ratio, oursCpu, socatCpu;
    bool same = true;
    for (int r = 0; r < rounds; ++r) {
        const double uploaderBefore = processCpuSeconds(one.process.processId());
        Downloader d(got);
        d.settings.set<SettingKey::MAXPRSRC>(5);
        QElapsedTimer t;
        t.start();
        d.down.Add2DLQ(id, QStringLiteral("big.bin"), QStringLiteral("1"), one.source(), true);
        if (!waitUntil([&] { return QFile::exists(got + QStringLiteral("/big.bin")); }, 600000)) {
            std::fprintf(stderr, "the download did not finish\n");
            return 1;
        }
        oursTime.push_back(t.elapsed() / 1000.0);
        oursCpu.push_back(processCpuSeconds(one.process.processId()) - uploaderBefore);
        same = same && QFileInfo(got + QStringLiteral("/big.bin")).size() == size;
        QFile::remove(got + QStringLiteral("/big.bin"));
        d.down.removeAllCompleted();

        double senderCpu = 0;
        socatTime.push_back(
            socatSeconds(source, work.filePath(QStringLiteral("socat.out")), &senderCpu));
        socatCpu.push_back(senderCpu);
        QFile::remove(work.filePath(QStringLiteral("socat.out")));
        ratio.push_back(socatTime.back() / oursTime.back());
    }
    const double gib = double(size) / (1024.0 * 1024 * 1024);
    std::printf("one file of %lld MiB, disk to disk over 127.0.0.1 (%d rounds, load average %s "
                "-> %s)%s\n",
                size >> 20, rounds, loadBefore.constData(), loadAverage().constData(),
                same ? "" : "  SIZE DIFFERS");
    std::printf("  ours   min %7.2f s  median %7.2f s   sender CPU per GiB min %.2f s median "
                "%.2f s\n",
                minOf(oursTime), medianOf(oursTime), minOf(oursCpu) / gib, medianOf(oursCpu) / gib);
    std::printf("  socat  min %7.2f s  median %7.2f s   sender CPU per GiB min %.2f s median "
                "%.2f s\n",
                minOf(socatTime), medianOf(socatTime), minOf(socatCpu) / gib,
                medianOf(socatCpu) / gib);
    std::printf("  socat time / ours: min %.2f  median %.2f (above 1: ours is faster)\n",
                minOf(ratio), medianOf(ratio));
    std::fflush(stdout);
    QFile::remove(source);
    one.process.kill();
    one.process.waitForFinished();

    // 2. Twenty at once: two uploaders, two downloading clients, ten each.
    const QString sharedA = work.filePath(QStringLiteral("a"));
    const QString sharedB = work.filePath(QStringLiteral("b"));
    QDir().mkpath(sharedA);
    QDir().mkpath(sharedB);
    QStringList idsA;
    QStringList idsB;
    for (int i = 0; i < 10; ++i) {
        idsA << benchId(each, 100 + i);
        idsB << benchId(each, 200 + i);
        makeFile(sharedA + QLatin1Char('/') + idsA.last(), each);
        makeFile(sharedB + QLatin1Char('/') + idsB.last(), each);
    }
    Uploader a;
    Uploader b;
    if (!a.start(sharedA) || !b.start(sharedB))
        return 1;
    const QString gotA = work.filePath(QStringLiteral("gotA"));
    const QString gotB = work.filePath(QStringLiteral("gotB"));
    QDir().mkpath(gotA);
    QDir().mkpath(gotB);
    Downloader da(gotA);
    Downloader db(gotB);
    for (Downloader *d : {&da, &db})
        d->settings.set<SettingKey::MAXPRSRC>(5);
    // Ten files per source would hit the per-source limit: each client
    // takes five from each uploader.
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 10; ++i) {
        Downloader &who = i < 5 ? da : db;
        who.down.Add2DLQ(idsA[i], QStringLiteral("a%1").arg(i), QStringLiteral("1"), a.source(),
                         true);
        who.down.Add2DLQ(idsB[i], QStringLiteral("b%1").arg(i), QStringLiteral("1"), b.source(),
                         true);
    }
    const bool all = waitUntil(
        [&] {
            int n = 0;
            for (int i = 0; i < 10; ++i) {
                const QString dir = i < 5 ? gotA : gotB;
                n += QFile::exists(dir + QStringLiteral("/a%1").arg(i));
                n += QFile::exists(dir + QStringLiteral("/b%1").arg(i));
            }
            return n == 20;
        },
        600000);
    const double wall = t.elapsed() / 1000.0;
    const double cpuHere = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    a.process.kill();
    b.process.kill();
    a.process.waitForFinished();
    b.process.waitForFinished();
    const double cpuChildren = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    std::printf("twenty downloads of %lld MiB%s: %.2f s, total %.0f MB/s; CPU: downloaders %.2f s, "
                "uploaders %.2f s (%.0f%% of one core over the run)\n",
                each >> 20, all ? "" : " (NOT ALL FINISHED)", wall, 20.0 * each / wall / 1e6,
                cpuHere, cpuChildren, 100.0 * (cpuHere + cpuChildren) / wall);
    return all && same ? 0 : 1;
}
