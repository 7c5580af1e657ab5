// scripts/run-with-local-network: a newcomer's first start gets the bundled
// tracker and hub, inside the program folder, stopped again when the last
// client using them exits; a tracker port held by something else moves the
// local tracker for that run; a configured network or --no-local-network is
// left alone.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return probe.serverPort();
}

bool answers(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    return s.waitForConnected(1000);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A program folder whose network.conf names the two ports, and a bin folder
// with the real servers and a stand-in client that notes its arguments and
// whether the servers (and a tracker it was pointed at) answered while it
// ran. While its folder holds a file "hold" it stays running.
struct LocalNetwork : ::testing::Test
{
    QTemporaryDir bin;
    QTemporaryDir home;
    QTemporaryDir runtime; // the user's runtime folder, where clients register
    quint16 trackerPort = freePort();
    quint16 hubPort = freePort();

    void SetUp() override
    {
        for (const char *server : {"qzhub", "qztracker"})
            ASSERT_TRUE(QFile::link(QStringLiteral(QZ_BINARY_DIR "/") + QLatin1String(server),
                                    bin.filePath(QLatin1String(server))));
        writeFile(
            bin.filePath(QStringLiteral("qzclient")),
            "#!/usr/bin/env bash\n"
            "home=$2\n"
            "echo \"$*\" > \"$home/client-args\"\n"
            "for port in $(sed -n 's/.*:\\([0-9]*\\)$/\\1/p' \"$home/data/network.conf\"); do\n"
            "  if (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then echo \"up $port\";\n"
            "  else echo \"down $port\"; fi\n"
            "done > \"$home/client-saw\"\n"
            "prev=; for a; do\n"
            "  if [[ $prev == --tracker ]]; then port=${a##*:};\n"
            "    if (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then echo \"up $port\";\n"
            "    else echo \"down $port\"; fi > \"$home/client-tracker\"; fi; prev=$a\n"
            "done\n"
            "while [ -e \"$home/hold\" ]; do sleep 0.05; done\n");
        QFile::setPermissions(bin.filePath(QStringLiteral("qzclient")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(home.filePath(QStringLiteral("data/network.conf")),
                  QStringLiteral("tracker=127.0.0.1:%1\nhub1=127.0.0.1:%2\n")
                      .arg(trackerPort)
                      .arg(hubPort)
                      .toUtf8());
    }

    void start(QProcess &p, const QString &folder, const QStringList &extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QZ_SOURCE_DIR "/scripts/run-with-local-network"),
                QStringList{bin.path(), QStringLiteral("--home"), folder} + extra);
    }

    int run(const QStringList &extra)
    {
        QProcess p;
        start(p, home.path(), extra);
        if (!p.waitForFinished(30000))
            return -1;
        return p.exitCode();
    }

    // The stand-in client of `folder` has started (the servers are up).
    static bool clientStarted(QProcess &p, const QString &folder)
    {
        for (int i = 0; i < 300 && !QFile::exists(folder + QStringLiteral("/client-args")); ++i) {
            if (p.waitForFinished(100))
                return false;
        }
        return QFile::exists(folder + QStringLiteral("/client-args"));
    }
};

} // namespace

TEST_F(LocalNetwork, StartsTheServersInTheProgramFolderAndStopsThemAfterTheClient)
{
    ASSERT_EQ(run({QStringLiteral("qzhub://127.0.0.1:1/")}), 0);
    EXPECT_EQ(readFile(home.filePath(QStringLiteral("client-saw"))),
              QStringLiteral("up %1\nup %2\n").arg(trackerPort).arg(hubPort).toUtf8());
    EXPECT_EQ(readFile(home.filePath(QStringLiteral("client-args"))),
              QStringLiteral("--home %1 qzhub://127.0.0.1:1/\n").arg(home.path()).toUtf8());
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("servers/hub/hub.log"))));
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("servers/tracker/tracker.log"))));
    // The hub announced itself to the tracker it was given.
    const QByteArray hubLog = readFile(home.filePath(QStringLiteral("servers/hub/hub.log")));
    EXPECT_TRUE(hubLog.contains(QStringLiteral("127.0.0.1:%1").arg(trackerPort).toUtf8()));
    EXPECT_TRUE(hubLog.contains("no-score-key")) << "network.conf has no Mixle key";
    EXPECT_FALSE(answers(trackerPort));
    EXPECT_FALSE(answers(hubPort));

    // With a Mixle key in network.conf the hub keeps scores with that key.
    writeFile(home.filePath(QStringLiteral("data/network.conf")),
              QStringLiteral("tracker=127.0.0.1:%1\nhub1=127.0.0.1:%2\nmixle_score_key= k3y \n")
                  .arg(trackerPort)
                  .arg(hubPort)
                  .toUtf8());
    QFile::remove(home.filePath(QStringLiteral("servers/hub/hub.log")));
    ASSERT_EQ(run({}), 0);
    EXPECT_FALSE(
        readFile(home.filePath(QStringLiteral("servers/hub/hub.log"))).contains("no-score-key"));
}

