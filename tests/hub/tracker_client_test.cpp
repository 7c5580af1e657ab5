#include "hub/tracker_client.h"
#include "support/wire_bytes.h"

#include "core/main_state.h"
#include "desktop/default_handler.h"
#include "desktop/host_resolver.h"
#include "hub/hub_list.h"
#include "support/recording_alerts.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace qz;

namespace {

using test::bytes;

const QByteArray kHello("QZHI");
const QByteArray kReply("QZLO");
// The two-byte list request and done messages the client is expected to send, compared byte for
// byte.
const QByteArray kListRequest = bytes({20, 0});
const QByteArray kDone = bytes({30, 0});

// "h:1¦5¦50¦Hub A¦Fun¦" on the wire (cp1252).
QByteArray listText(const QList<QByteArray> &fields)
{
    // Every field, the last one too, is followed by 0xA6, so {"a", "b"} gives "a\xA6b\xA6".
    QByteArray out;
    for (const QByteArray &f : fields)
        out += f + '\xA6';
    return out;
}

QByteArray listMessage(const QByteArray &text, quint32 announced)
{
    // Header bytes 20, 1, then the announced length as four big-endian bytes (0x00000102 gives 0,
    // 0, 1, 2), then the text. The length is a separate argument so tests can announce a size that
    // differs from the text.
    return bytes({20, 1, int(announced >> 24) & 0xFF, int(announced >> 16) & 0xFF,
                  int(announced >> 8) & 0xFF, int(announced) & 0xFF}) +
           text;
}

// Records each URL the client asks to open and reports success, so tests can check whether the
// failure page was opened.
class RecordingOpener final : public DesktopOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        opened << url.toString();
        return true;
    }
    QStringList opened;
};

// A tracker on 127.0.0.1 that records every byte the client sends and
// answers only when the test tells it to.
class ScriptedTracker
{
public:
    explicit ScriptedTracker(quint16 port = 0)
    {
        listening = server.listen(QHostAddress::LocalHost, port);
        // Each new connection replaces peer and clears received, so received holds only bytes from
        // the latest connection while connections counts all of them.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            peer = server.nextPendingConnection();
            ++connections;
            received.clear();
            QObject::connect(peer, &QTcpSocket::readyRead, peer,
                             [this, p = peer] { received += p->readAll(); });
            QObject::connect(peer, &QTcpSocket::disconnected, peer,
                             [this] { clientClosed = true; });
        });
    }
    QString address() const { return QStringLiteral("127.0.0.1:") + QString::number(port()); }
    quint16 port() const { return server.serverPort(); }
    void send(const QByteArray &data)
    {
        // A failed ASSERT here only returns from send; the test itself goes on.
        ASSERT_NE(peer, nullptr);
        peer->write(data);
        peer->flush();
    }
    bool receivedExactly(const QByteArray &want)
    {
        // Polls for up to five seconds; any extra byte makes this false until the timeout.
        return QTest::qWaitFor([&] { return received == want; }, 5000);
    }

    QTcpServer server;
    bool listening = false;
    QTcpSocket *peer = nullptr;
    QByteArray received;
    int connections = 0;
    bool clientClosed = false;
};

class TrackerClientTest : public ::testing::Test
{
protected:
    // Replaces any earlier client, which is destroyed along with its exchange; an empty
    // failurePage means no page is opened on failure.
    void makeClient(QString failurePage = {})
    {
        client = std::make_unique<TrackerClient>(hubList, alerts, mainState, resolver, &opener,
                                                 std::move(failurePage));
    }
    void SetUp() override { makeClient(); }

    QStringList statusLines;
    MainState mainState;
    // Members are built in declaration order, so mainState exists before the model and the client
    // is built last and destroyed first.
    HubListModel hubList{nullptr, &mainState};
    test::RecordingAlerts alerts;
    HostResolver resolver;
    RecordingOpener opener;
    std::unique_ptr<TrackerClient> client;
};

