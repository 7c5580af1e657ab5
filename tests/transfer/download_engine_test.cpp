#include "design_uploader.h"
#include "transfer_fixture.h"

#include "core/file_name_sanitiser.h"
#include "protocol/peer_protocol.h"
#include "transfer/partial_record.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;
using namespace qz::transfer;

namespace {

// An uploader played by the test: it records what the downloader sends and
// answers whatever the test writes.
struct ScriptedUploader
{
    ScriptedUploader()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            sock = server.nextPendingConnection();
            QObject::connect(sock, &QTcpSocket::readyRead, &server,
                             [this] { got += sock->readAll(); });
        });
    }
    QString source() const
    {
        return encodePeerAddressCode(0x7F000001) + QLatin1Char(':') +
               QString::number(server.serverPort());
    }
    bool gotAtLeast(qsizetype n)
    {
        return waitFor([&] { return got.size() >= n; });
    }
    // Answers the opening request and the file request with "P2".
    void acceptUpTo(const QByteArray &nick)
    {
        ASSERT_TRUE(gotAtLeast(4));
        sock->write("QZOK");
        ASSERT_TRUE(waitFor([&] { return got.contains("\x50\x01"); }));
        ASSERT_TRUE(gotAtLeast(4 + 3 + nick.size() + 26));
        got.clear();
        sock->write(peer::nicknameReply("Up") + "P2");
    }

    QTcpServer server;
    QTcpSocket *sock = nullptr;
    QByteArray got;
};

class DownloadEngineTest : public ::testing::Test
{
protected:
    TransferPeer a{QStringLiteral("Alice")};
    TransferPeer b{QStringLiteral("Bob")};

    int queue(TransferPeer &to, const QString &id, const QString &name, const QString &source)
    {
        to.down.Add2DLQ(id, name, QStringLiteral("0000000001"), source, true);
        return to.down.queue().findFileId(id);
    }
    bool completed(TransferPeer &p, int entry)
    {
        return waitFor([&] {
            p.down.RefreshDownloadList();
            return p.down.statusText(entry) == QStringLiteral("Completed");
        });
    }
};

TEST_F(DownloadEngineTest, DirectDownloadsArriveByteIdenticalAtEverySizeEdge)
{
    const qint64 sizes[] = {1, 4095, 4096, 16384, 16384 * 3, 16384 * 2 + 5000, 300001};
    quint32 salt = 0;
    for (qint64 size : sizes) {
        SCOPED_TRACE(size);
        const QByteArray content = testBytes(size, static_cast<quint32>(size));
        const QString name = QStringLiteral("file%1.bin").arg(size);
        const QString id = a.shareFile(name, content, ++salt);
        const int e = queue(b, id, name, a.source());
        ASSERT_GE(e, 0);
        ASSERT_TRUE(completed(b, e));
        EXPECT_EQ(readFile(b.downloads() + name), content);
        EXPECT_FALSE(QFile::exists(b.downloads() + id + QStringLiteral(".qpf")));
        EXPECT_FALSE(QFile::exists(b.downloads() + id + QStringLiteral(".qpd")));
    }
    EXPECT_TRUE(b.alerts.alerts.isEmpty()) << b.alerts.texts().join(u'|').toStdString();
    EXPECT_TRUE(a.alerts.alerts.isEmpty()) << a.alerts.texts().join(u'|').toStdString();
}

