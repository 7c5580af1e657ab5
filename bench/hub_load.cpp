// Load generator for qzhub: starts the hub as its own process on 127.0.0.1,
// logs in N simulated users, then has ten of them send chat at a fixed rate
// and checks that every line reaches every user. For each user count it
// reports the highest rate sustained (every line delivered within the step's
// time plus a grace of one second), the deliveries per second that means,
// and the hub's resident memory per logged-in user; the larger counts are
// also given as ratios to the first one, measured in the same run.
//
//   hub_load [--hub PATH] [--users 500,2000] [--step-seconds 1] [--max-rate 3200]
//
// Not run by CI (only built); the default run takes well under a minute.

#include "protocol/client_to_hub.h"
#include "protocol/hub_to_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace qz::hub;

constexpr int kSenders = 10;
constexpr int kLoginsInFlight = 20;
const QString kLine = QStringLiteral("load test line of thirty-two ch."); // 32 characters

struct User
{
    std::unique_ptr<QTcpSocket> socket;
    QByteArray pending; // until the full list has arrived
    bool loggedIn = false;
    qint64 received = 0; // bytes after the full list
};

// Runs the application's events until done() or the time is up.
bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// User plus system CPU time the process has used, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    // Fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / 100.0;
}

qint64 residentKilobytes(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

struct Result
{
    int users = 0;
    double loginSeconds = 0;
    double kilobytesPerUser = 0;
    int sustainedRate = 0; // lines per second
};

class Run
{
public:
    Run(const QString &hubPath, int users, double stepSeconds, int maxRate)
        : m_hubPath(hubPath)
        , m_users(users)
        , m_stepSeconds(stepSeconds)
        , m_maxRate(maxRate)
    {}

    bool execute(Result &result)
    {
        result.users = m_users;
        const quint16 port = static_cast<quint16>(31000 + m_users % 1000);
        m_hub.setStandardErrorFile(m_home.filePath(QStringLiteral("hub.log")));
        m_hub.start(m_hubPath,
                    {QStringLiteral("--home"), m_home.path(), QStringLiteral("--port"),
                     QString::number(port), QStringLiteral("--max-users"),
                     QString::number(m_users + 10), QStringLiteral("--set"),
                     QStringLiteral("max_chat_per_window=1000000"), QStringLiteral("--set"),
                     QStringLiteral("keepalive_interval=3600"), QStringLiteral("--set"),
                     QStringLiteral("max_pending_output_bytes=268435456")});
        if (!m_hub.waitForStarted(5000))
            return fail("qzhub did not start");
        // The hub is ready once it takes a connection.
        if (!runUntil(
                [&] {
                    QTcpSocket probe;
                    probe.connectToHost(QHostAddress::LocalHost, port);
                    return probe.waitForConnected(100);
                },
                5000))
            return fail("qzhub does not listen");
        const qint64 baseKb = residentKilobytes(m_hub.processId());

        QElapsedTimer loginTime;
        loginTime.start();
        m_list.resize(static_cast<size_t>(m_users));
        // A few logins at a time, as users arrive at a real hub; all at once
        // would overrun the listen backlog.
        if (!runUntil(
                [&] {
                    while (m_started < m_users && m_started - m_loggedIn < kLoginsInFlight)
                        connectUser(m_started++, port);
                    return m_loggedIn == m_users;
                },
                300'000))
            return fail("not every user logged in");
        result.loginSeconds = loginTime.elapsed() / 1000.0;
        // Let the join announcements settle, then count from zero.
        qint64 last = -1;
        runUntil(
            [&] {
                const qint64 now = totalReceived();
                const bool quiet = now == last;
                last = now;
                return quiet;
            },
            30'000);
        const qint64 usersKb = residentKilobytes(m_hub.processId());
        result.kilobytesPerUser = double(usersKb - baseKb) / m_users;

        const qsizetype lineBytes = build(toClient::Chat{1, kLine}).size();
        const QByteArray chat = build(toHub::Chat{kLine});
        for (int rate = 100; rate <= m_maxRate; rate *= 2) {
            for (User &u : m_list)
                u.received = 0;
            const int lines = std::max(1, int(rate * m_stepSeconds));
            QElapsedTimer t;
            t.start();
            const double hubCpuBefore = cpuSeconds(m_hub.processId());
            const double ownCpuBefore = cpuSeconds(QCoreApplication::applicationPid());
            int sent = 0;
            const qint64 expected = qint64(lines) * lineBytes;
            const bool delivered = runUntil(
                [&] {
                    // Lines due by now go out, spread over the senders.
                    const int due = std::min(lines, int(t.elapsed() * rate / 1000) + 1);
                    for (; sent < due; ++sent)
                        m_list[static_cast<size_t>(sent % kSenders)].socket->write(chat);
                    return sent == lines &&
                           std::all_of(m_list.begin(), m_list.end(),
                                       [&](const User &u) { return u.received >= expected; });
                },
                int(m_stepSeconds * 1000) + 1000);
            const double elapsed = t.elapsed() / 1000.0;
            // When the generator is the busier of the two, the figure is a
            // lower bound for the hub.
            std::printf("  users %5d  rate %5d lines/s  %s in %.2f s, CPU: hub %.0f%%, "
                        "generator %.0f%%\n",
                        m_users, rate, delivered ? "all delivered" : "NOT all delivered", elapsed,
                        100.0 * (cpuSeconds(m_hub.processId()) - hubCpuBefore) / elapsed,
                        100.0 * (cpuSeconds(QCoreApplication::applicationPid()) - ownCpuBefore) /
                            elapsed);
            if (!delivered)
                break;
            result.sustainedRate = rate;
        }
        stop();
        return true;
    }

private:
    bool fail(const char *why)
    {
        std::fprintf(stderr, "hub_load: %s (users %d)\n", why, m_users);
        stop();
        return false;
    }

    void stop()
    {
        m_list.clear();
        m_hub.terminate();
        m_hub.waitForFinished(5000);
    }

    qint64 totalReceived() const
    {
        qint64 n = 0;
        for (const User &u : m_list)
            n += u.received;
        return n;
    }

    void connectUser(int i, quint16 port)
    {
        User &u = m_list[static_cast<size_t>(i)];
        u.socket = std::make_unique<QTcpSocket>();
        QTcpSocket *s = u.socket.get();
        const QString nick = QStringLiteral("user%1").arg(i);
        QObject::connect(s, &QTcpSocket::connected, s,
                         [s] { s->write(build(toHub::Handshake{})); });
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, &u, s, nick] {
            const QByteArray data = s->readAll();
            if (u.loggedIn) {
                u.received += data.size();
                return;
            }
            u.pending += data;
            if (u.pending == "QZLO") {
                u.pending.clear();
                s->write(build(toHub::ShareSize{100}) + build(toHub::LoginUserInfo{4001, nick}) +
                         build(toHub::PassiveFlag{0}) + build(toHub::MaxSlots{3}) +
                         build(toHub::LoginComplete{}));
                return;
            }
            const HubFrame f = frameHubMessage(u.pending);
            if (f.isComplete() && f.entry == HubEntry::FullUserList) {
                u.loggedIn = true;
                u.received = u.pending.size() - f.consumed;
                u.pending.clear();
                ++m_loggedIn;
            }
        });
        s->connectToHost(QHostAddress::LocalHost, port);
    }

    QString m_hubPath;
    int m_users;
    double m_stepSeconds;
    int m_maxRate;
    QTemporaryDir m_home;
    QProcess m_hub;
    std::vector<User> m_list;
    int m_loggedIn = 0;
    int m_started = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString hubPath =
#ifdef QZ_QZHUB_PATH
        QStringLiteral(QZ_QZHUB_PATH);
#else
        QCoreApplication::applicationDirPath() + QStringLiteral("/../qzhub");
#endif
    QList<int> counts = {500, 2000};
    double stepSeconds = 1.0;
    int maxRate = 3200;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--hub"))
            hubPath = args[i + 1];
        else if (args[i] == QLatin1String("--users")) {
            counts.clear();
            for (const QString &n : args[i + 1].split(QLatin1Char(',')))
                counts.append(n.toInt());
        } else if (args[i] == QLatin1String("--step-seconds"))
            stepSeconds = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--max-rate"))
            maxRate = args[i + 1].toInt();
    }
    // Two sockets a user, one on each side, and the hub inherits the limit.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    std::vector<Result> results;
    for (const int n : counts) {
        std::printf("%d users:\n", n);
        Result r;
        Run run(hubPath, n, stepSeconds, maxRate);
        if (!run.execute(r))
            return 1;
        results.push_back(r);
    }
    std::printf("\n%6s %10s %14s %16s %12s %14s\n", "users", "login s", "lines/s", "deliveries/s",
                "KiB/user", "vs first");
    const Result &base = results.front();
    for (const Result &r : results) {
        const double deliveries = double(r.sustainedRate) * r.users;
        const double baseDeliveries = double(base.sustainedRate) * base.users;
        std::printf(
            "%6d %10.2f %14d %16.0f %12.1f   rate x%.2f, deliveries x%.2f, memory/user x%.2f\n",
            r.users, r.loginSeconds, r.sustainedRate, deliveries, r.kilobytesPerUser,
            base.sustainedRate ? double(r.sustainedRate) / base.sustainedRate : 0.0,
            baseDeliveries ? deliveries / baseDeliveries : 0.0,
            base.kilobytesPerUser ? r.kilobytesPerUser / base.kilobytesPerUser : 0.0);
    }
    return 0;
}
