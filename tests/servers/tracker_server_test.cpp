/*
 * Drives a tracker server over real loopback sockets, byte for byte, with a clock the fixture sets
 * by hand. Tests move the clock and call sweep(), so timeouts and expiries happen at exact
 * moments. They read the list through fetchList(), announce through announces(), and check the log
 * for the reason each connection was dropped. Covered are the list exchange, announce expiry,
 * refusal of bad input, timeouts, connection and per-host caps, and rereading the hubs file.
 */
#include "support/wire_bytes.h"
#include "tracker/tracker_server.h"

#include "protocol/tracker_protocol.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace qz;
using namespace qz::server;

namespace {

using test::bytes;

const QByteArray kHello("QZHI");
const QByteArray kReply("QZLO");
const QByteArray kAck("QZAK");
const QByteArray kListRequest = bytes({20, 0});
const QByteArray kDone = bytes({30, 0});

// The tracker's list answer for a list text given as cp1252 bytes.
QByteArray listAnswer(const QByteArray &text)
{
    // The answer is a six-byte head followed by the text: two fixed bytes, then the text length
    // big-endian. 300 bytes of text give 0, 0, 1, 44 as the length bytes.
    const quint32 n = static_cast<quint32>(text.size());
    return bytes({20, 1, int(n >> 24) & 0xFF, int(n >> 16) & 0xFF, int(n >> 8) & 0xFF,
                  int(n) & 0xFF}) +
           text;
}

// Names, descriptions and addresses go in as Latin-1, and the protocol's own builder makes the
// message.
QByteArray announce(const char *name, const char *address, quint32 users, quint32 max,
                    const QByteArray &description = {})
{
    tracker::toTracker::Announce a;
    a.name = QString::fromLatin1(name);
    a.description = QString::fromLatin1(description);
    a.address = QString::fromLatin1(address);
    a.users = users;
    a.maxUsers = max;
    return tracker::build(a);
}

// A raw client connection that keeps what the tracker sent.
struct RawClient
{
    // from: the local address (another loopback address is another machine).
    explicit RawClient(quint16 port, const QHostAddress &from = {})
    {
        if (!from.isNull())
            socket.bind(from);
        // received grows over the connection's life, so it holds everything the tracker sent.
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                         [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        connected = socket.waitForConnected(5000);
    }
    void send(const QByteArray &data)
    {
        socket.write(data);
        socket.flush();
    }
    bool receives(const QByteArray &want)
    {
        // Waits for at least as many bytes as wanted, then needs an exact match, so any extra byte
        // fails.
        return QTest::qWaitFor([&] { return received.size() >= want.size(); }, 5000) &&
               received == want;
    }
    bool closes()
    {
        return QTest::qWaitFor([&] { return closed; }, 5000);
    }

    QTcpSocket socket;
    QByteArray received;
    bool connected = false;
    bool closed = false;
};

class TrackerServerTest : public ::testing::Test
{
protected:
    // Port 0 lets the system choose a free port. The tracker reads the time only through the
    // lambda, so tests move it by changing now.
    void start(TrackerConfig config = {})
    {
        config.port = 0;
        config.listenAddress = QStringLiteral("127.0.0.1");
        server = std::make_unique<TrackerServer>(
            config, Log([this](const QString &line) { log << line; }), [this] { return now; });
        ASSERT_TRUE(server->start());
    }
    void writeHubsFile(const QByteArray &text)
    {
        QFile f(hubsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QString hubsPath() const { return dir.filePath(QStringLiteral("hubs.txt")); }
    // The list the tracker sends now.
    QByteArray fetchList()
    {
        RawClient c(server->port());
        c.send(kHello + kListRequest);
        // Ten bytes are the four-byte greeting reply plus the list answer's six-byte head, whose
        // last four bytes give the text length.
        const bool head = QTest::qWaitFor([&] { return c.received.size() >= 10; }, 5000);
        EXPECT_TRUE(head);
        if (!head || !c.received.startsWith(kReply))
            return {};
        const QByteArray answer = c.received.mid(4);
        const quint32 n = (quint32(quint8(answer[2])) << 24) | (quint32(quint8(answer[3])) << 16) |
                          (quint32(quint8(answer[4])) << 8) | quint32(quint8(answer[5]));
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.received.size() >= 10 + qsizetype(n); }, 5000));
        // The exchange is ended the way a client ends it, and the tracker must then close.
        c.send(kDone);
        EXPECT_TRUE(c.closes());
        return c.received.mid(4);
    }
    bool announces(const QByteArray &message)
    {
        RawClient hub(server->port());
        hub.send(message);
        // A fresh connection must get exactly the acknowledgement and then be closed.
        return hub.receives(kAck) && hub.closes();
    }