TEST_F(LocalNetwork, LeavesAConfiguredOrRunningNetworkAlone)
{
    // Told not to.
    ASSERT_EQ(run({QStringLiteral("--no-local-network")}), 0);
    EXPECT_EQ(readFile(home.filePath(QStringLiteral("client-saw"))),
              QStringLiteral("down %1\ndown %2\n").arg(trackerPort).arg(hubPort).toUtf8());
    EXPECT_EQ(readFile(home.filePath(QStringLiteral("client-args"))),
              QStringLiteral("--home %1\n").arg(home.path()).toUtf8());
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("servers"))));

    // A hub already answers: only the tracker is started, the hub is not
    // touched and still answers afterwards.
    QTcpServer running;
    ASSERT_TRUE(running.listen(QHostAddress(QStringLiteral("127.0.0.1")), hubPort));
    ASSERT_EQ(run({}), 0);
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("servers/hub"))));
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("servers/tracker"))));
    running.close();

    // A network elsewhere: nothing starts.
    QDir(home.filePath(QStringLiteral("servers"))).removeRecursively();
    writeFile(home.filePath(QStringLiteral("data/network.conf")),
              "tracker=tracker.example.org:43234\nhub1=hub.example.org:21012\n");
    ASSERT_EQ(run({}), 0);
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("servers"))));
}

// The tracker's port is held on this machine by a socket that does not listen
// (an outgoing connection's port, say): the local tracker moves to a free port
// below the system's range for outgoing ports, the hub announces to it there,
// and this run's client is pointed at it.
TEST_F(LocalNetwork, TakenTrackerPortMovesTheLocalTrackerForThisRun)
{
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QTcpSocket outgoing;
    outgoing.connectToHost(QStringLiteral("127.0.0.1"), peer.serverPort());
    ASSERT_TRUE(outgoing.waitForConnected(5000));
    trackerPort = outgoing.localPort();
    writeFile(home.filePath(QStringLiteral("data/network.conf")),
              QStringLiteral("tracker=127.0.0.1:%1\nhub1=127.0.0.1:%2\n")
                  .arg(trackerPort)
                  .arg(hubPort)
                  .toUtf8());
    ASSERT_FALSE(answers(trackerPort));

    ASSERT_EQ(run({}), 0);
    const QByteArray args = readFile(home.filePath(QStringLiteral("client-args")));
    const QByteArray prefix =
        QStringLiteral("--home %1 --tracker 127.0.0.1:").arg(home.path()).toUtf8();
    ASSERT_TRUE(args.startsWith(prefix)) << args.toStdString();
    const quint16 moved = args.sliced(prefix.size()).trimmed().toUShort();
    EXPECT_GE(moved, 20000);
    EXPECT_LT(moved, 32768);
    EXPECT_EQ(readFile(home.filePath(QStringLiteral("client-tracker"))),
              QStringLiteral("up %1\n").arg(moved).toUtf8());
    const QByteArray hubLog = readFile(home.filePath(QStringLiteral("servers/hub/hub.log")));
    EXPECT_TRUE(hubLog.contains(QStringLiteral("tracker=\"127.0.0.1:%1\"").arg(moved).toUtf8()))
        << hubLog.toStdString();
    EXPECT_FALSE(answers(moved));
    EXPECT_FALSE(answers(hubPort));
    // network.conf keeps the usual port.
    EXPECT_TRUE(
        readFile(home.filePath(QStringLiteral("data/network.conf")))
            .startsWith(QStringLiteral("tracker=127.0.0.1:%1\n").arg(trackerPort).toUtf8()));
}

// Two clients of this machine on the same local network: the first to close
// leaves the servers to the second, the last one stops them.
TEST_F(LocalNetwork, ServersStayUpUntilTheLastClientLeaves)
{
    QTemporaryDir second;
    writeFile(second.filePath(QStringLiteral("data/network.conf")),
              readFile(home.filePath(QStringLiteral("data/network.conf"))));
    writeFile(home.filePath(QStringLiteral("hold")), "");
    writeFile(second.filePath(QStringLiteral("hold")), "");

    QProcess first;
    start(first, home.path());
    ASSERT_TRUE(clientStarted(first, home.path()));
    QProcess other;
    start(other, second.path());
    ASSERT_TRUE(clientStarted(other, second.path()));
    // The second found the servers up and started none of its own.
    EXPECT_FALSE(QFile::exists(second.filePath(QStringLiteral("servers"))));

    // The one that started them closes first: they stay for the other.
    QFile::remove(home.filePath(QStringLiteral("hold")));
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(first.readAllStandardError().contains("stay up for the other clients"));
    EXPECT_TRUE(answers(trackerPort));
    EXPECT_TRUE(answers(hubPort));

    QFile::remove(second.filePath(QStringLiteral("hold")));
    ASSERT_TRUE(other.waitForFinished(30000));
    EXPECT_EQ(other.exitCode(), 0);
    EXPECT_FALSE(answers(trackerPort));
    EXPECT_FALSE(answers(hubPort));
}
