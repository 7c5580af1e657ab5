// Hostile peers against a whole client core in its own process, over
// 127.0.0.1: what its resident memory does under each attack and afterwards,
// the longest its event loop was held up meanwhile, and how late chat lines
// from a real hub are shown.
//
//   hostile_peer_bench
//
// A real qzhub runs on 127.0.0.1. The client runs as a child (--serve HOME
// HUB) sharing one 1 MiB file with "Max Slots" 3, logged in to the hub; it
// prints "ready PORT FILEID" once its index is built, "stall MS" every
// 250 ms (the longest delay of a 10 ms timer since the last line) and
// "chat MS" for each line of a second client (--chat HOME HUB) that says
// "probe T" twice a second, T being the system's monotonic clock when it was
// sent: MS is how long the line took from that client through the hub into
// the chat view. The attacks, one after the other:
//   never-reads   one downloader asks for 60,000 blocks and reads nothing
//   past-end      2,000,000 block requests past the end of the file
//   no-opening    20 connections send a file request without the opening
//   idle          20 connections that never say anything, then a downloader
#include "app/client.h"
#include "chat/chat_commands.h"
#include "chat/public_chat.h"
#include "hub/hub_session.h"
#include "protocol/peer_protocol.h"
#include "settings/settings.h"
#include "share/rapid_index.h"
#include "share/share_index.h"
#include "transfer/download_engine.h"
#include "transfer/upload_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace qz;

namespace {

constexpr qint64 kFileSize = 1024 * 1024;

constexpr int kProbeMs = 500; // within the hub's chat flood limit

// The system's monotonic clock, the same in every process of the machine.
qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The chatter: a second client on the hub saying "probe T" twice a second.
int runChatter(const QString &home, const QString &hub)
{
    Client client({home});
    client.settings().set<SettingKey::USERNAME>(QStringLiteral("chatter"));
    client.hubSession().ConnectHubAddress(hub);
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, &client, [&client] {
        if (client.hubSession().loggedIn())
            client.chatCommands().SendChat(QStringLiteral("probe %1").arg(monotonicMs()));
    });
    probe.start(kProbeMs);
    return QCoreApplication::exec();
}

int serve(const QString &home, const QString &hub)
{
    Client client({home});
    Settings &s = client.settings();
    s.set<SettingKey::USERNAME>(QStringLiteral("target"));
    s.set<SettingKey::MAXSLOTS>(3);
    QDir(home).mkpath(QStringLiteral("shared"));
    QDir(home).mkpath(QStringLiteral("data"));
    QFile f(home + QStringLiteral("/shared/file.bin"));
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    QByteArray bytes(kFileSize, Qt::Uninitialized);
    QRandomGenerator gen(5);
    for (char &c : bytes)
        c = static_cast<char>(gen.bounded(256));
    f.write(bytes);
    f.close();
    s.set<SettingKey::SHARPATH>(QStringList{home + QStringLiteral("/shared")});
    QObject::connect(&client.shareIndex(), &share::ShareIndex::buildFinished, &client, [&client] {
        const QByteArray id =
            client.shareIndex().memory()->browseList().sliced(2, 12).toHex().toUpper();
        const quint16 port = client.transferListener().openNow(QStringLiteral("42000"));
        std::printf("ready %u %s\n", port, id.constData());
        std::fflush(stdout);
    });
    client.shareIndex().BuildShareIndex();
    client.hubSession().ConnectHubAddress(hub);
    // Each "probe T" line says how long it took to reach the chat view.
    const QRegularExpression probeLine(QStringLiteral("probe (\\d+)"));
    qint64 lastProbe = 0;
    QObject::connect(&client.publicChat(), &chat::PublicChat::rendered, &client,
                     [&](bool full, const QString &added) {
                         const QString text = full ? client.publicChat().chatBody() : added;
                         for (const auto &m : probeLine.globalMatch(text)) {
                             const qint64 sent = m.captured(1).toLongLong();
                             if (sent <= lastProbe)
                                 continue;
                             lastProbe = sent;
                             std::printf("chat %lld\n",
                                         static_cast<long long>(monotonicMs() - sent));
                             std::fflush(stdout);
                         }
                     });

    QTimer passes;
    QObject::connect(&passes, &QTimer::timeout, &client, [&client] {
        client.uploads().UploadDataDealWith();
        client.downloads().ModOutbound();
    });
    passes.start(50);
    QTimer housekeeping;
    QObject::connect(&housekeeping, &QTimer::timeout, &client, [&client] {
        client.uploads().checkFirstMessages();
        client.uploads().checkTimeouts();
    });
    housekeeping.start(250);

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 worst = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, &client, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last - 10);
        last = now;
    });
    probe.start(10);
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, &client, [&] {
        std::printf("stall %lld\n", static_cast<long long>(worst));
        std::fflush(stdout);
        worst = 0;
    });
    report.start(250);
    return QCoreApplication::exec();
}

qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

struct Target
{
    QProcess process;
    quint16 port = 0;
    QByteArray fileId;
    qint64 worstStall = 0;
    qint64 worstChat = 0;
    int chatLines = 0;

    void readLines()
    {
        while (process.canReadLine()) {
            const QList<QByteArray> w = process.readLine().trimmed().split(' ');
            if (w.value(0) == "ready" && w.size() == 3) {
                port = static_cast<quint16>(w.at(1).toUInt());
                fileId = w.at(2);
            } else if (w.value(0) == "stall") {
                worstStall = std::max(worstStall, w.value(1).toLongLong());
            } else if (w.value(0) == "chat") {
                worstChat = std::max(worstChat, w.value(1).toLongLong());
                ++chatLines;
            }
        }
    }
    // Lets the attack run for `ms`, noting the peak resident memory. (This is
    // the attacker's side, which may wait as it likes.)
    qint64 hold(int ms, const std::function<bool()> &done = {})
    {
        qint64 peak = 0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && !(done && done())) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            readLines();
            peak = std::max(peak, residentKb(process.processId()));
            QThread::msleep(20);
        }
        return peak;
    }
};

std::unique_ptr<QTcpSocket> connectTo(quint16 port, bool reads = true)
{
    auto sock = std::make_unique<QTcpSocket>();
    if (!reads) {
        sock->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        sock->setReadBufferSize(4096);
    }
    sock->connectToHost(QHostAddress::LocalHost, port);
    sock->waitForConnected(5000);
    return sock;
}

void attack(Target &target, const char *name, const std::function<QString()> &run)
{
    target.hold(2500); // settles after the one before
    const qint64 before = residentKb(target.process.processId());
    target.worstStall = 0;
    target.worstChat = 0;
    target.chatLines = 0;
    QElapsedTimer t;
    t.start();
    const QString what = run();
    const qint64 peak = std::max(target.hold(500), residentKb(target.process.processId()));
    target.hold(2500);
    const qint64 after = residentKb(target.process.processId());
    std::printf("%-12s rss %6lld KB  peak %+7lld KB  after %+7lld KB  worst stall %4lld ms  "
                "chat lines %d, latest shown after %4lld ms  (%lld ms)  %s\n",
                name, static_cast<long long>(before), static_cast<long long>(peak - before),
                static_cast<long long>(after - before), static_cast<long long>(target.worstStall),
                target.chatLines, static_cast<long long>(target.worstChat),
                static_cast<long long>(t.elapsed()), qPrintable(what));
    std::fflush(stdout);
}

// A real qzhub on 127.0.0.1 and a free port; its address once it listens.
QString startHub(QProcess &hub, const QString &home)
{
    hub.setProcessChannelMode(QProcess::SeparateChannels);
    hub.start(QStringLiteral(QZ_QZHUB_PATH),
              {QStringLiteral("--home"), home, QStringLiteral("--port"), QStringLiteral("0"),
               QStringLiteral("--listen"), QStringLiteral("127.0.0.1")});
    const QRegularExpression listening(QStringLiteral("listening.*port=(\\d+)"));
    QString log;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 && hub.state() != QProcess::NotRunning) {
        hub.waitForReadyRead(100);
        log += QString::fromUtf8(hub.readAllStandardError());
        if (const auto m = listening.match(log); m.hasMatch())
            return QStringLiteral("127.0.0.1:") + m.captured(1);
    }
    return {};
}

