// Hostile peers against the client's listeners, measured by hand. The client
// (the whole core of qzclient, without its windows) runs in this process; a
// child process plays the peers over plain sockets on 127.0.0.1. For each
// attack it reports the client's resident memory before, at its peak, after
// (windows closed), and after the allocator has given back what it kept,
// and how late a 20 ms timer of the client's thread fired at worst:
// the longest a chat line from the hub would have waited to be handled.
//
//   reply_attack [attack ...]    (all attacks when none is named)
//
// Attacks:
//   big-lists     10 connections announce browse lists of 256 MiB and send
//                 64 MiB each; none was asked for
//   asked-list    a browse list that was asked for, 16 MiB of real records
//   big-results   one result delivery of 128 MB for an open search
//   unasked       13 browse lists and 13 result blocks nobody asked for
//   deep-list     a 16 KB list of one path 8,000 folders deep, asked for
//   deep-lists    50 lists of 1 MB of deep paths, asked for
//   pushes        50 push connections naming a queued file nobody was asked for
//
// Not run by CI (only built).

#include "app/client.h"
#include "core/clock.h"
#include "core/listener.h"
#include "hub/user_table.h"
#include "protocol/peer_protocol.h"
#include "protocol/result_block.h"
#include "share/browse_list.h"
#include "share/peer_reply.h"
#include "share/search_session.h"
#include "transfer/download_engine.h"
#include "transfer/peer_address.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace qz;

namespace {

double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

int connectTo(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends what it can; a peer that closed ends the sending.
void sendAll(int fd, const QByteArray &bytes)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n = send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        at += n;
    }
}

QByteArray header(bool browse, quint8 token, quint16 user, quint32 length)
{
    QByteArray h = share::buildPeerReply(browse, 1, false, token, user, 0, 1, {}).first(16);
    h += char(length >> 24);
    h += char(length >> 16);
    h += char(length >> 8);
    h += char(length);
    return h;
}

QByteArray deepRecords(qsizetype bytes, int depth)
{
    QByteArray path = "C:";
    for (int i = 0; i < depth; ++i)
        path += "\\d";
    path += "\\f.txt";
    QByteArray out;
    while (out.size() + path.size() + 14 <= bytes)
        out += buildResultRecord({QByteArray(12, '\x01'), QString::fromLatin1(path)});
    return out;
}

QByteArray shareRecords(qsizetype bytes)
{
    QByteArray out;
    for (int i = 0; out.size() < bytes; ++i)
        out +=
            buildResultRecord({QByteArray(12, char(i)),
                               QStringLiteral("C:\\Share\\Folder %1\\Some longer file name %2.mp3")
                                   .arg(i / 50)
                                   .arg(i)});
    return out;
}

