/*
 * Tests BrowseList, which reads a raw block of result records into a folder tree and per-folder
 * file rows. It also tests BrowseWindows, which holds a fixed set of browse windows, sends browse
 * requests through callbacks and queues downloads into a DownloadQueueSink. Helpers build record
 * blocks and flatten a tree into key|parent|text|image strings, so whole trees compare in one
 * line. The tests pin down folder order, root rules, the depth and folder-count limits with their
 * cut flag, slot use, passive connections, 32-bit sizes and tree building on a worker thread.
 */
#include "share/browse_list.h"
#include "share/peer_address_code.h"

#include "core/download_queue_sink.h"
#include "protocol/result_block.h"
#include "settings/settings.h"
#include "support/recording_alerts.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::share;
using namespace Qt::StringLiterals;

namespace {

// Builds one record per path, each with a 12-byte id filled with idByte. Bytes 8..11 of each id
// carry a size that counts up from 1000: the first record gets 00 00 03 E8, read back as size
// 1000, and the next gets 00 00 03 E9.
QByteArray block(std::initializer_list<const char *> paths, char idByte = 1)
{
    QByteArray out;
    quint32 size = 1000;
    for (const char *p : paths) {
        QByteArray id(12, idByte);
        id[11] = static_cast<char>(size++ & 0xFF);
        id[8] = id[9] = 0;
        id[10] = 0x03;
        out += buildResultRecord({id, QString::fromLatin1(p)});
    }
    return out;
}

// Each folder as key|parent's key|text|image, in tree order.
QStringList keys(const BrowseList &list, const BrowseTree &tree)
{
    QStringList out;
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        const BrowseNode &n = tree.nodes[i];
        out << list.keyOf(tree, int(i)) + u'|' +
                   (n.parent < 0 ? QString() : list.keyOf(tree, n.parent)) + u'|' +
                   list.textOf(tree, int(i)) + u'|' + QString::number(n.image);
    }
    return out;
}

QList<BrowseFileRow> filesIn(const BrowseList &list, const QString &key)
{
    const BrowseTree tree = list.SHOWPATHLIST();
    return list.listbrowsefiles(tree, list.findKey(tree, key));
}

QStringList names(const QList<BrowseFileRow> &rows)
{
    QStringList out;
    for (const BrowseFileRow &r : rows)
        out << r.fileName;
    return out;
}

TEST(BrowseList, TreeAndFolderListing)
{
    const BrowseList list(block({"C:\\A\\x.mp3", "C:\\A\\B\\y.mp3", "D:\\z.txt", "nofolder.bin",
                                 "C:\\A\\w.txt", "C:\\AB\\q.txt"}));
    const BrowseTree tree = list.SHOWPATHLIST();
    EXPECT_EQ(keys(list, tree),
              (QStringList{u"C:\\||C:\\|17"_s, u"C:\\A\\|C:\\|A|18"_s, u"C:\\A\\B\\|C:\\A\\|B|18"_s,
                           u"D:\\||D:\\|17"_s, u"C:\\AB\\|C:\\|AB|18"_s}));
    EXPECT_EQ(tree.roots, (std::vector<int>{0, 3}));
    EXPECT_FALSE(tree.cut);
    EXPECT_EQ(names(filesIn(list, u"C:\\A\\"_s)), (QStringList{u"x.mp3"_s, u"w.txt"_s}));
    EXPECT_EQ(names(filesIn(list, u"C:\\"_s)), QStringList());
    EXPECT_EQ(names(filesIn(list, u"D:\\"_s)), QStringList{u"z.txt"_s});
    EXPECT_EQ(names(filesIn(list, u"E:\\"_s)), QStringList());
    const BrowseFileRow x = filesIn(list, u"C:\\A\\"_s).at(0);
    EXPECT_EQ(x.size, 0x3E8u); // size bytes 00 00 03 E8
    EXPECT_EQ(x.icon, 1);
    EXPECT_EQ(x.crc.size(), 24);
}

TEST(BrowseList, KeysInsideOtherPathsAndInFileIdsAreNotRecords)
{
    // "\A\" occurs inside the second path and, as bytes, inside a file id.
    QByteArray id("\\A\\x.mp3\0\0\0\x05", 12);
    const QByteArray raw =
        block({"\\A\\one.txt", "\\X\\A\\two.txt"}) + buildResultRecord({id, u"\\A\\three.txt"_s});
    const BrowseList list(raw);
    EXPECT_EQ(names(filesIn(list, u"\\A\\"_s)), (QStringList{u"one.txt"_s, u"three.txt"_s}));
    // A damaged tail is left out.
    const BrowseList cut(raw + QByteArray("\x00\x30\\A\\", 5));
    EXPECT_EQ(cut.recordCount(), 3);
    EXPECT_EQ(names(filesIn(cut, u"\\A\\"_s)).size(), 2);
}

QByteArray rawRecord(const QByteArray &path)
{
    QByteArray id(12, '\x02');
    return buildResultRecord({id, QString::fromLatin1(path)});
}