    QTemporaryDir dir;
    // Same units as the ...Ms settings: a 5000 first-request timeout closes a client 5001 later,
    // not 5000 later.
    qint64 now = 1'000'000;
    QStringList log;
    std::unique_ptr<TrackerServer> server;
};

TEST_F(TrackerServerTest, TheListExchangeByteForByteWhetherWholeOrSplit)
{
    writeHubsFile("# the home hub\n"
                  "127.0.0.1:21012|Home|Where it starts|3|50\n"
                  "\n"
                  "hub.example:2000|Caf\xC3\xA9\n");
    TrackerConfig config;
    config.hubsFile = hubsPath();
    start(config);
    // Each hub gives five fields, each followed by the separator: address, users, maximum, name,
    // description. The second hub's missing counts become 0 and its description is empty.
    const QByteArray list = listAnswer("127.0.0.1:21012\xA6"
                                       "3\xA6"
                                       "50\xA6Home\xA6Where it starts\xA6"
                                       "hub.example:2000\xA6"
                                       "0\xA6"
                                       "0\xA6"
                                       "Caf\xE9\xA6\xA6");

    // Step by step, as a client does it.
    {
        RawClient c(server->port());
        ASSERT_TRUE(c.connected);
        c.send(kHello);
        ASSERT_TRUE(c.receives(kReply));
        c.send(kListRequest);
        ASSERT_TRUE(c.receives(kReply + list));
        c.send(kDone);
        EXPECT_TRUE(c.closes());
        EXPECT_EQ(c.received, kReply + list);
    }
    // Every byte in a read of its own.
    {
        RawClient c(server->port());
        // Each byte goes in its own write with a pause, so the tracker must join messages across
        // many reads.
        for (char b : kHello + kListRequest + kDone) {
            c.send(QByteArray(1, b));
            QTest::qWait(2);
        }
        EXPECT_TRUE(c.closes());
        EXPECT_EQ(c.received, kReply + list);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == 0; }, 5000));
    // One log line for each of the two list exchanges.
    EXPECT_TRUE(log.filter(QStringLiteral("INFO list peer=127.0.0.1 hubs=2")).size() == 2)
        << log.join(u'\n').toStdString();
}

TEST_F(TrackerServerTest, AnnouncedHubsAreListedLiveAndExpire)
{
    writeHubsFile("127.0.0.1:21012|Home|From the file|0|10\n");
    TrackerConfig config;
    config.hubsFile = hubsPath();
    config.announceExpiryMs = 60'000;
    start(config);

    // Split across two writes, with the tracker taking the empty host as the
    // address it sees.
    RawClient hub(server->port());
    const QByteArray first = announce("Live", ":3000", 7, 99, "Lively");
    // Nine bytes are not a whole announce, so nothing is answered yet.
    hub.send(first.left(9));
    QTest::qWait(20);
    EXPECT_TRUE(hub.received.isEmpty());
    hub.send(first.mid(9));
    ASSERT_TRUE(hub.receives(kAck));
    EXPECT_TRUE(hub.closes());
    // The file's hub gets its live numbers from an announce of its address.
    ASSERT_TRUE(announces(announce("Home", "127.0.0.1:21012", 4, 10, "Live now")));

    // The file's hub stays first, now with the users and description from its announce, and the
    // announced hub follows.
    EXPECT_EQ(fetchList(), listAnswer("127.0.0.1:21012\xA6"
                                      "4\xA6"
                                      "10\xA6Home\xA6Live now\xA6"
                                      "127.0.0.1:3000\xA6"
                                      "7\xA6"
                                      "99\xA6Live\xA6Lively\xA6"));

    // 50000 later, Live is announced again, which restarts its 60000 window.
    now += 50'000;
    ASSERT_TRUE(announces(announce("Live", ":3000", 8, 99, "Lively")));
    // It is now 80000 after Home's announce, so its live values expire and the file's 0 and
    // description return. Live, announced 30000 ago, stays.
    now += 30'000;
    server->sweep();
    EXPECT_EQ(fetchList(), listAnswer("127.0.0.1:21012\xA6"
                                      "0\xA6"
                                      "10\xA6Home\xA6"
                                      "From the file\xA6"
                                      "127.0.0.1:3000\xA6"
                                      "8\xA6"
                                      "99\xA6Live\xA6Lively\xA6"));
    // 61000 after Live's last announce, so Live expires and only the file's hub is left.
    now += 31'000;
    server->sweep();
    EXPECT_EQ(fetchList(), listAnswer("127.0.0.1:21012\xA6"
                                      "0\xA6"
                                      "10\xA6Home\xA6"
                                      "From the file\xA6"));
    // Two expiries: Home's announced values and the Live hub.
    EXPECT_EQ(log.filter(QStringLiteral("INFO expired")).size(), 2);
}