// An uploader built to the design serves one block per pass and, when it
// throttles, keeps only the newest request: blocks asked for before it are
// skipped. The file still arrives whole, and after the first skip the source
// gets one request at a time, so it overwrites hardly any more.
TEST_F(DownloadEngineTest, ADesignUploaderThatThrottlesOrSkipsStillGivesTheWholeFile)
{
    struct Case
    {
        const char *what;
        int throttlePasses;
        qint64 partial; // bytes of the file already in the partial file
    };
    const Case cases[] = {
        {"no throttling", 0, 0},
        {"throttled", 3, 0},
        {"throttled, resumed with rollback", 3, 100000},
        // Offset 1 is "nothing pending" to such an uploader.
        {"throttled, a partial file of one byte", 3, 1},
    };
    const qint64 size = 24 * 16384 + 5000;
    const QByteArray content = testBytes(size, 99);
    const QString id = testFileId(size, 77);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TransferPeer d(QStringLiteral("Dan"));
        if (c.partial > 0)
            writeFile(d.downloads() + id + QStringLiteral(".qpf"), content.left(c.partial));
        DesignUploader up({{id.toLatin1(), content}}, c.throttlePasses);
        const int e = queue(d, id, QStringLiteral("whole.bin"), up.source());
        ASSERT_TRUE(waitFor(
            [&] {
                d.down.RefreshDownloadList();
                return d.down.statusText(e) == QStringLiteral("Completed");
            },
            30000))
            << d.down.statusText(e).toStdString();
        EXPECT_EQ(readFile(d.downloads() + QStringLiteral("whole.bin")), content);
        EXPECT_TRUE(d.alerts.alerts.isEmpty()) << d.alerts.texts().join(u'|').toStdString();
        if (c.throttlePasses == 0)
            EXPECT_EQ(up.overwritten, 0);
        else
            EXPECT_LE(up.overwritten, 2 * BlockRequests::kFirstWindow);
    }
}

// Two sources offer files under one id that agree up to byte 16,456. The
// partial file holds 20,552 bytes of the first; a resume with rollback asks
// for offset 16,456 again, and the second source's bytes there differ.
TEST_F(DownloadEngineTest, ASourceWithAnotherFileUnderTheSameIdIsNeverMixedIn)
{
    const qint64 size = 3 * 16384 + 700;
    const QByteArray right = testBytes(size, 5);
    QByteArray other = right;
    for (qint64 i = 16457; i < size; ++i)
        other[i] = static_cast<char>(~right.at(i));
    const QString id = testFileId(size, 55);
    const QByteArray partial = right.left(16456 + 4096);
    for (const bool rightKnown : {false, true}) {
        SCOPED_TRACE(rightKnown ? "the right source is known too" : "only the other source");
        TransferPeer d(QStringLiteral("Dan"));
        d.settings.set<SettingKey::ROLLBACK>(true);
        d.settings.set<SettingKey::ROLLSIZE>(QStringLiteral("4096"));
        const QString qpf = d.downloads() + id + QStringLiteral(".qpf");
        writeFile(qpf, partial);
        DesignUploader rightUp({{id.toLatin1(), right}}, 0);
        DesignUploader otherUp({{id.toLatin1(), other}}, 0);
        if (rightKnown)
            d.down.addKnownSource(id, QStringLiteral("f.bin"), QString(), rightUp.source());
        const int e = queue(d, id, QStringLiteral("f.bin"), otherUp.source());
        if (!rightKnown) {
            ASSERT_TRUE(waitFor([&] {
                d.down.RefreshDownloadList();
                return d.down.statusText(e) == QStringLiteral("Different file");
            }));
            EXPECT_EQ(readFile(qpf), partial);
            EXPECT_EQ(d.down.slot(0).State, DownloadSlot::Idle);
            EXPECT_TRUE(waitFor([&] { return otherUp.gotEnd; }));
            EXPECT_TRUE(d.alerts.texts().join(u'|').contains(QStringLiteral("different file")));
            // Found again in a search, it is still not taken for this file.
            d.down.addKnownSource(id, QStringLiteral("f.bin"), QString(), otherUp.source());
            EXPECT_FALSE(d.down.knownSources(id).contains(otherUp.source()));
            continue;
        }
        ASSERT_TRUE(completed(d, e)) << d.down.statusText(e).toStdString() << " "
                                     << d.alerts.texts().join(u'|').toStdString() << " "
                                     << rightUp.connections << " " << otherUp.connections;
        EXPECT_EQ(readFile(d.downloads() + QStringLiteral("f.bin")), right);
        EXPECT_EQ(otherUp.connections, 1);
    }
}