TEST_F(TrackerClientTest, TheWholeExchangeByteForByteWithTheListArrivingInPieces)
{
    QObject::connect(&mainState, &MainState::hubStatusLineChanged, &mainState,
                     [this](const QString &t) { statusLines << t; });
    ScriptedTracker tracker;
    ASSERT_TRUE(tracker.listening);
    client->List(tracker.address());

    ASSERT_TRUE(tracker.receivedExactly(kHello));
    EXPECT_EQ(statusLines.value(0), QStringLiteral("Connected to tracker: 127.0.0.1"));
    tracker.send(kReply);
    ASSERT_TRUE(tracker.receivedExactly(kHello + kListRequest));
    EXPECT_EQ(statusLines.value(1), QStringLiteral("Requesting hublist..."));

    // Two hubs, 1 + 2 fields of a third; sent in three pieces, the first of
    // them cutting the length field.
    const QByteArray text = listText(
        {"127.0.0.1:21012", "5", "50", "Hub A", "Fun", "h:2", "10", "90", "B\xE9", "", "h:3", "1"});
    const QByteArray message = listMessage(text, quint32(text.size()));
    // The first four bytes end halfway through the length field, and the next thirty stop inside
    // the text, so the client must buffer across reads.
    tracker.send(message.left(4));
    QTest::qWait(50);
    tracker.send(message.mid(4, 30));
    QTest::qWait(50);
    // Until the announced length has fully arrived, no done message may be sent and no row added.
    EXPECT_EQ(tracker.received, kHello + kListRequest) << "nothing more before the whole list";
    EXPECT_EQ(hubList.rowCount(), 0);
    tracker.send(message.mid(34));

    ASSERT_TRUE(tracker.receivedExactly(kHello + kListRequest + kDone));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tracker.clientClosed; }, 5000));
    // The trailing "h:3", "1" is an incomplete hub and adds no row.
    ASSERT_EQ(hubList.rowCount(), 2);
    EXPECT_EQ(hubList.row(0),
              (HubListModel::Row{QStringLiteral("Hub A"), QStringLiteral("Fun"),
                                 QStringLiteral("5/50"), QStringLiteral("127.0.0.1:21012")}));
    // The byte 0xE9 must decode as cp1252, giving é.
    EXPECT_EQ(hubList.row(1).name, QStringLiteral("B\u00E9"));
    EXPECT_EQ(statusLines.value(2), QStringLiteral("2 hub(s) listed."));
    EXPECT_EQ(client->state(), TrackerClient::State::Closed);
    EXPECT_TRUE(alerts.alerts.isEmpty());
    EXPECT_EQ(tracker.connections, 1);
}

TEST_F(TrackerClientTest, ExtraBytesAfterTheListAreIgnored)
{
    ScriptedTracker tracker;
    client->List(tracker.address());
    ASSERT_TRUE(tracker.receivedExactly(kHello));
    tracker.send(kReply);
    ASSERT_TRUE(tracker.receivedExactly(kHello + kListRequest));
    const QByteArray text = listText({"h:1", "5", "50", "Hub A", "Fun"});
    // The length covers the first hub only; the second is not shown.
    tracker.send(listMessage(text, quint32(text.size())) +
                 listText({"h:2", "1", "2", "Hub B", "More"}));
    ASSERT_TRUE(tracker.receivedExactly(kHello + kListRequest + kDone));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hubList.rowCount() == 1; }, 5000));
    EXPECT_EQ(hubList.row(0).name, QStringLiteral("Hub A"));
}

TEST_F(TrackerClientTest, AnAddressWithoutAPortUsesTheTrackerPort)
{
    // 43234 is the port the client must use when the address has none, so the server has to take
    // that exact port.
    ScriptedTracker tracker(43234);
    if (!tracker.listening)
        GTEST_SKIP() << "port 43234 is taken on this machine";
    client->List(QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(tracker.receivedExactly(kHello));
}

TEST_F(TrackerClientTest, AReplyThatArrivesWithOtherBytesStallsTheExchange)
{
    ScriptedTracker tracker;
    client->List(tracker.address());
    ASSERT_TRUE(tracker.receivedExactly(kHello));
    // Sending the reply together with other bytes in one write leaves the client Connected, and it
    // never sends the list request.
    tracker.send(kReply + kDone);
    QTest::qWait(100);
    EXPECT_EQ(tracker.received, kHello);
    EXPECT_EQ(client->state(), TrackerClient::State::Connected);

    // The next "List" starts a fresh exchange.
    client->List(tracker.address());
    // The stalled exchange does not block a new List; it opens a second connection, which starts
    // again from the hello.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tracker.connections == 2; }, 5000));
    EXPECT_TRUE(tracker.receivedExactly(kHello));
}

TEST_F(TrackerClientTest, ATrackerCannotMakeTheClientHoldAHugeList)
{
    ScriptedTracker tracker;
    client->List(tracker.address());
    ASSERT_TRUE(tracker.receivedExactly(kHello));
    tracker.send(kReply);
    ASSERT_TRUE(tracker.receivedExactly(kHello + kListRequest));
    // Announces 0xFFFFFFF0 bytes but sends only three. The client must close at once, without
    // sending done and without adding rows.
    tracker.send(listMessage("h:1", 0xFFFFFFF0u));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tracker.clientClosed; }, 5000));
    EXPECT_EQ(tracker.received, kHello + kListRequest);
    EXPECT_EQ(hubList.rowCount(), 0);
    EXPECT_EQ(client->state(), TrackerClient::State::Closed);
}