int run()
{
    QTemporaryDir hubHome;
    QProcess hub;
    const QString hubAddress = startHub(hub, hubHome.path());
    if (hubAddress.isEmpty()) {
        std::fprintf(stderr, "qzhub did not start\n");
        return 1;
    }
    QTemporaryDir home;
    QTemporaryDir chatterHome;
    Target target;
    QProcess chatter;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QZ_NO_KEYRING"), QStringLiteral("1"));
    env.insert(QStringLiteral("QZ_NO_PORT_MAPPING"), QStringLiteral("1"));
    target.process.setProcessEnvironment(env);
    target.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    target.process.start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--serve"), home.path(), hubAddress});
    chatter.setProcessEnvironment(env);
    chatter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    chatter.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--chat"), chatterHome.path(), hubAddress});
    target.hold(60000, [&] { return target.port != 0; });
    if (target.port == 0) {
        std::fprintf(stderr, "the client did not start\n");
        return 1;
    }
    // The chat lines arrive before the first attack.
    target.hold(20000, [&] { return target.chatLines >= 3; });
    if (target.chatLines == 0)
        std::fprintf(stderr, "no chat line arrived through the hub\n");
    const quint16 port = target.port;
    const QByteArray opening =
        "QZXF" + peer::nickname("attacker") + peer::fileRequest(target.fileId);

    attack(target, "never-reads", [&] {
        auto sock = connectTo(port, false);
        QByteArray requests = opening;
        for (quint32 i = 0; i < 60000; ++i)
            requests += peer::blockRequest((i % 64) * 16384);
        sock->write(requests);
        target.hold(3000, [&] { return sock->state() != QAbstractSocket::ConnectedState; });
        return sock->state() == QAbstractSocket::ConnectedState ? QStringLiteral("still open")
                                                                : QStringLiteral("closed");
    });
    attack(target, "past-end", [&] {
        auto sock = connectTo(port);
        sock->write(opening);
        QByteArray chunk;
        for (int i = 0; i < 100000; ++i)
            chunk += peer::blockRequest(static_cast<quint32>(kFileSize + 1 + i));
        int sent = 0;
        for (; sent < 20 && sock->state() == QAbstractSocket::ConnectedState; ++sent) {
            sock->write(chunk);
            sock->waitForBytesWritten(1000);
        }
        target.hold(3000, [&] { return sock->state() != QAbstractSocket::ConnectedState; });
        return QStringLiteral("%1 requests written, %2")
            .arg(sent * 100000)
            .arg(sock->state() == QAbstractSocket::ConnectedState ? QStringLiteral("still open")
                                                                  : QStringLiteral("closed"));
    });
    attack(target, "no-opening", [&] {
        std::vector<std::unique_ptr<QTcpSocket>> all;
        for (int i = 0; i < 20; ++i) {
            all.push_back(connectTo(port));
            all.back()->write(peer::nickname("attacker") + peer::fileRequest(target.fileId));
        }
        target.hold(2000);
        int granted = 0;
        for (auto &s : all)
            granted += s->readAll().endsWith("P2") ? 1 : 0;
        return QStringLiteral("%1 of 20 granted at Max Slots 3").arg(granted);
    });
    attack(target, "idle", [&] {
        std::vector<std::unique_ptr<QTcpSocket>> all;
        for (int i = 0; i < 20; ++i)
            all.push_back(connectTo(port));
        target.hold(500);
        int openAtOnce = 0;
        for (auto &s : all)
            openAtOnce += s->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        target.hold(6000);
        int openLater = 0;
        for (auto &s : all)
            openLater += s->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        auto late = connectTo(port);
        late->write("QZXF");
        target.hold(2000, [&] { return late->bytesAvailable() >= 4; });
        return QStringLiteral("%1 held, %2 left after 6 s; a downloader then got \"%3\"")
            .arg(openAtOnce)
            .arg(openLater)
            .arg(QString::fromLatin1(late->readAll()));
    });
    for (QProcess *p : {&target.process, &chatter, &hub}) {
        p->kill();
        p->waitForFinished(5000);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QStringLiteral("--serve"))
        return serve(args.at(2), args.at(3));
    if (args.size() == 4 && args.at(1) == QStringLiteral("--chat"))
        return runChatter(args.at(2), args.at(3));
    return run();
}