TEST_F(DownloadEngineTest, TheOpeningRequestSaysWhetherWeShare)
{
    for (quint32 mb : {0u, 3u}) {
        ScriptedUploader up;
        b.share.megabytes = mb;
        queue(b, testFileId(100, mb), QStringLiteral("x"), up.source());
        ASSERT_TRUE(up.gotAtLeast(4));
        EXPECT_EQ(up.got, mb == 0 ? QByteArray("QZXZ") : QByteArray("QZXF"));
        b.down.StopDL(0);
    }
}

TEST_F(DownloadEngineTest, ResumeRequestsTheOffsetThePartialFileAndRollbackGive)
{
    // The record of done ranges beside the partial file, when there is one.
    enum Record { None, InOrderTo4000, PiecesTo4000, Damaged };
    struct Case
    {
        qint64 partial;
        bool rollback;
        quint32 firstRequest;
        Record record = None;
    };
    const Case cases[] = {{10000, true, 5904},
                          {4097, true, 4097},
                          {4098, true, 2},
                          {10000, false, 10000},
                          {0, true, 0},
                          // One flow got further than its last record: all of it counts.
                          {10000, false, 10000, InOrderTo4000},
                          // Written in pieces: past the first gap nothing counts.
                          {10000, false, 4000, PiecesTo4000},
                          {10000, true, 4000, PiecesTo4000}, // too short to roll back
                          {10000, false, 10000, Damaged}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.partial << " record " << c.record);
        TransferPeer d(QStringLiteral("Dan"));
        d.settings.set<SettingKey::ROLLBACK>(c.rollback);
        d.settings.set<SettingKey::ROLLSIZE>(QStringLiteral("4096"));
        const QString id = testFileId(100000);
        if (c.partial > 0)
            writeFile(d.downloads() + id + QStringLiteral(".qpf"), QByteArray(c.partial, 'p'));
        const QString recordPath = DownloadEngine::partialRecordPath(d.downloads(), id);
        if (c.record != None) {
            PartialRecord record(100000);
            record.add(0, 4000);
            record.setTailInOrder(c.record == InOrderTo4000);
            QByteArray bytes = record.serialise();
            if (c.record == Damaged)
                bytes[bytes.size() - 1] = static_cast<char>(bytes.back() ^ 0x40);
            writeFile(recordPath, bytes);
        }
        ScriptedUploader up;
        queue(d, id, QStringLiteral("big.bin"), up.source());
        up.acceptUpTo("Dan");
        ASSERT_TRUE(up.gotAtLeast(6));
        EXPECT_EQ(up.got.left(6), peer::blockRequest(c.firstRequest));
        // Several requests go out at once, in order, one block apart.
        ASSERT_TRUE(up.gotAtLeast(12));
        EXPECT_EQ(up.got.mid(6, 6), peer::blockRequest(c.firstRequest + peer::kBlockSize));
        EXPECT_EQ(readFile(d.downloads() + id + QStringLiteral(".qpd")), "big.bin");
    }
}

TEST_F(DownloadEngineTest, ABlockShorterThanAQuarterEndsTheFileAndOneOfAQuarterDoesNot)
{
    for (qint64 size : {4095, 4096}) {
        SCOPED_TRACE(size);
        TransferPeer d(QStringLiteral("Dan"));
        const QString id = testFileId(size);
        ScriptedUploader up;
        const int e = queue(d, id, QStringLiteral("q.bin"), up.source());
        up.acceptUpTo("Dan");
        ASSERT_TRUE(up.gotAtLeast(6));
        const QByteArray body = testBytes(size);
        up.sock->write(peer::dataBlockHeader(0, static_cast<quint32>(size)) + body);
        if (size < 4096) {
            ASSERT_TRUE(
                waitFor([&] { return QFile::exists(d.downloads() + QStringLiteral("q.bin")); }));
            EXPECT_EQ(readFile(d.downloads() + QStringLiteral("q.bin")), body);
        } else {
            // The request for the empty block at the end was already sent.
            ASSERT_TRUE(up.gotAtLeast(12));
            EXPECT_EQ(up.got.mid(6, 6), peer::blockRequest(4096));
            up.sock->write(peer::dataBlockHeader(4096, 0));
            ASSERT_TRUE(
                waitFor([&] { return QFile::exists(d.downloads() + QStringLiteral("q.bin")); }));
        }
        d.down.RefreshDownloadList();
        EXPECT_EQ(d.down.statusText(e), QStringLiteral("Completed"));
    }
}

