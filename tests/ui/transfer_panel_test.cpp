/*
 * Drives the transfer panel against a fake peer. The fixture wires one TransferPeer's download and
 * upload managers, clock, settings and alerts into the three list models and the panel. Each test
 * first seeds queue entries, slots or partial files and refreshes them. It then shows the panel
 * and reads results back through the views' models, the panel's signals and the stored
 * column-width settings. A picture of the panel is saved only when QZ_SCREENSHOT_DIR is set.
 */
#include "transfer/transfer_fixture.h"

#include "core/main_state.h"
#include "transfer/transfer_list_models.h"
#include "transfer/ui/transfer_panel.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;
using namespace qz::transfer;

namespace {

// Members are built in declaration order, so peer exists before the models and the panel that take
// references to its managers, clock, settings and alerts.
struct TransferPanelFixture : ::testing::Test
{
    TransferPeer peer{QStringLiteral("Bob")};
    DownloadListModel downloads{peer.down, peer.clock};
    UploadListModel uploads{peer.up, peer.clock};
    PartialFilesModel partial{peer.settings, peer.down, peer.alerts};
    TransferPanel panel{peer.down, peer.up, &downloads, &uploads, &partial, peer.settings};

    // Overwrites queue entry i in place. The FileId is built from size and i, so each index gets
    // its own id. Slot stays at 255 unless given; the first test passes 0, and its row then
    // reports slot 0's Downloading state although the entry itself says Queued.
    void addEntry(int i, const QString &name, qint64 size, int status, int slot = 255)
    {
        DownloadQueueEntry &e = peer.down.queue().entry(i);
        e.FileName = name;
        e.FileId = testFileId(size, static_cast<quint32>(i));
        e.Status = status;
        e.Slot = slot;
        e.SourceText = QStringLiteral("7F000001:40004");
        e.SourceAddress = 0x7F000001;
        e.SourcePort = 40004;
    }
};

TEST_F(TransferPanelFixture, ShowsTheThreeListsWithProgressBars)
{
    // Slot 0 holds 330301440 of 734003200 bytes, which is exactly 45%, the value the Progress
    // check below expects.
    addEntry(0, QStringLiteral("holiday video.avi"), 734003200, DownloadQueueEntry::Queued, 0);
    DownloadSlot &d = peer.down.slot(0);
    d.State = DownloadSlot::Downloading;
    d.Size = 734003200;
    d.Offset = 330301440;
    d.RateText = QStringLiteral(" [812.50KB/s]");
    d.RemoteNick = QStringLiteral("Alice");
    d.LastActivity = peer.clock.secondsSinceMidnight() - 1;
    addEntry(1, QStringLiteral("album.zip"), 52428800, DownloadQueueEntry::Completed);
    addEntry(2, QStringLiteral("notes.txt"), 2048, DownloadQueueEntry::Queued);
    addEntry(3, QStringLiteral("paused.iso"), 900000000, DownloadQueueEntry::Paused);
    // Called once, after all four entries are written, so the list is built from the final queue.
    peer.down.RefreshDownloadList();

    UploadSlot &u = peer.up.slot(0);
    u.Path = QStringLiteral("/home/bob/shared/song.mp3");
    u.Size = 4200000;
    u.LastOffset = 3150000;
    u.State = 2;
    u.RateText = QStringLiteral(" [64.0KB/s]");
    u.RemoteNick = QStringLiteral("Carol");
    u.LastActivity = peer.clock.secondsSinceMidnight();

    // The partial file's id is made from a size of 1000000, and its .qpf holds 453000 bytes:
    // 453000 / 1000000 gives the "45.3%" read from column 3.
    const QString id = testFileId(1000000, 9);
    writeFile(peer.downloads() + id + QStringLiteral(".qpd"), "film.mkv");
    writeFile(peer.downloads() + id + QStringLiteral(".qpf"), QByteArray(453000, 'x'));
    // Scans only after both files exist on disk.
    partial.ListPartialFiles();
    panel.setBandwidthLine(QStringLiteral("Download/Upload Bandwidth: 812.5KB/64KB"));

    panel.resize(1100, 700);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Refreshed after the window is exposed; the short wait lets the view repaint before a
    // screenshot is taken.
    downloads.refresh();
    QTest::qWait(50);
    if (const QString folder = qEnvironmentVariable("QZ_SCREENSHOT_DIR"); !folder.isEmpty())
        panel.grab().save(folder + QStringLiteral("/transfer_panel.png"));

    const QAbstractItemModel *m = panel.downloadView()->model();
    EXPECT_EQ(m->index(0, DownloadListModel::Status).data().toString(),
              QStringLiteral("Downloading"));
    // ProgressRole carries the whole percent as an int, separate from the displayed text.
    EXPECT_EQ(m->index(0, DownloadListModel::Progress).data(ProgressRole).toInt(), 45);
    EXPECT_FALSE(m->index(0, DownloadListModel::Eta).data().toString().isEmpty());
    EXPECT_EQ(m->index(1, DownloadListModel::Status).data().toString(),
              QStringLiteral("Completed"));
    EXPECT_EQ(panel.partialView()->model()->index(0, 3).data().toString(), QStringLiteral("45.3%"));
    EXPECT_EQ(panel.bandwidthLabel()->text(),
              QStringLiteral("Download/Upload Bandwidth: 812.5KB/64KB"));
}

TEST_F(TransferPanelFixture, DoubleClickDeleteKeyAndMenuActions)
{
    addEntry(0, QStringLiteral("done.bin"), 100, DownloadQueueEntry::Completed);
    addEntry(1, QStringLiteral("next.bin"), 100, DownloadQueueEntry::Queued);
    peer.down.RefreshDownloadList();
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    QTreeView *view = panel.downloadView();
    const QModelIndex done = view->model()->index(0, 0);
    const QRect r = view->visualRect(done);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    // Double-clicking a Completed entry raises an alert instead of restarting it.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(peer.alerts.texts().value(0),
              QStringLiteral("This file is active, please cancel or remove transfer before "
                             "reinitiating."));