TEST_F(TrackerClientTest, FailuresRaiseTheirAlerts)
{
    // A port where nothing listens.
    quint16 deadPort = 0;
    {
        QTcpServer s;
        ASSERT_TRUE(s.listen(QHostAddress::LocalHost));
        deadPort = s.serverPort();
    }
    const QString refused = QStringLiteral("127.0.0.1:") + QString::number(deadPort);
    const QString page = QStringLiteral("http://tracker.example/uploadertest/x.asp");

    const struct
    {
        const char *name;
        QString address;
        QString failurePage;
        // Resolve and socket errors use the Alert kind, while malformed addresses use Information.
        // The failure page is opened only for the socket error case that has a page set.
        int kind;
        QString alert;
        QStringList opened;
    } cases[] = {
        {"a name that does not resolve",
         QStringLiteral("no-such-tracker.invalid:43234"),
         page,
         AlertSink::Alert,
         TrackerClient::resolveFailedText(),
         {}},
        {"a malformed dotted address",
         QStringLiteral("10.0.0:43234"),
         page,
         AlertSink::Information,
         TrackerClient::malformedAddressText(),
         {}},
        {"a host name starting with a digit is read as an address",
         QStringLiteral("1tracker.example"),
         page,
         AlertSink::Information,
         TrackerClient::malformedAddressText(),
         {}},
        {"a port that is no number",
         QStringLiteral("127.0.0.1:x"),
         page,
         AlertSink::Information,
         TrackerClient::malformedAddressText(),
         {}},
        {"refused, with a failure page",
         refused,
         page,
         AlertSink::Alert,
         TrackerClient::socketErrorText(),
         {page}},
        {"refused, without a failure page",
         refused,
         QString(),
         AlertSink::Alert,
         TrackerClient::socketErrorText(),
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        alerts.alerts.clear();
        opener.opened.clear();
        // A fresh client per case, so the failure page of one case cannot carry into the next.
        makeClient(c.failurePage);
        client->List(c.address);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.alerts.isEmpty(); }, 10000));
        // A short wait catches any second alert or extra open that would break the exact
        // comparisons below.
        QTest::qWait(20); // nothing else follows
        EXPECT_EQ(alerts.alerts, (QList<QPair<int, QString>>{{c.kind, c.alert}}));
        EXPECT_EQ(opener.opened, c.opened);
        EXPECT_EQ(client->state(), TrackerClient::State::Closed);
    }
}

TEST_F(TrackerClientTest, ANewListDropsTheExchangeInProgress)
{
    ScriptedTracker first;
    ScriptedTracker second;
    // The second List must drop the first connection without raising an alert, and the second
    // exchange must still proceed normally.
    client->List(first.address());
    ASSERT_TRUE(first.receivedExactly(kHello));
    client->List(second.address());
    ASSERT_TRUE(second.receivedExactly(kHello));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.clientClosed; }, 5000));
    second.send(kReply);
    EXPECT_TRUE(second.receivedExactly(kHello + kListRequest));
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST_F(TrackerClientTest, AnEmptyTrackerEntryDoesNothing)
{
    // An empty address leaves the client Closed with no connection attempt and no alert.
    client->List(QString());
    EXPECT_EQ(client->state(), TrackerClient::State::Closed);
    QTest::qWait(20);
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

} // namespace