// Names a header file may hold, and where the file lands.
TEST_F(DownloadEngineTest, HostileNamesLandInsideTheDownloadFolder)
{
    const QString longName = QString(300, QLatin1Char('n')) + QStringLiteral(".bin");
    const QString names[] = {QStringLiteral("../x"),
                             QStringLiteral("a/b"),
                             QStringLiteral("\\evil"),
                             QStringLiteral("."),
                             QStringLiteral(".."),
                             QStringLiteral("a\x01\x1F"
                                            "b"),
                             longName};
    quint32 salt = 100;
    for (const QString &name : names) {
        SCOPED_TRACE(name.left(20).toStdString());
        const QByteArray content = testBytes(5000, salt);
        ++salt;
        const QString id = a.shareFile(QStringLiteral("plain%1").arg(salt), content, salt);
        const int e = queue(b, id, name, a.source());
        ASSERT_TRUE(completed(b, e));
        // A header name that fills its 256 bytes is cut to 31 characters.
        const QString expected = SanitiseFileName(name.size() >= 256 ? name.left(31) : name, id);
        EXPECT_FALSE(expected.contains(QLatin1Char('/')));
        EXPECT_EQ(readFile(b.downloads() + expected), content) << expected.toStdString();
    }
    // Nothing was written outside the download folder.
    EXPECT_FALSE(QFile::exists(b.folder.filePath(QStringLiteral("x"))));
    EXPECT_FALSE(QFile::exists(b.folder.filePath(QStringLiteral("evil"))));
}

TEST_F(DownloadEngineTest, CompletionNeverOverwritesAFile)
{
    const QByteArray content = testBytes(9000);
    const QString id = a.shareFile(QStringLiteral("song.mp3"), content);
    writeFile(b.downloads() + QStringLiteral("song.mp3"), "precious");
    const int e = queue(b, id, QStringLiteral("song.mp3"), a.source());
    ASSERT_TRUE(completed(b, e));
    EXPECT_EQ(readFile(b.downloads() + QStringLiteral("song.mp3")), "precious");
    EXPECT_EQ(readFile(b.downloads() + id + QStringLiteral(".qpf")), content);
    // The header keeps the real name for the user.
    EXPECT_EQ(readFile(b.downloads() + id + QStringLiteral(".qpd")), "song.mp3");
    EXPECT_TRUE(
        b.alerts.texts().join(u'|').contains(QStringLiteral("already in the download folder")));
}

