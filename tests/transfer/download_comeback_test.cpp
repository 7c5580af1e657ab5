#include "transfer_fixture.h"

#include "protocol/client_to_hub.h"
#include "protocol/peer_protocol.h"
#include "transfer/transfer_list_models.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;
using namespace qz::transfer;

namespace {

QString deadSource()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 port = s.serverPort();
    s.close();
    return encodePeerAddressCode(0x7F000001) + QLatin1Char(':') + QString::number(port);
}

// A source that answers every connection with a fixed reply (and then
// keeps it open), counting the connections.
struct AnsweringSource
{
    explicit AnsweringSource(QByteArray reply)
        : answer(std::move(reply))
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (server.hasPendingConnections()) {
                QTcpSocket *sock = server.nextPendingConnection();
                ++connections;
                QObject::connect(sock, &QTcpSocket::readyRead, sock, [this, sock] {
                    sock->readAll();
                    if (!answered.contains(sock)) {
                        answered.append(sock);
                        sock->write(answer);
                    }
                });
            }
        });
    }
    QString source() const
    {
        return encodePeerAddressCode(0x7F000001) + QLatin1Char(':') +
               QString::number(server.serverPort());
    }
    QByteArray answer;
    QTcpServer server;
    QList<QTcpSocket *> answered;
    int connections = 0;
};

class DownloadComebackTest : public ::testing::Test
{
protected:
    TransferPeer a{QStringLiteral("Alice")};
    TransferPeer b{QStringLiteral("Bob")};
    QStringList searches;

    void SetUp() override
    {
        b.down.setAlternateSearch([this](const QString &fileId) { searches << fileId; });
    }
    int queue(const QString &id, const QString &name, const QString &source)
    {
        b.down.Add2DLQ(id, name, QStringLiteral("0000000001"), source, true);
        return b.down.queue().findFileId(id);
    }
    bool waiting(int e)
    {
        return waitFor([&] { return b.down.statusText(e) == QStringLiteral("Waiting"); });
    }
    // The clock moves on and the 4-second check runs once.
    void after(qint64 ms)
    {
        b.clock.advanceMs(ms);
        b.down.checkTimeouts();
    }
    bool completed(int e)
    {
        return waitFor([&] {
            b.down.RefreshDownloadList();
            return b.down.statusText(e) == QStringLiteral("Completed");
        });
    }
};

// Before, a download whose only source went away half-way said "Source
// left" and stayed so for good: no retry, no search.
TEST_F(DownloadComebackTest, ADownloadWhoseSourceLeftHalfWayWaitsAndComesBackByItself)
{
    a.settings.set<SettingKey::THROTTLE>(true);
    a.settings.set<SettingKey::THROTNUM>(4);
    const QByteArray content = testBytes(16384 * 8 + 99);
    const QString id = a.shareFile(QStringLiteral("back.bin"), content);
    const int e = queue(id, QStringLiteral("back.bin"), a.source());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitFor([&] { return !a.up.slot(0).PendingOffsets.empty(); }));
        a.clock.advanceMs(4000);
        a.up.UploadDataDealWith();
    }
    ASSERT_TRUE(waitFor([&] { return b.down.slot(0).Offset >= 16384 * 2; }));
    a.up.slot(0).socket->abort(); // the uploader's connection breaks

    // The row says it waits and when it tries again; a search by id goes
    // out at once.
    ASSERT_TRUE(waiting(e));
    EXPECT_EQ(searches, QStringList{id});
    DownloadListModel list(b.down, b.clock);
    EXPECT_EQ(list.text(e, DownloadListModel::Retry), QStringLiteral("12:01"));
    EXPECT_EQ(list.text(e, DownloadListModel::Status), QStringLiteral("Waiting"));

    after(DownloadComeback::kFirstWaitMs - 1000);
    EXPECT_EQ(b.down.statusText(e), QStringLiteral("Waiting"));
    EXPECT_EQ(searches.size(), 1);

    a.settings.set<SettingKey::THROTTLE>(false);
    after(1000);
    EXPECT_EQ(searches.size(), 2); // each round searches again
    EXPECT_EQ(b.down.statusText(e), QStringLiteral("Connecting"));
    EXPECT_EQ(list.text(e, DownloadListModel::Retry), QString());
    ASSERT_TRUE(completed(e));
    EXPECT_EQ(readFile(b.downloads() + QStringLiteral("back.bin")), content);
}

