/*
 * Checks that the client hashes the files of a freshly built share index and reports progress in
 * the status bar, and that a lookup built over the hasher finds a file's tree by path and the path
 * by its root. Both tests write a file into a temporary folder and start a hashing pass. They wait
 * on the hasher's passFinished signal and compare what was stored with share::rootOfBytes and
 * share::leavesOfBytes run on the same bytes.
 */
#include "app/client.h"
#include "app/content_hash_glue.h"
#include "core/main_state.h"
#include "settings/settings.h"
#include "share/content_hasher.h"
#include "share/share_index.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz;

// A built index has its files hashed after it, the status bar's "Shared"
// field telling the progress meanwhile and only the size once done.
TEST(ClientContentHash, BuiltShareIsHashedWithProgressInTheStatusBar)
{
    QTemporaryDir home;
    QTemporaryDir shared;
    // Three full leaves plus 5 bytes, so the file does not end on a leaf boundary.
    const QByteArray content(3 * share::kLeafBytes + 5, 'q');
    const QString path = shared.filePath(QStringLiteral("song.bin"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    Client client{{home.path()}};
    client.settings().set<SettingKey::SHARPATH>({QDir::toNativeSeparators(shared.path())});
    QStringList sharedTexts;
    // Every status change is recorded, so the text shown mid-pass can be checked after the pass
    // has ended.
    QObject::connect(&client.mainState(), &MainState::statusChanged, &client.mainState(),
                     [&client, &sharedTexts] {
                         sharedTexts << client.mainState().statusText(MainState::ItemShared);
                     });
    // The spy is made before the build starts, so a pass that finishes quickly is still caught.
    QSignalSpy hashed(&client.contentHasher(), &share::ContentHasher::passFinished);

    client.shareIndex().BuildShareIndex();
    // Hashing runs while the spy's event loop turns; 20 s is only the upper limit.
    ASSERT_TRUE(hashed.wait(20000));

    EXPECT_EQ(client.contentHasher().rootOf(path), share::rootOfBytes(content));
    // The progress text must have been shown at least once before any file was done.
    const auto hashing = std::find_if(sharedTexts.begin(), sharedTexts.end(), [](const QString &t) {
        return t.contains(QLatin1String("Hashing 0 of 1 files, 3 MB left"));
    });
    ASSERT_NE(hashing, sharedTexts.end()) << sharedTexts.join(u'|').toStdString();
    // Progress follows the size in the same field, after "MB." and two spaces.
    EXPECT_TRUE(hashing->contains(QLatin1String("MB.  Hashing"))) << hashing->toStdString();
    // Once the pass has finished, only the size is left.
    EXPECT_FALSE(client.mainState().statusText(MainState::ItemShared).contains(u"Hashing"));
}

// What the upload side is told about a hashed file: its tree as bytes, and
// the file again from its root.
TEST(ClientContentHash, UploadSideFindsTreesAndFilesByRoot)
{
    QTemporaryDir home;
    const QByteArray content(2 * share::kLeafBytes + 9, 'z');
    const QString path = home.filePath(QStringLiteral("shared.bin"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // A hasher on its own, without a Client, storing under the temporary folder.
    share::ContentHasher hasher(home.path(), nullptr);
    QSignalSpy hashed(&hasher, &share::ContentHasher::passFinished);
    hasher.hashShare(nullptr, {path});
    ASSERT_TRUE(hashed.wait(20000));

    const ContentHashLookup lookup(hasher);
    const auto tree = lookup.treeOf(path);
    ASSERT_TRUE(tree);
    const share::Digest root = share::rootOfBytes(content);
    // The lookup works on raw digest bytes, so the expected root is copied into a QByteArray of
    // kDigestBytes.
    const QByteArray rootBytes(reinterpret_cast<const char *>(root.data()), share::kDigestBytes);
    EXPECT_EQ(tree->size, quint64(content.size()));
    EXPECT_EQ(tree->root, rootBytes);
    // Leaf digests are expected back to back, in file order.
    QByteArray leaves;
    for (const share::Digest &d : share::leavesOfBytes(content))
        leaves.append(reinterpret_cast<const char *>(d.data()), share::kDigestBytes);
    EXPECT_EQ(tree->leaves, leaves);
    EXPECT_EQ(lookup.pathOfRoot(rootBytes), path);
    // A 31-byte prefix of the root must not match.
    EXPECT_FALSE(lookup.pathOfRoot(QByteArrayView(rootBytes).first(31)));
    // A path that was never hashed gives no tree.
    EXPECT_FALSE(lookup.treeOf(home.filePath(QStringLiteral("missing.bin"))));
}
