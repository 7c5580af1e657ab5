#include "transfer_fixture.h"

#include "protocol/peer_protocol.h"

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;
using namespace qz::transfer;

namespace {

// A downloader played by the test, connected to the peer's transfer listener.
struct ScriptedDownloader
{
    explicit ScriptedDownloader(TransferPeer &peer)
    {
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
        const QByteArray expected = peer::nicknameReply("Up") + "P2";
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
    for (const QString &missing :
         {testFileId(5, 9), up.shareFile(QStringLiteral("empty"), {}, 3)}) {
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

    // Past the end: the alert, and nothing is sent.
    d.got.clear();
    d.sock.write(peer::blockRequest(40001) + peer::blockRequest(39999));
    ASSERT_TRUE(d.gotAtLeast(11));
    EXPECT_EQ(d.got, peer::dataBlockHeader(39999, 1) + content.right(1));
    EXPECT_EQ(up.alerts.texts(), QStringList{QStringLiteral("Request beyond end of file sent!!")});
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
    up.up.slot(0).WindowStart = up.clock.secondsSinceMidnight();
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
    ASSERT_TRUE(waitFor([&] { return up.up.socketOpen(0); }));
    up.clock.advanceMs(40000);
    up.up.checkTimeouts();
    EXPECT_TRUE(up.up.socketOpen(0)); // 40 seconds is not more than 40
    up.clock.advanceMs(1000);
    up.up.checkTimeouts();
    EXPECT_FALSE(up.up.socketOpen(0));
    EXPECT_EQ(up.alerts.texts(), QStringList{QStringLiteral("Upload slot 0 timed out!!\r\n")});
    EXPECT_TRUE(d.closed());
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

TEST_F(UploadEngineTest, TwentyBusySocketsLeaveTheTwentyFirstUnanswered)
{
    std::vector<std::unique_ptr<ScriptedDownloader>> all;
    for (int i = 0; i < 20; ++i)
        all.push_back(std::make_unique<ScriptedDownloader>(up));
    ASSERT_TRUE(waitFor([&] { return up.up.socketOpen(19); }));
    ScriptedDownloader extra(up);
    EXPECT_TRUE(extra.closed());
    // A second connection while slot 0 has no file yet takes the next slot.
    for (int u = 0; u < 20; ++u)
        EXPECT_TRUE(up.up.socketOpen(u)) << u;
}

} // namespace