// Each round tries every source once and then waits twice as long as
// before, up to the longest wait; a source that gives the file again
// starts the waits from the first.
TEST_F(DownloadComebackTest, TheWaitDoublesUpToTheLongestAndEveryRoundSearches)
{
    const QString id = testFileId(5000);
    const int e = queue(id, QStringLiteral("gone.bin"), deadSource());
    ASSERT_TRUE(waiting(e));
    ASSERT_EQ(searches.size(), 1);
    const qint64 minute = 60 * 1000;
    for (const qint64 wait :
         {1 * minute, 2 * minute, 4 * minute, 8 * minute, 16 * minute, 32 * minute, 32 * minute}) {
        SCOPED_TRACE(wait);
        EXPECT_EQ(b.down.comeback().intervalMs(id), wait);
        const qsizetype before = searches.size();
        after(wait - 4000);
        EXPECT_EQ(searches.size(), before); // not yet
        after(4000);
        EXPECT_EQ(searches.size(), before + 1);
        ASSERT_TRUE(waiting(e)); // the source refused again
    }
}

// Before, two sources that both refused were tried in turn for ever,
// without a search.
TEST_F(DownloadComebackTest, SourcesThatAllRefuseAreTriedOnceEachRound)
{
    AnsweringSource busy1("QZNO");
    AnsweringSource busy2("QZNO");
    const QString id = testFileId(5000);
    b.down.addKnownSource(id, QStringLiteral("busy.bin"), QStringLiteral("1"), busy2.source());
    const int e = queue(id, QStringLiteral("busy.bin"), busy1.source());
    ASSERT_TRUE(waiting(e));
    EXPECT_EQ(busy1.connections, 1);
    EXPECT_EQ(busy2.connections, 1);
    EXPECT_EQ(searches.size(), 1);
    EXPECT_EQ(b.alerts.texts().count(QStringLiteral("Remote user had no slots free.")), 2);
    // The next round tries both again.
    after(DownloadComeback::kFirstWaitMs);
    ASSERT_TRUE(waitFor([&] { return busy2.connections == 2; }));
    ASSERT_TRUE(waiting(e));
    EXPECT_EQ(busy1.connections, 2);
}

// What the user paused stays paused: no rounds, no searches.
TEST_F(DownloadComebackTest, APausedDownloadNeverComesBackByItself)
{
    const QString id = testFileId(5000);
    const int e = queue(id, QStringLiteral("held.bin"), deadSource());
    ASSERT_TRUE(waiting(e));
    b.down.pauseEntry(e);
    EXPECT_EQ(b.down.statusText(e), QStringLiteral("Cancelled/Paused"));
    EXPECT_FALSE(b.down.nextTry(e).has_value());
    for (int i = 0; i < 10; ++i)
        after(30 * 60 * 1000);
    b.down.userAppeared(9, QStringLiteral("Anyone"));
    b.down.addKnownSource(id, QStringLiteral("held.bin"), QStringLiteral("1"), a.source());
    EXPECT_EQ(searches.size(), 1);
    EXPECT_EQ(b.down.queue().entry(e).Slot, int(DownloadQueueEntry::Waiting));
    b.down.RefreshDownloadList();
    EXPECT_EQ(b.down.statusText(e), QStringLiteral("Cancelled/Paused"));
}

// A user who joins the hub again is tried at once, by the name it had: a
// direct source at its address, a passive one through its new number.
TEST_F(DownloadComebackTest, AUserWhoJoinsTheHubAgainIsTriedAtOnce)
{
    // Direct: the nickname comes from the uploader's reply.
    AnsweringSource busy(peer::nicknameReply("Dora") + "QZNO");
    const QString id = testFileId(5000);
    const int e = queue(id, QStringLiteral("d.bin"), busy.source());
    ASSERT_TRUE(waiting(e));
    ASSERT_EQ(busy.connections, 1);
    b.down.userAppeared(40, QStringLiteral("Somebody"));
    b.down.userAppeared(41, QStringLiteral("Dora"));
    ASSERT_TRUE(waitFor([&] { return busy.connections == 2; }));
    ASSERT_TRUE(waiting(e));

    // Passive: user 0x0203 was Carol; she comes back as 0x0305.
    b.down.setUserName(
        [](quint16 user) { return user == 0x0203 ? QStringLiteral("Carol") : QString(); });
    const QString pid = testFileId(6000);
    const int p = queue(pid, QStringLiteral("p.bin"), passiveSourceText(0x0203));
    ASSERT_EQ(b.hub.sent.size(), 1);
    // The push never comes: two renewed requests, then the slot gives up.
    for (int i = 0; i < 3; ++i)
        after(41 * 1000);
    ASSERT_EQ(b.hub.sent.size(), 3);
    ASSERT_TRUE(waiting(p));
    b.down.userAppeared(0x0305, QStringLiteral("Carol"));
    ASSERT_EQ(b.hub.sent.size(), 4);
    hub::toHub::PushRequest again;
    again.sharer = 0x0305;
    again.port = b.pushListener.serverPort();
    again.fileId = pid.toLatin1();
    EXPECT_EQ(b.hub.sent.last(), hub::build(again));
    EXPECT_EQ(b.down.queue().entry(p).SourceText, passiveSourceText(0x0305));
    EXPECT_TRUE(b.down.knownSources(pid).contains(passiveSourceText(0x0305)));
    EXPECT_FALSE(b.down.knownSources(pid).contains(passiveSourceText(0x0203)));
}

