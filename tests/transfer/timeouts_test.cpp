#include "transfer_fixture.h"

#include "core/main_state.h"
#include "protocol/peer_protocol.h"
#include "transfer/transfer_housekeeping.h"

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;
using namespace qz::transfer;

namespace {

// A source that accepts connections and never says a word.
struct SilentSource
{
    SilentSource()
    {
        // Port 0 lets the system pick a free port; source() reads it back through serverPort.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (server.hasPendingConnections()) {
                // The accepted socket is neither kept nor read. Qt makes it a child of the server,
                // so the connection stays open with nothing ever sent on it.
                server.nextPendingConnection();
                // Each retry by the engine is a new connection, so this count shows how many
                // attempts were made.
                ++connections;
            }
        });
    }
    QString source() const
    {
        return encodePeerAddressCode(0x7F000001) + QLatin1Char(':') +
               QString::number(server.serverPort());
    }
    QTcpServer server;
    int connections = 0;
};

// Binds a free port and closes it again, so the returned source names a port with no listener and
// the engine's connect there is refused.
QString deadSource()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 port = s.serverPort();
    s.close();
    return encodePeerAddressCode(0x7F000001) + QLatin1Char(':') + QString::number(port);
}

class TimeoutsTest : public ::testing::Test
{
protected:
    TransferPeer a{QStringLiteral("Alice")};
    TransferPeer b{QStringLiteral("Bob")};
    MainState mainState;
    // Housekeeping watches Bob's download and upload engines and settings, writes status text into
    // mainState, and is given null for its last collaborator.
    TransferHousekeeping housekeeping{b.down, b.up, b.settings, &mainState, nullptr};

    // 16 ticks of 250 ms: one time-out check.
    void fourSeconds()
    {
        for (int i = 0; i < 16; ++i) {
            b.clock.advanceMs(250);
            housekeeping.TimeOutCheck();
        }
    }
};

// The first connect starts the idle time. Then 36 s + 4 s = 40 s idle gives no alert, and 4 s more
// (44 s) gives the first time-out and a reconnect. Each later connect gets another 44 s. Three
// connections in all: the first attempt plus two retries, and the third time-out ends in failure.
TEST_F(TimeoutsTest, ASilentDirectSourceIsRetriedTwiceThenFails)
{
    SilentSource silent;
    b.down.Add2DLQ(testFileId(1000), QStringLiteral("f"), QStringLiteral("1"), silent.source(),
                   true);
    ASSERT_TRUE(waitFor([&] { return silent.connections == 1; }));
    b.clock.advanceMs(36000);
    fourSeconds(); // 40 seconds idle: not more than XTIMEOUT
    EXPECT_TRUE(b.alerts.alerts.isEmpty());
    // At 44 s idle the limit is passed: one time-out alert, and a second connection follows.
    fourSeconds();
    EXPECT_EQ(b.alerts.texts(),
              QStringList{QStringLiteral("Download slot 0 timed out, retying...")});
    ASSERT_TRUE(waitFor([&] { return silent.connections == 2; }));
    b.clock.advanceMs(40000);
    fourSeconds();
    ASSERT_TRUE(waitFor([&] { return silent.connections == 3; }));
    b.clock.advanceMs(40000);
    // The third silent connection idles for 44 s as well; this time the slot fails instead of
    // retrying.
    fourSeconds();
    EXPECT_EQ(b.alerts.texts().last(), QStringLiteral("Download slot 0 failed."));
    EXPECT_FALSE(b.down.socketOpen(0));
    // A failed slot is closed and set back to Idle, so it can serve another download.
    EXPECT_EQ(b.down.slot(0).State, DownloadSlot::Idle);
    // With no other source it waits for one to come back.
    b.down.RefreshDownloadList();
    EXPECT_EQ(b.down.statusText(0), QStringLiteral("Waiting"));
}

TEST_F(TimeoutsTest, ActivityBeforeMidnightNeverTimesOutAfterIt)
{
    // The connect happens 10 s before midnight. The clock then jumps to 00:05 the next day, over
    // five minutes later in wall time. The test expects no time-out and an open socket after the
    // check.
    b.clock.set(QDateTime(QDate(2026, 1, 5), QTime(23, 59, 50)));
    SilentSource silent;
    b.down.Add2DLQ(testFileId(1000), QStringLiteral("f"), QStringLiteral("1"), silent.source(),
                   true);
    ASSERT_TRUE(waitFor([&] { return silent.connections == 1; }));
    b.clock.set(QDateTime(QDate(2026, 1, 6), QTime(0, 5, 0)));
    fourSeconds();
    EXPECT_TRUE(b.alerts.alerts.isEmpty());
    EXPECT_TRUE(b.down.socketOpen(0));
}

