#include "share/content_hash.h"
#include "share/content_hasher.h"
#include "share/hash_store.h"
#include "share_fixture.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qz::share;
using qz::test::ShareSandbox;

namespace {

constexpr qint64 MiB = kLeafBytes;

QByteArray pattern(qint64 size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        b[i] = static_cast<char>(i % 251);
    return b;
}

HashPassOutcome pass(const ShareSandbox &box, const QStringList &paths,
                     std::shared_ptr<const HashStore> store = {}, int threads = 2)
{
    HashPassJob job;
    job.paths = paths;
    job.home = box.home();
    job.store = std::move(store);
    job.threads = threads;
    return runHashPass(job);
}

QString storePath(const ShareSandbox &box)
{
    return box.homeFile(QLatin1String(kHashStoreFile));
}

// Moves a file's modification time without touching its size.
void touch(const QString &path, qint64 secondsLater)
{
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + secondsLater, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

// Roots worked out apart from this program (bytes i % 251): the edges of the
// leaf size, an odd leaf passed up and an empty file.
TEST(ContentHash, KnownRootsInMemoryAndFromFiles)
{
    const struct
    {
        qint64 size;
        const char *root;
    } cases[] = {
        {0, "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
        {1, "96a296d224f285c67bee93c30f8a309157f0daa35dc5b87e410b78630a09cfc7"},
        {MiB, "f4e53704c07aef05b5b12a89d6c1e54292fa7d9d8c3ee431c40b6f6ef6d19280"},
        {MiB + 1, "c782cd77b0f9139f9d7fab306f384a6cab7f6c65426252d0f67ef5aadffcc3f3"},
        {3 * MiB, "062d9057692524803edcdf17d4b5465325bbb35d99cc9c65907aa4f0dfa4449c"},
        {5 * MiB, "d29b99aa97e0515d22db167911c23cd56d5e7e100a24ddc2e8816647b1d4d835"},
    };
    ShareSandbox box;
    QStringList paths;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(digestHex(rootOfBytes(pattern(c.size))), QLatin1String(c.root));
        paths << box.write(QStringLiteral("share/f%1").arg(c.size), pattern(c.size));
    }
    const HashPassOutcome out = pass(box, paths);
    EXPECT_EQ(out.filesHashed, qint64(std::size(cases)));
    EXPECT_FALSE(out.writeFailed);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].size);
        const auto root = out.store->root(*fileKeyOf(paths[qsizetype(i)]));
        ASSERT_TRUE(root);
        EXPECT_EQ(digestHex(*root), QLatin1String(cases[i].root));
    }
}

