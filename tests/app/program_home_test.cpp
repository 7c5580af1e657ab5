/*
 * Tests how the client chooses and fills its program folder, where its shipped data is found, how
 * network.conf is read and overridden for one run, and how the command line is parsed. Most tests
 * call free functions on paths in temporary folders, so nothing depends on the real machine. Two
 * tests build a Client on a temporary home to check that it reads network.conf and leaves the file
 * alone.
 */
#include "app/client.h"
#include "app/command_line.h"
#include "app/program_home.h"
#include "core/network_config.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz;

namespace {

// Parent folders are made first, so nested paths such as sounds/chat.wav can be written; a failed
// ASSERT here only returns from the helper.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// An unreadable or missing file reads as an empty array.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The arguments are, in order: the command-line option, the environment value, the program's
// folder and the data home.
TEST(ProgramHome, ChoosesOptionThenEnvironmentThenPortableThenDataHome)
{
    QTemporaryDir exe;
    const QString dataHome = QStringLiteral("/data/home");
    EXPECT_EQ(resolveProgramHome(QStringLiteral("/opt/a"), QStringLiteral("/opt/b"), exe.path(),
                                 dataHome),
              QStringLiteral("/opt/a"));
    EXPECT_EQ(resolveProgramHome({}, QStringLiteral("/opt/b"), exe.path(), dataHome),
              QStringLiteral("/opt/b"));
    // With neither value given and no marker file, the home is "qzclient" under the data home.
    EXPECT_EQ(resolveProgramHome({}, {}, exe.path(), dataHome),
              QStringLiteral("/data/home/qzclient"));
    // An empty file named "portable" beside the program makes the program's own folder the home,
    // as an absolute path.
    writeFile(exe.filePath(QStringLiteral("portable")), {});
    EXPECT_EQ(resolveProgramHome({}, {}, exe.path(), dataHome), QDir(exe.path()).absolutePath());
}

TEST(ProgramHome, ShippedDataBesideTheProgramOrInstalledUnderShare)
{
    // A build tree or portable copy has data/ beside the program; an installed
    // one (/usr/bin/qzclient) has /usr/share/qzclient/data.
    QTemporaryDir root;
    const QString bin = root.filePath(QStringLiteral("usr/bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    // No data folder in either place gives an empty string.
    EXPECT_EQ(findShippedData(bin), QString());
    // From usr/bin the installed layout is found at ../share/qzclient/data.
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("usr/share/qzclient/data"))));
    EXPECT_EQ(findShippedData(bin), root.filePath(QStringLiteral("usr/share/qzclient/data")));
    // When both exist, data/ beside the program wins.
    ASSERT_TRUE(QDir().mkpath(bin + QStringLiteral("/data")));
    EXPECT_EQ(findShippedData(bin), bin + QStringLiteral("/data"));
}