TEST_F(TrackerServerTest, BadInputIsDroppedWithoutAnAnswer)
{
    start();
    const QByteArray longField = [] {
        QByteArray a = announce("x", ":1", 0, 0, QByteArray(TrackerServer::kMaxField + 1, 'd'));
        return a.left(300); // the length alone condemns it
    }();
    const struct
    {
        const char *name;
        QByteArray sent;
        QByteArray answer;
        const char *reason;
    } cases[] = {
        {"bytes of no message", "HELLO", {}, "unrecognised"},
        {"a list request before the greeting", kListRequest, {}, "out-of-order"},
        {"a second greeting", kHello + kHello, kReply, "out-of-order"},
        {"an announce after the greeting", kHello + announce("x", ":1", 0, 0), kReply,
         "out-of-order"},
        {"a field over the limit", longField, {}, "field-too-long"},
        {"an address that is no host:port", announce("x", "nowhere", 0, 0), {}, "announce-refused"},
        {"a port out of range", announce("x", ":70000", 0, 0), {}, "announce-refused"},
    };
    // Each case uses a new connection and a cleared log, so exactly one drop reason must appear
    // per case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        RawClient client(server->port());
        client.send(c.sent);
        EXPECT_TRUE(client.closes());
        // A greeting that came before the bad message still gets its reply.
        EXPECT_EQ(client.received, c.answer);
        EXPECT_EQ(log.filter(QStringLiteral("reason=") + QLatin1String(c.reason)).size(), 1)
            << log.join(u'\n').toStdString();
    }
    // No case leaves an announced hub behind.
    EXPECT_EQ(server->directory().announcedCount(), 0);
}

TEST_F(TrackerServerTest, SilentAndSlowClientsAreDropped)
{
    TrackerConfig config;
    config.clientTimeoutMs = 30'000;
    config.firstRequestTimeoutMs = 5'000;
    start(config);

    RawClient silent(server->port());
    // Two bytes are never a whole message, so this client has made no request.
    silent.send("QZ"); // never a whole request
    RawClient other(server->port());
    other.send(kHello);
    ASSERT_TRUE(other.receives(kReply));

    // Exactly the first-request timeout: the silent client is not past it yet.
    now += 5'000;
    server->sweep();
    QTest::qWait(20);
    EXPECT_FALSE(silent.closed) << "not past its time yet";
    now += 1;
    server->sweep();
    EXPECT_TRUE(silent.closes());
    QTest::qWait(20);
    EXPECT_FALSE(other.closed) << "it asked: it has the whole exchange's time";
    // This is 30001 since other connected, past the 30000 client timeout.
    now += 25'000;
    server->sweep();
    EXPECT_TRUE(other.closes());
    EXPECT_EQ(log.filter(QStringLiteral("reason=no-request")).size(), 1);
    EXPECT_EQ(log.filter(QStringLiteral("reason=timeout")).size(), 1);
}

// Sockets opened and left silent fill the tracker: a newcomer takes the place
// of the oldest of them rather than being refused, and the rest go after the
// first-request deadline.
TEST_F(TrackerServerTest, IdleSocketsCannotLockOthersOut)
{
    writeHubsFile("hub.example:2000|Home\n");
    TrackerConfig config;
    config.maxConnections = 6;
    config.hubsFile = hubsPath();
    start(config);

    RawClient asking(server->port()); // greeted, then waits: busy only while written to
    asking.send(kHello);
    ASSERT_TRUE(asking.receives(kReply));
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 5; ++i) {
        now += 100;
        idle.push_back(std::make_unique<RawClient>(server->port()));
        // Waiting for each count in turn keeps the connections in the order of their clock times.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == i + 2; }, 5000));
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // fetchList() opens a seventh connection on a full tracker. It is served, and the oldest
        // idle client is closed to make room.
        EXPECT_TRUE(fetchList().contains("hub.example:2000"));
        EXPECT_TRUE(idle[std::size_t(round)]->closes()) << "the oldest that never asked";
        now += 100;
        idle.push_back(std::make_unique<RawClient>(server->port())); // full again
        ASSERT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == 6; }, 5000));
    }
    EXPECT_EQ(log.filter(QStringLiteral("reason=shed-for-newcomer")).size(), 3);
    EXPECT_FALSE(asking.closed) << "idle ones that never asked go first";

    // idle[7], the newest, connected 5001 before this sweep. The remaining idle sockets close,
    // while asking, which made its request, still gets its list.
    now += 5'001;
    server->sweep();
    for (std::size_t i = 3; i < idle.size(); ++i)
        EXPECT_TRUE(idle[i]->closes());
    asking.send(kListRequest);
    EXPECT_TRUE(QTest::qWaitFor([&] { return asking.received.size() > 4; }, 5000));
}

