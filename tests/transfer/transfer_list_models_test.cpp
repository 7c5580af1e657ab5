/*
 * Tests the list models that present transfer state as rows. DownloadListModel builds its rows
 * from download queue entries and the download slots they point to. UploadListModel has one row
 * per general upload slot. PartialFilesModel lists the .qpd, .qpf and .qpr files in the downloads
 * folder. Each test writes engine state or files through a TransferPeer, then calls
 * RefreshDownloadList, ListPartialFiles or followDownloads. It then reads back column text, icon
 * numbers and progress, so the refresh call must come before the model is read.
 */
#include "transfer_fixture.h"

#include "protocol/field_encodings.h"
#include "transfer/partial_record.h"
#include "transfer/transfer_list_models.h"

#include <QSignalSpy>

#include <algorithm>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;
using namespace qz::transfer;

namespace {

class ListModelsTest : public ::testing::Test
{
protected:
    // A fresh peer per test keeps slots, queue entries and files from leaking between tests.
    TransferPeer p{QStringLiteral("Bob")};
};

TEST_F(ListModelsTest, ADownloadingRowShowsProgressRateTimeoutUserAndEta)
{
    // The model reads the download engine and the peer's clock; the clock feeds the Timeout
    // column's seconds since LastActivity.
    DownloadListModel model(p.down, p.clock);
    // The entry points at slot 2, so the row's progress, rate and timeout come from that slot
    // rather than the entry.
    DownloadQueueEntry &e = p.down.queue().entry(0);
    e.FileName = QStringLiteral("song.mp3");
    e.FileId = testFileId(2000000);
    e.Slot = 2;
    e.Status = DownloadQueueEntry::Queued;
    DownloadSlot &d = p.down.slot(2);
    d.State = DownloadSlot::Downloading;
    d.Size = 2000000;
    d.Offset = 900000;
    d.RateText = QStringLiteral(" [100.00KB/s]");
    d.LastActivity = p.clock.secondsSinceMidnight() - 7;
    // The model only picks up the edits above after this refresh.
    p.down.RefreshDownloadList();

    EXPECT_EQ(model.text(0, DownloadListModel::Filename), QStringLiteral("song.mp3"));
    EXPECT_EQ(model.text(0, DownloadListModel::Size), FormatBytes(2000000));
    EXPECT_EQ(model.text(0, DownloadListModel::Status), QStringLiteral("Downloading"));
    EXPECT_EQ(model.text(0, DownloadListModel::Progress),
              QStringLiteral("45% (") + FormatBytes(900000) + QStringLiteral(")"));
    // 900000 / 2000000 = 45%, the same number the Progress text shows.
    EXPECT_EQ(model.progress(0), 45);
    EXPECT_EQ(model.text(0, DownloadListModel::Rate), QStringLiteral(" [100.00KB/s]"));
    // LastActivity was set 7 seconds before the clock's current time.
    EXPECT_EQ(model.text(0, DownloadListModel::Timeout), QStringLiteral("7"));
    // No remote nickname is set on the slot, so the User column falls back to this text.
    EXPECT_EQ(model.text(0, DownloadListModel::User), QStringLiteral("Unknown!"));
    // 1,100,000 bytes left at 100,000 bytes a second.
    EXPECT_EQ(model.text(0, DownloadListModel::Eta), QStringLiteral("0:00:11"));
    EXPECT_TRUE(model.text(0, DownloadListModel::Retry).isEmpty());
    // Icon 1 marks a row whose slot is downloading.
    EXPECT_EQ(model.data(model.index(0, 0), IconNumberRole).toInt(), 1);

    // Back to waiting: the slot's columns empty, icon 3.
    d.State = DownloadSlot::Idle;
    p.down.RefreshDownloadList();
    EXPECT_EQ(model.text(0, DownloadListModel::Status), QStringLiteral("Cancelled/Paused"));
    EXPECT_TRUE(model.text(0, DownloadListModel::Progress).isEmpty());
    EXPECT_EQ(model.data(model.index(0, 0), IconNumberRole).toInt(), 3);
    // Row 1 has no queue entry, and an empty row gets icon 0.
    EXPECT_EQ(model.data(model.index(1, 0), IconNumberRole).toInt(), 0);
    // 3723 seconds is 1 hour, 2 minutes and 3 seconds; the minutes and seconds are padded to two
    // digits.
    EXPECT_EQ(DownloadListModel::etaText(3723), QStringLiteral("1:02:03"));
}

TEST_F(ListModelsTest, UploadRowsShowTheirSlot)
{
    UploadListModel model(p.up, p.clock);
    // Upload rows match slot indexes one to one: slot 1 is row 1.
    UploadSlot &s = p.up.slot(1);
    // Only the last path component is shown, spaces kept.
    s.Path = QStringLiteral("/music/a b.mp3");
    s.Size = 1000;
    s.LastOffset = 500;
    // State 2 is the uploading state, as the Status column below reads it.
    s.State = 2;
    s.RateText = QStringLiteral(" [3.2KB/s]");
    s.LastActivity = p.clock.secondsSinceMidnight() + 3; // before midnight's wrap: "0"
    EXPECT_EQ(model.text(1, UploadListModel::Filename), QStringLiteral("a b.mp3"));
    EXPECT_EQ(model.text(1, UploadListModel::Status), QStringLiteral("Uploading"));
    EXPECT_EQ(model.text(1, UploadListModel::Progress),
              QStringLiteral("50% (") + FormatBytes(500) + QStringLiteral(")"));
    EXPECT_EQ(model.text(1, UploadListModel::Timeout), QStringLiteral("0"));
    EXPECT_EQ(model.text(1, UploadListModel::User), QStringLiteral("Unknown!"));
    EXPECT_EQ(model.data(model.index(1, 0), IconNumberRole).toInt(), 2);
    EXPECT_TRUE(model.text(0, UploadListModel::Status).isEmpty());
    // An empty upload row gets icon 3, unlike an empty download row, which gets 0.
    EXPECT_EQ(model.data(model.index(0, 0), IconNumberRole).toInt(), 3);

    // An upload on a slot past the first ten has its row too.
    ASSERT_EQ(model.rowCount(), UploadEngine::kGeneralSlots);
    UploadSlot &late = p.up.slot(UploadEngine::kGeneralSlots - 1);
    late.Path = QStringLiteral("/music/late.mp3");
    late.State = 2;
    EXPECT_EQ(model.text(UploadEngine::kGeneralSlots - 1, UploadListModel::Filename),
              QStringLiteral("late.mp3"));
}

// "Downloaded" is cut to one decimal, and a whole number shows none.
TEST_F(ListModelsTest, PartialFilesShowTheirShareCutToOneDecimal)
{
    // Each case gives the bytes held, the file size and the expected text. 1/3 gives 33.3 and 2/3
    // gives 66.6, not 66.7, so the value is cut, not rounded. 999/1000 stays 99.9 and never
    // becomes 100.
    const struct
    {
        qint64 have;
        qint64 size;
        const char *shown;
    } cases[] = {
        {500, 1000, "50%"},   {453, 1000, "45.3%"}, {4, 1000, "0.4%"}, {0, 1000, "0%"},
        {999, 1000, "99.9%"}, {1000, 1000, "100%"}, {1, 3, "33.3%"},   {2, 3, "66.6%"},
    };
    test::RecordingAlerts alerts;
    PartialFilesModel model(p.settings, p.down, alerts);
    int n = 0;
    for (const auto &c : cases) {
        // The id carries the size, and the counter keeps the ids of same-sized cases distinct.
        const QString id = testFileId(c.size, quint32(++n));
        // The .qpd file holds the file's name; the .qpf file's length is taken as the bytes held.
        writeFile(p.downloads() + id + QStringLiteral(".qpd"), "f.bin");
        writeFile(p.downloads() + id + QStringLiteral(".qpf"), QByteArray(c.have, 'x'));
    }
    model.ListPartialFiles();
    ASSERT_EQ(model.rowCount(), n);
    for (int row = 0; row < model.rowCount(); ++row) {
        const auto &r = model.row(row);
        // Rows are matched back to their case by have and size, because listing order differs from
        // writing order.
        const auto *c = std::find_if(std::begin(cases), std::end(cases), [&](const auto &x) {
            return x.have == r.have && x.size == r.size;
        });
        ASSERT_NE(c, std::end(cases));
        EXPECT_EQ(model.text(row, PartialFilesModel::Downloaded), QLatin1String(c->shown))
            << c->have << "/" << c->size;
    }
}

TEST_F(ListModelsTest, PartialFilesListTheirNameSizeAndShareAndDeleteUnlessFetched)
{
    test::RecordingAlerts alerts;
    PartialFilesModel model(p.settings, p.down, alerts);
    const QString half = testFileId(1000, 1);
    const QString busy = testFileId(400, 2);
    // "half" has 500 of 1000 bytes. "busy" has no .qpf at all, so it lists as 0%.
    writeFile(p.downloads() + half + QStringLiteral(".qpd"), "half.bin");
    writeFile(p.downloads() + half + QStringLiteral(".qpf"), QByteArray(500, 'x'));
    writeFile(p.downloads() + busy + QStringLiteral(".qpd"), "busy.bin");
    model.ListPartialFiles();
    ASSERT_EQ(model.rowCount(), 2);
    // The last listed goes in at the top.
    EXPECT_EQ(model.text(0, PartialFilesModel::Crc), busy);
    EXPECT_EQ(model.text(1, PartialFilesModel::FileName), QStringLiteral("half.bin"));
    EXPECT_EQ(model.text(1, PartialFilesModel::FileSize), FormatBytes(1000));
    EXPECT_EQ(model.text(1, PartialFilesModel::Downloaded), QStringLiteral("50%"));
    EXPECT_EQ(model.text(0, PartialFilesModel::Downloaded), QStringLiteral("0%"));

    // A download slot holding busy's id marks it as being fetched. The delete below is refused
    // with an alert and the row stays.
    p.down.slot(10).FileId = busy;
    model.deleteRow(0);
    EXPECT_EQ(alerts.texts(), QStringList{QStringLiteral("Cannot delete while transferring!!")});
    EXPECT_EQ(model.rowCount(), 2);
    // Deleting a file that is not being fetched removes its row and both of its files on disk.
    model.deleteRow(1);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_FALSE(QFile::exists(p.downloads() + half + QStringLiteral(".qpf")));
    EXPECT_FALSE(QFile::exists(p.downloads() + half + QStringLiteral(".qpd")));

    QSignalSpy search(&model, &PartialFilesModel::searchRequested);
    // A search for alternates is asked for by emitting "#" followed by the file id.
    model.searchAlternates(0);
    ASSERT_EQ(search.size(), 1);
    EXPECT_EQ(search.at(0).at(0).toString(), QLatin1Char('#') + busy);

    // Pointing the save path at a missing folder empties the list and raises an access alert.
    p.settings.set<SettingKey::SAVEPATH>(p.folder.filePath(QStringLiteral("gone")));
    model.ListPartialFiles();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(alerts.texts().last().startsWith(QStringLiteral("Could not get access to the '")));
}

// A file fetched from several sources at once has holes: the list shows
// what its record says is there, not the file's length (which reaches the
// furthest piece).
TEST_F(ListModelsTest, PartialFilesWithHolesShowWhatTheirRecordHolds)
{
    test::RecordingAlerts alerts;
    PartialFilesModel model(p.settings, p.down, alerts);
    const QString id = testFileId(1000, 1);
    writeFile(p.downloads() + id + QStringLiteral(".qpd"), "holes.bin");
    writeFile(p.downloads() + id + QStringLiteral(".qpf"), QByteArray(900, 'x'));
    // The record holds 100 + 100 + 100 = 300 of 1000 bytes, giving 30%, even though the .qpf is
    // 900 bytes long.
    PartialRecord record(1000);
    record.add(0, 100);
    record.add(600, 700);
    record.add(800, 900);
    ASSERT_TRUE(record.save(p.downloads() + id + QStringLiteral(".qpr")));
    model.ListPartialFiles();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.text(0, PartialFilesModel::Downloaded), QStringLiteral("30%"));

