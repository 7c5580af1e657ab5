#include "share/browse_list.h"
#include "share/peer_address_code.h"

#include "core/download_queue_sink.h"
#include "protocol/result_block.h"
#include "settings/settings.h"
#include "support/recording_alerts.h"

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::share;
using namespace Qt::StringLiterals;

namespace {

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

QStringList keys(const QList<BrowseNode> &nodes)
{
    QStringList out;
    for (const BrowseNode &n : nodes)
        out << n.key + u'|' + n.parentKey + u'|' + n.text + u'|' + QString::number(n.image);
    return out;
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
    EXPECT_EQ(keys(list.SHOWPATHLIST()),
              (QStringList{u"C:\\||C:\\|17"_s, u"C:\\A\\|C:\\|A|18"_s, u"C:\\A\\B\\|C:\\A\\|B|18"_s,
                           u"D:\\||D:\\|17"_s, u"C:\\AB\\|C:\\|AB|18"_s}));
    EXPECT_EQ(names(list.listbrowsefiles(u"C:\\A\\"_s)), (QStringList{u"x.mp3"_s, u"w.txt"_s}));
    EXPECT_EQ(names(list.listbrowsefiles(u"C:\\"_s)), QStringList());
    EXPECT_EQ(names(list.listbrowsefiles(u"D:\\"_s)), QStringList{u"z.txt"_s});
    const BrowseFileRow x = list.listbrowsefiles(u"C:\\A\\"_s).at(0);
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
    EXPECT_EQ(names(list.listbrowsefiles(u"\\A\\"_s)), (QStringList{u"one.txt"_s, u"three.txt"_s}));
    // A damaged tail is left out.
    const BrowseList cut(raw + QByteArray("\x00\x30\\A\\", 5));
    EXPECT_EQ(cut.recordCount(), 3);
    EXPECT_EQ(names(cut.listbrowsefiles(u"\\A\\"_s)).size(), 2);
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

    windows.browseRequest(17, u"Bob"_s, true);
    EXPECT_EQ(searches, QStringList{u"@17 "_s});
    EXPECT_EQ(chat, QStringList{u"sent to Bob"_s});
    settings.set<SettingKey::PASSCONN>(true);
    windows.browseRequest(17, u"Bob"_s, true);
    EXPECT_EQ(searches.size(), 1);
    EXPECT_EQ(chat.last(), u"impossible"_s);
    settings.set<SettingKey::PASSCONN>(false);

    const QByteArray list = block({"C:\\big\\huge.iso"});
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(windows.LaunchFileBrowser(list, 17, 0x7F000001, 0, u"0/3"_s, 40004), i);
    EXPECT_EQ(windows.LaunchFileBrowser(list, 17, 0x7F000001, 0, u"0/3"_s, 40004), -1);
    windows.close(0);
    EXPECT_EQ(windows.LaunchFileBrowser(list, 17, 0x0A000009, 1, u"0/3"_s, 40004), 0);
    EXPECT_EQ(windows.window(1).addressCode, encodePeerAddress(0x0A000005));
    EXPECT_EQ(windows.window(1).nickname, u"Bob");

    // A 3 GiB file is queued with its whole 32-bit size.
    QByteArray id(12, '\0');
    id[8] = '\xC0';
    const BrowseList big(buildResultRecord({id, u"C:\\big\\huge.iso"_s}));
    const BrowseFileRow row = big.listbrowsefiles(u"C:\\big\\"_s).at(0);
    EXPECT_EQ(row.size, 3221225472u);
    EXPECT_TRUE(windows.download(1, row, false));
    EXPECT_EQ(queue.added.last(),
              row.crc + u" huge.iso 3221225472 "_s + encodePeerAddress(0x0A000005) + u":40004"_s);
    // A passive sharer: the source is its user number's two bytes.
    EXPECT_TRUE(windows.download(0, row, false));
    EXPECT_EQ(queue.added.last(), row.crc + u" huge.iso 3221225472 "_s + QChar(0) + QChar(17));
    settings.set<SettingKey::PASSCONN>(true);
    EXPECT_FALSE(windows.download(0, row, false));
    EXPECT_EQ(alerts.texts(), QStringList{u"Passive-to-passive transfers are not possible."_s});
}

} // namespace
