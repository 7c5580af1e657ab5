#pragma once

#include "settings/settings.h"
#include "support/fake_clock.h"
#include "support/recording_alerts.h"
#include "support/recording_hub_sender.h"
#include "transfer/download_engine.h"
#include "transfer/transfer_seams.h"
#include "transfer/upload_engine.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace qz::test {

// The share index as the upload side sees it: file ids to paths.
class FakeShare final : public transfer::SharedFileLookup
{
public:
    std::optional<QString> pathForFileId(const QString &id) const override
    {
        // An id not in files gives nullopt, the same as a file that is not shared.
        const auto it = files.constFind(id);
        return it == files.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    quint32 sharedMegabytes() const override { return megabytes; }

    QHash<QString, QString> files;
    quint32 megabytes = 5;
};

// A file id for test data: a fixed checksum part and the real size.
inline QString testFileId(qint64 size, quint32 salt = 0)
{
    // Sixteen hex digits of 0x0123456789AB0000 plus the salt, then eight of the size cut to 32
    // bits, in upper case. Size 1000 with salt 0 gives "0123456789AB0000000003E8".
    return QStringLiteral("%1%2")
        .arg(0x0123456789AB0000ull + salt, 16, 16, QLatin1Char('0'))
        .arg(static_cast<quint32>(size), 8, 16, QLatin1Char('0'))
        .toUpper();
}

inline QByteArray testBytes(qint64 size, quint32 seed = 7)
{
    QByteArray out(size, Qt::Uninitialized);
    // The generator is seeded, so the same size and seed give the same bytes on every run and in
    // every process.
    QRandomGenerator gen(seed);
    for (qint64 i = 0; i < size; ++i)
        out[i] = static_cast<char>(gen.bounded(256));
    return out;
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // If the file cannot be opened, nothing is written and no error is reported.
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file reads as an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool waitFor(const std::function<bool()> &condition, int ms = 10000)
{
    // qWaitFor handles events while it polls, so sockets and timers keep running. It returns false
    // if the condition is still not met after ms.
    return QTest::qWaitFor(condition, ms);
}

// One client's transfer side: its own folder, settings, listeners and both
// engines, on 127.0.0.1.
struct TransferPeer
{
    // Members are built in declaration order, so folder, clock, alerts, hub, share and settings
    // all exist before up and down are given references to them.
    explicit TransferPeer(const QString &nick)
        : settings(defaults())
        , up(settings, clock, alerts, nullptr, &share)
        , down(settings, clock, alerts, nullptr, &hub, &share)
    {
        settings.set<SettingKey::USERNAME>(nick);
        settings.set<SettingKey::SAVEPATH>(folder.filePath(QStringLiteral("downloads")));
        QDir(folder.path()).mkpath(QStringLiteral("downloads"));
        QDir(folder.path()).mkpath(QStringLiteral("shared"));
        listener.listen(QHostAddress::LocalHost, 0);
        pushListener.listen(QHostAddress::LocalHost, 0);
        up.setTransferListener(&listener);
        // The push port is handed over as a function, so it is read when needed.
        down.setPushListener(&pushListener, [this] { return pushListener.serverPort(); });
        down.setQueueFile(folder.filePath(QStringLiteral("dlq.dat")));
    }

    static SettingsDefaults defaults()
    {
        SettingsDefaults d;
        // This download folder only applies until SAVEPATH is set to the peer's own downloads
        // folder below.
        d.downloadFolder = QDir::tempPath();
        return d;
    }

    QString downloads() const { return settings.get<SettingKey::SAVEPATH>(); }
    QString source() const
    {
        return transfer::encodePeerAddressCode(0x7F000001) + QLatin1Char(':') +
               QString::number(listener.serverPort());
    }
    // Shares a file of `bytes` under `name`; returns its file id.
    QString shareFile(const QString &name, const QByteArray &bytes, quint32 salt = 0)
    {
        const QString path = folder.filePath(QStringLiteral("shared/") + name);
        writeFile(path, bytes);
        const QString id = testFileId(bytes.size(), salt);
        share.files.insert(id, path);
        return id;
    }

    QTemporaryDir folder;
    FakeClock clock;
    RecordingAlerts alerts;
    RecordingHubSender hub;
    FakeShare share;
    Settings settings;
    QTcpServer listener;
    QTcpServer pushListener;
    transfer::UploadEngine up;
    transfer::DownloadEngine down;
};

} // namespace qz::test