TEST_F(DownloadEngineTest, BlocksOutsideTheRequestEndTheConnectionAndKeepThePartialFile)
{
    // The partial file holds `before` bytes; requests go out for 4 blocks
    // from there (rollback off).
    struct Case
    {
        const char *what;
        qint64 size;
        qint64 before;
        quint32 offset;
        quint32 length;
    };
    const Case cases[] = {
        {"an offset not asked for yet", 200000, 1000, 1000 + 5 * 16384, 16384},
        {"an offset between two requests", 200000, 1000, 1500, 16384},
        {"longer than the file allows", 100000, 90000, 90000, 16384},
        {"shorter than asked", 200000, 1000, 1000, 8000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TransferPeer d(QStringLiteral("Dan"));
        d.settings.set<SettingKey::ROLLBACK>(false);
        const QString id = testFileId(c.size);
        const QByteArray before(c.before, 'k');
        writeFile(d.downloads() + id + QStringLiteral(".qpf"), before);
        ScriptedUploader up;
        queue(d, id, QStringLiteral("f.bin"), up.source());
        up.acceptUpTo("Dan");
        ASSERT_TRUE(up.gotAtLeast(6));
        up.sock->write(peer::dataBlockHeader(c.offset, c.length) +
                       QByteArray(static_cast<qsizetype>(c.length), 'X'));
        ASSERT_TRUE(waitFor([&] { return up.sock->state() != QAbstractSocket::ConnectedState; }));
        EXPECT_EQ(readFile(d.downloads() + id + QStringLiteral(".qpf")), before);
        EXPECT_EQ(d.down.slot(0).State, DownloadSlot::Idle);
    }
}

TEST_F(DownloadEngineTest, RefusalsAlertAndCloseAndNicknameAndP2WorkInOneArrival)
{
    struct Case
    {
        QByteArray verdict;
        QString alert;
    };
    const Case cases[] = {
        {"QZNO", QStringLiteral("Remote user had no slots free.")},
        {"QZNZ", QStringLiteral("Remote user won't share with zero-sharers.")},
        {"QZSS", QStringLiteral("Remote user has set one upload-per-user.")},
    };
    for (const Case &c : cases) {
        TransferPeer d(QStringLiteral("Dan"));
        ScriptedUploader up;
        queue(d, testFileId(50000), QStringLiteral("f"), up.source());
        ASSERT_TRUE(up.gotAtLeast(4));
        up.sock->write(c.verdict);
        ASSERT_TRUE(waitFor([&] { return up.sock->state() != QAbstractSocket::ConnectedState; }));
        EXPECT_EQ(d.alerts.texts(), QStringList{c.alert});
    }

    TransferPeer d(QStringLiteral("Dan"));
    ScriptedUploader up;
    queue(d, testFileId(50000), QStringLiteral("f"), up.source());
    ASSERT_TRUE(up.gotAtLeast(4));
    up.sock->write("QZOK");
    ASSERT_TRUE(up.gotAtLeast(4 + 6 + 26));
    EXPECT_EQ(up.got, QByteArray("QZXF") + peer::nickname("Dan") +
                          peer::fileRequest(testFileId(50000).toLatin1()));
    up.got.clear();
    // The peer's hub switch is swallowed; the nickname and "P2" in one segment.
    up.sock->write(QByteArray("\xFB\xFB", 2) + peer::nicknameReply("Upper") + "P2");
    ASSERT_TRUE(up.gotAtLeast(6));
    EXPECT_EQ(d.down.slot(0).RemoteNick, QStringLiteral("Upper"));
    EXPECT_EQ(d.down.slot(0).State, DownloadSlot::Downloading);
    EXPECT_EQ(up.got.left(6), peer::blockRequest(0));
}

TEST_F(DownloadEngineTest, PushedDownloadsComeInOnThePushListener)
{
    const QByteArray content = testBytes(70000);
    const QString id = a.shareFile(QStringLiteral("pushed.bin"), content);
    const int e = queue(b, id, QStringLiteral("pushed.bin"), passiveSourceText(0x0102));
    ASSERT_EQ(b.hub.sent.size(), 1);
    QByteArray expected("PP");
    expected += QByteArray::fromHex("0102");
    expected += static_cast<char>(b.pushListener.serverPort() >> 8);
    expected += static_cast<char>(b.pushListener.serverPort() & 0xFF);
    expected += id.toLatin1();
    EXPECT_EQ(b.hub.sent.at(0).toHex(' '), expected.toHex(' '));
    EXPECT_EQ(b.down.slot(0).State, DownloadSlot::Connecting);

    // The hub hands the request to Alice, who connects back.
    ASSERT_TRUE(a.up.pushRequest(0x7F000001, b.pushListener.serverPort(), id.toLatin1()));
    ASSERT_TRUE(completed(b, e));
    EXPECT_EQ(readFile(b.downloads() + QStringLiteral("pushed.bin")), content);
    EXPECT_TRUE(b.down.slot(0).Pushed);

    // A file no longer shared is refused at once.
    EXPECT_FALSE(
        a.up.pushRequest(0x7F000001, b.pushListener.serverPort(), testFileId(1, 77).toLatin1()));
    EXPECT_EQ(a.alerts.texts().last(),
              QStringLiteral("Another user has requested a file you no longer share!"));
}

TEST_F(DownloadEngineTest, APassiveClientIsToldAtOnceThatAPassiveSourceCannotSendToIt)
{
    // A queue entry naming a passive user (a browse list's row, a link, a
    // queue kept from before the switch to passive mode): its push could
    // never reach us, so none is sent and nothing waits for a time-out.
    b.settings.set<SettingKey::PASSCONN>(true);
    const QString id = a.shareFile(QStringLiteral("both.bin"), testBytes(5000));
    const int e = queue(b, id, QStringLiteral("both.bin"), passiveSourceText(0x0102));
    const QStringList told{QStringLiteral("Passive-to-passive transfers are not possible.")};
    EXPECT_TRUE(b.hub.sent.isEmpty());
    EXPECT_EQ(b.alerts.texts(), told);
    EXPECT_EQ(b.down.slot(0).State, DownloadSlot::Idle);
    EXPECT_FALSE(b.down.slot(0).awaitingPush);
    EXPECT_EQ(b.down.queue().entry(e).Slot, DownloadQueueEntry::Waiting);

    // Started again by hand: still no push, and the user is not told twice.
    b.down.startEntry(e);
    EXPECT_TRUE(b.hub.sent.isEmpty());
    EXPECT_EQ(b.alerts.texts(), told);

    // Back in direct mode the same entry asks for its push.
    b.settings.set<SettingKey::PASSCONN>(false);
    b.down.startEntry(e);
    ASSERT_EQ(b.hub.sent.size(), 1);
    EXPECT_TRUE(b.hub.sent.at(0).startsWith("PP"));
    EXPECT_TRUE(b.down.slot(0).awaitingPush);
}

TEST_F(DownloadEngineTest, APushForAFileNobodyQueuedIsRejected)
{
    const QString id = a.shareFile(QStringLiteral("other.bin"), testBytes(100));
    ASSERT_TRUE(a.up.pushRequest(0x7F000001, b.pushListener.serverPort(), id.toLatin1()));
    ASSERT_TRUE(waitFor([&] { return !b.alerts.alerts.isEmpty(); }));
    EXPECT_EQ(b.alerts.texts(),
              QStringList{
                  QStringLiteral("Pushed transfer rejected.  CRC doesn't match requested files.")});
}

TEST_F(DownloadEngineTest, SilentConnectionsOnThePushListenerAreClosedAndThePushStillComes)
{
    const QByteArray content = testBytes(20000);
    const QString id = a.shareFile(QStringLiteral("pushed.bin"), content);
    const int e = queue(b, id, QStringLiteral("pushed.bin"), passiveSourceText(0x0102));
    const quint16 port = b.pushListener.serverPort();
    const auto openSlots = [&] {
        int n = 0;
        for (int s = 0; s < DownloadEngine::kServedSlots; ++s)
            n += b.down.socketOpen(s) ? 1 : 0;
        return n;
    };
    // Strangers connect and say nothing: every slot the pass serves is taken,
    // the one waiting for the push too.
    std::vector<std::unique_ptr<QTcpSocket>> strangers;
    for (int i = 0; i < DownloadEngine::kServedSlots; ++i) {
        strangers.push_back(std::make_unique<QTcpSocket>());
        strangers.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    ASSERT_TRUE(waitFor([&] { return openSlots() == DownloadEngine::kServedSlots; }));
    b.clock.advanceMs(DownloadEngine::kFirstMessageMs - 1);
    b.down.checkFirstMessages();
    EXPECT_EQ(openSlots(), DownloadEngine::kServedSlots);
    b.clock.advanceMs(1);
    b.down.checkFirstMessages();
    EXPECT_EQ(openSlots(), 0);
    EXPECT_TRUE(waitFor([&] {
        return std::all_of(strangers.begin(), strangers.end(), [](const auto &s) {
            return s->state() == QAbstractSocket::UnconnectedState;
        });
    }));

    // The user asked still pushes, and the download completes.
    ASSERT_TRUE(a.up.pushRequest(0x7F000001, port, id.toLatin1()));
    ASSERT_TRUE(completed(b, e));
    EXPECT_EQ(readFile(b.downloads() + QStringLiteral("pushed.bin")), content);
}

// A pusher played by the test: it connects to the push-back listener, says
// "QZPT" for a file and records whether the downloader asks for the file or
// closes the connection.
struct ScriptedPusher
{
    ScriptedPusher(quint16 port, const QByteArray &nick, const QString &fileId)
    {
        QObject::connect(&sock, &QTcpSocket::readyRead, &sock, [this] { got += sock.readAll(); });
        QObject::connect(&sock, &QTcpSocket::disconnected, &sock, [this] { closed = true; });
        sock.connectToHost(QHostAddress::LocalHost, port);
        sock.write(peer::pushHandshake(nick, QByteArray::fromHex(fileId.toLatin1()), "f.bin"));
    }
    // True: the downloader asked for the file; false: it closed.
    bool taken()
    {
        EXPECT_TRUE(waitFor([&] { return got.contains("\x50\x01") || closed; }));
        return got.contains("\x50\x01");
    }
    QTcpSocket sock;
    QByteArray got;
    bool closed = false;
};

TEST_F(DownloadEngineTest, APushIsTakenOnlyWhenThatUserWasAskedLatelyAndOnce)
{
    const quint16 port = b.pushListener.serverPort();
    b.settings.setDownloadSlotCount(6);
    b.down.setUserName(
        [](quint16 user) { return user == 0x0102 ? QStringLiteral("Alice") : QString(); });

    // Queued from an active source: nobody was asked to push it.
    ScriptedUploader direct;
    const QString notAsked = testFileId(5000, 1);
    queue(b, notAsked, QStringLiteral("direct.bin"), direct.source());
    EXPECT_FALSE(ScriptedPusher(port, "Alice", notAsked).taken());

    // Asked of Alice: only Alice's push is taken, and only one connection.
    const QString asked = testFileId(5000, 2);
    queue(b, asked, QStringLiteral("asked.bin"), passiveSourceText(0x0102));
    EXPECT_FALSE(ScriptedPusher(port, "Mallory", asked).taken());
    ScriptedPusher alice(port, "Alice", asked);
    EXPECT_TRUE(alice.taken());
    EXPECT_FALSE(ScriptedPusher(port, "Alice", asked).taken());

    // A user whose name was not known is matched by the file alone, within
    // the time a push may take.
    const QString unnamed = testFileId(5000, 3);
    queue(b, unnamed, QStringLiteral("unnamed.bin"), passiveSourceText(0x0203));
    ScriptedPusher anyone(port, "Anyone", unnamed);
    EXPECT_TRUE(anyone.taken());
    const QString late = testFileId(5000, 4);
    queue(b, late, QStringLiteral("late.bin"), passiveSourceText(0x0203));
    ASSERT_EQ(b.hub.sent.size(), 3); // every passive source was asked
    b.clock.advanceMs(DownloadEngine::kPushAskMs + 1);
    EXPECT_FALSE(ScriptedPusher(port, "Anyone", late).taken());

    // Only the two pushes taken are bound to downloads.
    int bound = 0;
    for (int s = 0; s < DownloadEngine::kSlots; ++s)
        bound += b.down.slot(s).Pushed && b.down.socketOpen(s) ? 1 : 0;
    EXPECT_EQ(bound, 2);
}

TEST_F(DownloadEngineTest, AnUploaderKilledMidTransferLeavesAPartialFileThatResumes)
{
    a.settings.set<SettingKey::THROTTLE>(true); // slow enough to cut in the middle
    a.settings.set<SettingKey::THROTNUM>(4);    // one block every 4 seconds
    const QByteArray content = testBytes(16384 * 10 + 123);
    const QString id = a.shareFile(QStringLiteral("cut.bin"), content);
    const int e = queue(b, id, QStringLiteral("cut.bin"), a.source());
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(waitFor([&] { return !a.up.slot(0).PendingOffsets.empty(); }));
        a.clock.advanceMs(4000);
        a.up.UploadDataDealWith();
    }
    ASSERT_TRUE(waitFor([&] { return b.down.slot(0).Offset >= 16384 * 3; }));
    a.up.slot(0).socket->abort(); // the uploader dies
    ASSERT_TRUE(waitFor([&] { return b.down.slot(0).State == DownloadSlot::Idle; }));
    const qint64 got = b.down.slot(0).Offset;
    // The alert says why and how far it got; the row says what happened.
    EXPECT_EQ(b.alerts.texts().last(),
              QStringLiteral("Failed downloading: cut.bin: the source closed the connection at "
                             "%1% (%2 of %3 bytes); the partial file is kept.")
                  .arg(got * 100 / content.size())
                  .arg(got)
                  .arg(content.size()));
    const QByteArray partial = readFile(b.downloads() + id + QStringLiteral(".qpf"));
    ASSERT_GE(partial.size(), 16384 * 3);
    EXPECT_EQ(partial, content.left(partial.size()));
    // The record of done ranges vouches for the whole partial file.
    const QString recordPath = DownloadEngine::partialRecordPath(b.downloads(), id);
    const auto record = PartialRecord::load(recordPath, content.size());
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->tailInOrder());
    EXPECT_EQ(record->resolved(partial.size()).front(), partial.size());
    // With no other source the row says it waits for one.
    b.down.RefreshDownloadList();
    EXPECT_EQ(b.down.statusText(e), QStringLiteral("Waiting"));
    b.down.pauseEntry(e); // the user's pause says so again
    EXPECT_EQ(b.down.statusText(e), QStringLiteral("Cancelled/Paused"));

    a.settings.set<SettingKey::THROTTLE>(false);
    b.down.startEntry(e);
    ASSERT_TRUE(completed(b, e));
    EXPECT_EQ(readFile(b.downloads() + QStringLiteral("cut.bin")), content);
    EXPECT_FALSE(QFile::exists(recordPath));
}