TEST(BrowseList, ADeepPathCostsItsOwnLengthAndIsCutAtTheDepthLimit)
{
    // One record of 8,000 folders: the folder keys of every leading part
    // together would be 8000 * 16000 / 2 characters long.
    QByteArray deep = "C:";
    for (int i = 0; i < 8000; ++i)
        deep += "\\d";
    const BrowseList list(rawRecord(deep + "\\bottom.txt") + rawRecord("C:\\top.txt"));
    const BrowseTree tree = list.SHOWPATHLIST();
    EXPECT_TRUE(tree.cut);
    ASSERT_EQ(tree.nodes.size(), size_t(BrowseTree::kMaxDepth));
    // Only kMaxDepth folders are kept, each node's parent being the one before it. The deepest key
    // is "C:\" (3 characters) plus 2 for each "d\" below it.
    const int deepest = BrowseTree::kMaxDepth - 1;
    EXPECT_EQ(tree.nodes[size_t(deepest)].parent, deepest - 1);
    EXPECT_EQ(list.keyOf(tree, deepest).size(), 3 + 2 * (BrowseTree::kMaxDepth - 1));
    EXPECT_EQ(list.textOf(tree, deepest), u"d");
    // The cut file is in no folder; the other one is still listed.
    EXPECT_EQ(tree.recordFolder, (std::vector<int>{-1, 0}));
    EXPECT_EQ(names(list.listbrowsefiles(tree, deepest)), QStringList());
    EXPECT_EQ(names(list.listbrowsefiles(tree, 0)), QStringList{u"top.txt"_s});

    // Exactly as deep as the limit is not cut.
    QByteArray atLimit = "C:";
    // The root plus kMaxDepth - 1 levels makes exactly kMaxDepth folders, so nothing is cut and
    // the file is found in the last one.
    for (int i = 1; i < BrowseTree::kMaxDepth; ++i)
        atLimit += "\\d";
    const BrowseList fits(rawRecord(atLimit + "\\f.txt"));
    const BrowseTree fitsTree = fits.SHOWPATHLIST();
    EXPECT_FALSE(fitsTree.cut);
    EXPECT_EQ(names(fits.listbrowsefiles(fitsTree, BrowseTree::kMaxDepth - 1)),
              QStringList{u"f.txt"_s});
}

TEST(BrowseList, FoldersBeyondTheLimitAreLeftOutWithTheirFiles)
{
    QByteArray raw;
    // Each record adds one new folder under C:\, so the tree fills up to kMaxFolders and the last
    // records find no folder.
    for (int i = 0; i < BrowseTree::kMaxFolders + 10; ++i)
        raw += rawRecord("C:\\" + QByteArray::number(i) + "\\f.txt");
    const BrowseList list(raw);
    const BrowseTree tree = list.SHOWPATHLIST();
    EXPECT_TRUE(tree.cut);
    EXPECT_EQ(tree.nodes.size(), size_t(BrowseTree::kMaxFolders));
    // The root and the first folders made it; the last record did not.
    EXPECT_EQ(list.findKey(tree, u"C:\\0\\"_s), 1);
    EXPECT_EQ(tree.recordFolder.front(), 1);
    EXPECT_EQ(tree.recordFolder.back(), -1);
}

TEST(BrowseList, ShortKeysAreRootsWhereverTheyStand)
{
    // Keys under 4 characters are roots, also a second level such as "\\".
    const BrowseList list(rawRecord("\\\\x\\a.txt") + rawRecord("AB\\CD\\b.txt"));
    const BrowseTree tree = list.SHOWPATHLIST();
    EXPECT_EQ(keys(list, tree),
              (QStringList{u"\\||\\|17"_s, u"\\\\||\\\\|17"_s, u"\\\\x\\|\\\\|x|18"_s,
                           u"AB\\||AB\\|17"_s, u"AB\\CD\\|AB\\|CD|18"_s}));
    EXPECT_EQ(names(filesIn(list, u"\\\\x\\"_s)), QStringList{u"a.txt"_s});
}

struct Queue final : DownloadQueueSink
{
    void Add2DLQ(const QString &id, const QString &name, const QString &size, const QString &source,
                 bool) override
    {
        added << id + u' ' + name + u' ' + size + u' ' + source;
    }
    QStringList added;
};