// A file larger than one piece is hashed by several threads at once; its
// leaves must still land in order. The file is sparse, with marks in leaves
// of different pieces; 4 GiB and more is hashed like any other size.
TEST(ContentHash, LargeFilesInPiecesKeepTheirLeafOrder)
{
    ShareSandbox box;
    const struct
    {
        qint64 size;
        std::vector<qint64> marks;
    } cases[] = {
        {129 * MiB + 5, {0, 3 * MiB + 17, 70 * MiB, 129 * MiB + 4}},
        {(qint64(4) << 30) + 1, {5 * MiB, (qint64(4) << 30)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const QString path = box.path(QStringLiteral("share/big%1").arg(c.size));
        QDir().mkpath(box.path(QStringLiteral("share")));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(f.resize(c.size));
            for (const qint64 at : c.marks) {
                ASSERT_TRUE(f.seek(at));
                f.write("x", 1);
            }
        }
        // The expected leaves, each from its own bytes.
        LeafHasher hasher;
        const QByteArray zeros(MiB, '\0');
        const Digest zeroLeaf = hasher.leaf(zeros);
        std::vector<Digest> leaves(leafCountOf(quint64(c.size)), zeroLeaf);
        for (size_t i = 0; i < leaves.size(); ++i) {
            const qint64 from = qint64(i) * MiB;
            const qint64 n = std::min(MiB, c.size - from);
            QByteArray leaf(n, '\0');
            bool marked = n != MiB;
            for (const qint64 at : c.marks) {
                if (at >= from && at < from + n) {
                    leaf[at - from] = 'x';
                    marked = true;
                }
            }
            if (marked)
                leaves[i] = hasher.leaf(leaf);
        }
        const HashPassOutcome out = pass(box, {path});
        ASSERT_EQ(out.filesHashed, 1);
        const FileKey key = *fileKeyOf(path);
        EXPECT_EQ(out.store->root(key), rootOfLeaves(leaves));
        // The leaf hashes come back from the store file, checked.
        QString why;
        const auto reread = HashStore::load(storePath(box), &why);
        EXPECT_EQ(why, QString());
        EXPECT_EQ(reread->root(key), rootOfLeaves(leaves));
        const auto stored = reread->leaves(key);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(*stored == leaves);
        QFile::remove(path);
    }
}

// A restart hashes nothing that is unchanged; a file whose time or content
// changed is hashed again; a file no longer shared is forgotten; leaf hashes
// of files kept are carried into each new store.
TEST(ContentHash, StoreKnowsFilesAcrossRestarts)
{
    ShareSandbox box;
    const QString a = box.write(QStringLiteral("share/a"), pattern(3 * MiB));
    const QString b = box.write(QStringLiteral("share/b"), QByteArray("hello"));
    const QString c = box.write(QStringLiteral("share/c"), pattern(2 * MiB + 9));
    const QStringList all{a, b, c};

    HashPassOutcome first = pass(box, all);
    EXPECT_EQ(first.filesSeen, 3);
    EXPECT_EQ(first.filesHashed, 3);
    QFile stored(storePath(box));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray written = stored.readAll();
    stored.close();

    // A restart: the store comes from the file.
    const HashPassOutcome again = pass(box, all);
    EXPECT_EQ(again.filesHashed, 0);
    EXPECT_EQ(again.store->size(), 3);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), written) << "nothing changed, nothing written";
    stored.close();

    // Same size, other bytes, a later time.
    box.write(QStringLiteral("share/a"), pattern(3 * MiB).replace(0, 1, "!"));
    touch(a, 5);
    const HashPassOutcome changed = pass(box, all);
    EXPECT_EQ(changed.filesHashed, 1);
    QByteArray newA = pattern(3 * MiB);
    newA[0] = '!';
    EXPECT_EQ(changed.store->root(*fileKeyOf(a)), rootOfBytes(newA));
    // Only the time moved: hashed again all the same.
    touch(b, 7);
    EXPECT_EQ(pass(box, all).filesHashed, 1);

    ASSERT_TRUE(QFile::remove(b));
    const HashPassOutcome fewer = pass(box, {a, c});
    EXPECT_EQ(fewer.filesHashed, 0);
    const auto reread = HashStore::load(storePath(box));
    EXPECT_EQ(reread->size(), 2);
    EXPECT_EQ(reread->leaves(*fileKeyOf(c)), leavesOfBytes(pattern(2 * MiB + 9)));
    EXPECT_EQ(reread->leaves(*fileKeyOf(a)), leavesOfBytes(newA));
}