// A download folder taken away stops the download before a byte is written:
// the row says why and the window is told which folder is missing.
TEST_F(DownloadEngineTest, AMissingDownloadFolderIsNamedAndShownOnTheRow)
{
    const QString id = a.shareFile(QStringLiteral("x.bin"), testBytes(5000));
    const QString gone = b.downloads() + QStringLiteral("gone/");
    b.settings.set<SettingKey::SAVEPATH>(gone);
    QSignalSpy missing(&b.down, &DownloadEngine::saveFolderMissing);
    const int e = queue(b, id, QStringLiteral("x.bin"), a.source());
    ASSERT_TRUE(waitFor([&] { return missing.size() == 1; }));
    EXPECT_EQ(missing.at(0).at(0).toString(), QDir::toNativeSeparators(gone));
    EXPECT_EQ(b.down.statusText(e), QStringLiteral("No download folder"));
    EXPECT_FALSE(QFileInfo::exists(gone));
}

TEST_F(DownloadEngineTest, TheSecondFileFromASourceFollowsTheFirstUnderTheLimit)
{
    b.settings.set<SettingKey::MAXPRSRC>(1);
    const QByteArray one = testBytes(60000, 1);
    const QByteArray two = testBytes(50000, 2);
    const QString id1 = a.shareFile(QStringLiteral("one"), one, 1);
    const QString id2 = a.shareFile(QStringLiteral("two"), two, 2);
    const int e1 = queue(b, id1, QStringLiteral("one"), a.source());
    ASSERT_TRUE(waitFor([&] { return b.down.slot(0).State == DownloadSlot::Downloading; }));
    a.settings.set<SettingKey::THROTTLE>(true); // hold the first one in the middle
    const int e2 = queue(b, id2, QStringLiteral("two"), a.source());
    EXPECT_EQ(b.alerts.texts().value(0),
              QStringLiteral("Download has been queued.  Transfer per source limit exceeded."));
    a.settings.set<SettingKey::THROTTLE>(false);
    for (int i = 0; i < 20 && b.down.slot(0).State != DownloadSlot::Completed; ++i) {
        a.clock.advanceMs(20000);
        a.up.UploadDataDealWith();
        QTest::qWait(20);
    }
    ASSERT_TRUE(completed(b, e1));
    ASSERT_TRUE(completed(b, e2)); // FollowDLQ started it
    EXPECT_EQ(readFile(b.downloads() + QStringLiteral("two")), two);
}

} // namespace
