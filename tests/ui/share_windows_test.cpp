// The search panel, a browse window and the share-list window driven as a
// user would. With QZ_SCREENSHOT_DIR set to a folder, each test also saves a
// picture of its window there.
#include "app/client.h"
#include "app/ui/main_window.h"
#include "core/download_queue_sink.h"
#include "core/main_state.h"
#include "protocol/result_block.h"
#include "settings/settings.h"
#include "share/browse_list.h"
#include "share/file_id.h"
#include "share/search_session.h"
#include "share/share_index.h"
#include "share/ui/browse_window.h"
#include "share/ui/search_panel.h"
#include "share/ui/share_list_window.h"

#include "support/fake_clock.h"
#include "support/recording_alerts.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::share;
using namespace Qt::StringLiterals;

namespace {

void screenshot(QWidget *w, const QString &name)
{
    const QString folder = qEnvironmentVariable("QZ_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        w->grab().save(folder + u'/' + name + u".png"_s);
}

QByteArray record(const QString &path, quint32 size, char idByte)
{
    QByteArray id(12, idByte);
    for (int b = 0; b < 4; ++b)
        id[8 + b] = static_cast<char>((size >> (24 - 8 * b)) & 0xFF);
    return buildResultRecord({id, path});
}

struct ShareWindows : ::testing::Test
{
    QTemporaryDir home;
    test::FakeClock clock;
    Client client{{home.path(), &clock}};
};

TEST_F(ShareWindows, SearchPanelShowsResultsAndItsTexts)
{
    MainWindow window(client);
    window.resize(1100, 620);
    window.show();
    window.setHubSessionUp(true);
    window.showPanel(MainWindow::SearchPanel);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    SearchPanel *panel = window.searchPanel();
    EXPECT_EQ(panel->categoryBox()->count(), 7);
    EXPECT_EQ(panel->categoryBox()->itemText(1),
              u"Audio (MP3, OGG, MPGA, WAV, WMA, MPE, APE, MPC, FLAC)");
    EXPECT_EQ(panel->minimumBox()->text(), u"0");
    EXPECT_EQ(panel->maximumBox()->text(), u"1024");
    EXPECT_EQ(panel->searchButton()->toolTip(), u"Search");
    EXPECT_TRUE(panel->passiveHint()->isVisible());
    EXPECT_EQ(panel->countLabel()->text(), u"No search results to display.");

    // Too short: said, nothing sent (the hub is not connected, so a real send would alert).
    QTest::keyClicks(panel->queryBox(), u"ab"_s);
    QTest::keyClick(panel->queryBox(), Qt::Key_Return);
    EXPECT_EQ(panel->statusLabel()->text(), u"Search query too short.");
    EXPECT_TRUE(panel->searchButton()->isEnabled());

    SearchSession &session = client.searchSession();
    QByteArray block;
    const char *names[] = {"Rock\\Highway Song.mp3", "Rock\\Live at home.avi", "Docs\\setlist.txt",
                           "Rock\\tour photo.jpg",   "Tools\\player.exe",      "Rock\\bootleg.zip"};
    for (int i = 0; i < 6; ++i)
        block += record(u"C:\\Music\\"_s + QLatin1String(names[i]), 1'000'000u * (i + 1) + 12345u,
                        char('A' + i));
    session.SHOWRESULTS(block, 17, 0x7F000001, 0, u"1/3"_s, 40004);
    session.SHOWRESULTS(record(u"D:\\Share\\Highway Song.mp3"_s, 1'012'345, 'A'), 18, 0x0A000009, 1,
                        u"0/2"_s, 41000);
    QTableView *view = panel->resultsView();
    EXPECT_EQ(view->model()->rowCount(), 7);
    EXPECT_EQ(panel->countLabel()->text(), u"7 results found.");
    EXPECT_FALSE(view->model()->index(0, 0).data(Qt::DecorationRole).isNull());
    EXPECT_EQ(view->model()->index(6, 0).data(Qt::ToolTipRole).toString(),
              u"File is in a folder named 'Rock'. Offered by 2 users.");

    // Header click sorts by the core's rule (Size by RealSize).
    QTest::mouseClick(view->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(view->horizontalHeader()->sectionViewportPosition(1) + 5, 5));
    EXPECT_EQ(view->model()->index(0, ResultsModel::RealSize).data().toString(), u"0001012345");

    // The "Searches" menu copies the CRC search text.
    view->setCurrentIndex(view->model()->index(0, 0));
    panel->searchesMenu()->actions().at(0)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(),
              u"#"_s + view->model()->index(0, ResultsModel::Crc).data().toString());
    screenshot(&window, u"search_panel"_s);
}

TEST_F(ShareWindows, BrowseWindowTreeFilesAndDownloadFolder)
{
    QByteArray block;
    const char *paths[] = {"C:\\Music\\Rock\\one.mp3",   "C:\\Music\\Rock\\two.mp3",
                           "C:\\Music\\Rock\\three.ogg", "C:\\Music\\Jazz\\blue.flac",
                           "C:\\Music\\cover.jpg",       "D:\\Films\\trip.avi"};
    for (int i = 0; i < 6; ++i)
        block += record(QLatin1String(paths[i]), 3'000'000u + i, char('a' + i));
    BrowseWindows &windows = client.browseWindows();
    struct Queue final : DownloadQueueSink
    {
        void Add2DLQ(const QString &, const QString &name, const QString &, const QString &,
                     bool) override
        {
            names << name;
        }
        QStringList names;
    } queue;
    client.setDownloadQueue(&queue);
    BrowseWindowHost host(windows, client.settings());
    ASSERT_EQ(windows.LaunchFileBrowser(block, 17, 0x0A000009, 0, u"0/3"_s, 40004), 0);
    BrowseWindow *w = host.window(0);
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->statusLabel()->text(), u"Browsing: N/A");
    QTreeWidget *tree = w->folderTree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), u"C:\\");
    QTreeWidgetItem *music = tree->topLevelItem(0)->child(0);
    ASSERT_TRUE(music);
    QTreeWidgetItem *rock = music->child(0);
    EXPECT_EQ(rock->text(0), u"Rock");

    tree->setCurrentItem(rock);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(rock).center());
    EXPECT_EQ(w->statusLabel()->text(), u"Browsing: 'C:\\Music\\Rock\\'.");
    QTreeWidget *files = w->fileList();
    ASSERT_EQ(files->topLevelItemCount(), 3);
    EXPECT_EQ(files->topLevelItem(0)->text(0), u"three.ogg"); // each row went in at the top
    EXPECT_EQ(files->topLevelItem(0)->text(1), u"2.86 MB");

    w->downloadFolder();
    EXPECT_EQ(queue.names, (QStringList{u"three.ogg"_s, u"two.mp3"_s, u"one.mp3"_s}));
    files->setCurrentItem(files->topLevelItem(1));
    screenshot(w, u"browse_window"_s);

    w->close();
    EXPECT_EQ(windows.windowsInUse(), 0);
    client.setDownloadQueue(nullptr);
}

