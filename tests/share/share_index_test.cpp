#include "share/folder_listing.h"
#include "share/large_files.h"
#include "share/search_match.h"
#include "share/share_index.h"
#include "share/shared_folders.h"
#include "share_fixture.h"

#include "support/recording_alerts.h"

#include "protocol/cp1252.h"

#include <QSignalSpy>
#include <QThread>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qz;
using namespace qz::share;
using namespace Qt::StringLiterals;
using qz::test::ShareSandbox;

namespace {

QByteArray line(const QByteArray &content, const QString &path)
{
    return fileIdText(ComputeFileId(content, content.size())) + wirePathOf(path).toUtf8() + "\r\n";
}

TEST(FolderListing, ByNameWithoutCaseThenAsWritten)
{
    // Plain ASCII names are sorted by their bytes, others as text: both the same way.
    const QStringList ascii{u"_x"_s, u"A.txt"_s, u"a.txt"_s, u"b.txt"_s, u"C.txt"_s, u"Zed"_s};
    const QStringList mixed = ascii + QStringList{u"\u00e9.txt"_s, u"\u00c9a.txt"_s};
    for (const QStringList &expected : {ascii, mixed}) {
        ShareSandbox box;
        for (qsizetype i = expected.size() - 1; i >= 0; --i)
            box.write(u"f/"_s + expected.at(i), "x");
        box.write(u"f/.hidden"_s, "x");
        box.write(u"f/sub/inner.txt"_s, "x");
        const std::optional<FolderListing> listing = listFolderFiles(box.path(u"f"_s));
        ASSERT_TRUE(listing);
        QStringList names;
        for (qsizetype i = 0; i < listing->size(); ++i)
            names << listing->name(i);
        EXPECT_EQ(names, expected);
    }
}

// Between the listing and the reading a shared name can become something
// else. Reading it must neither wait on it nor follow a link the listing did
// not find.
TEST(OpenFolder, ANameSwappedAfterTheListingIsRefusedWithoutWaiting)
{
    ShareSandbox box;
    box.write(u"share/plain.txt"_s, "plain");
    const QString outside = box.write(u"outside/secret.txt"_s, "secret");
    ASSERT_EQ(mkfifo(qPrintable(box.path(u"share/pipe.mp3"_s)), 0600), 0);
    ASSERT_EQ(symlink(qPrintable(outside), qPrintable(box.path(u"share/swapped.txt"_s))), 0);

    OpenFolder folder(box.path(u"share"_s));
    ASSERT_TRUE(folder.isOpen());
    const struct
    {
        const char *name;
        bool listedAsLink;
        const char *content; // nullptr: refused
    } cases[] = {
        {"plain.txt", false, "plain"},   {"pipe.mp3", false, nullptr},
        {"pipe.mp3", true, nullptr},     {"swapped.txt", false, nullptr},
        {"swapped.txt", true, "secret"}, // a link the listing saw (and checked) is followed
    };
    for (const auto &c : cases) {
        FileStat st;
        const auto head = folder.readHead(c.name, 100, st, c.listedAsLink);
        EXPECT_EQ(head.has_value(), c.content != nullptr) << c.name << ' ' << c.listedAsLink;
        if (head && c.content) {
            EXPECT_EQ(head->toByteArray(), QByteArray(c.content)) << c.name;
        }
        EXPECT_EQ(folder.stat(c.name, c.listedAsLink).has_value(), c.content != nullptr)
            << c.name << ' ' << c.listedAsLink;
    }
}

TEST(SharedFolders, AreSentFromTheirOwnNameDownAndKeptApart)
{
    const struct
    {
        QStringList folders;
        QStringList sent;
    } cases[] = {
        {{u"/home/alice/music"_s}, {u"music\\"_s}},
        {{u"/home/alice/music/"_s, u"/home/alice//music"_s}, {u"music\\"_s}},
        // Two folders of one name, also when only their case differs.
        {{u"/a/music"_s, u"/b/music"_s, u"/c/Music"_s},
         {u"music\\"_s, u"music (2)\\"_s, u"Music (3)\\"_s}},
        // A folder inside another stays where it is, whichever comes first.
        {{u"/a/music/rock/live"_s, u"/b/music"_s, u"/a/music"_s},
         {u"music\\rock\\live\\"_s, u"music (2)\\"_s, u"music\\"_s}},
        {{u"/a/music"_s, u"/a/musicals"_s}, {u"music\\"_s, u"musicals\\"_s}},
        {{u"/"_s, u"/srv"_s}, {u"Root\\"_s, u"Root\\srv\\"_s}},
        // A backslash in a folder's name would read as a folder of its own.
        {{u"/x/a\\b"_s, u"/y/a_b"_s}, {u"a_b\\"_s, u"a_b (2)\\"_s}},
    };
    for (const auto &c : cases) {
        QStringList sent;
        for (const SharedFolder &f : sharedFolders(c.folders)) {
            sent << f.sent;
            EXPECT_EQ(f.sent1252, cp1252::encode(f.sent));
        }
        EXPECT_EQ(sent, c.sent) << c.folders.join(u' ').toStdString();
    }
}

TEST(ShareBuild, OtherUsersSeePathsFromTheSharedFolderDownAndTheIndexKeepsThemWhole)
{
    ShareSandbox box;
    const QString a = box.write(u"alice/music/Song.mp3"_s, "one");
    const QString b = box.write(u"old/music/Tune.mp3"_s, "two");
    const QString r = box.write(u"alice/music/rock/Riff.mp3"_s, "three");
    const BuildOutcome out = box.build({u"alice/music"_s, u"old/music"_s, u"alice/music/rock"_s});
    ASSERT_EQ(out.fileCount, 3u);
    EXPECT_EQ(box.read(QLatin1String(kIndexFile)),
              line("one", a) + line("two", b) + line("three", r));

    QStringList sent;
    for (qsizetype i = 0; i < out.memory->size(); ++i)
        sent << cp1252::decode(out.memory->wirePath(i));
    EXPECT_EQ(sent, (QStringList{u"music\\Song.mp3"_s, u"music (2)\\Tune.mp3"_s,
                                 u"music\\rock\\Riff.mp3"_s}));
    // What is sent and what CRCFull.qzc holds: nothing above the shared folders.
    EXPECT_EQ(box.read(QLatin1String(kBrowseFile)), out.memory->browseList());
    EXPECT_FALSE(out.memory->browseList().contains("alice"));
    // A search matches what it would be sent, not the folders above it.
    for (qsizetype i = 0; i < out.memory->size(); ++i)
        EXPECT_FALSE(out.memory->folded(i).contains("alice"));
}

// A name holding a line break would write two lines into CRCList.qzc, the
// second as forged by whoever named the file.
TEST(ShareBuild, NamesTheIndexCannotCarryAreNotShared)
{
    ShareSandbox box;
    box.write(u"share/ok.txt"_s, "fine");
    // Read back after a restart, the line after the break would serve a
    // file of the working folder.
    const QByteArray forged = "000000000000000000000005secret.txt";
    const struct
    {
        QByteArray name;
        const char *why;
    } cases[] = {
        {"x.txt\r\n" + forged, "line break"},
        {"x.txt\n" + forged, "line break"},
        {"y.txt\r", "line break"},
        {"z\xe2\x80\xa8.txt", "line break"},
        {"back\\slash.txt", "backslash"},
        {"latin1-\xe9.txt", "its name is not UTF-8"},
    };
    const QByteArray folder = QFile::encodeName(box.path(u"share"_s));
    for (const auto &c : cases) {
        // By its bytes: a name that is not UTF-8 has no QString of its own.
        const int fd = ::open((folder + '/' + c.name).constData(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0) << c.why;
        ASSERT_EQ(::write(fd, "payload", 7), 7);
        ::close(fd);
    }
    const BuildOutcome out = box.build({u"share"_s});
    EXPECT_EQ(out.fileCount, 1u);
    EXPECT_EQ(box.read(QLatin1String(kIndexFile)), line("fine", box.path(u"share/ok.txt"_s)));
    EXPECT_EQ(out.memory->size(), 1);
    for (const auto &c : cases) {
        const QString expected = QStringLiteral("Not shared (") + QLatin1String(c.why) +
                                 QStringLiteral(" in its name): ");
        const QString alt =
            QStringLiteral("Not shared (") + QLatin1String(c.why) + QStringLiteral("): ");
        const auto hit =
            std::count_if(out.debugLines.cbegin(), out.debugLines.cend(), [&](const QString &l) {
                return l.startsWith(expected) || l.startsWith(alt);
            });
        EXPECT_GE(hit, 1) << c.why;
    }
}

TEST(ShareBuild, WritesIndexBrowseListAndBuckets)
{
    ShareSandbox box;
    const QString song = box.write(QStringLiteral("share/music/Song.mp3"), QByteArray(3000, 's'));
    const QString year = box.write(QStringLiteral("share/music/1984.txt"), "nineteen");
    const QString readme = box.write(QStringLiteral("share/docs/readme"), "read me");
    box.write(QStringLiteral("share/music/.hidden"), "h");
    box.write(QStringLiteral("share/music/empty.bin"), "");
    box.write(QStringLiteral("share/music/sub/deeper.mp3"), "only listed folders count");

    const BuildOutcome out =
        box.build({QStringLiteral("share/music"), QStringLiteral("share/docs")});
    EXPECT_EQ(out.fileCount, 3u);
    EXPECT_FALSE(out.folderFailed);
    EXPECT_TRUE(out.debugLines.contains(
        QStringLiteral("Not shared (empty): ") +
        QDir::toNativeSeparators(box.path(QStringLiteral("share/music/empty.bin")))));

    // Listing order within a folder is by name; folders in list order.
    const QByteArray index =
        line("nineteen", year) + line(QByteArray(3000, 's'), song) + line("read me", readme);
    EXPECT_EQ(box.read(QLatin1String(kIndexFile)), index);
    EXPECT_EQ(box.read(QLatin1String(kBrowseFile)), out.memory->browseList());
    EXPECT_EQ(out.memory->size(), 3);

    // Song.mp3 in S and M, 1984.txt in @ and T, readme only in R.
    EXPECT_EQ(box.read(QStringLiteral("alphaS.dat")), line(QByteArray(3000, 's'), song));
    EXPECT_EQ(box.read(QStringLiteral("alphaM.dat")), line(QByteArray(3000, 's'), song));
    EXPECT_EQ(box.read(QStringLiteral("alpha@.dat")), line("nineteen", year));
    EXPECT_EQ(box.read(QStringLiteral("alphaT.dat")), line("nineteen", year));
    EXPECT_EQ(box.read(QStringLiteral("alphaR.dat")), line("read me", readme));
    EXPECT_FALSE(QFile::exists(box.homeFile(QStringLiteral("alphaZ.dat"))));
}

TEST(ShareBuild, RebuildReusesUnchangedIdsAndWritesTheSameFiles)
{
    ShareSandbox box;
    for (int i = 0; i < 5; ++i)
        box.write(QStringLiteral("share/f%1.dat").arg(i), QByteArray(100 + i, char('a' + i)));
    const BuildOutcome first = box.build({QStringLiteral("share")});
    EXPECT_EQ(first.filesRead, 5);
    const QByteArray index = box.read(QLatin1String(kIndexFile));
    const QByteArray bucket = box.read(QStringLiteral("alphaF.dat"));

    const BuildOutcome second = box.build({QStringLiteral("share")});
    EXPECT_EQ(second.filesRead, 0);
    EXPECT_EQ(second.filesReused, 5);
    EXPECT_EQ(box.read(QLatin1String(kIndexFile)), index);
    EXPECT_EQ(box.read(QStringLiteral("alphaF.dat")), bucket);

    // A changed file (other size) is read again.
    box.write(QStringLiteral("share/f2.dat"), "changed");
    const BuildOutcome third = box.build({QStringLiteral("share")});
    EXPECT_EQ(third.filesRead, 1);
    EXPECT_TRUE(box.read(QLatin1String(kIndexFile))
                    .contains(line("changed", box.path(QStringLiteral("share/f2.dat")))));
}

// After a restart nothing is known of the folders but the cache: an
// unchanged share is rebuilt without reading any file, while a file
// rewritten in place (same size, only its time moved on) and a file added to
// a folder that was there before are read and found.
TEST(ShareBuild, ARebuildAfterARestartReadsOnlyWhatChanged)
{
    ShareSandbox box;
    for (int i = 0; i < 3; ++i)
        box.write(QStringLiteral("share/f%1.dat").arg(i), QByteArray(100, char('a' + i)));
    ASSERT_EQ(box.build({QStringLiteral("share")}).filesRead, 3);
    const QString rewritten = box.path(QStringLiteral("share/f1.dat"));
    const auto moveTimeOn = [&] {
        // Two seconds on: whatever the file system's time resolution.
        QFile f(rewritten);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const QDateTime was = f.fileTime(QFileDevice::FileModificationTime);
        ASSERT_TRUE(f.setFileTime(was.addSecs(2), QFileDevice::FileModificationTime));
    };
    struct Step
    {
        const char *name;
        std::function<void()> change;
        int read;
        QByteArray found; // a line the index must hold afterwards
    };
    const Step steps[] = {
        {"nothing changed", [] {}, 0, line(QByteArray(100, 'a'), box.path(u"share/f0.dat"_s))},
        {"rewritten in place, same size",
         [&] {
             box.write(QStringLiteral("share/f1.dat"), QByteArray(100, 'z'));
             moveTimeOn();
         },
         1, line(QByteArray(100, 'z'), rewritten)},
        {"added to the old folder", [&] { box.write(QStringLiteral("share/new.dat"), "new"); }, 1,
         line("new", box.path(u"share/new.dat"_s))},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // A fresh build with no history: what a restarted client runs.
        const BuildOutcome out = box.build({QStringLiteral("share")});
        EXPECT_EQ(out.filesRead, step.read);
        EXPECT_TRUE(box.read(QLatin1String(kIndexFile)).contains(step.found));
    }
}

// The cache is written as its lines are made and compared with the old one
// on the way: the same lines leave the very file in place; any change, a
// shorter cache and a longer one included, leaves exactly the new lines.
TEST(ShareBuild, TheCacheFileHoldsExactlyTheLastBuildsLines)
{
    ShareSandbox box;
    for (int i = 0; i < 3; ++i)
        box.write(QStringLiteral("share/f%1.dat").arg(i), QByteArray(100, char('a' + i)));
    const auto inode = [&] {
        struct stat st
        {
        };
        return ::stat(QFile::encodeName(box.homeFile(QLatin1String(kCacheFile))).constData(),
                      &st) == 0
                   ? st.st_ino
                   : ino_t(0);
    };
    const auto cacheLines = [&] {
        QList<QByteArray> names;
        for (const QByteArray &l : box.read(QLatin1String(kCacheFile)).split('\n'))
            if (!l.isEmpty())
                names << l.mid(l.lastIndexOf('/') + 1);
        return names;
    };
    box.build({QStringLiteral("share")});
    ASSERT_NE(inode(), ino_t(0));
    struct Step
    {
        const char *name;
        std::function<void()> change;
        QList<QByteArray> lines;
        bool samefile;
    };
    const Step steps[] = {
        {"nothing changed", [] {}, {"f0.dat", "f1.dat", "f2.dat"}, true},
        {"the last file gone: a shorter cache",
         [&] { QFile::remove(box.path(u"share/f2.dat"_s)); },
         {"f0.dat", "f1.dat"},
         false},
        {"a file after the others: a longer cache",
         [&] { box.write(QStringLiteral("share/g.dat"), "g"); },
         {"f0.dat", "f1.dat", "g.dat"},
         false},
        {"a change in the middle",
         [&] { box.write(QStringLiteral("share/f1.dat"), "other size"); },
         {"f0.dat", "f1.dat", "g.dat"},
         false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const ino_t before = inode();
        box.build({QStringLiteral("share")});
        EXPECT_EQ(cacheLines(), step.lines);
        EXPECT_EQ(inode() == before, step.samefile);
    }
}

// The index is written as it is made and the bucket files are made from it a
// slice at a time, each compared with its old file as it goes. An index of
// several slices whose change lies far past the first one: the index and
// every bucket hold exactly the new lines, each line in the buckets of its
// name and its extension.
TEST(ShareBuild, ALargeIndexAndItsBucketsHoldExactlyTheNewLines)
{
    ShareSandbox box;
    // Long names: about 300 bytes a line, so 1,200 files make an index of
    // more than one slice.
    const QString stem(200, u'n');
    const auto name = [&](int i) {
        static const char *const kExt[] = {"mp3", "txt", "avi", "zip"};
        return QStringLiteral("%1%2%3.%4")
            .arg(QChar(u'A' + i % 26))
            .arg(stem)
            .arg(i, 5, 10, QLatin1Char('0'))
            .arg(QLatin1String(kExt[i % 4]));
    };
    for (int i = 0; i < 1200; ++i)
        box.write(u"share/"_s + name(i), QByteArray::number(i));
    const auto check = [&] {
        const QByteArray index = box.read(QLatin1String(kIndexFile));
        std::map<char, QByteArray> buckets;
        for (const QByteArray &l : index.split('\n')) {
            if (l.isEmpty())
                continue;
            const QByteArray whole = l + '\n';
            const NameBuckets b = bucketsOfWireName(l.mid(l.lastIndexOf('\\') + 1).chopped(1));
            buckets[b.name] += whole;
            if (b.extension != b.name)
                buckets[b.extension] += whole;
        }
        ASSERT_GT(index.size(), 300 * 1024);
        for (int i = 0; i < kBucketCount; ++i) {
            const char c = static_cast<char>('@' + i);
            SCOPED_TRACE(c);
            EXPECT_EQ(QFile::exists(box.homeFile(bucketFileName(c))), buckets.count(c) > 0);
            EXPECT_EQ(box.read(bucketFileName(c)), buckets[c]);
        }
    };
    box.build({QStringLiteral("share")});
    check();
    const QByteArray firstIndex = box.read(QLatin1String(kIndexFile));
    // A file late in the listing gets another id: the old files match
    // well past their first pages before they differ.
    box.write(u"share/"_s + name(1195), "another content");
    const BuildOutcome out = box.build({QStringLiteral("share")});
    EXPECT_EQ(out.fileCount, 1200u);
    EXPECT_FALSE(out.writeFailed);
    EXPECT_FALSE(out.bucketFailed);
    check();
    const QByteArray index = box.read(QLatin1String(kIndexFile));
    EXPECT_NE(index, firstIndex);
    EXPECT_TRUE(index.contains(line("another content", box.path(u"share/"_s + name(1195)))));
}

// Where the index cannot be written, the old bucket files stay with the old
// index rather than describing lines that are not in it.
TEST(ShareBuild, BucketsStayWithAnIndexThatCouldNotBeWritten)
{
    ShareSandbox box;
    box.write(QStringLiteral("share/alpha.mp3"), "a");
    box.build({QStringLiteral("share")});
    const QByteArray bucketA = box.read(QStringLiteral("alphaA.dat"));
    ASSERT_FALSE(bucketA.isEmpty());
    // A folder where the index goes: nothing can be written there.
    ASSERT_TRUE(QFile::remove(box.homeFile(QLatin1String(kIndexFile))));
    ASSERT_TRUE(QDir(box.home()).mkdir(QLatin1String(kIndexFile)));
    box.write(QStringLiteral("share/another.txt"), "b");

    const BuildOutcome out = box.build({QStringLiteral("share")});
    EXPECT_TRUE(out.writeFailed);
    EXPECT_TRUE(out.bucketFailed);
    EXPECT_EQ(out.fileCount, 2u); // the memory index serves both
    EXPECT_EQ(box.read(QStringLiteral("alphaA.dat")), bucketA);
    EXPECT_FALSE(QFile::exists(box.homeFile(QStringLiteral("alphaT.dat"))));
}

TEST(ShareBuild, ARebuildTakesUntouchedFoldersWholeAndLooksAgainWhereAnythingHappened)
{
    ShareSandbox box;
    for (int i = 0; i < 3; ++i)
        box.write(QStringLiteral("a/a%1.dat").arg(i), QByteArray(10 + i, 'a'));
    box.write(QStringLiteral("a/Caf\u00e9 \u20ac.dat"), "not plain ASCII");
    box.write(QStringLiteral("b/b0.dat"), "bee");
    box.write(QStringLiteral("c/c0.dat"), "sea");
    ASSERT_EQ(symlink(qPrintable(box.path(QStringLiteral("a/a2.dat"))),
                      qPrintable(box.path(QStringLiteral("c/link.dat")))),
              0);
    const QStringList folders{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    auto history = std::make_shared<BuildHistory>();
    BuildOutcome out = box.build(folders, history);
    EXPECT_EQ(out.filesRead, 7);
    EXPECT_EQ(out.foldersKept, 0);

    struct Step
    {
        const char *what;
        std::function<void()> change;
        int foldersKept; // of a and b; c holds a link and is always looked at
        int filesRead;
    };
    const std::vector<Step> steps{
        {"nothing changed", [] {}, 2, 0},
        {"a file grew", [&] { box.write(QStringLiteral("a/a1.dat"), "longer than before"); }, 1, 1},
        {"a file came", [&] { box.write(QStringLiteral("b/b1.dat"), "new"); }, 1, 1},
        {"a file went", [&] { QFile::remove(box.path(QStringLiteral("a/a0.dat"))); }, 1, 0},
        {"a folder was put in another's place",
         [&] {
             QDir().rename(box.path(QStringLiteral("b")), box.path(QStringLiteral("old-b")));
             box.write(QStringLiteral("b/b0.dat"), "other");
         },
         1, 1},
        {"the cache was written by someone else",
         [&] {
             QFile cache(box.homeFile(QLatin1String(kCacheFile)));
             ASSERT_TRUE(cache.open(QIODevice::Append));
             cache.write("\n");
         },
         0, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        out = box.build(folders, history);
        EXPECT_EQ(out.foldersKept, step.foldersKept);
        EXPECT_EQ(out.filesRead, step.filesRead);
        // What was taken whole is what a look at every file finds (as after
        // a restart); that look watches every folder again for the next step.
        const QByteArray index = box.read(QLatin1String(kIndexFile));
        const QByteArray browse = box.read(QLatin1String(kBrowseFile));
        history = std::make_shared<BuildHistory>();
        out = box.build(folders, history);
        EXPECT_EQ(out.foldersKept, 0);
        EXPECT_EQ(out.filesRead, 0);
        EXPECT_EQ(box.read(QLatin1String(kIndexFile)), index);
        EXPECT_EQ(box.read(QLatin1String(kBrowseFile)), browse);
    }
}

TEST(ShareBuild, EmptyListMissingFolderLinksAndUnreadableFiles)
{
    ShareSandbox box;
    // A stale browse list and bucket from an earlier share must go.
    box.write(QStringLiteral("home/CRCFull.qzc"), "old");
    box.write(QStringLiteral("home/alphaQ.dat"), "old");
    BuildOutcome out = box.build({});
    EXPECT_EQ(out.fileCount, 0u);
    EXPECT_TRUE(out.memory->browseList().isEmpty());
    EXPECT_EQ(box.read(QLatin1String(kIndexFile)), QByteArray());
    EXPECT_FALSE(QFile::exists(box.homeFile(QStringLiteral("CRCFull.qzc"))));
    EXPECT_FALSE(QFile::exists(box.homeFile(QStringLiteral("alphaQ.dat"))));

    box.write(QStringLiteral("share/a.txt"), "aaa");
    box.write(QStringLiteral("outside/secret.txt"), "secret");
    box.write(QStringLiteral("share2/b.txt"), "bbb");
    ASSERT_EQ(symlink(qPrintable(box.path(QStringLiteral("outside/secret.txt"))),
                      qPrintable(box.path(QStringLiteral("share/link-out.txt")))),
              0);
    ASSERT_EQ(symlink(qPrintable(box.path(QStringLiteral("share2/b.txt"))),
                      qPrintable(box.path(QStringLiteral("share/link-in.txt")))),
              0);
    ASSERT_EQ(symlink(qPrintable(box.path(QStringLiteral("share/loop"))),
                      qPrintable(box.path(QStringLiteral("share/loop")))),
              0);
    box.write(QStringLiteral("share/locked.txt"), "locked");
    QFile::setPermissions(box.path(QStringLiteral("share/locked.txt")), QFileDevice::WriteOwner);

    out = box.build({QStringLiteral("share"), QStringLiteral("missing"), QStringLiteral("share2")});
    EXPECT_TRUE(out.folderFailed);
    const QByteArray index = box.read(QLatin1String(kIndexFile));
    EXPECT_TRUE(index.contains("a.txt"));
    EXPECT_TRUE(index.contains("link-in.txt"));
    EXPECT_FALSE(index.contains("link-out.txt"));
    EXPECT_FALSE(index.contains("loop"));
    if (geteuid() != 0) { // root reads every file
        EXPECT_FALSE(index.contains("locked.txt"));
    }
    EXPECT_TRUE(index.contains("b.txt")); // the folders after a missing one still count
}

// A restarted client serves its whole share: every line of the index counts
// and is searched, however many there are (not only the first 150,001).
// Lines that are dropped are logged one by one only up to a bound.
TEST(ShareCheck, TotalsCoverEveryLineAndChangedFiles)
{
    ShareSandbox box;
    const QStringList folders{u"/s/f"_s};
    EXPECT_TRUE(runShareCheck(box.home(), folders).indexEmpty);
    EXPECT_TRUE(QFile::exists(box.homeFile(QLatin1String(kIndexFile))));

    // 200,000 lines of 1 MiB each, and lines of a folder no longer shared.
    const int files = 200'000;
    QByteArray index;
    for (int i = 0; i < files; ++i) {
        index += "000000000000000000100000\\s\\f\\" + QByteArray::number(i) + ".bin\r\n";
        if (i % 1000 == 0)
            index += "000000000000000000100000\\gone\\" + QByteArray::number(i) + ".bin\r\n";
    }
    box.write(QStringLiteral("home/CRCList.qzc"), index);
    CheckOutcome out = runShareCheck(box.home(), folders);
    EXPECT_EQ(out.fileCount, quint32(files));
    EXPECT_EQ(out.sharedMegabytes, quint32(files));
    ASSERT_EQ(out.memory->size(), files);
    const SearchAnswer last = answerFromMemory(*out.memory, {u"199999.bin"_s, 0, 0, 9999, 250});
    EXPECT_EQ(last.results, 1);
    EXPECT_TRUE(last.block.endsWith("f\\199999.bin"));
    const QStringList notServed = out.debugLines.filter(u"Not served"_s);
    EXPECT_EQ(notServed.size(), kCheckLinesLogged + 1);
    EXPECT_EQ(notServed.last(), u"Not served: 100 more lines"_s);

    box.write(QStringLiteral("home/CRCList.qzc"),
              "000000000000000000100000\\s\\f\\a\r\n000000000000000000000000\\s\\f\\b\r\n");
    out = runShareCheck(box.home(), folders);
    EXPECT_TRUE(out.changedFiles);
}

// Only what a build writes is read back: a line of the index that is not a
// file directly in a shared folder (forged through a file name, or left from
// a folder no longer shared) is neither counted, nor searched, nor served.
TEST(ShareCheck, ReadsOnlyLinesOfFilesDirectlyInASharedFolder)
{
    ShareSandbox box;
    const QByteArray id = "0A0B0C0D0E0F101100000400";
    const struct
    {
        QByteArray path;
        bool kept;
    } cases[] = {
        {"\\s\\f\\good.txt", true},
        {"\\s\\other\\good.txt", false},  // a folder not shared
        {"\\s\\f\\deeper\\x.txt", false}, // not directly in it
        {"\\s\\f\\..\\..\\etc\\passwd", false},
        {"\\s\\f\\", false},
        {"\\s\\f\\..", false},
        {"secret.txt", false}, // relative: the working folder's
        {"\\s\\fx\\good.txt", false},
        {"\\s\\f\\split\rname.txt", false}, // a line break inside the name
        {"\\s\\f\\caf\xC3\xA9.txt", true},  // not ASCII: read as text
    };
    QByteArray index;
    for (const auto &c : cases)
        index += id + c.path + "\r\n";
    index += "0A0B0C0D0E0F10110000040G\\s\\f\\badhex.txt\r\n";
    index += "0a0b0c0d0e0f101100000400\\s\\f\\lower.txt\r\n";
    index += "0A0B0C0D0E0F101100000400\\s\\f\\last.txt\r\n";
    box.write(u"home/CRCList.qzc"_s, index);
    const CheckOutcome out = runShareCheck(box.home(), {u"/s/f"_s});
    EXPECT_EQ(out.fileCount, 4u);
    EXPECT_EQ(out.sharedBytes, 4u * 1024u);
    ASSERT_EQ(out.memory->size(), 4);
    EXPECT_EQ(cp1252::decode(out.memory->wirePath(0)), u"f\\good.txt");
    EXPECT_EQ(cp1252::decode(out.memory->wirePath(1)), u"f\\caf\u00E9.txt");
    EXPECT_EQ(cp1252::decode(out.memory->wirePath(2)), u"f\\lower.txt");
    EXPECT_EQ(cp1252::decode(out.memory->wirePath(3)), u"f\\last.txt");
    EXPECT_EQ(out.memory->fileId(2), QByteArray::fromHex(id));
}

TEST(ShareIndexObject, BuildsOffThreadQueuesASecondRequestAndAnswersLookUps)
{
    ShareSandbox box;
    const QString a = box.write(QStringLiteral("share/alpha.bin"), QByteArray(2 * 1048576, 'a'));
    test::RecordingAlerts alerts;
    ShareIndex index(box.home(), nullptr, &alerts);
    QStringList paths{QDir::toNativeSeparators(box.path(QStringLiteral("share")))};
    index.setSharePathSource([&paths] { return paths; });
    QSignalSpy ready(&index, &ShareIndex::indexReady);
    QSignalSpy lines(&index, &ShareIndex::statusLine);

    index.BuildShareIndex();
    EXPECT_TRUE(index.isBuilding());
    box.write(QStringLiteral("share/beta.bin"), "b");
    index.BuildShareIndex(); // queued: runs once after the first
    EXPECT_TRUE(index.buildQueued());
    ASSERT_TRUE(ready.wait(10000));
    if (ready.size() < 2) {
        ASSERT_TRUE(ready.wait(10000));
    }
    EXPECT_FALSE(index.isBuilding());
    EXPECT_EQ(index.fileCount(), 2u);
    EXPECT_EQ(index.sharedMegabytes(), 2u);
    EXPECT_EQ(lines.last().at(0).toString(), u"Sharing 2 files (2 MB).");

    const QByteArray aId = fileIdText(ComputeFileId(QByteArray(2 * 1048576, 'a'), 2 * 1048576));
    const auto found = index.localFile(QString::fromLatin1(aId.toLower()));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, QDir::toNativeSeparators(a));
    EXPECT_EQ(found->size, 2u * 1048576u);
    EXPECT_FALSE(index.localFile(QStringLiteral("000000000000000000000009")));

    // The start-up check loads the same index.
    ShareIndex again(box.home(), nullptr, &alerts);
    again.setSharePathSource([&paths] { return paths; });
    QSignalSpy againReady(&again, &ShareIndex::indexReady);
    QSignalSpy againLines(&again, &ShareIndex::statusLine);
    again.CheckShareIndex();
    ASSERT_TRUE(againReady.wait(10000));
    EXPECT_EQ(again.fileCount(), 2u);
    EXPECT_EQ(againLines.last().at(0).toString(), u"Sharing 2 files (2 MB).");
    EXPECT_EQ(again.browseList(), index.browseList());
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

// The file id carries the size in 32 bits: files of 4 GiB and more are left
// out of the index, the searches and the browse list, and the status line
// says how many and why, after a build, a rebuild that takes the folder
// whole from the cache, and the start-up check.
TEST(ShareIndexObject, FilesOf4GiBAndMoreAreLeftOutAndCounted)
{
    ShareSandbox box;
    box.write(u"share/small.bin"_s, "small");
    struct Sparse
    {
        const char *name;
        qint64 size;
        bool shared;
    };
    const Sparse sparse[] = {{"largest.bin", (1LL << 32) - 1, true},
                             {"exactly4GiB.bin", 1LL << 32, false},
                             {"five.bin", 5LL << 30, false}};
    QStringList leftOut;
    for (const Sparse &f : sparse) {
        const QString p = box.write(u"share/"_s + QLatin1String(f.name), "x");
        ASSERT_TRUE(QFile::resize(p, f.size)); // sparse: nothing is written
        if (!f.shared)
            leftOut << QDir::toNativeSeparators(p);
    }
    test::RecordingAlerts alerts;
    ShareIndex index(box.home(), nullptr, &alerts);
    const QStringList paths{QDir::toNativeSeparators(box.path(u"share"_s))};
    index.setSharePathSource([&paths] { return paths; });
    const QString said = leftOutText(2);
    EXPECT_EQ(said, u"2 files are not shared: larger than 4 GiB, the network cannot carry them."_s);
    for (int build = 0; build < 2; ++build) {
        SCOPED_TRACE(build);
        QSignalSpy ready(&index, &ShareIndex::indexReady);
        QSignalSpy lines(&index, &ShareIndex::statusLine);
        index.BuildShareIndex();
        ASSERT_TRUE(ready.wait(10000));
        EXPECT_EQ(index.fileCount(), 2u);
        QStringList got = index.filesLeftOut();
        got.sort();
        leftOut.sort();
        EXPECT_EQ(got, leftOut);
        EXPECT_TRUE(lines.last().at(0).toString().endsWith(u". "_s + said))
            << lines.last().at(0).toString().toStdString();
        const QByteArray list = box.read(QLatin1String(kIndexFile));
        EXPECT_TRUE(list.contains("small.bin"));
        EXPECT_TRUE(list.contains("largest.bin"));
        EXPECT_FALSE(list.contains("exactly4GiB.bin"));
        EXPECT_FALSE(list.contains("five.bin"));
        EXPECT_FALSE(index.browseList().contains("five.bin"));
        EXPECT_EQ(index.memory()->size(), 2);
    }

    ShareIndex again(box.home(), nullptr, &alerts);
    again.setSharePathSource([&paths] { return paths; });
    QSignalSpy againReady(&again, &ShareIndex::indexReady);
    QSignalSpy againLines(&again, &ShareIndex::statusLine);
    again.CheckShareIndex();
    ASSERT_TRUE(againReady.wait(10000));
    EXPECT_EQ(again.filesLeftOut().size(), 2);
    EXPECT_TRUE(againLines.last().at(0).toString().endsWith(said));
    EXPECT_TRUE(alerts.alerts.isEmpty()) << alerts.texts().join(u'|').toStdString();
}

// An upload is a file of a shared folder, found through that folder: a line
// of the index that names any other file, or a relative path (which would
// be opened in the working folder), gives nothing to upload.
TEST(ShareIndexObject, UploadsAreFoundThroughTheSharedFoldersOnly)
{
    ShareSandbox box;
    const QString a = box.write(u"alice/music/Song.mp3"_s, "alice's song");
    const QString b = box.write(u"old/music/Song.mp3"_s, "old song");
    const QString w = box.write(u"alice/music/W\u0151rd \u4e2d.txt"_s, "not in the code page");
    const QString secret = box.write(u"outside/secret.txt"_s, "secret");
    const QStringList paths{box.path(u"alice/music"_s), box.path(u"old/music"_s)};
    test::RecordingAlerts alerts;
    ShareIndex index(box.home(), nullptr, &alerts);
    index.setSharePathSource([&paths] { return paths; });
    QSignalSpy ready(&index, &ShareIndex::indexReady);
    index.BuildShareIndex();
    ASSERT_TRUE(ready.wait(10000));
    ASSERT_EQ(index.fileCount(), 3u);

    const auto idOf = [](const QByteArray &content) {
        return QString::fromLatin1(fileIdText(ComputeFileId(content, content.size())));
    };
    const auto check = [&](const ShareIndex &i, const char *when) {
        SCOPED_TRACE(when);
        const auto pathOf = [&i](const QString &id) {
            const auto found = i.localFile(id);
            return found ? found->path : QString();
        };
        EXPECT_EQ(pathOf(idOf("alice's song")), a);
        EXPECT_EQ(pathOf(idOf("old song")), b); // same folder name, other folder
        EXPECT_EQ(pathOf(idOf("not in the code page")), w);
        EXPECT_EQ(pathOf(idOf("secret")), QString());
        EXPECT_EQ(i.fileCount(), 3u);
    };
    check(index, "after the build");

    // Lines that a file name could once forge, or an older share left.
    QFile crc(box.homeFile(QLatin1String(kIndexFile)));
    ASSERT_TRUE(crc.open(QIODevice::Append));
    const QByteArray sid = idOf("secret").toLatin1();
    crc.write(sid + "secret.txt\r\n");
    crc.write(sid + wirePathOf(secret).toUtf8() + "\r\n");
    crc.write(sid + wirePathOf(box.path(u"alice/music"_s)).toUtf8() +
              "\\..\\..\\outside\\secret.txt\r\n");
    crc.close();
    ShareIndex again(box.home(), nullptr, &alerts);
    again.setSharePathSource([&paths] { return paths; });
    QSignalSpy againReady(&again, &ShareIndex::indexReady);
    again.CheckShareIndex();
    ASSERT_TRUE(againReady.wait(10000));
    EXPECT_EQ(again.browseList(), index.browseList());
    check(again, "after a restart");
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

// The upload side looks files up for every request a peer makes, so the
// answer comes from memory, also for a path the code page cannot carry:
// with the index file gone, both the build's and the start-up check's index
// still find every file.
TEST(ShareIndexObject, UploadLookUpsComeFromMemoryWhateverThePathHolds)
{
    ShareSandbox box;
    struct Case
    {
        const char *what;
        QString relative;
    };
    const Case cases[] = {
        {"a literal question mark", u"share/why?.bin"_s},
        {"a name outside the code page", u"share/\u03a9mega \u65e5.bin"_s},
        {"a folder outside the code page", u"share/\u65e5\u672c/a.bin"_s},
        {"a name inside the code page", u"share/caf\u00e9.bin"_s},
    };
    QStringList written;
    QList<QByteArray> ids;
    for (const Case &c : cases) {
        const QByteArray content = QByteArray(c.what) + c.relative.toUtf8();
        written << box.write(c.relative, content);
        ids << fileIdText(ComputeFileId(content, content.size()));
    }
    const QStringList paths{box.path(QStringLiteral("share")), box.path(u"share/\u65e5\u672c"_s)};
    ShareIndex built(box.home(), nullptr, nullptr);
    built.setSharePathSource([&paths] { return paths; });
    QSignalSpy builtReady(&built, &ShareIndex::indexReady);
    built.BuildShareIndex();
    ASSERT_TRUE(builtReady.wait(10000));
    ShareIndex checked(box.home(), nullptr, nullptr);
    checked.setSharePathSource([&paths] { return paths; });
    QSignalSpy checkedReady(&checked, &ShareIndex::indexReady);
    checked.CheckShareIndex();
    ASSERT_TRUE(checkedReady.wait(10000));
    ASSERT_EQ(checked.fileCount(), 4u);

    ASSERT_TRUE(QFile::remove(box.homeFile(QStringLiteral("CRCList.qzc"))));
    for (const ShareIndex *index : {&built, &checked}) {
        for (qsizetype i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(cases[i].what);
            const auto found = index->localFile(QString::fromLatin1(ids.at(i)));
            ASSERT_TRUE(found);
            EXPECT_EQ(found->path, QDir::toNativeSeparators(written.at(i)));
        }
    }
}

// The title line counts the files: a share of many small ones is not "0MB".
TEST(ShareIndexObject, SharingSummaryCountsFiles)
{
    const struct
    {
        quint32 files;
        quint64 bytes;
        const char16_t *want;
    } cases[] = {
        {0, 0, u"Sharing no files."},
        {1, 512, u"Sharing 1 file (512 Bytes)."},
        {30000, 30000 * 20, u"Sharing 30,000 files (585.93 KB)."},
        {2, 3u * 1073741824u, u"Sharing 2 files (3 GB)."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sharingSummaryText(c.files, c.bytes), QString::fromUtf16(c.want)) << c.files;

    // In other words, with the same figures.
    SharingWords german;
    german.none = QStringLiteral("Keine Dateien freigegeben.");
    german.one = QStringLiteral("%1 Datei freigegeben (%2).");
    german.many = QStringLiteral("%1 Dateien freigegeben (%2).");
    german.buildingFiles = QStringLiteral("Aufbau - %1% (%2 Dateien)");
    german.buildingFolders = QStringLiteral("Ordner - %1%");
    german.checking = QStringLiteral("Pr\u00fcfe - %1");
    EXPECT_EQ(sharingSummaryText(0, 0, german), u"Keine Dateien freigegeben.");
    EXPECT_EQ(sharingSummaryText(1, 512, german), u"1 Datei freigegeben (512 Bytes).");
    EXPECT_EQ(sharingSummaryText(30000, 30000 * 20, german),
              u"30,000 Dateien freigegeben (585.93 KB).");

    // A build's progress: its phases in the words, any other line as it is.
    BuildProgress files;
    files.stage = BuildProgress::Files;
    files.percent = QStringLiteral("12.5");
    files.files = 40;
    BuildProgress folders;
    folders.stage = BuildProgress::Folders;
    folders.percent = QStringLiteral("50");
    BuildProgress checking;
    checking.stage = BuildProgress::Checking;
    checking.files = 7;
    BuildProgress other;
    other.text = QStringLiteral("Rebuilding");
    EXPECT_EQ(buildProgressText(files), u"Building shares: 12.5% (40 files)");
    EXPECT_EQ(buildProgressText(files, german), u"Aufbau - 12.5% (40 Dateien)");
    EXPECT_EQ(buildProgressText(folders), u"Building folders 50%");
    EXPECT_EQ(buildProgressText(folders, german), u"Ordner - 50%");
    EXPECT_EQ(buildProgressText(checking), u"Checking CRC-List: 7 items.");
    EXPECT_EQ(buildProgressText(checking, german), u"Pr\u00fcfe - 7");
    EXPECT_EQ(buildProgressText(other, german), u"Rebuilding");
}

TEST(ShareIndexObject, StopEndsTheFilePhaseAndAMissingFolderAlerts)
{
    ShareSandbox box;
    for (int i = 0; i < 300; ++i)
        box.write(QStringLiteral("share/f%1.bin").arg(i, 3, 10, QLatin1Char('0')),
                  QByteArray(20000, 'x'));
    test::RecordingAlerts alerts;
    ShareIndex index(box.home(), nullptr, &alerts);
    index.setSharePathSource([&box] {
        return QStringList{box.path(QStringLiteral("share")), box.path(QStringLiteral("gone"))};
    });
    QSignalSpy done(&index, &ShareIndex::buildFinished);
    index.BuildShareIndex();
    index.requestStop();
    ASSERT_TRUE(done.wait(10000));
    EXPECT_LE(index.fileCount(), 300u);
    EXPECT_EQ(alerts.texts(),
              QStringList{QStringLiteral("Error building sharelist, please check file paths.")});
    // The index holds what was done; the browse list matches it.
    EXPECT_EQ(index.memory()->size(), qsizetype(index.fileCount()));
}

} // namespace