// A damaged store is ignored and every file hashed again, and the store is
// written whole once more. Damage in the leaf area shows when leaves are read.
TEST(ContentHash, DamagedStoreIsIgnoredAndRebuilt)
{
    const struct
    {
        const char *name;
        std::function<void(QByteArray &)> damage;
    } cases[] = {
        {"cut short", [](QByteArray &b) { b.chop(40); }},
        {"one byte longer", [](QByteArray &b) { b.append('\0'); }},
        {"not a store", [](QByteArray &b) { b[0] = 'X'; }},
        {"record changed", [](QByteArray &b) { b[32 + 50] = char(b[32 + 50] ^ 1); }},
        {"count changed", [](QByteArray &b) { b[16] = char(b[16] + 1); }},
        {"huge count", [](QByteArray &b) { b[23] = char(0x7F); }},
        {"empty", [](QByteArray &b) { b.clear(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ShareSandbox box;
        const QStringList paths{box.write(QStringLiteral("share/a"), pattern(2 * MiB)),
                                box.write(QStringLiteral("share/b"), pattern(10))};
        ASSERT_EQ(pass(box, paths).filesHashed, 2);
        QFile f(storePath(box));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        c.damage(bytes);
        f.resize(0);
        f.seek(0);
        f.write(bytes);
        f.close();

        QString why;
        EXPECT_EQ(HashStore::load(storePath(box), &why)->size(), 0);
        EXPECT_FALSE(why.isEmpty());
        const HashPassOutcome out = pass(box, paths);
        EXPECT_EQ(out.filesHashed, 2);
        EXPECT_EQ(HashStore::load(storePath(box), &why)->size(), 2);
        EXPECT_TRUE(why.isEmpty());
    }

    // A leaf hash damaged on disk: the root stands, the leaves are refused.
    ShareSandbox box;
    const QString a = box.write(QStringLiteral("share/a"), pattern(2 * MiB));
    ASSERT_EQ(pass(box, {a}).filesHashed, 1);
    QFile f(storePath(box));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(f.size() - 1));
    f.write("\x55", 1);
    f.close();
    const auto store = HashStore::load(storePath(box));
    EXPECT_TRUE(store->root(*fileKeyOf(a)));
    EXPECT_FALSE(store->leaves(*fileKeyOf(a)));
}

// A long pass writes the store as it goes (here after every file): each
// write builds on the last, leaf hashes carried over from the scratch file
// and from the store written before.
TEST(ContentHash, StoreWrittenAsThePassGoesKeepsEveryFile)
{
    ShareSandbox box;
    const QByteArray contents[] = {pattern(3 * MiB), pattern(1), pattern(2 * MiB + 1), pattern(MiB),
                                   pattern(5 * MiB + 3)};
    QStringList paths;
    for (const QByteArray &c : contents)
        paths << box.write(QStringLiteral("share/f%1").arg(paths.size()), c);
    HashPassJob job;
    job.paths = paths;
    job.home = box.home();
    job.checkpointFiles = 1;
    const HashPassOutcome out = runHashPass(job);
    EXPECT_EQ(out.filesHashed, qint64(std::size(contents)));
    const auto reread = HashStore::load(storePath(box));
    ASSERT_EQ(reread->size(), qsizetype(std::size(contents)));
    for (qsizetype i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(i);
        const FileKey key = *fileKeyOf(paths[i]);
        EXPECT_EQ(out.store->root(key), rootOfBytes(contents[i]));
        EXPECT_EQ(reread->leaves(key), leavesOfBytes(contents[i]));
    }
}

// One file under two names (a hard link) is read once and known by both.
TEST(ContentHash, AFileUnderTwoNamesIsReadOnce)
{
    ShareSandbox box;
    const QString a = box.write(QStringLiteral("share/a"), pattern(2 * MiB));
    const QString b = box.path(QStringLiteral("share/b"));
    ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()), 0);
    const HashPassOutcome out = pass(box, {a, b});
    EXPECT_EQ(out.filesSeen, 1);
    EXPECT_EQ(out.filesHashed, 1);
    EXPECT_EQ(out.bytesHashed, quint64(2 * MiB));
    EXPECT_EQ(out.store->root(*fileKeyOf(b)), rootOfBytes(pattern(2 * MiB)));
}

// A stopped pass keeps what the store knew and forgets nothing.
TEST(ContentHash, StoppedPassKeepsTheStore)
{
    ShareSandbox box;
    const QString a = box.write(QStringLiteral("share/a"), pattern(100));
    const QString b = box.write(QStringLiteral("share/b"), pattern(200));
    ASSERT_EQ(pass(box, {a, b}).filesHashed, 2);
    HashPassJob job;
    job.paths = {a};
    job.home = box.home();
    job.stop = true;
    const HashPassOutcome out = runHashPass(job);
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(HashStore::load(storePath(box))->size(), 2);
}

TEST(ContentHash, ProgressText)
{
    const quint64 left = (quint64(21) << 30) / 10 + 1; // 2.1 GB
    EXPECT_EQ(hashProgressText({1234, 50000, left}, QString::fromUtf16(kHashingWords)),
              QStringLiteral("Hashing 1,234 of 50,000 files, 2.1 GB left"));
}