    QSignalSpy search(&panel, &TransferPanel::searchRequested);
    panel.downloadMenuAction(1, QStringLiteral("Find Alternate Sources"));
    ASSERT_EQ(search.size(), 1);
    // The search text is '#' followed by the entry's FileId.
    EXPECT_EQ(search.at(0).at(0).toString(), QLatin1Char('#') + peer.down.queue().entry(1).FileId);

    QSignalSpy open(&panel, &TransferPanel::openRequested);
    panel.downloadMenuAction(0, QStringLiteral("Play/Run File"));
    ASSERT_EQ(open.size(), 1);
    // The open request names the downloads folder joined with the entry's file name.
    EXPECT_EQ(open.at(0).at(0).toString(), peer.downloads() + QStringLiteral("done.bin"));

    view->setCurrentIndex(done);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Delete);
    // Delete on the current row removes entry 0, so the Queued entry behind it moves up to index
    // 0.
    EXPECT_EQ(peer.down.queue().entry(0).FileName, QStringLiteral("next.bin"));
}

} // namespace

// At any panel width every column of the two transfer lists is on screen,
// "ETA" too, until the user drags a column; only the user's widths are kept.
TEST_F(TransferPanelFixture, EveryColumnFitsUntilTheUserSetsAWidth)
{
    // Three widths, one of them narrower and one wider than the first, check that fitting works
    // both when shrinking and when growing.
    for (const int width : {760, 1100, 620}) {
        panel.resize(width, 600);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        QTest::qWait(20);
        for (QTreeView *view : {panel.downloadView(), panel.uploadView()}) {
            const int columns = view->model()->columnCount();
            const int last = columns - 1;
            // The last column's right edge must lie inside the viewport, so no column, ETA
            // included, is clipped.
            EXPECT_LE(view->columnViewportPosition(last) + view->columnWidth(last),
                      view->viewport()->width())
                << view->objectName().toStdString() << " at " << width;
            // A zero scroll value means nothing is hidden off to the left either.
            EXPECT_EQ(view->horizontalScrollBar()->value(), 0);
        }
    }
    // Automatic fitting stores nothing: every Downloads width key, numbered from 1, stays 0.0.
    for (int column = 1; column <= 10; ++column)
        EXPECT_EQ(
            std::get<double>(peer.settings.value(*columnWidthKey(ColumnWidths::Downloads, column))),
            0.0)
            << column;

    // The user's own width stays and is stored; the panel no longer fits.
    QTreeView *view = panel.downloadView();
    // The header's section 0 maps to settings key 1, and the stored value is the pixel width
    // converted by pixelsToTwips.
    view->header()->resizeSection(0, 400);
    EXPECT_EQ(std::get<double>(peer.settings.value(*columnWidthKey(ColumnWidths::Downloads, 1))),
              double(pixelsToTwips(400)));
    panel.resize(700, 600);
    QTest::qWait(20);
    // After the panel shrinks, the user's 400 pixels are kept rather than refitted.
    EXPECT_EQ(view->columnWidth(0), 400);
}