TEST_F(TimeoutsTest, AnUnansweredPushIsAskedForAgainWithTheSourceAndTheFile)
{
    const QString id = testFileId(1000);
    // A passive source cannot be reached by connecting, so queuing it sends one push request
    // through the hub. hub.sent records each message sent.
    b.down.Add2DLQ(id, QStringLiteral("f"), QStringLiteral("1"), passiveSourceText(0x0203), true);
    ASSERT_EQ(b.hub.sent.size(), 1);
    // The slot waits for the push and is not released meanwhile.
    fourSeconds();
    EXPECT_EQ(b.down.slot(0).State, DownloadSlot::Connecting);
    // The clock is moved 40 s and then 4 s more, as in the direct case, so the push wait times
    // out.
    b.clock.advanceMs(40000);
    fourSeconds();
    EXPECT_EQ(b.alerts.texts(),
              QStringList{QStringLiteral("Download slot 0 timed out.  Retrying...")});
    ASSERT_EQ(b.hub.sent.size(), 2);
    // The retry sends the same push request again, byte for byte, and the request ends with the
    // file id.
    EXPECT_EQ(b.hub.sent.at(1), b.hub.sent.at(0));
    EXPECT_TRUE(b.hub.sent.at(1).endsWith(id.toLatin1()));
    // Two more 44 s rounds: the first sends a third request, and the second fails without sending
    // another. That leaves three requests in all.
    for (int i = 0; i < 2; ++i) {
        b.clock.advanceMs(40000);
        fourSeconds();
    }
    EXPECT_EQ(b.hub.sent.size(), 3);
    EXPECT_EQ(b.alerts.texts().last(), QStringLiteral("Download slot 0 failed."));
    EXPECT_EQ(b.down.slot(0).State, DownloadSlot::Idle);
}

TEST_F(TimeoutsTest, ARefusedSourceGivesWayToAnotherKnownSource)
{
    const QByteArray content = testBytes(50000);
    const QString id = a.shareFile(QStringLiteral("alt.bin"), content);
    const QString dead = deadSource();
    // Alice is registered as a known source before the download is queued on the dead one, so when
    // the connect is refused the engine switches to her and the file still completes.
    b.down.addKnownSource(id, QStringLiteral("alt.bin"), QStringLiteral("1"), a.source());
    b.down.Add2DLQ(id, QStringLiteral("alt.bin"), QStringLiteral("1"), dead, true);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(b.downloads() + QStringLiteral("alt.bin")); }));
    EXPECT_EQ(readFile(b.downloads() + QStringLiteral("alt.bin")), content);
    EXPECT_TRUE(
        b.alerts.texts().value(0).startsWith(QStringLiteral("Could not connect to ") + dead));
}

TEST_F(TimeoutsTest, WithoutSourcesItSearchesByIdAndResumesFromANewOne)
{
    QStringList searches;
    // The hook records each id the engine searches for. With only a dead source and no known
    // alternative, the engine searches once by the file id.
    b.down.setAlternateSearch([&](const QString &fileId) { searches << fileId; });
    const QByteArray content = testBytes(30000);
    const QString id = a.shareFile(QStringLiteral("late.bin"), content);
    b.down.Add2DLQ(id, QStringLiteral("late.bin"), QStringLiteral("1"), deadSource(), true);
    ASSERT_TRUE(waitFor([&] { return searches.size() == 1; }));
    EXPECT_EQ(searches, QStringList{id});
    // (The growing wait between searches: download_comeback_test.)
    // A hash search answers with a source: the download goes on from it.
    b.down.addKnownSource(id, QStringLiteral("late.bin"), QStringLiteral("1"), a.source());
    ASSERT_TRUE(waitFor([&] { return QFile::exists(b.downloads() + QStringLiteral("late.bin")); }));
    EXPECT_EQ(readFile(b.downloads() + QStringLiteral("late.bin")), content);
}