// The background hasher: progress in the status bar while it works, nothing
// once done, the roots known afterwards; a second start (a restart) hashes nothing.
TEST(ContentHash, HasherRunsInTheBackground)
{
    ShareSandbox box;
    const QStringList paths{box.write(QStringLiteral("share/a"), pattern(3 * MiB)),
                            box.write(QStringLiteral("share/b"), pattern(7))};
    for (const qint64 expectHashed : {2, 0}) {
        ContentHasher hasher(box.home(), nullptr);
        QSignalSpy done(&hasher, &ContentHasher::passFinished);
        QSignalSpy status(&hasher, &ContentHasher::statusText);
        hasher.hashShare(nullptr, paths);
        EXPECT_TRUE(hasher.isHashing());
        ASSERT_TRUE(done.wait(20000));
        EXPECT_FALSE(hasher.isHashing());
        EXPECT_EQ(done.at(0).at(0).value<HashPassOutcome>().filesHashed, expectHashed);
        ASSERT_FALSE(status.isEmpty());
        EXPECT_TRUE(status.last().at(0).toString().isEmpty());
        EXPECT_EQ(hasher.rootOf(paths[0]), rootOfBytes(pattern(3 * MiB)));
        EXPECT_EQ(hasher.rootOf(paths[1]), rootOfBytes(pattern(7)));
        // And the other way, for peers that ask by content.
        EXPECT_EQ(hasher.pathOfRoot(rootOfBytes(pattern(3 * MiB))), paths[0]);
        EXPECT_EQ(hasher.pathOfRoot(rootOfBytes(pattern(7))), paths[1]);
        EXPECT_FALSE(hasher.pathOfRoot(rootOfBytes(pattern(8))));
    }
    // A file changed since its pass is not served for its old root.
    ContentHasher hasher(box.home(), nullptr);
    QSignalSpy done(&hasher, &ContentHasher::passFinished);
    hasher.hashShare(nullptr, paths);
    ASSERT_TRUE(done.wait(20000));
    box.write(QStringLiteral("share/b"), pattern(6));
    EXPECT_FALSE(hasher.pathOfRoot(rootOfBytes(pattern(7))));
}

// A store laid out by hand from the documented layout (the fuzz seed): read
// whole, its roots and leaf hashes as written.
TEST(ContentHash, ReadsAStoreLaidOutByHand)
{
    ShareSandbox box;
    const QString seed = QStringLiteral(QZ_SOURCE_DIR) +
                         QStringLiteral("/tests/fuzz/seeds/hash_store/two_files.qzc");
    ASSERT_TRUE(QFile::copy(seed, storePath(box)));
    QString why;
    const auto store = HashStore::load(storePath(box), &why);
    EXPECT_EQ(why, QString());
    ASSERT_EQ(store->size(), 2);
    const FileKey small{2049, 11, 5, 1700000000123456789};
    const FileKey large{2049, 12, 3 * MiB, 1700000000000000001};
    EXPECT_EQ(store->root(small), rootOfBytes("hello"));
    QByteArray content;
    for (char c : {'\0', '\1', '\2'})
        content += QByteArray(MiB, c);
    EXPECT_EQ(store->root(large), rootOfBytes(content));
    EXPECT_EQ(store->leaves(large), leavesOfBytes(content));
    // The same file at another time or size is another content.
    EXPECT_FALSE(store->root({2049, 11, 5, 1700000000123456788}));
    EXPECT_FALSE(store->root({2049, 11, 6, 1700000000123456789}));
    EXPECT_FALSE(store->root({2050, 11, 5, 1700000000123456789}));

    // A store whose leaf hashes cannot be read any more is still written
    // again: without the files whose leaves it lost, which are hashed anew.
    QFile seedFile(seed);
    ASSERT_TRUE(seedFile.open(QIODevice::ReadOnly));
    const auto unreadable = HashStore::parse(seedFile);
    ASSERT_TRUE(unreadable);
    const auto written = HashStore::write(storePath(box), *unreadable, {}, -1, {});
    ASSERT_TRUE(written);
    const auto reread = HashStore::load(storePath(box));
    EXPECT_EQ(reread->size(), 1);
    EXPECT_EQ(reread->root(small), rootOfBytes("hello"));
}
