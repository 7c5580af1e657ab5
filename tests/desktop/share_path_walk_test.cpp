/*
 * Tests how share folders are gathered: a depth-first listing of the folders below a start folder,
 * merging a chosen folder and its sub-folders into an existing list without duplicates,
 * normalising path text, and an object that runs the listing asynchronously and reports through
 * its finished signal. FolderTree builds each test's tree inside a temporary directory that is
 * removed along with it, so every test starts from a fresh sandbox.
 */
#include "desktop/share_path_walk.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace qz;

namespace {

// A sandbox folder with the given relative folders (and a file in each, so
// that files are seen and passed over).
class FolderTree
{
public:
    explicit FolderTree(const QStringList &folders)
    {
        for (const QString &f : folders) {
            // mkpath also creates the intermediate folders, and each folder gets an empty file.txt
            // so the walk meets files and has to skip them.
            EXPECT_TRUE(QDir(m_dir.path()).mkpath(f)) << qPrintable(f);
            QFile file(path(f + QStringLiteral("/file.txt")));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    QString path(const QString &relative = QString()) const
    {
        // An empty relative path means the sandbox root itself, so no separator is appended.
        return relative.isEmpty() ? m_dir.path() : m_dir.path() + QLatin1Char('/') + relative;
    }
    QStringList paths(const QStringList &relatives) const
    {
        QStringList out;
        for (const QString &r : relatives)
            out << path(r);
        return out;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

TEST(SubFoldersDepthFirst, EachFolderIsFollowedByItsOwnSubFolders)
{
    const FolderTree tree({QStringLiteral("Music/Rock/Live"), QStringLiteral("Music/.cache/Inner"),
                           QStringLiteral("Music/Rock/.hidden"), QStringLiteral("Music/beta"),
                           QStringLiteral("Music/Alpha"), QStringLiteral("Music/Zed/Deep/Deeper"),
                           QStringLiteral("Music/Zed/Aside")});

    // Folders whose names start with a dot are left out together with everything below them;
    // siblings come in name order ignoring case (Alpha, beta, Rock, Zed), and each folder is
    // followed directly by its own sub-folders.
    EXPECT_EQ(
        subFoldersDepthFirst(tree.path(QStringLiteral("Music"))),
        tree.paths({QStringLiteral("Music/Alpha"), QStringLiteral("Music/beta"),
                    QStringLiteral("Music/Rock"), QStringLiteral("Music/Rock/Live"),
                    QStringLiteral("Music/Zed"), QStringLiteral("Music/Zed/Aside"),
                    QStringLiteral("Music/Zed/Deep"), QStringLiteral("Music/Zed/Deep/Deeper")}));

    // A trailing separator on the start folder changes nothing.
    EXPECT_EQ(subFoldersDepthFirst(tree.path(QStringLiteral("Music/Zed/"))),
              tree.paths({QStringLiteral("Music/Zed/Aside"), QStringLiteral("Music/Zed/Deep"),
                          QStringLiteral("Music/Zed/Deep/Deeper")}));
    EXPECT_TRUE(subFoldersDepthFirst(tree.path(QStringLiteral("Music/Rock/Live"))).isEmpty());
    // A folder with no sub-folders and a path that does not exist both give an empty list rather
    // than an error.
    EXPECT_TRUE(subFoldersDepthFirst(tree.path(QStringLiteral("missing"))).isEmpty());
}

TEST(SubFoldersDepthFirst, LinksAreFollowedOnceAndLoopsEnd)
{
    const FolderTree tree({QStringLiteral("Music/Rock"), QStringLiteral("Elsewhere/Jazz")});
    // A link back up to the start folder and one to a folder outside it.
    ASSERT_TRUE(QFile::link(tree.path(QStringLiteral("Music")),
                            tree.path(QStringLiteral("Music/Rock/loop"))));
    ASSERT_TRUE(QFile::link(tree.path(QStringLiteral("Elsewhere")),
                            tree.path(QStringLiteral("Music/linked"))));

    // The link back to Music is never listed, so the walk ends; the link to Elsewhere is listed
    // under the link's own path together with Jazz below it, and sorts before Rock because case is
    // ignored.
    EXPECT_EQ(subFoldersDepthFirst(tree.path(QStringLiteral("Music"))),
              tree.paths({QStringLiteral("Music/linked"), QStringLiteral("Music/linked/Jazz"),
                          QStringLiteral("Music/Rock")}));
}

TEST(SubFoldersDepthFirst, AnUnreadableFolderAddsNothingBelowIt)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    const FolderTree tree({QStringLiteral("Music/Locked/Inside"), QStringLiteral("Music/Open")});
    QFile locked(tree.path(QStringLiteral("Music/Locked")));
    // With only write permission left, Locked cannot be read; it is still listed, but Inside below
    // it is not.
    ASSERT_TRUE(locked.setPermissions(QFileDevice::WriteOwner));
    const QStringList found = subFoldersDepthFirst(tree.path(QStringLiteral("Music")));
    // Permissions are restored before the checks so the temporary directory can still be removed
    // if an expectation fails.
    locked.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(found, tree.paths({QStringLiteral("Music/Locked"), QStringLiteral("Music/Open")}));
}

TEST(SharePaths, AddingKeepsOrderAndNeverListsAnEntryTwice)
{
    // New entries are appended after the existing ones, the chosen folder first and then its
    // sub-folders; /music/Rock is already present so it is not repeated, and an empty folder
    // changes nothing.
    const QStringList before{QStringLiteral("/srv/a"), QStringLiteral("/music/Rock")};
    const struct
    {
        const char *name;
        QString folder;
        QStringList subFolders;
        QStringList after;
    } cases[] = {
        {"new folder with sub-folders",
         QStringLiteral("/music"),
         {QStringLiteral("/music/Pop"), QStringLiteral("/music/Rock"),
          QStringLiteral("/music/Rock/Live")},
         {QStringLiteral("/srv/a"), QStringLiteral("/music/Rock"), QStringLiteral("/music"),
          QStringLiteral("/music/Pop"), QStringLiteral("/music/Rock/Live")}},
        {"folder already listed", QStringLiteral("/srv/a"), {}, before},
        // Exact text: a different spelling is a different entry.
        {"other case",
         QStringLiteral("/SRV/a"),
         {},
         before + QStringList{QStringLiteral("/SRV/a")}},
        {"nothing chosen", QString(), {}, before},
    };
    for (const auto &c : cases)
        EXPECT_EQ(withAddedSharePaths(before, c.folder, c.subFolders), c.after) << c.name;
}

TEST(SharePaths, TextIsAbsoluteWithoutTrailingSeparator)
{
    EXPECT_EQ(sharePathText(QStringLiteral("/music/")), QStringLiteral("/music"));
    // Dot and dot-dot parts are resolved in the text alone, the root keeps its single slash, a
    // relative path is made absolute against the current directory, and an empty path stays empty.
    EXPECT_EQ(sharePathText(QStringLiteral("/music/./Rock/../Pop")), QStringLiteral("/music/Pop"));
    EXPECT_EQ(sharePathText(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(sharePathText(QStringLiteral("rel")), QDir::currentPath() + QStringLiteral("/rel"));
    EXPECT_EQ(sharePathText(QString()), QString());
}

TEST(SubFolderWalk, ReportsOnTheOwnersThreadAndOnlyForTheLatestWalk)
{
    const FolderTree tree({QStringLiteral("A/One"), QStringLiteral("B/Two/Three")});
    SubFolderWalk walk;
    // finished carries the start folder and the list found, so the test can tell which walk
    // reported.
    QSignalSpy finished(&walk, &SubFolderWalk::finished);

    walk.start(tree.path(QStringLiteral("A")));
    // Starting again while a walk is running replaces that walk, so only one finished signal
    // arrives, and it is for B.
    walk.start(tree.path(QStringLiteral("B"))); // replaces the first
    EXPECT_TRUE(walk.isRunning());
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toString(), tree.path(QStringLiteral("B")));
    EXPECT_EQ(finished.at(0).at(1).toStringList(),
              tree.paths({QStringLiteral("B/Two"), QStringLiteral("B/Two/Three")}));
    EXPECT_FALSE(walk.isRunning());

    walk.start(tree.path(QStringLiteral("A")));
    // After cancel the walker is at once not running, and the cancelled walk never reports, even
    // though a later start follows it.
    walk.cancel();
    EXPECT_FALSE(walk.isRunning());
    walk.start(tree.path(QStringLiteral("B/Two")));
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_EQ(finished.size(), 2) << "the cancelled walk does not report";
    EXPECT_EQ(finished.at(1).at(0).toString(), tree.path(QStringLiteral("B/Two")));

    // A walk whose owner goes away ends without reporting to it.
    auto doomed = std::make_unique<SubFolderWalk>();
    doomed->start(tree.path());
    // Nothing is checked after reset; the test passes by completing without a crash.
    doomed.reset();
}
