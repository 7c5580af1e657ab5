// The hub out of file descriptors: the real qzhub under a low descriptor
// limit, filled with connections over raw sockets.

#include "hub_test_support.h"
#include "support/real_hub.h"

#include <QDir>
#include <QElapsedTimer>

#include <unistd.h>

#include <memory>
#include <vector>

using namespace hubtest;

namespace {

// The hub's CPU time (user and system) in seconds, from /proc/<pid>/stat.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses: state is
    // the first, utime and stime the 12th and 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The soft descriptor limit of a process, from /proc/<pid>/limits.
long openFilesLimit(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : limits.readAll().split('\n')) {
        if (line.startsWith("Max open files"))
            return line.mid(14).simplified().split(' ').value(0).toLong();
    }
    return -1;
}

// How many descriptors a process has open.
qsizetype openDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid))
        .entryList(QDir::Files | QDir::System)
        .size();
}

// The handshake on a new connection: the hub greets it, closes it, or (the
// fault) leaves it hanging.
enum class Answer { Greeted, Closed, Silent };
Answer greet(RawClient &c)
{
    c.send(qz::hub::toHub::Handshake{});
    if (c.read(4) == "QZLO")
        return Answer::Greeted;
    return c.waitClosed() ? Answer::Closed : Answer::Silent;
}

} // namespace

// With every descriptor taken, the hub sheds the connections that arrive
// instead of leaving them hanging, does not spin while they wait, and lets
// users in again once connections close. It also takes the hard limit as its
// own at start.
TEST(HubDescriptorTest, OutOfDescriptorsShedsNewcomersWithoutSpinningAndRecovers)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime takes descriptors and time of its own, which
    // is exactly the budget this test measures under a limit of 64.
    GTEST_SKIP() << "not meaningful under AddressSanitizer";
#endif
    constexpr int kHardLimit = 64;
    qz::test::RealHub hub;
    // The soft limit below the hard one: the hub raises it itself.
    hub.process.setProgram(QStringLiteral("/bin/sh"));
    hub.process.setArguments({QStringLiteral("-c"),
                              QStringLiteral("ulimit -S -n 40 && ulimit -H -n %1 && "
                                             "exec \"$0\" \"$@\"")
                                  .arg(kHardLimit),
                              qz::test::RealHub::executable(), QStringLiteral("--home"),
                              hub.home.path(), QStringLiteral("--port"), QStringLiteral("0"),
                              QStringLiteral("--listen"), QStringLiteral("127.0.0.1")});
    hub.process.start();
    const QRegularExpression listening(QStringLiteral("listening.*port=(\\d+)"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto m = listening.match(hub.readLog());
            if (m.hasMatch())
                hub.port = m.captured(1).toUShort();
            return hub.port != 0 || hub.process.state() == QProcess::NotRunning;
        },
        10000));
    ASSERT_NE(hub.port, 0) << hub.readLog().toStdString();
    const qint64 pid = hub.process.processId();
    EXPECT_EQ(openFilesLimit(pid), kHardLimit);

    // Fill the hub: each connection is greeted until the descriptors run out;
    // the first one it cannot keep is closed by the hub.
    std::vector<std::unique_ptr<RawClient>> held;
    Answer last = Answer::Greeted;
    for (int i = 0; i < kHardLimit + 8 && last == Answer::Greeted; ++i) {
        auto c = std::make_unique<RawClient>(hub.port);
        ASSERT_TRUE(c->connected());
        last = greet(*c);
        if (last == Answer::Greeted)
            held.push_back(std::move(c));
    }
    ASSERT_EQ(last, Answer::Closed) << "held " << held.size() << " connections";
    // More than the starting soft limit would have allowed.
    EXPECT_GT(held.size(), 40u);
    EXPECT_LT(held.size(), static_cast<size_t>(kHardLimit));
    EXPECT_TRUE(hub.readLog().contains(QStringLiteral("accept-failed")));

    // Newcomers keep arriving while the hub is full: each is shed, and the
    // hub waits between them rather than spinning on the accept queue.
    const double before = cpuSeconds(pid);
    QElapsedTimer wall;
    wall.start();
    std::vector<std::unique_ptr<RawClient>> newcomers;
    for (int i = 0; i < 5; ++i)
        newcomers.push_back(std::make_unique<RawClient>(hub.port));
    for (auto &c : newcomers)
        EXPECT_TRUE(c->waitClosed());
    QTest::qWait(300);
    const double spent = cpuSeconds(pid) - before;
    const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
    // A fault check, not a speed figure: a spinning hub burns a whole core.
    EXPECT_LT(spent, 0.5 * seconds) << spent << " s of CPU in " << seconds << " s";

    // Some users leave: a new one gets in and logs in.
    const qsizetype full = openDescriptors(pid);
    for (int i = 0; i < 4; ++i)
        held.pop_back();
    // The hub closes its side when it reads the end of each connection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return openDescriptors(pid) <= full - 4; }, 5000));
    RawClient late(hub.port);
    ASSERT_TRUE(late.connected());
    EXPECT_EQ(late.login(QStringLiteral("Late")), 1);
    EXPECT_EQ(hub.process.state(), QProcess::Running);
}