TEST(ProgramHome, FirstStartCopiesDataWithoutOverwritingTheUsersFiles)
{
    QTemporaryDir shipped, home;
    writeFile(shipped.filePath(QStringLiteral("network.conf")), "tracker=shipped:1\n");
    writeFile(shipped.filePath(QStringLiteral("sounds/chat.wav")), "RIFF");
    // Only target/data/network.conf exists beforehand; everything else must come from the copy.
    const QString target = home.filePath(QStringLiteral("qz"));
    writeFile(target + QStringLiteral("/data/network.conf"), "tracker=mine:2\n");

    QString error;
    ASSERT_TRUE(prepareProgramHome(target, shipped.path(), &error)) << error.toStdString();
    EXPECT_EQ(readFile(target + QStringLiteral("/data/network.conf")),
              QByteArray("tracker=mine:2\n"));
    // Files in subfolders are copied along with their folders.
    EXPECT_EQ(readFile(target + QStringLiteral("/data/sounds/chat.wav")), QByteArray("RIFF"));

    writeFile(home.filePath(QStringLiteral("file")), "x");
    // A plain file where the home should be makes preparation fail with a message.
    EXPECT_FALSE(prepareProgramHome(home.filePath(QStringLiteral("file")), shipped.path(), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(ProgramHome, ShippedNetworkConfigPointsAtLoopback)
{
    // QZ_SOURCE_DIR points at the source tree, so the file checked is the one in the repository.
    const NetworkConfig shipped =
        NetworkConfig::load(QStringLiteral(QZ_SOURCE_DIR "/data/network.conf"));
    EXPECT_EQ(shipped.tracker, QStringLiteral("127.0.0.1:43234"));
    // The bundled hub first; never the same address twice, or the failover
    // among them would go round in a circle.
    EXPECT_EQ(shipped.hubs.value(0), QStringLiteral("127.0.0.1:21012"));
    // Four distinct addresses; the failover needs no repeats.
    EXPECT_EQ(QSet<QString>(shipped.hubs.begin(), shipped.hubs.end()).size(), 4);
    // The shipped hubs are exactly the built-in defaults.
    EXPECT_EQ(shipped.hubs, NetworkConfig().hubs);
    EXPECT_TRUE(shipped.trackerFailurePage.isEmpty());

    // CRLF line ends, a comment, spaces around '=', an unknown key and a line without '=' all
    // appear in one text.
    const NetworkConfig custom = NetworkConfig::parse(
        QStringLiteral("# comment\r\ntracker = t.example:1\r\nhub3=h3:3\r\nhub9=x\r\nnonsense\r\n"
                       "forum_backup2=https://f2.example/\r\n"));
    EXPECT_EQ(custom.tracker, QStringLiteral("t.example:1"));
    // Hub keys count from 1: hub3 fills index 2.
    EXPECT_EQ(custom.hubs[2], QStringLiteral("h3:3"));
    // Hubs the text does not name keep their defaults.
    EXPECT_EQ(custom.hubs[0], QStringLiteral("127.0.0.1:21012"));
    EXPECT_EQ(custom.pages.value(NetworkConfig::BackupForum2),
              QStringLiteral("https://f2.example/"));
    EXPECT_TRUE(custom.pages.value(NetworkConfig::PrimarySite).isEmpty());
}

// scripts/run points one run at a local tracker that had to move: the run
// uses it, and network.conf keeps what the user wrote.
TEST(ProgramHome, TrackerForThisRunReplacesTheConfiguredOne)
{
    QTemporaryDir home;
    const QByteArray conf = "tracker=127.0.0.1:43234\nhub1=127.0.0.1:21012\n";
    writeFile(home.filePath(QStringLiteral("data/network.conf")), conf);
    {
        ClientOptions options;
        options.home = home.path();
        options.tracker = QStringLiteral("127.0.0.1:28001");
        // This client is destroyed at the end of the block, before the second one is built on the
        // same home.
        Client moved(std::move(options));
        EXPECT_EQ(moved.network().tracker, QStringLiteral("127.0.0.1:28001"));
        EXPECT_EQ(moved.network().hubs.value(0), QStringLiteral("127.0.0.1:21012"));
    }
    Client usual({home.path()});
    EXPECT_EQ(usual.network().tracker, QStringLiteral("127.0.0.1:43234"));
    // The override is never written back to the file.
    EXPECT_EQ(readFile(home.filePath(QStringLiteral("data/network.conf"))), conf);
}

TEST(CommandLine, OptionsAndTheLink)
{
    struct Case
    {
        QStringList args;
        QString home, link;
        bool help, version, error;
        // Defaulted, so cases that do not use --tracker can leave it out.
        QString tracker = {};
    } cases[] = {
        {{}, {}, {}, false, false, false},
        {{QStringLiteral("--help")}, {}, {}, true, false, false},
        {{QStringLiteral("-v")}, {}, {}, false, true, false},
        {{QStringLiteral("--home"), QStringLiteral("/h"), QStringLiteral("QZHUB://Host:21012/")},
         QStringLiteral("/h"),
         QStringLiteral("QZHUB://Host:21012/"),
         false,
         false,
         false},
        {{QStringLiteral("--home=/x")}, QStringLiteral("/x"), {}, false, false, false},
        {{QStringLiteral("--home")}, {}, {}, false, false, true},
        {{QStringLiteral("--bogus")}, {}, {}, false, false, true},
        // This run's tracker: scripts/run's local tracker on another port.
        {{QStringLiteral("--tracker"), QStringLiteral("127.0.0.1:28001"), QStringLiteral("x")},
         {},
         QStringLiteral("x"),
         false,
         false,
         false,
         QStringLiteral("127.0.0.1:28001")},
        {{QStringLiteral("--tracker=tracker.example.org:43234")},
         {},
         {},
         false,
         false,
         false,
         QStringLiteral("tracker.example.org:43234")},
        {{QStringLiteral("--tracker")}, {}, {}, false, false, true},
        {{QStringLiteral("--tracker=127.0.0.1")}, {}, {}, false, false, true},
        {{QStringLiteral("--tracker=127.0.0.1:0")}, {}, {}, false, false, true},
        {{QStringLiteral("--tracker=:43234")}, {}, {}, false, false, true},
    };
    for (const auto &c : cases) {
        // The program name is put in front as argv[0], as on a real start.
        const CommandLine cl = CommandLine::parse(QStringList{QStringLiteral("qzclient")} + c.args);
        // Failures are labelled with the arguments of the case.
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        EXPECT_EQ(cl.home, c.home);
        EXPECT_EQ(cl.link, c.link);
        EXPECT_EQ(cl.help, c.help);
        EXPECT_EQ(cl.version, c.version);
        // Only whether there is an error is checked, not its wording; a tracker with no port, port
        // 0 or no host is an error.
        EXPECT_EQ(!cl.error.isEmpty(), c.error);
        EXPECT_EQ(cl.tracker, c.tracker);
    }
}