// A search that finds a known source again while the download waits is
// taken as a sign that the source is back.
TEST_F(DownloadComebackTest, ASearchThatFindsASourceAgainEndsTheWait)
{
    const QByteArray content = testBytes(40000);
    const QString id = a.shareFile(QStringLiteral("found.bin"), content);
    const quint16 port = a.listener.serverPort();
    const QString source = a.source();
    a.listener.close(); // the source is away
    const int e = queue(id, QStringLiteral("found.bin"), source);
    ASSERT_TRUE(waiting(e));
    ASSERT_TRUE(a.listener.listen(QHostAddress::LocalHost, port));
    b.down.addKnownSource(id, QStringLiteral("found.bin"), QStringLiteral("1"), source);
    ASSERT_TRUE(completed(e));
    EXPECT_EQ(readFile(b.downloads() + QStringLiteral("found.bin")), content);
    EXPECT_FALSE(b.down.comeback().waiting(id));
}

// The row's tooltip names every source known for the file and what it is
// doing, in the language's words.
TEST_F(DownloadComebackTest, TheRowsTooltipNamesEverySource)
{
    a.settings.set<SettingKey::THROTTLE>(true);
    a.settings.set<SettingKey::THROTNUM>(4);
    b.down.setUserName(
        [](quint16 user) { return user == 0x0203 ? QStringLiteral("Carol") : QString(); });
    const QByteArray content = testBytes(16384 * 6);
    const QString id = a.shareFile(QStringLiteral("tip.bin"), content);
    const QString dead = deadSource();
    b.down.addKnownSource(id, QStringLiteral("tip.bin"), QStringLiteral("1"),
                          passiveSourceText(0x0203));
    b.down.addKnownSource(id, QStringLiteral("tip.bin"), QStringLiteral("1"), dead);
    const int e = queue(id, QStringLiteral("tip.bin"), a.source());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(waitFor([&] { return !a.up.slot(0).PendingOffsets.empty(); }));
        a.clock.advanceMs(4000);
        b.clock.advanceMs(1000);
        a.up.UploadDataDealWith();
    }
    ASSERT_TRUE(waitFor([&] { return b.down.slot(0).Offset >= 2 * 16384; }));

    DownloadListModel list(b.down, b.clock);
    list.setShownWords({{QStringLiteral("Downloading"), QStringLiteral("L\u00e4dt herunter")}});
    const QStringList lines = list.data(list.index(e, DownloadListModel::Filename), Qt::ToolTipRole)
                                  .toString()
                                  .split(u'\n');
    ASSERT_EQ(lines.size(), 3) << lines.join(u'|').toStdString();
    EXPECT_TRUE(
        QRegularExpression(QLatin1Char('^') +
                           QRegularExpression::escape(QStringLiteral("Alice (") + a.source() +
                                                      QStringLiteral("): L\u00e4dt herunter")) +
                           QStringLiteral(" \\[\\d+\\.\\d\\dKB/s\\]$"))
            .match(lines.at(0))
            .hasMatch())
        << lines.at(0).toStdString();
    EXPECT_EQ(lines.at(1), QStringLiteral("Carol (#515)"));
    EXPECT_EQ(lines.at(2), dead);
    EXPECT_FALSE(list.data(list.index(e + 1, 0), Qt::ToolTipRole).isValid()); // an empty row
}

} // namespace