TEST_F(ShareWindows, ALargeListWaitsForItsTreeAndACutListSaysSo)
{
    // Folders deeper than the tree takes, in a list large enough for a worker.
    QByteArray deep = "C:";
    for (int i = 0; i < 8000; ++i)
        deep += "\\d";
    QByteArray block = record(QString::fromLatin1(deep + "\\bottom.txt"), 10, 'a');
    for (int i = 0; block.size() <= BrowseWindows::kWorkerThreshold; ++i)
        block += record(u"D:\\many\\f%1.txt"_s.arg(i), 10, 'b');
    BrowseWindows &windows = client.browseWindows();
    BrowseWindowHost host(windows, client.settings());
    ASSERT_EQ(windows.LaunchFileBrowser(block, 17, 0x0A000009, 0, u"0/3"_s, 40004), 0);
    BrowseWindow *w = host.window(0);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->waitPanel()->isVisibleTo(w));
    EXPECT_FALSE(w->folderTree()->isVisibleTo(w));
    EXPECT_FALSE(w->cutNote()->isVisibleTo(w));

    windows.waitForTrees();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(w->waitPanel()->isVisibleTo(w));
    ASSERT_TRUE(w->folderTree()->isVisibleTo(w));
    ASSERT_EQ(w->folderTree()->topLevelItemCount(), 2);
    EXPECT_TRUE(w->cutNote()->isVisibleTo(w));
    EXPECT_TRUE(w->cutNote()->text().startsWith(u"This list was cut"));

    // Deeper folders appear as their parents open.
    QTreeWidgetItem *item = w->folderTree()->topLevelItem(0);
    for (int level = 1; level < 10; ++level) {
        item->setExpanded(true);
        ASSERT_EQ(item->childCount(), 1) << level;
        item = item->child(0);
    }
    EXPECT_EQ(item->text(0), u"d");
    w->close();
}