TEST(BrowseWindows, ElevenSlotsRequestsAndDownloads)
{
    Settings settings(SettingsDefaults::forProgramFolder(u"/tmp"_s));
    QStringList chat;
    QStringList searches;
    test::RecordingAlerts alerts;
    // The callbacks return "Bob" for any number, return 0x0A000005, answer false, record a search
    // text and succeed, record a chat line for a nickname, and record a notice that the request is
    // impossible.
    BrowseWindows windows(settings,
                          {[](quint16) { return u"Bob"_s; }, [] { return 0x0A000005u; },
                           [](const QString &) { return false; },
                           [&searches](const QString &q) {
                               searches << q;
                               return true;
                           },
                           [&chat](const QString &name) { chat << u"sent to "_s + name; },
                           [&chat] { chat << u"impossible"_s; }},
                          nullptr, &alerts);
    Queue queue;
    windows.setDownloadQueue(&queue);

    // A browse request sends the search "@17 " and a chat line to Bob. Once PASSCONN is true, the
    // same request sends nothing and reports it impossible.
    windows.browseRequest(17, u"Bob"_s, true);
    EXPECT_EQ(searches, QStringList{u"@17 "_s});
    EXPECT_EQ(chat, QStringList{u"sent to Bob"_s});
    settings.set<SettingKey::PASSCONN>(true);
    windows.browseRequest(17, u"Bob"_s, true);
    EXPECT_EQ(searches.size(), 1);
    EXPECT_EQ(chat.last(), u"impossible"_s);
    settings.set<SettingKey::PASSCONN>(false);

    const QByteArray list = block({"C:\\big\\huge.iso"});
    // Eleven windows take slots 0 to 10, a twelfth launch gets -1, and closing slot 0 lets the
    // next launch reuse it.
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(windows.LaunchFileBrowser(list, 17, 0x7F000001, 0, u"0/3"_s, 40004), i);
    EXPECT_EQ(windows.LaunchFileBrowser(list, 17, 0x7F000001, 0, u"0/3"_s, 40004), -1);
    windows.close(0);
    EXPECT_EQ(windows.LaunchFileBrowser(list, 17, 0x0A000009, 1, u"0/3"_s, 40004), 0);
    // Window 1, opened with 0x7F000001, holds the address code of 0x0A000005 from the second
    // callback and the nickname Bob from the first.
    EXPECT_EQ(windows.window(1).addressCode, encodePeerAddress(0x0A000005));
    EXPECT_EQ(windows.window(1).nickname, u"Bob");

    // A 3 GiB file is queued with its whole 32-bit size.
    QByteArray id(12, '\0');
    // Size bytes C0 00 00 00 make 0xC0000000 = 3221225472, which does not fit a signed 32-bit int.
    id[8] = '\xC0';
    const BrowseList big(buildResultRecord({id, u"C:\\big\\huge.iso"_s}));
    const BrowseFileRow row = filesIn(big, u"C:\\big\\"_s).at(0);
    EXPECT_EQ(row.size, 3221225472u);
    EXPECT_TRUE(windows.download(1, row, false));
    // The source is the address code, then ":" and the port 40004 given at launch.
    EXPECT_EQ(queue.added.last(),
              row.crc + u" huge.iso 3221225472 "_s + encodePeerAddress(0x0A000005) + u":40004"_s);
    // A passive sharer: the source is its user number's two bytes.
    EXPECT_TRUE(windows.download(0, row, false));
    EXPECT_EQ(queue.added.last(), row.crc + u" huge.iso 3221225472 "_s + QChar(0) + QChar(17));
    settings.set<SettingKey::PASSCONN>(true);
    // With PASSCONN true, a download from the passive window 0 is refused and exactly one alert is
    // raised.
    EXPECT_FALSE(windows.download(0, row, false));
    EXPECT_EQ(alerts.texts(), QStringList{u"Passive-to-passive transfers are not possible."_s});
}

} // namespace

namespace {

TEST(BrowseWindows, ALargeListHasItsTreeBuiltAwayFromTheWindowsThread)
{
    Settings settings(SettingsDefaults::forProgramFolder(u"/tmp"_s));
    BrowseWindows windows(settings, {});
    QSignalSpy ready(&windows, &BrowseWindows::treeReady);
    QByteArray large;
    for (int i = 0; large.size() <= BrowseWindows::kWorkerThreshold; ++i)
        large += rawRecord("C:\\share\\" + QByteArray::number(i % 100) + "\\file.bin");

    // A small list has its tree at once.
    ASSERT_EQ(windows.LaunchFileBrowser(rawRecord("C:\\a\\b.txt"), 1, 0, 0, u"0/1"_s, 1), 0);
    ASSERT_TRUE(windows.tree(0));
    EXPECT_EQ(ready.size(), 1);

    ASSERT_EQ(windows.LaunchFileBrowser(large, 1, 0, 0, u"0/1"_s, 1), 1);
    EXPECT_FALSE(windows.tree(1)); // the window waits
    // After waitForTrees, sendPostedEvents delivers the posted result, so treeReady fires a second
    // time, for window 1.
    windows.waitForTrees();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(ready.size(), 2);
    EXPECT_EQ(ready.at(1).at(0).toInt(), 1);
    ASSERT_TRUE(windows.tree(1));
    EXPECT_EQ(windows.tree(1)->nodes.size(), 102u);

    // A window closed and given a new list before the worker is done keeps
    // the new list's tree.
    ASSERT_EQ(windows.LaunchFileBrowser(large, 1, 0, 0, u"0/1"_s, 1), 2);
    windows.close(2);
    ASSERT_EQ(windows.LaunchFileBrowser(rawRecord("C:\\new\\n.txt"), 1, 0, 0, u"0/1"_s, 1), 2);
    windows.waitForTrees();
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(windows.tree(2));
    EXPECT_EQ(windows.keyOf(2, 1), u"C:\\new\\");
    EXPECT_EQ(windows.tree(2)->nodes.size(), 2u);
}

} // namespace
