#include "share/folder_listing.h"
#include "share/share_index.h"
#include "share_fixture.h"

#include "support/recording_alerts.h"

#include <QSignalSpy>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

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

TEST(ShareCheck, TotalsLineLimitAndChangedFiles)
{
    ShareSandbox box;
    EXPECT_TRUE(runShareCheck(box.home()).indexEmpty);
    EXPECT_TRUE(QFile::exists(box.homeFile(QLatin1String(kIndexFile))));

    // 150002 lines of 1 MiB each: only the first 150001 count.
    QByteArray index;
    for (int i = 0; i < kCheckLineLimit + 1; ++i)
        index += "000000000000000000100000\\s\\f" + QByteArray::number(i) + ".bin\r\n";
    box.write(QStringLiteral("home/CRCList.qzc"), index);
    CheckOutcome out = runShareCheck(box.home());
    EXPECT_EQ(out.fileCount, quint32(kCheckLineLimit));
    EXPECT_EQ(out.sharedMegabytes, quint32(kCheckLineLimit));
    EXPECT_EQ(out.memory->size(), kCheckLineLimit);

    box.write(QStringLiteral("home/CRCList.qzc"),
              "000000000000000000100000\\a\r\n000000000000000000000000\\b\r\n");
    out = runShareCheck(box.home());
    EXPECT_TRUE(out.changedFiles);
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
    QSignalSpy againReady(&again, &ShareIndex::indexReady);
    QSignalSpy againLines(&again, &ShareIndex::statusLine);
    again.CheckShareIndex();
    ASSERT_TRUE(againReady.wait(10000));
    EXPECT_EQ(again.fileCount(), 2u);
    EXPECT_EQ(againLines.last().at(0).toString(), u"Sharing 2 files (2 MB).");
    EXPECT_EQ(again.browseList(), index.browseList());
    EXPECT_TRUE(alerts.alerts.isEmpty());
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