// The attack as it was seen: 32 addresses holding 8 silent sockets each,
// every one the per-address cap allows, fill the 256 connections.
TEST_F(TrackerServerTest, ThirtyTwoAddressesOfSilentSocketsDoNotLockTheTrackerUp)
{
    writeHubsFile("hub.example:2000|Home\n");
    TrackerConfig config;
    config.hubsFile = hubsPath();
    // limitLoopback makes the per-address cap apply to these loopback addresses too.
    config.limitLoopback = true;
    start(config);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int address = 0; address < 32; ++address) {
        for (int i = 0; i < 8; ++i) {
            // 32 consecutive addresses from one base, with eight sockets from each.
            idle.push_back(std::make_unique<RawClient>(
                server->port(), QHostAddress(0x7F000A00u + quint32(address))));
        }
        // Taken before the next eight fill the listen queue.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return server->connectionCount() == 8 * (address + 1); }, 5000));
    }
    EXPECT_TRUE(fetchList().contains("hub.example:2000")) << "a newcomer is served at once";
    now += 5'001;
    server->sweep();
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == 0; }, 5000));
    // 255, not 256, because the fetchList() newcomer took the place of one idle socket.
    EXPECT_EQ(log.filter(QStringLiteral("reason=no-request")).size(), 255);
}

TEST_F(TrackerServerTest, OneHostCannotFillTheList)
{
    TrackerConfig config;
    // At most two announced hubs come from one host.
    config.maxHubsPerHost = 2;
    start(config);
    EXPECT_TRUE(announces(announce("a", ":1", 0, 0)));
    EXPECT_TRUE(announces(announce("b", ":2", 0, 0)));
    EXPECT_TRUE(announces(announce("a again", ":1", 1, 0))) << "a refresh is always taken";
    RawClient hub(server->port());
    // A third distinct hub from the same host is closed without an acknowledgement.
    hub.send(announce("c", ":3", 0, 0));
    EXPECT_TRUE(hub.closes());
    EXPECT_TRUE(hub.received.isEmpty());
    EXPECT_EQ(server->directory().announcedCount(), 2);
}

TEST_F(TrackerServerTest, AChangedHubsFileIsReadAgain)
{
    writeHubsFile("a.example:1|A\n");
    TrackerConfig config;
    config.hubsFile = hubsPath();
    start(config);
    EXPECT_EQ(fetchList(), listAnswer("a.example:1\xA6"
                                      "0\xA6"
                                      "0\xA6"
                                      "A\xA6\xA6"));
    writeHubsFile("b.example:2|B\nnot an address\n");
    {
        QFile f(hubsPath());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The modification time moves five seconds ahead so the rewritten file does not share the
        // first one's time.
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(5),
                                  QFileDevice::FileModificationTime));
    }
    server->sweep();
    // The file's second line is not a host:port, so only b.example is listed, and that line is
    // logged with the file name and number.
    EXPECT_EQ(fetchList(), listAnswer("b.example:2\xA6"
                                      "0\xA6"
                                      "0\xA6"
                                      "B\xA6\xA6"));
    EXPECT_EQ(log.filter(QStringLiteral("hubs.txt:2: expected host:port first")).size(), 1);
}

} // namespace

// What one client or one machine may ask of the tracker.
TEST_F(TrackerServerTest, OneClientCannotExhaustTheTracker)
{
    TrackerConfig config;
    config.maxConnectionsPerAddress = 2;
    config.limitLoopback = true;
    config.hubsFile = hubsPath();
    config.maxHubsFileBytes = 4096;
    writeHubsFile("hub.example:2000|Home\n");
    start(config);

    // A burst of list requests: one list is queued, then the connection goes.
    RawClient greedy(server->port());
    QByteArray burst = kHello;
    for (int i = 0; i < 200; ++i)
        burst += kListRequest;
    greedy.send(burst);
    EXPECT_TRUE(greedy.closes());
    EXPECT_EQ(log.filter(QStringLiteral("reason=list-in-flight")).size(), 1);

    // Two connections from one address at once, no more.
    RawClient first(server->port());
    RawClient second(server->port());
    RawClient third(server->port());
    // Both earlier sockets from the same local address are still open, so this third one is over
    // the cap of 2.
    EXPECT_TRUE(third.closes());
    EXPECT_EQ(log.filter(QStringLiteral("reason=too-many-from-address")).size(), 1);
    first.socket.abort();
    second.socket.abort();
    // Waits until both aborted sockets are gone, so fetchList() below is not over the per-address
    // cap.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == 0; }, 5000));

    // A hubs file grown past its cap is not read; the list stays as it was.
    writeHubsFile("other.example:2000|Other\n" + QByteArray(8192, '#'));
    {
        QFile f(hubsPath());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    }
    server->sweep();
    EXPECT_EQ(log.filter(QStringLiteral("not read")).size(), 1);
    EXPECT_TRUE(fetchList().contains("hub.example:2000"));
}
