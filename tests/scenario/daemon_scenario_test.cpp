// qzclientd on a real qzhub, with no display: it logs in as its settings
// say, shares its folder to a client that downloads from it, refuses a
// second start on its folder, and on SIGTERM saves, logs out and ends.
#include "app/client.h"
#include "hub/user_table.h"
#include "share/share_index.h"
#include "transfer/download_engine.h"
#include "transfer/peer_address.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "support/file_id_of.h"
#include "support/headless_daemon.h"
#include "support/real_hub.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace qz;
using qz::test::daemonExecutable;
using qz::test::fileIdOf;
using qz::test::headless;

namespace {

bool waitFor(const std::function<bool()> &done, int ms = 20000)
{
    return QTest::qWaitFor(done, ms);
}

} // namespace

TEST(DaemonScenario, LogsInSharesRefusesASecondStartAndStopsCleanly)
{
    test::RealHub hub;
    ASSERT_TRUE(hub.start()) << qPrintable(hub.log);

    // The program folder as the desktop client leaves it: a nickname, a
    // shared folder and the hub to join at start.
    QTemporaryDir home;
    QByteArray content(300000, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919) >> 3);
    QDir(home.path()).mkpath(QStringLiteral("shared"));
    {
        QFile f(home.filePath(QStringLiteral("shared/kept.bin")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    {
        Client setup({home.path()});
        Settings &s = setup.settings();
        s.set<SettingKey::USERNAME>(QStringLiteral("keeper"));
        s.set<SettingKey::AUTOHUBC>(true);
        s.set<SettingKey::AUTOHUBT>(hub.address());
        s.set<SettingKey::SHARPATH>(QStringList{home.filePath(QStringLiteral("shared"))});
        ASSERT_TRUE(setup.SaveSettings());
    }

    QProcess daemon;
    daemon.setProcessEnvironment(headless());
    daemon.start(daemonExecutable(),
                 {QStringLiteral("--home"), home.path(), QStringLiteral("--foreground"),
                  QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QString daemonLog;
    const auto readDaemonLog = [&] {
        daemonLog += QString::fromUtf8(daemon.readAllStandardError());
        return daemonLog;
    };
    ASSERT_TRUE(waitFor([&] { return hub.readLog().contains(QLatin1String("nick=\"keeper\"")); }))
        << qPrintable(hub.log) << qPrintable(readDaemonLog());

    // A second start on the same folder says so and fails.
    QProcess second;
    second.setProcessEnvironment(headless());
    second.start(daemonExecutable(),
                 {QStringLiteral("--home"), home.path(), QStringLiteral("--foreground"),
                  QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("a client already runs"));

    // A client on the hub downloads the shared file from it.
    const QRegularExpression listening(QStringLiteral("listening transfers=(\\d+)"));
    ASSERT_TRUE(waitFor([&] {
        return listening.match(readDaemonLog()).hasMatch() &&
               daemonLog.contains(QLatin1String("share index ready"));
    })) << qPrintable(daemonLog);
    const quint16 port = listening.match(daemonLog).captured(1).toUShort();
    QTemporaryDir fetcherHome;
    Client fetcher({fetcherHome.path()});
    fetcher.settings().set<SettingKey::USERNAME>(QStringLiteral("fetcher"));
    fetcher.settings().set<SettingKey::SAVEPATH>(fetcherHome.filePath(QStringLiteral("dl/")));
    QDir(fetcherHome.path()).mkpath(QStringLiteral("dl"));
    QTimer passes;
    QObject::connect(&passes, &QTimer::timeout, &passes,
                     [&fetcher] { fetcher.downloads().ModOutbound(); });
    passes.start(50);
    const QString source =
        transfer::encodePeerAddressCode(0x7F000001) + QLatin1Char(':') + QString::number(port);
    fetcher.downloads().Add2DLQ(fileIdOf(content), QStringLiteral("kept.bin"), QStringLiteral("1"),
                                source, true);
    const QString fetched = fetcherHome.filePath(QStringLiteral("dl/kept.bin"));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(fetched); }))
        << qPrintable(readDaemonLog()) << qPrintable(fetcher.alerts().message());
    QFile got(fetched);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_TRUE(got.readAll() == content);

    // SIGTERM: the queue and settings are saved, the logout reaches the hub.
    QFile::remove(home.filePath(QStringLiteral("config.qzc")));
    ::kill(static_cast<pid_t>(daemon.processId()), SIGTERM);
    ASSERT_TRUE(daemon.waitForFinished(10000));
    EXPECT_EQ(daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon.exitCode(), 0);
    EXPECT_TRUE(readDaemonLog().contains(QLatin1String("stop:"))) << qPrintable(daemonLog);
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("config.qzc"))));
    EXPECT_TRUE(waitFor([&] {
        return hub.readLog().contains(
            QRegularExpression(QStringLiteral("drop [^\\n]*nick=\"keeper\"[^\\n]*reason=logout")));
    })) << qPrintable(hub.log);
}