    // A damaged record is no record: the file's length stands.
    writeFile(p.downloads() + id + QStringLiteral(".qpr"), "damaged");
    model.ListPartialFiles();
    // With the damaged record ignored, the 900-byte file gives 90%.
    EXPECT_EQ(model.text(0, PartialFilesModel::Downloaded), QStringLiteral("90%"));
}

// The partial-files list keeps step with a download that is running: the
// bar shows what the download row shows, not what the folder held when it
// was last listed.
TEST_F(ListModelsTest, PartialFilesFollowTheRunningDownload)
{
    test::RecordingAlerts alerts;
    PartialFilesModel model(p.settings, p.down, alerts);
    const QString id = testFileId(1000, 1);
    writeFile(p.downloads() + id + QStringLiteral(".qpd"), "grow.bin");
    writeFile(p.downloads() + id + QStringLiteral(".qpf"), QByteArray(40, 'x'));
    model.ListPartialFiles();
    ASSERT_EQ(model.rowCount(), 1);
    // ProgressRole gives the integer percent behind the progress bar.
    const auto percent = [&] {
        return model.data(model.index(0, PartialFilesModel::Downloaded), ProgressRole).toInt();
    };
    // 40 of 1000 bytes is 4%.
    EXPECT_EQ(percent(), 4);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    DownloadSlot &other = p.down.slot(1); // idle: its offset is no progress
    other.FileId = id;
    other.Offset = 990;
    DownloadSlot &d = p.down.slot(3);
    d.FileId = id;
    d.State = DownloadSlot::Downloading;
    d.Offset = 900;
    // Only the downloading slot counts: 900 / 1000 is 90%, reported with one dataChanged.
    model.followDownloads();
    EXPECT_EQ(percent(), 90);
    EXPECT_EQ(changed.size(), 1);
    d.Offset = 500; // a rollback never makes the list go back
    model.followDownloads();
    EXPECT_EQ(percent(), 90);
    // A lower offset changes nothing, so no further dataChanged is emitted.
    EXPECT_EQ(changed.size(), 1);
}