TEST_F(ShareWindows, ShareListWindowFieldsHtmlAndReport)
{
    QTemporaryDir files;
    const QString folder = files.filePath(u"my music"_s);
    QDir().mkpath(folder);
    for (const char *name : {"my song.mp3", "a&b <live>.ogg", "readme.txt"}) {
        QFile f(folder + u'/' + QLatin1String(name));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(4000, name[0]));
    }
    // 5 GiB, sparse: left out of the share, and the window says so.
    QFile disc(folder + u"/disc.iso"_s);
    ASSERT_TRUE(disc.open(QIODevice::WriteOnly));
    ASSERT_TRUE(disc.resize(5LL << 30));
    disc.close();
    client.settings().set<SettingKey::SHARPATH>(QStringList{folder});
    client.settings().set<SettingKey::SAVEPATH>(files.path() + u'/');
    QSignalSpy built(&client.shareIndex(), &ShareIndex::buildFinished);
    client.shareIndex().BuildShareIndex();
    ASSERT_TRUE(built.wait(10000));

    test::RecordingAlerts alerts;
    QStringList opened;
    ShareListWindow window(client.shareIndex(), client.settings(), clock, &alerts,
                           u"http://127.0.0.1/reg?"_s,
                           [&opened](const QString &link) { opened << link; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), u"Sharelist Browser");
    EXPECT_EQ(window.crcField()->text(), u"CRC: (No entry selected)");
    QTreeWidget *list = window.list();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(1), folder + u"/readme.txt"_s); // the index reversed
    EXPECT_TRUE(window.leftOut()->isVisible());
    EXPECT_EQ(window.leftOut()->text(),
              u"1 file is not shared: larger than 4 GiB, the network cannot carry them."_s);
    EXPECT_EQ(window.leftOut()->toolTip(), folder + u"/disc.iso"_s);

    // Keypad "*" with nothing chosen reports nothing.
    QTest::keyClick(&window, Qt::Key_Asterisk, Qt::KeypadModifier);
    EXPECT_TRUE(opened.isEmpty());

    QTreeWidgetItem *song = list->topLevelItem(1);
    EXPECT_TRUE(song->text(1).endsWith(u"my song.mp3"));
    list->setCurrentItem(song);
    const QString crc = song->text(0);
    EXPECT_EQ(window.crcField()->text(), u"#"_s + crc);
    EXPECT_EQ(window.linkField()->text(), u"QZCRC://"_s + crc + u":my song.mp3"_s);
    QTest::keyClick(&window, Qt::Key_Asterisk, Qt::KeypadModifier);
    EXPECT_EQ(opened,
              QStringList{u"http://127.0.0.1/reg?crccode="_s + crc + u"&crcname=my%20song.mp3"_s});

    window.writeHtml();
    QFile page(files.filePath(u"CRClist.htm"_s));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = page.readAll().split('\n');
    EXPECT_EQ(lines.size(), 5); // 4 lines, each ended by CR LF
    EXPECT_EQ(lines.at(0), "QZ Sharelist<BR><BR>Generated on 01-05-2026<BR>\r");
    EXPECT_TRUE(lines.at(1).startsWith("<A HREF=\"QZCRC://"));
    EXPECT_TRUE(
        lines.at(1).endsWith(":a&amp;b &lt;live&gt;.ogg\">a&amp;b &lt;live&gt;.ogg</A><BR>\r"));
    EXPECT_EQ(alerts.texts(),
              QStringList{u"HTML Hash-Link list generated and saved to download folder."_s});
    screenshot(&window, u"share_list_window"_s);
}

} // namespace

// The results' column widths come from LISTSCH1-7 and go back there when the
// user drags one; RealSize, the key behind "Size", is not shown.
TEST_F(ShareWindows, SearchResultWidthsAreKeptAndRealSizeIsHidden)
{
    const auto stored = [this](int column) {
        return std::get<double>(
            client.settings().value(*columnWidthKey(ColumnWidths::SearchResults, column)));
    };
    client.settings().setValue(*columnWidthKey(ColumnWidths::SearchResults, 1), 4500.0);
    MainWindow window(client);
    window.resize(1100, 620);
    window.show();
    window.showPanel(MainWindow::SearchPanel);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTableView *view = window.searchPanel()->resultsView();
    EXPECT_EQ(view->columnWidth(ResultsModel::FileName), 300);
    EXPECT_TRUE(view->isColumnHidden(ResultsModel::RealSize));
    EXPECT_EQ(stored(ResultsModel::FileType + 1), 0.0); // nothing stretched and stored by itself

    view->horizontalHeader()->resizeSection(ResultsModel::Source, 250);
    EXPECT_EQ(stored(ResultsModel::Source + 1), double(pixelsToTwips(250)));
    window.resize(800, 620);
    EXPECT_EQ(stored(ResultsModel::FileType + 1), 0.0);
}

// The share-list window opens where it was last left, at its size.
TEST_F(ShareWindows, ShareListWindowKeepsItsPlaceAndSize)
{
    test::RecordingAlerts alerts;
    const auto open = [&] {
        return std::make_unique<ShareListWindow>(client.shareIndex(), client.settings(), clock,
                                                 &alerts, QString(), [](const QString &) {});
    };
    auto first = open();
    first->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first.get()));
    first->resize(640, 410);
    EXPECT_EQ(client.settings().windowSlot(ShareListWidth), pixelsToTwips(640));
    EXPECT_EQ(client.settings().windowSlot(ShareListHeight), pixelsToTwips(410));
    EXPECT_EQ(client.settings().windowSlot(ShareListWindowState), 0);
    first.reset();

    auto second = open();
    EXPECT_EQ(second->size(), QSize(640, 410));
}