// The peers, in the child process.
void attack(const std::string &name, quint16 listen, quint16 push, const QString &queuedId)
{
    std::vector<int> open;
    if (name == "big-lists") {
        for (int i = 0; i < 10; ++i) {
            const int fd = connectTo(listen);
            sendAll(fd, header(true, 7, 17, 256u << 20));
            open.push_back(fd);
        }
        const QByteArray chunk(1 << 20, 'x');
        for (int mb = 0; mb < 64; ++mb)
            for (int fd : open)
                sendAll(fd, chunk);
    } else if (name == "asked-list") {
        const QByteArray list = shareRecords(16 * 1024 * 1024 - 1024);
        const int fd = connectTo(listen);
        sendAll(fd, share::buildPeerReply(true, 1, false, 1, 17, 0, 1, list));
        open.push_back(fd);
    } else if (name == "big-results") {
        const int fd = connectTo(listen);
        sendAll(fd, header(false, 2, 17, 128u * 1000 * 1000));
        const QByteArray chunk(1 << 20, 'x');
        for (int mb = 0; mb < 128; ++mb)
            sendAll(fd, chunk);
        open.push_back(fd);
    } else if (name == "unasked") {
        const QByteArray list = shareRecords(64 * 1024);
        for (int i = 0; i < 13; ++i) {
            for (bool browse : {true, false}) {
                const int fd = connectTo(listen);
                sendAll(fd, share::buildPeerReply(browse, 1, false, 200, 17, 0, 1, list));
                open.push_back(fd);
            }
        }
    } else if (name == "deep-list") {
        QByteArray path = "C:";
        for (int i = 0; i < 8000; ++i)
            path += "\\d";
        const QByteArray list =
            buildResultRecord({QByteArray(12, '\x01'), QString::fromLatin1(path + "\\f.txt")});
        const int fd = connectTo(listen);
        sendAll(fd, share::buildPeerReply(true, 1, false, 3, 17, 0, 1, list));
        open.push_back(fd);
    } else if (name == "deep-lists") {
        const QByteArray list = deepRecords(1 << 20, 500);
        for (int i = 0; i < 50; ++i) {
            const int fd = connectTo(listen);
            sendAll(fd, share::buildPeerReply(true, 1, false, quint8(100 + i), 17, 0, 1, list));
            open.push_back(fd);
        }
    } else if (name == "pushes") {
        const QByteArray id = QByteArray::fromHex(queuedId.toLatin1());
        for (int i = 0; i < 50; ++i) {
            const int fd = connectTo(push);
            sendAll(fd, peer::pushHandshake("mallory", id, "f.bin"));
            open.push_back(fd);
        }
    }
    usleep(300 * 1000);
    for (int fd : open)
        close(fd);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> attacks;
    for (int i = 1; i < argc; ++i)
        attacks.emplace_back(argv[i]);
    if (attacks.empty())
        attacks = {"big-lists", "asked-list", "big-results", "unasked",
                   "deep-list", "deep-lists", "pushes"};
    qputenv("QZ_NO_KEYRING", "1");
    qputenv("QZ_NO_PORT_MAPPING", "1");
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    Client client{{home.path()}};
    client.settings().set<SettingKey::USERNAME>(QStringLiteral("bench"));
    client.openListeners(QStringLiteral("47800"), QStringLiteral("47850"));
    client.userTable().UserJoined(17, 3005, 0, 100, 0, QStringLiteral("bob"));
    client.userTable().UserJoined(0x0999, 3005, 0, 100, 1, QStringLiteral("alice"));
    // A queued download from a passive source, for the pushes to name.
    const QString queuedId = QStringLiteral("0102030405060708000F4240");
    client.downloads().Add2DLQ(queuedId, QStringLiteral("wanted.bin"), QStringLiteral("0001000000"),
                               transfer::passiveSourceText(0x0999), false);

    // The client's thread: a 20 ms timer, how late it fires, and memory.
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 worstLateMs = 0;
    double peakMb = 0;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        worstLateMs = std::max(worstLateMs, sinceTick.restart() - 20);
        peakMb = std::max(peakMb, residentMegabytes());
    });
    tick.start();

    std::printf("%-12s %10s %10s %10s %10s %12s\n", "attack", "start MB", "peak MB", "after MB",
                "trimmed MB", "worst lag ms");
    size_t next = 0;
    std::function<void()> runNext = [&] {
        if (next == attacks.size()) {
            app.quit();
            return;
        }
        const std::string name = attacks[next++];
        // Requests of ours that the asked-for attacks answer (as many as
        // stay open at once for the 50 lists).
        const qint64 now = client.clock().msecsSinceMidnight();
        share::ReplyGate &gate = client.searchSession().replyGate();
        if (name == "asked-list")
            gate.browseSent(1, 17, now);
        if (name == "big-results")
            gate.searchSent(2, true, now);
        if (name == "deep-list")
            gate.browseSent(3, 17, now);
        if (name == "deep-lists")
            for (int i = 0; i < 50; ++i)
                gate.browseSent(quint8(100 + i), 17, now);
        const double startMb = residentMegabytes();
        peakMb = startMb;
        worstLateMs = 0;
        const quint16 listen = client.transferListener().port();
        const quint16 push = client.pushListener().port();
        const pid_t child = fork();
        if (child == 0) {
            attack(name, listen, push, queuedId);
            _exit(0);
        }
        auto *waiter = new QTimer(&app);
        waiter->setInterval(50);
        QObject::connect(waiter, &QTimer::timeout, &app, [&, waiter, child, name, startMb] {
            int status = 0;
            if (waitpid(child, &status, WNOHANG) != child)
                return;
            waiter->stop();
            waiter->deleteLater();
            // Let the last bytes be worked, close every window, then measure.
            QTimer::singleShot(1000, &app, [&, name, startMb] {
                // The lateness while the client worked, before the bench
                // itself waits for the trees below.
                const qint64 lag = worstLateMs;
                share::BrowseWindows &windows = client.browseWindows();
                windows.waitForTrees();
                const int opened = windows.windowsInUse();
                for (int w = 0; w < share::BrowseWindows::kWindows; ++w)
                    windows.close(w);
                client.searchSession().results().clear();
                QTimer::singleShot(500, &app, [&, name, startMb, opened, lag] {
                    const double afterMb = residentMegabytes();
                    // What the allocator keeps for later rather than returns.
                    malloc_trim(0);
                    std::printf("%-12s %10.1f %10.1f %10.1f %10.1f %12lld   windows %d\n",
                                name.c_str(), startMb, peakMb, afterMb, residentMegabytes(),
                                static_cast<long long>(lag), opened);
                    std::fflush(stdout);
                    runNext();
                });
            });
        });
        waiter->start();
    };
    QTimer::singleShot(200, &app, runNext);
    return app.exec();
}
