// One file from four throttled sources at once against the same file from
// one of them, over 127.0.0.1.
//
//   sources_bench [--size-kb 2048] [--rate 32]
//
// Four uploader processes (our upload engine, throttled to --rate KB/s per
// upload; 0 for none) share the same file; a downloader here fetches it from one of
// them, then from all four at once ("sources at once" 4), interleaved for
// QZ_BENCH_ROUNDS rounds (default 3). Prints min and median of both times
// and of one source's time / four sources' time (the speed-up; 4.0 is the
// most four sources can give), and the load average before and after.
#include "bench_peers.h"
#include "bench_stats.h"

#include "core/clock.h"
#include "protocol/alert_sink.h"
#include "settings/settings.h"
#include "transfer/download_engine.h"
#include "transfer/peer_address.h"
#include "transfer/transfer_seams.h"
#include "transfer/upload_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace qz;
using namespace qz::transfer;
using bench::Downloader;
using bench::Uploader;
using bench::waitUntil;

namespace {

QString benchId(qint64 size)
{
    return QStringLiteral("5E4C%1").arg(quint32(size), 20, 16, QLatin1Char('0')).toUpper();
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
    const qint64 size = option("--size-kb", 2048) * 1024 + 777;
    const int rate = int(option("--rate", 32));

    QTemporaryDir work;
    const QString shared = work.filePath(QStringLiteral("shared"));
    const QString got = work.filePath(QStringLiteral("got"));
    QDir().mkpath(shared);
    QDir().mkpath(got);
    const QString id = benchId(size);
    QByteArray content(size, Qt::Uninitialized);
    QRandomGenerator gen(7);
    for (qint64 i = 0; i + 4 <= size; i += 4) {
        const quint32 v = gen.generate();
        std::memcpy(content.data() + i, &v, 4);
    }
    {
        QFile f(shared + QLatin1Char('/') + id);
        f.open(QIODevice::WriteOnly);
        f.write(content);
    }
    std::vector<std::unique_ptr<Uploader>> ups;
    for (int i = 0; i < 4; ++i) {
        ups.push_back(std::make_unique<Uploader>());
        if (!ups.back()->start(shared, rate)) {
            std::fprintf(stderr, "uploader did not start\n");
            return 1;
        }
    }

    // One download, from `sources` of the four; its time in seconds, or -1.
    auto fetch = [&](int sources) -> double {
        Downloader d(got);
        d.down.setSourcesAtOnce(sources);
        for (int i = 1; i < sources; ++i)
            d.down.addKnownSource(id, QStringLiteral("f.bin"), QString(), ups[size_t(i)]->source());
        QElapsedTimer t;
        t.start();
        d.down.Add2DLQ(id, QStringLiteral("f.bin"), QStringLiteral("1"), ups[0]->source(), true);
        const QString path = got + QStringLiteral("/f.bin");
        if (!waitUntil([&] { return QFile::exists(path); }, 1200000))
            return -1;
        const double s = t.elapsed() / 1000.0;
        QFile f(path);
        const bool same = f.open(QIODevice::ReadOnly) && f.readAll() == content;
        f.close();
        QFile::remove(path);
        return same ? s : -1;
    };

    const int rounds = bench::rounds(3);
    const QByteArray loadBefore = bench::loadAverage();
    std::vector<double> one, four, ratio;
    for (int r = 0; r < rounds; ++r) {
        const double a = fetch(1);
        const double b = fetch(4);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a download failed or arrived different\n");
            return 1;
        }
        one.push_back(a);
        four.push_back(b);
        ratio.push_back(a / b);
        std::printf("  round %d: one source %.2f s, four sources %.2f s\n", r + 1, a, b);
        std::fflush(stdout);
    }
    std::printf("%lld KiB, each source throttled to %d KB/s, over 127.0.0.1 (%d rounds, load "
                "average %s -> %s)\n",
                static_cast<long long>(size >> 10), rate, rounds, loadBefore.constData(),
                bench::loadAverage().constData());
    std::printf("  one source    min %7.2f s  median %7.2f s\n", bench::minOf(one),
                bench::medianOf(one));
    std::printf("  four sources  min %7.2f s  median %7.2f s\n", bench::minOf(four),
                bench::medianOf(four));
    std::printf("  one / four: min %.2f  median %.2f (4.0 at most)\n", bench::minOf(ratio),
                bench::medianOf(ratio));
    return 0;
}
