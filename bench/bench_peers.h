#pragma once

// The pieces the transfer benchmarks share: an uploader process serving a
// folder by file id (the bench's own executable started with --serve), and
// a downloading client core in the bench's process.

#include "bench_stats.h"

#include "core/clock.h"
#include "protocol/alert_sink.h"
#include "settings/settings.h"
#include "transfer/download_engine.h"
#include "transfer/peer_address.h"
#include "transfer/transfer_seams.h"
#include "transfer/upload_engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <optional>

namespace qz::bench {

// Every file of the folder, by its name (the bench names files by id).
class FolderShare final : public transfer::SharedFileLookup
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

inline SettingsDefaults defaultsIn(const QString &folder)
{
    SettingsDefaults d;
    d.downloadFolder = folder;
    return d;
}

// The uploader process's body: serves every file of FOLDER, each upload
// throttled to rateKb KB/s (0: not throttled); prints its port.
inline int serveFolder(const QString &folder, int rateKb)
{
    SystemClock clock;
    QuietAlerts alerts;
    Settings settings(defaultsIn(folder));
    settings.set<SettingKey::MAXSLOTS>(10);
    settings.set<SettingKey::USERNAME>(QStringLiteral("uploader"));
    settings.set<SettingKey::THROTTLE>(rateKb > 0);
    if (rateKb > 0)
        settings.set<SettingKey::THROTNUM>(rateKb);
    FolderShare share(folder);
    transfer::UploadEngine up(settings, clock, alerts, nullptr, &share);
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    up.setTransferListener(&listener);
    QTimer pass;
    QObject::connect(&pass, &QTimer::timeout, &up, &transfer::UploadEngine::UploadDataDealWith);
    pass.start(50);
    std::printf("%u\n", listener.serverPort());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// An uploader process: the bench's executable with --serve FOLDER RATE.
struct Uploader
{
    QProcess process;
    quint16 port = 0;
    bool start(const QString &folder, int rateKb = 0)
    {
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--serve"), folder, QString::number(rateKb)});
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
        return transfer::encodePeerAddressCode(0x7F000001) + QLatin1Char(':') +
               QString::number(port);
    }
};

// A downloading client core saving into the folder, its pass every 50 ms.
struct Downloader
{
    explicit Downloader(const QString &folder)
        : settings(defaultsIn(folder))
        , down(settings, clock, alerts, nullptr, nullptr, &share)
    {
        settings.set<SettingKey::MAXSLOTS>(10);
        settings.set<SettingKey::USERNAME>(QStringLiteral("downloader"));
        settings.set<SettingKey::SAVEPATH>(folder);
        down.setQueueFile(folder + QStringLiteral("/dlq.dat"));
        QObject::connect(&pass, &QTimer::timeout, &down, &transfer::DownloadEngine::ModOutbound);
        pass.start(50);
    }
    SystemClock clock;
    QuietAlerts alerts;
    FolderShare share{QString()};
    Settings settings;
    transfer::DownloadEngine down;
    QTimer pass;
};

} // namespace qz::bench