TEST_F(TimeoutsTest, StatusBarTrayTipAndBandwidthLine)
{
    // MAXSLOTS of 3 gives the "/3" in both status texts. The slot states and rate texts below are
    // written directly, and no socket is opened.
    b.settings.set<SettingKey::MAXSLOTS>(3);
    b.down.slot(0).State = DownloadSlot::Downloading;
    b.down.slot(0).RateText = QStringLiteral(" [12.34KB/s]");
    // Only Downloading slots add to the download rate, so the download side totals 12.34, not
    // 62.34.
    b.down.slot(1).State = DownloadSlot::Requesting; // not counted in the rate
    b.down.slot(1).RateText = QStringLiteral(" [50KB/s]");
    b.up.slot(0).State = 2;
    b.up.slot(0).RateText = QStringLiteral(" [1.5KB/s]");
    // The upload total is 1.5 + 0.5 = 2, shown as "2KB" in the bandwidth line.
    b.up.slot(3).State = 2;
    b.up.slot(3).RateText = QStringLiteral(" [0.5KB/s]");
    housekeeping.UpdateDLULStatus();
    EXPECT_EQ(mainState.statusText(MainState::ItemUploads), QStringLiteral("      Uploads: 0/3"));
    EXPECT_EQ(mainState.statusText(MainState::ItemDownloads),
              QStringLiteral("      Downloads: 0/3"));
    EXPECT_EQ(housekeeping.trayTip(), QStringLiteral("QZ Client - 0 Downloads - 0 Uploads."));
    EXPECT_EQ(housekeeping.bandwidthLine(),
              QStringLiteral("Download/Upload Bandwidth: 12.34KB/2KB"));
}

TEST_F(TimeoutsTest, StatusWordsFollowTheSlots)
{
    DownloadEngine &d = b.down;
    // Queued with false, so the entry is not started and shows as paused.
    d.Add2DLQ(testFileId(100), QStringLiteral("a"), QStringLiteral("1"), deadSource(), false);
    d.RefreshDownloadList();
    EXPECT_EQ(d.statusText(0), QStringLiteral("Cancelled/Paused")); // freshly queued
    // The size text is zero-padded to 13 digits: 100 becomes "0000000000100".
    EXPECT_EQ(d.queue().entry(0).SizeText, QStringLiteral("0000000000100"));

    struct Case
    {
        int slotState;
        int entryStatus;
        QString word;
    };
    const Case cases[] = {
        {DownloadSlot::Connecting, 5, QStringLiteral("Connecting")},
        {DownloadSlot::Requesting, 1, QStringLiteral("Requesting")},
        {DownloadSlot::Downloading, 2, QStringLiteral("Downloading")},
        {DownloadSlot::Idle, 2, QStringLiteral("Not Active")},
        {DownloadSlot::Idle, 3, QStringLiteral("Cancelled/Paused")},
        {DownloadSlot::Idle, 8, QStringLiteral("Cancelled/Paused")},
        {DownloadSlot::Idle, 5, QStringLiteral("Completed???")},
        {DownloadSlot::Completed, 3, QStringLiteral("Completed")},
    };
    // For each case, entry 0 is tied to slot 4 with the given entry status and slot state, and the
    // refresh picks the word from that pair.
    for (const Case &c : cases) {
        d.queue().entry(0).Slot = 4;
        d.queue().entry(0).Status = c.entryStatus;
        d.slot(4).State = c.slotState;
        d.RefreshDownloadList();
        EXPECT_EQ(d.statusText(0), c.word) << c.slotState << " " << c.entryStatus;
    }
    // After the last case (a Completed slot), the refresh has marked the entry Done, so it no
    // longer points at slot 4.
    EXPECT_EQ(d.queue().entry(0).Slot, DownloadQueueEntry::Done);
    d.slot(4).State = DownloadSlot::Idle;

    // Double-click on a completed row.
    d.startEntry(0);
    EXPECT_EQ(b.alerts.texts().last(),
              QStringLiteral("This file is active, please cancel or remove transfer before "
                             "reinitiating."));
}

