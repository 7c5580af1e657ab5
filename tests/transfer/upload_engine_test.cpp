#include "transfer_fixture.h"

#include "protocol/peer_extension.h"
#include "protocol/peer_protocol.h"

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;
using namespace qz::transfer;

namespace {

// A downloader played by the test, connected to the peer's transfer listener.
struct ScriptedDownloader
{
    // receiveBuffer: the kernel's receive buffer for this socket (0: its
    // default); a small one makes the uploader's kernel refuse most of what
    // it sends at once.
    explicit ScriptedDownloader(TransferPeer &peer, int receiveBuffer = 0)
    {
        if (receiveBuffer > 0)
            sock.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
        QObject::connect(&sock, &QTcpSocket::readyRead, &sock, [this] { got += sock.readAll(); });
        sock.connectToHost(QHostAddress::LocalHost, peer.listener.serverPort());
        sock.waitForConnected(5000);
    }
    bool gotAtLeast(qsizetype n)
    {
        return waitFor([&] { return got.size() >= n; });
    }
    bool closed()
    {
        return waitFor([&] { return sock.state() == QAbstractSocket::UnconnectedState; });
    }
    // Opening, nickname and file request; consumes the answers up to "P2".
    bool open(const QString &id)
    {
        sock.write("QZXF");
        if (!gotAtLeast(4) || got != "QZOK")
            return false;
        got.clear();
        sock.write(peer::nickname("Dan") + peer::fileRequest(id.toLatin1()));
        const QByteArray expected = peer::nicknameReply("Up") + peer::ext::sign() + "P2";
        if (!gotAtLeast(expected.size()))
            return false;
        const bool ok = got == expected;
        got.clear();
        return ok;
    }

