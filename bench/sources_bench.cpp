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

namespace {

class FolderShare final : public SharedFileLookup
{
public:
    explicit FolderShare(QString folder)
        : m_folder(std::move(folder))
    {}
    std::optional<QString> pathForFileId(const QString &id) const override
    {
        const QString p = m_folder + QLatin1Char('/') + id;
        return QFile::exists(p) ? std::optional<QString>(p) : std::nullopt;
    }
    quint32 sharedMegabytes() const override { return 1; }

private:
    QString m_folder;
};

class QuietAlerts final : public AlertSink
{
public:
    void ShowAlert(int, const QString &text) override
    {
        std::fprintf(stderr, "alert: %s\n", qPrintable(text));
    }
};

QString benchId(qint64 size)
{
    return QStringLiteral("5E4C%1").arg(quint32(size), 20, 16, QLatin1Char('0')).toUpper();
}

SettingsDefaults defaultsIn(const QString &folder)
{
    SettingsDefaults d;
    d.downloadFolder = folder;
    return d;
}

// --serve FOLDER RATE: an uploader serving every file of FOLDER by its
// name, each upload throttled to RATE KB/s.
int serve(const QString &folder, int rate)
{
    SystemClock clock;
    QuietAlerts alerts;
    Settings settings(defaultsIn(folder));
    settings.set<SettingKey::MAXSLOTS>(10);
    settings.set<SettingKey::USERNAME>(QStringLiteral("uploader"));
    settings.set<SettingKey::USERCONS>(4);
    // --rate 0: not throttled (what several sources cost at full speed).
    settings.set<SettingKey::THROTTLE>(rate > 0);
    if (rate > 0)
        settings.set<SettingKey::THROTNUM>(rate);
    FolderShare share(folder);
    UploadEngine up(settings, clock, alerts, nullptr, &share);
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    up.setTransferListener(&listener);
    QTimer pass;
    QObject::connect(&pass, &QTimer::timeout, &up, &UploadEngine::UploadDataDealWith);
    pass.start(50);
    std::printf("%u\n", listener.serverPort());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

struct Uploader
{
    QProcess process;
    quint16 port = 0;
    bool start(const QString &folder, int rate)
    {
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--serve"), folder, QString::number(rate)});
        if (!process.waitForReadyRead(20000))
            return false;
        port = quint16(process.readLine().trimmed().toUInt());
        return port != 0;
    }
    ~Uploader()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    QString source() const
    {
        return encodePeerAddressCode(0x7F000001) + QLatin1Char(':') + QString::number(port);
    }
};

struct Downloader
{
    Downloader(const QString &folder, int atOnce)
        : settings(defaultsIn(folder))
        , down(settings, clock, alerts, nullptr, nullptr, &share)
    {
        settings.set<SettingKey::MAXSLOTS>(10);
        settings.set<SettingKey::USERNAME>(QStringLiteral("downloader"));
        settings.set<SettingKey::SAVEPATH>(folder);
        down.setQueueFile(folder + QStringLiteral("/dlq.dat"));
        down.setSourcesAtOnce(atOnce);
        QObject::connect(&pass, &QTimer::timeout, &down, &DownloadEngine::ModOutbound);
        pass.start(50);
    }
    SystemClock clock;
    QuietAlerts alerts;
    FolderShare share{QString()};
    Settings settings;
    DownloadEngine down;
    QTimer pass;
};

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QStringLiteral("--serve"))
        return serve(args.value(2), args.value(3).toInt());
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
        Downloader d(got, sources);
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