// A completed download row has its own icon, not the paused one.
TEST_F(ListModelsTest, ACompletedRowIsNotShownPaused)
{
    DownloadListModel model(p.down, p.clock);
    DownloadQueueEntry &e = p.down.queue().entry(0);
    e.FileName = QStringLiteral("done.bin");
    e.FileId = testFileId(1000);
    // Done in place of a slot number marks an entry that no longer has a slot.
    e.Slot = DownloadQueueEntry::Done;
    e.Status = DownloadQueueEntry::Completed;
    p.down.RefreshDownloadList();
    EXPECT_EQ(model.text(0, DownloadListModel::Status), QStringLiteral("Completed"));
    // Completed entries get their own icon number.
    EXPECT_EQ(model.data(model.index(0, 0), IconNumberRole).toInt(), kCompletedIcon);
}

TEST_F(ListModelsTest, ManyChangesGiveOneRedraw)
{
    DownloadListModel model(p.down, p.clock);
    QSignalSpy redraws(&model, &QAbstractItemModel::dataChanged);
    // Fifty refreshes in a row must collapse into one redraw.
    for (int i = 0; i < 50; ++i)
        p.down.RefreshDownloadList();
    EXPECT_TRUE(redraws.wait(2000));
    // After the first redraw arrives, this waits a little longer to make sure no second one
    // follows.
    QTest::qWait(150);
    EXPECT_EQ(redraws.size(), 1);
}

} // namespace