// Queuing a file that is already in the download list says where it stands
// (in the chosen language) and never makes a second entry for it.
TEST_F(TimeoutsTest, QueuingAFileAgainSaysWhereItStands)
{
    struct Case
    {
        const char *what;
        int slot;
        int status;
        QString alert;
        int statusAfter;
        QString shown; // with a language's words
    };
    const Case cases[] = {
        {"waiting", DownloadQueueEntry::Waiting, DownloadQueueEntry::Queued,
         QStringLiteral("a.bin is already in the download list."), DownloadQueueEntry::Queued,
         QStringLiteral("a.bin steht schon in der Liste.")},
        {"paused", DownloadQueueEntry::Waiting, DownloadQueueEntry::Paused,
         QStringLiteral("a.bin is already in the download list."), DownloadQueueEntry::Queued,
         QStringLiteral("a.bin steht schon in der Liste.")},
        {"running", 4, DownloadQueueEntry::Downloading,
         QStringLiteral("a.bin is already downloading."), DownloadQueueEntry::Downloading,
         QStringLiteral("a.bin kommt schon.")},
        {"completed", DownloadQueueEntry::Done, DownloadQueueEntry::Completed,
         QStringLiteral("a.bin has already been downloaded (remove it from the download list "
                        "to fetch it again)."),
         DownloadQueueEntry::Completed, QStringLiteral("a.bin ist schon da.")},
    };
    // Templates keep the %1 placeholder for the file name; the keys are the English texts and the
    // values are the words shown once setShownWords is called.
    const QHash<QString, QString> words{
        {QStringLiteral("%1 is already in the download list."),
         QStringLiteral("%1 steht schon in der Liste.")},
        {QStringLiteral("%1 is already downloading."), QStringLiteral("%1 kommt schon.")},
        {QStringLiteral("%1 has already been downloaded (remove it from the download list to "
                        "fetch it again)."),
         QStringLiteral("%1 ist schon da.")}};
    DownloadEngine &d = b.down;
    const QString id = testFileId(100);
    // Each case runs twice: once with the default English texts and once with the set words.
    for (const bool language : {false, true}) {
        if (language)
            d.setShownWords(words);
        for (const Case &c : cases) {
            // Each case starts from a fresh entry 0. The alerts from the first queuing are
            // cleared, so only the duplicate queuing's alert is compared.
            d.removeEntry(0);
            d.Add2DLQ(id, QStringLiteral("a.bin"), QStringLiteral("1"), deadSource(), false);
            b.alerts.alerts.clear();
            d.queue().entry(0).Slot = c.slot;
            d.queue().entry(0).Status = c.status;
            d.Add2DLQ(id, QStringLiteral("a.bin"), QStringLiteral("1"), deadSource(), false);
            EXPECT_EQ(b.alerts.texts(), QStringList{language ? c.shown : c.alert}) << c.what;
            // Entry 1 stays empty, so the second Add2DLQ never made a new entry.
            EXPECT_TRUE(d.queue().entry(1).isEmpty()) << c.what;
            // Queuing a paused file again sets it back to Queued; the other statuses stay as they
            // were.
            EXPECT_EQ(d.queue().entry(0).Status, c.statusAfter) << c.what;
            d.queue().entry(0).Slot = DownloadQueueEntry::Waiting;
        }
    }
}

// With r3 and r5 completed, both are removed. With r3 and r4, r4 moves up into the row just
// cleared and is still there afterwards, while r5 and r6 are kept either way.
TEST_F(TimeoutsTest, RemoveAllCompletedLeavesACompletedEntryThatMovedUpForNextTime)
{
    DownloadEngine &d = b.down;
    struct Case
    {
        std::vector<int> completedRows;
        QStringList left;
    };
    const Case cases[] = {
        {{3, 5},
         {QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r4"), QStringLiteral("r6")}},
        {{3, 4},
         {QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r4"), QStringLiteral("r5"),
          QStringLiteral("r6")}},
    };
    for (const Case &c : cases) {
        // Every entry is cleared so that nothing left over from the previous case shows up in this
        // one.
        for (int i = 0; i < DownloadQueue::kEntries; ++i)
            d.queue().entry(i) = DownloadQueueEntry{};
        for (int r = 1; r <= 6; ++r) {
            DownloadQueueEntry &e = d.queue().entry(r - 1);
            e.FileName = QStringLiteral("r%1").arg(r);
            e.FileId = testFileId(r, static_cast<quint32>(r));
            e.Slot = DownloadQueueEntry::Waiting;
            e.Status = std::count(c.completedRows.begin(), c.completedRows.end(), r)
                           ? DownloadQueueEntry::Completed
                           : DownloadQueueEntry::Queued;
        }
        d.RefreshDownloadList();
        d.removeAllCompleted();
        QStringList left;
        // Names are read in queue order up to the first empty entry, at most 10.
        for (int i = 0; i < 10 && !d.queue().entry(i).isEmpty(); ++i)
            left << d.queue().entry(i).FileName;
        EXPECT_EQ(left, c.left);
    }
}

} // namespace