    QTcpSocket sock;
    QByteArray got;
};

class UploadEngineTest : public ::testing::Test
{
protected:
    TransferPeer up{QStringLiteral("Up")};
};

TEST_F(UploadEngineTest, VerdictsComeInTheirOrder)
{
    struct Case
    {
        const char *what;
        QByteArray opening;
        bool blockZero;
        int busySlots;
        bool oneEach;
        bool secondConnection;
        QByteArray answer;
    };
    const Case cases[] = {
        {"zero-sharer blocked before the slot check", "QZXZ", true, 3, true, true, "QZNZ"},
        {"all slots busy", "QZXF", false, 3, false, false, "QZNO"},
        {"one per address, the other still in its hand-shake", "QZXF", false, 0, true, true,
         "QZSS"},
        {"a fourth in its hand-shake does not count", "QZXF", false, 2, false, true, "QZOK"},
        {"zero-sharer served when not blocked", "QZXZ", false, 0, false, false, "QZOK"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TransferPeer p(QStringLiteral("Up"));
        p.settings.set<SettingKey::MAXSLOTS>(3);
        p.settings.set<SettingKey::ONEULPIP>(c.oneEach);
        p.up.setBlockZeroSharers(c.blockZero);
        for (int u = 19; u > 19 - c.busySlots; --u)
            p.up.slot(u).State = 2;
        std::unique_ptr<ScriptedDownloader> first;
        if (c.secondConnection) {
            first = std::make_unique<ScriptedDownloader>(p);
            ASSERT_TRUE(waitFor([&] { return p.up.socketOpen(0); }));
        }
        ScriptedDownloader d(p);
        d.sock.write(c.opening);
        ASSERT_TRUE(d.gotAtLeast(4));
        EXPECT_EQ(d.got, c.answer);
        if (c.answer != "QZOK") {
            EXPECT_TRUE(d.closed());
        }
    }
}

TEST_F(UploadEngineTest, FileRequestsFindTheFileOrAnswerPB)
{
    const QString id = up.shareFile(QStringLiteral("f.bin"), testBytes(20000));
    {
        ScriptedDownloader d(up);
        ASSERT_TRUE(d.open(id));
        EXPECT_EQ(up.up.slot(0).RemoteNick, QStringLiteral("Dan"));
        EXPECT_TRUE(up.up.slot(0).Path.endsWith(QStringLiteral("f.bin")));
    }
    // A file of 5 GiB, as an index from before such files were left out may name it.
    const QString huge = up.shareFile(QStringLiteral("huge"), "h", 4);
    ASSERT_TRUE(QFile::resize(up.share.files.value(huge), 5LL << 30));
    for (const QString &missing :
         {testFileId(5, 9), up.shareFile(QStringLiteral("empty"), {}, 3), huge}) {
        ScriptedDownloader d(up);
        d.sock.write("QZXF" + peer::nickname("Dan") + peer::fileRequest(missing.toLatin1()));
        ASSERT_TRUE(d.closed());
        EXPECT_TRUE(d.got.endsWith("PB"));
    }
}

TEST_F(UploadEngineTest, EveryBufferedRequestIsServedInOrderAndOffsetOneIsAnOffset)
{
    const QByteArray content = testBytes(40000);
    const QString id = up.shareFile(QStringLiteral("f.bin"), content);
    ScriptedDownloader d(up);
    ASSERT_TRUE(d.open(id));
    d.sock.write(peer::blockRequest(1) + peer::blockRequest(16385) + peer::blockRequest(40000));
    const QByteArray expected = peer::dataBlockHeader(1, 16384) + content.mid(1, 16384) +
                                peer::dataBlockHeader(16385, 16384) + content.mid(16385, 16384) +
                                peer::dataBlockHeader(40000, 0);
    ASSERT_TRUE(d.gotAtLeast(expected.size()));
    EXPECT_EQ(d.got, expected);
}

// A request past the end ends the connection at the first one: one alert,
// nothing sent, however many more follow it.
TEST_F(UploadEngineTest, ARequestPastTheEndEndsTheConnection)
{
    const QByteArray content = testBytes(40000);
    const QString id = up.shareFile(QStringLiteral("f.bin"), content);
    ScriptedDownloader d(up);
    ASSERT_TRUE(d.open(id));
    QByteArray requests;
    for (int i = 0; i < 2000; ++i)
        requests += peer::blockRequest(40001 + i);
    d.sock.write(requests + peer::blockRequest(0));
    ASSERT_TRUE(d.closed());
    EXPECT_TRUE(d.got.isEmpty());
    EXPECT_EQ(up.alerts.texts(), QStringList{QStringLiteral("Request beyond end of file sent!!")});
    EXPECT_TRUE(up.up.slot(0).Path.isEmpty());
}

// What a downloader may have owed at once is its window: an honest one that
// asks for 64 blocks at once gets them all, in order, while the uploader
// holds back its reading whenever the unsent bytes pass the limit; one that
// asks for more at once is ended long before it is owed them all.
TEST_F(UploadEngineTest, ADownloaderIsOwedItsWindowAtMost)
{
    const QByteArray content = testBytes(64 * 16384);
    const QString id = up.shareFile(QStringLiteral("w.bin"), content);
    // With a small receive buffer the blocks leave partly straight from the
    // file's buffer, partly through the socket's: the order holds across.
    for (const int receiveBuffer : {0, 4096}) {
        SCOPED_TRACE(receiveBuffer);
        ScriptedDownloader d(up, receiveBuffer);
        ASSERT_TRUE(d.open(id));
        if (receiveBuffer > 0)
            up.up.slot(0).socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                                                  receiveBuffer);
        QByteArray requests;
        for (quint32 i = 0; i < 64; ++i)
            requests += peer::blockRequest(i * 16384);
        d.sock.write(requests);
        ASSERT_TRUE(d.gotAtLeast(64 * (10 + 16384)));
        QByteArray expected;
        for (quint32 i = 0; i < 64; ++i)
            expected += peer::dataBlockHeader(i * 16384, 16384) + content.mid(i * 16384, 16384);
        EXPECT_TRUE(d.got == expected);
        EXPECT_TRUE(up.up.socketOpen(0));
        d.sock.write("ZZ");
        ASSERT_TRUE(d.closed());
    }
    ScriptedDownloader greedy(up);
    ASSERT_TRUE(greedy.open(id));
    QByteArray requests;
    for (quint32 i = 0; i < 2000; ++i)
        requests += peer::blockRequest((i % 64) * 16384);
    greedy.sock.write(requests);
    ASSERT_TRUE(greedy.closed());
    EXPECT_LT(greedy.got.size(), 100 * (10 + 16384));
    EXPECT_TRUE(up.alerts.texts().isEmpty());
}

// Transfer messages are answered as they come and never pile up: a peer
// that sends a heap of them at once (here 20,000 nicknames, each answered)
// is ended instead of being answered for every one.
TEST_F(UploadEngineTest, APileOfMessagesEndsTheConnection)
{
    ScriptedDownloader d(up);
    QByteArray pile;
    for (int i = 0; i < 20000; ++i)
        pile += peer::nickname("Dan");
    d.sock.write(pile);
    ASSERT_TRUE(d.closed());
    EXPECT_LT(d.got.size(), 10000 * peer::nicknameReply("Up").size());
}

// The slot limit holds whichever way a file request comes: after the
// opening, or straight away (as a push connection does); uploads granted
// and not started yet count.
TEST_F(UploadEngineTest, EveryFileRequestMeetsTheSlotLimit)
{
    for (const bool opening : {true, false}) {
        SCOPED_TRACE(opening ? "after the opening" : "without the opening");
        TransferPeer p(QStringLiteral("Up"));
        p.settings.set<SettingKey::MAXSLOTS>(3);
        const QString id = p.shareFile(QStringLiteral("s.bin"), testBytes(50000));
        std::vector<std::unique_ptr<ScriptedDownloader>> all;
        for (int i = 0; i < 6; ++i) {
            all.push_back(std::make_unique<ScriptedDownloader>(p));
            all.back()->sock.write((opening ? QByteArray("QZXF") : QByteArray()) +
                                   peer::nickname("Dan") + peer::fileRequest(id.toLatin1()));
        }
        const QByteArray lead = (opening ? QByteArray("QZOK") : QByteArray()) +
                                peer::nicknameReply("Up") + peer::ext::sign();
        int granted = 0;
        int refused = 0;
        for (auto &d : all) {
            ASSERT_TRUE(d->gotAtLeast(lead.size() + 2));
            granted += d->got == lead + "P2" ? 1 : 0;
            refused += d->got == lead + "QZNO" && d->closed() ? 1 : 0;
        }
        EXPECT_EQ(granted, 3);
        EXPECT_EQ(refused, 3);
    }
}

TEST_F(UploadEngineTest, ThrottledBlocksLeaveOncePerIntervalOfTheClock)
{
    up.settings.set<SettingKey::THROTTLE>(true);
    up.settings.set<SettingKey::THROTNUM>(4); // 16 / 4: one block every 4 seconds
    const QByteArray content = testBytes(16384 * 4);
    const QString id = up.shareFile(QStringLiteral("t.bin"), content);
    ScriptedDownloader d(up);
    ASSERT_TRUE(d.open(id));
    d.sock.write(peer::blockRequest(1) + peer::blockRequest(16385) + peer::blockRequest(32769));
    ASSERT_TRUE(waitFor([&] { return up.up.slot(0).PendingOffsets.size() == 3; }));
    const qsizetype block = 10 + 16384;
    struct Step
    {
        qint64 advanceMs;
        qsizetype total;
    };
    // The first block leaves at once; the next only when 4 seconds have passed.
    for (const Step s : {Step{0, block}, Step{3999, block}, Step{1, 2 * block},
                         Step{2000, 2 * block}, Step{2000, 3 * block}}) {
        up.clock.advanceMs(s.advanceMs);
        up.up.UploadDataDealWith();
        QTest::qWait(30);
        EXPECT_EQ(d.got.size(), s.total) << s.advanceMs;
    }
    // The first request asked for offset 1: it was served, not taken for "none".
    EXPECT_EQ(d.got.left(10), peer::dataBlockHeader(1, 16384));

    // The row menu's 32 KB/s: one block every half second.
    up.up.setRowThrottle(0, 32);
    EXPECT_DOUBLE_EQ(up.up.slot(0).ThrottleInterval, 0.5);
}

TEST_F(UploadEngineTest, TheRateIsMeasuredOverFiveSecondWindows)
{
    const QByteArray content = testBytes(16384 * 8);
    const QString id = up.shareFile(QStringLiteral("r.bin"), content);
    ScriptedDownloader d(up);
    ASSERT_TRUE(d.open(id));
    up.up.slot(0).WindowStart = up.clock.monotonicMs() / 1000;
    d.sock.write(peer::blockRequest(0) + peer::blockRequest(16384));
    ASSERT_TRUE(d.gotAtLeast(2 * (10 + 16384)));
    up.clock.advanceMs(6000);
    d.sock.write(peer::blockRequest(32768));
    ASSERT_TRUE(d.gotAtLeast(3 * (10 + 16384)));
    // 49152 bytes / 5000 = 9.8304, cut to one decimal.
    EXPECT_EQ(up.up.slot(0).RateText, QStringLiteral(" [9.8KB/s]"));
}

TEST_F(UploadEngineTest, ZZAndStopULAndABlockRequestWithoutAFileEndTheConnection)
{
    const QString id = up.shareFile(QStringLiteral("z.bin"), testBytes(5000));
    {
        ScriptedDownloader d(up);
        ASSERT_TRUE(d.open(id));
        d.sock.write("ZZ");
        ASSERT_TRUE(d.closed());
        EXPECT_TRUE(up.up.slot(0).Path.isEmpty());
    }
    {
        ScriptedDownloader d(up);
        ASSERT_TRUE(waitFor([&] { return up.up.socketOpen(0); }));
        d.sock.write(peer::blockRequest(0));
        ASSERT_TRUE(d.closed());
        EXPECT_TRUE(d.got.isEmpty());
    }
    {
        ScriptedDownloader d(up);
        ASSERT_TRUE(d.open(id));
        up.up.StopUL(0);
        ASSERT_TRUE(d.closed());
        EXPECT_EQ(d.got, "ZZ");
    }
}

TEST_F(UploadEngineTest, IdleUploadsTimeOut)
{
    ScriptedDownloader d(up);
    d.sock.write("QZXF");
    ASSERT_TRUE(d.gotAtLeast(4));
    up.clock.advanceMs(40000);
    up.up.checkTimeouts();
    EXPECT_TRUE(up.up.socketOpen(0)); // 40 seconds is not more than 40
    up.clock.advanceMs(1000);
    up.up.checkTimeouts();
    EXPECT_FALSE(up.up.socketOpen(0));
    EXPECT_EQ(up.alerts.texts(), QStringList{QStringLiteral("Upload slot 0 timed out!!\r\n")});
    EXPECT_TRUE(d.closed());
}

// Every slot the listener hands out times out, not just the ten shown.
TEST_F(UploadEngineTest, EverySlotTimesOut)
{
    std::vector<std::unique_ptr<ScriptedDownloader>> all;
    for (int i = 0; i < UploadEngine::kGeneralSlots; ++i) {
        all.push_back(std::make_unique<ScriptedDownloader>(up));
        all.back()->sock.write("QZXF");
        ASSERT_TRUE(all.back()->gotAtLeast(4));
    }
    up.clock.advanceMs(41000);
    up.up.checkTimeouts();
    for (int u = 0; u < UploadEngine::kSlots; ++u)
        EXPECT_FALSE(up.up.socketOpen(u)) << u;
    EXPECT_EQ(up.alerts.texts().size(), UploadEngine::kGeneralSlots);
    EXPECT_TRUE(up.alerts.texts().contains(QStringLiteral("Upload slot 15 timed out!!\r\n")));
}

// A connection that has said nothing a few seconds after its accept is
// closed quietly; one that has spoken waits for the ordinary time-out.
TEST_F(UploadEngineTest, ASilentConnectionHasAShortDeadline)
{
    ScriptedDownloader silent(up);
    ScriptedDownloader speaking(up);
    ASSERT_TRUE(waitFor([&] { return up.up.socketOpen(1); }));
    speaking.sock.write("QZXF");
    ASSERT_TRUE(speaking.gotAtLeast(4));
    up.clock.advanceMs(UploadEngine::kFirstMessageMs - 1);
    up.up.checkFirstMessages();
    EXPECT_TRUE(up.up.socketOpen(0));
    up.clock.advanceMs(1);
    up.up.checkFirstMessages();
    EXPECT_FALSE(up.up.socketOpen(0));
    EXPECT_TRUE(up.up.socketOpen(1));
    EXPECT_TRUE(silent.closed());
    EXPECT_TRUE(up.alerts.texts().isEmpty());
}

// Search replies and browse lists belong to the sharing side; the pass asks
// it first and carries on with the transfer messages when they are not its.
class RecordingPrecheck final : public InboundPrecheck
{
public:
    Result precheck(int connection, QByteArrayView buffer, quint32 address) override
    {
        lastAddress = address;
        lastConnection = connection;
        if (streaming) {
            // Takes whatever arrives, as a reply read record by record does.
            taken += buffer.size();
            if (taken >= streamLength)
                return {Outcome::Handled, buffer.size(), "BYE"};
            return {Outcome::Incomplete, buffer.size(), {}};
        }
        if (!buffer.startsWith("QZSR"))
            return {};
        if (buffer.size() < 8)
            return {Outcome::Incomplete, 0, {}};
        handled = buffer.first(8).toByteArray();
        return {Outcome::Handled, 8, "BYE"};
    }
    void connectionReset(int connection) override { resets << connection; }
    QByteArray handled;
    quint32 lastAddress = 0;
    int lastConnection = -1;
    QList<int> resets;
    bool streaming = false;
    qsizetype streamLength = 0;
    qsizetype taken = 0;
};

TEST_F(UploadEngineTest, TheSharingSideSeesTheBufferFirst)
{
    RecordingPrecheck precheck;
    up.up.setPrecheck(&precheck);
    ScriptedDownloader d(up);
    d.sock.write("QZSR1234");
    ASSERT_TRUE(d.closed());
    EXPECT_EQ(d.got, "BYE");
    EXPECT_EQ(precheck.handled, "QZSR1234");
    EXPECT_EQ(precheck.lastAddress, 0x7F000001u);

    EXPECT_EQ(precheck.lastConnection, 0);
    EXPECT_TRUE(precheck.resets.contains(0)); // the slot's connection ended

    ScriptedDownloader e(up);
    e.sock.write("QZXF");
    ASSERT_TRUE(e.gotAtLeast(4));
    EXPECT_EQ(e.got, "QZOK");
}

TEST_F(UploadEngineTest, BytesTheSharingSideTookLeaveTheBufferAtOnce)
{
    // A reply of 4 MB arrives in pieces: what the sharing side took while
    // the reply was incomplete does not pile up in the slot's buffer.
    RecordingPrecheck precheck;
    precheck.streaming = true;
    precheck.streamLength = 4 * 1024 * 1024;
    up.up.setPrecheck(&precheck);
    ScriptedDownloader d(up);
    const QByteArray piece(64 * 1024, 'r');
    for (int i = 0; i < 64; ++i)
        d.sock.write(piece);
    ASSERT_TRUE(d.closed());
    EXPECT_EQ(d.got, "BYE");
    // Each byte was seen once: none stayed behind to be offered again.
    EXPECT_EQ(precheck.taken, precheck.streamLength);
}

// The last slots are kept for replies from other clients: a connection
// there must open with "QZSR" or "QZFB", and one address holds one of them.
TEST_F(UploadEngineTest, BusySocketsLeaveTheKeptSlotsToReplies)
{
    RecordingPrecheck precheck;
    up.up.setPrecheck(&precheck);
    std::vector<std::unique_ptr<ScriptedDownloader>> all;
    for (int i = 0; i < UploadEngine::kGeneralSlots; ++i)
        all.push_back(std::make_unique<ScriptedDownloader>(up));
    // A second connection while slot 0 has no file yet takes the next slot.
    ASSERT_TRUE(waitFor([&] { return up.up.socketOpen(UploadEngine::kGeneralSlots - 1); }));

    ScriptedDownloader opening(up);
    opening.sock.write("QZXF");
    ASSERT_TRUE(opening.closed());
    EXPECT_TRUE(opening.got.isEmpty());

    ScriptedDownloader reply(up);
    ASSERT_TRUE(waitFor([&] { return up.up.socketOpen(UploadEngine::kGeneralSlots); }));
    ScriptedDownloader sameAddress(up);
    EXPECT_TRUE(sameAddress.closed());
    EXPECT_FALSE(up.up.socketOpen(UploadEngine::kGeneralSlots + 1));
    reply.sock.write("QZSR1234");
    ASSERT_TRUE(reply.closed());
    EXPECT_EQ(reply.got, "BYE");
}

// On a push connection the path is known before the file request: a block
// request ahead of it is still one without a file, and ends the connection.
TEST_F(UploadEngineTest, APushConnectionServesNothingBeforeItsFileRequest)
{
    const QString id = up.shareFile(QStringLiteral("q.bin"), testBytes(3000));
    QTcpServer requester;
    ASSERT_TRUE(requester.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(up.up.pushRequest(0x7F000001, requester.serverPort(), id.toLatin1()));
    ASSERT_TRUE(waitFor([&] { return requester.hasPendingConnections(); }));
    QTcpSocket *pushed = requester.nextPendingConnection();
    ASSERT_TRUE(waitFor([&] { return pushed->bytesAvailable() > 0; }));
    EXPECT_TRUE(pushed->readAll().startsWith("QZPT"));
    pushed->write(peer::blockRequest(0));
    ASSERT_TRUE(waitFor([&] { return pushed->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(pushed->readAll(), QByteArray());
}

// A requester gets a few push connections at once, never every socket.
TEST_F(UploadEngineTest, PushesTowardsOneAddressAreFew)
{
    const QString id = up.shareFile(QStringLiteral("p.bin"), testBytes(3000));
    QTcpServer requester;
    ASSERT_TRUE(requester.listen(QHostAddress::AnyIPv4));
    const auto pushesOpen = [&] {
        int n = 0;
        for (int u = 0; u < UploadEngine::kSlots; ++u)
            n += up.up.slot(u).pushing && up.up.socketOpen(u) ? 1 : 0;
        return n;
    };
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(up.up.pushRequest(0x7F000001, requester.serverPort(), id.toLatin1()));
    EXPECT_EQ(pushesOpen(), UploadEngine::kPushesPerAddress);
    // Another requester is not held up by the first.
    EXPECT_TRUE(up.up.pushRequest(0x7F000002, requester.serverPort(), id.toLatin1()));
    EXPECT_EQ(pushesOpen(), UploadEngine::kPushesPerAddress + 1);
}

} // namespace
