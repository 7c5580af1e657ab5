#include "design_uploader.h"
#include "transfer_fixture.h"

#include "protocol/peer_extension.h"
#include "share/content_hash.h"

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;
using namespace qz::transfer;

namespace {

constexpr qint64 kLeaf = share::kLeafBytes;

QByteArrayView bytesOf(const share::Digest &d)
{
    return {reinterpret_cast<const char *>(d.data()), share::kDigestBytes};
}

// The tree an uploader of ours gives for `content`; `breakLeaf` >= 0 alters
// that leaf's hash, so the leaves no longer fold into the root sent.
QByteArray treeOf(const QString &id, const QByteArray &content, int breakLeaf = -1)
{
    const std::vector<share::Digest> leaves = share::leavesOfBytes(content);
    QByteArray packed;
    for (const share::Digest &d : leaves)
        packed += bytesOf(d).toByteArray();
    if (breakLeaf >= 0)
        packed[breakLeaf * share::kDigestBytes] = static_cast<char>(~packed.at(breakLeaf * 32));
    return peer::ext::tree(id.toLatin1(), static_cast<quint64>(content.size()),
                           bytesOf(share::rootOfLeaves(leaves)), packed);
}

QString wordOf(const DownloadEngine &down, int e, const QString &source)
{
    for (const DownloadEngine::SourceInfo &s : down.sourcesOf(e)) {
        if (s.source == source)
            return s.word;
    }
    return {};
}

} // namespace

// An uploader of ours that lies: its tree is the honest file's but one leaf
// it sends is altered, or its tree does not fold into the root it names.
// Alone it never completes the download: the partial file keeps only what
// matched, the row names the source "Bad data" and it is not asked again.
// An honest uploader built to the design then completes the file identical.
TEST(VerifiedDownload, ALiarIsCaughtByItsTreeAndAnHonestSourceCompletesTheFile)
{
    const qint64 size = 3 * kLeaf + 5000; // four leaves, the last one short
    const QByteArray honest = testBytes(size, 21);
    struct Case
    {
        const char *what;
        int alteredLeaf; // -1: the bytes are honest
        int brokenTreeLeaf;
        qint64 keptBytes; // what the partial file holds when the liar is found
    };
    const Case cases[] = {
        {"the first leaf altered", 0, -1, 0},
        {"a middle leaf altered", 1, -1, kLeaf},
        {"the short last leaf altered", 3, -1, 3 * kLeaf},
        {"a tree that does not fold into its root", -1, 2, -1},
    };
    quint32 salt = 70;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = testFileId(size, ++salt);
        QByteArray served = honest;
        if (c.alteredLeaf >= 0) {
            const qint64 at = c.alteredLeaf * kLeaf + 777;
            served[at] = static_cast<char>(~served.at(at));
        }
        TransferPeer d(QStringLiteral("Dan"));
        DesignUploader liar({{id.toLatin1(), served}}, 0);
        liar.treeReply = treeOf(id, honest, c.brokenTreeLeaf);
        DesignUploader designPeer({{id.toLatin1(), honest}}, 0);

        d.down.Add2DLQ(id, QStringLiteral("v.bin"), QStringLiteral("0000000001"), liar.source(),
                       true);
        const int e = d.down.queue().findFileId(id);
        ASSERT_TRUE(waitFor([&] {
            d.down.RefreshDownloadList();
            return d.down.statusText(e) == QStringLiteral("Bad data");
        })) << d.down.statusText(e).toStdString();
        EXPECT_EQ(liar.treeRequests, 1);
        EXPECT_EQ(wordOf(d.down, e, liar.source()), QStringLiteral("Bad data"));
        const QByteArray partial = readFile(d.downloads() + id + QStringLiteral(".qpf"));
        if (c.keptBytes >= 0) {
            EXPECT_EQ(partial.size(), c.keptBytes);
        }
        EXPECT_EQ(partial, honest.left(partial.size()));
        EXPECT_FALSE(QFileInfo::exists(d.downloads() + QStringLiteral("v.bin")));
        EXPECT_TRUE(d.alerts.texts().join(u'|').contains(QStringLiteral("bad data")));

        // Found again in a search it is not taken; an honest source is.
        d.down.addKnownSource(id, QStringLiteral("v.bin"), QString(), liar.source());
        EXPECT_FALSE(d.down.knownSources(id).contains(liar.source()));
        d.down.addKnownSource(id, QStringLiteral("v.bin"), QString(), designPeer.source());
        ASSERT_TRUE(waitFor([&] {
            d.down.RefreshDownloadList();
            return d.down.statusText(e) == QStringLiteral("Completed");
        })) << d.down.statusText(e).toStdString();
        EXPECT_EQ(readFile(d.downloads() + QStringLiteral("v.bin")), honest);
        EXPECT_EQ(liar.connections, 1);
        EXPECT_EQ(designPeer.treeRequests, 0); // no sign, no request it does not know
    }
}

// The tree the first uploader of ours gave checks what every later source
// sends: one whose file differs in its very last byte (past every check the
// file id and the rollback bytes make) is caught at that leaf and never
// completes the file; the leaves before it stay, and an uploader built to
// the design fetches the rest.
TEST(VerifiedDownload, TheKnownTreeChecksEveryLaterSource)
{
    const qint64 size = 2 * kLeaf + 1;
    const QByteArray honest = testBytes(size, 5);
    QByteArray other = honest;
    other[size - 1] = static_cast<char>(~other.at(size - 1));
    const QString id = testFileId(size, 90);
    TransferPeer d(QStringLiteral("Dan"));
    DesignUploader ours({{id.toLatin1(), honest}}, 0);
    ours.treeReply = treeOf(id, honest);
    ours.dieAfterBlocks = 40; // part of the first leaf, then it goes away
    DesignUploader otherFile({{id.toLatin1(), other}}, 0);
    otherFile.treeReply = treeOf(id, other);
    DesignUploader designPeer({{id.toLatin1(), honest}}, 0);

    d.down.Add2DLQ(id, QStringLiteral("h.bin"), QStringLiteral("0000000001"), ours.source(), true);
    const int e = d.down.queue().findFileId(id);
    d.down.addKnownSource(id, QStringLiteral("h.bin"), QString(), otherFile.source());
    // The row waits (the first uploader is gone too); the tooltip names
    // the source that sent bad data.
    ASSERT_TRUE(waitFor([&] {
        d.down.RefreshDownloadList();
        return d.down.statusText(e) == QStringLiteral("Waiting") &&
               wordOf(d.down, e, otherFile.source()) == QStringLiteral("Bad data");
    })) << d.down.statusText(e).toStdString();
    EXPECT_EQ(ours.treeRequests, 1);
    EXPECT_EQ(otherFile.treeRequests, 0); // the tree is known already
    EXPECT_EQ(otherFile.connections, 1);
    EXPECT_EQ(readFile(d.downloads() + id + QStringLiteral(".qpf")), honest.left(2 * kLeaf));

    d.down.addKnownSource(id, QStringLiteral("h.bin"), QString(), designPeer.source());
    ASSERT_TRUE(waitFor([&] {
        d.down.RefreshDownloadList();
        return d.down.statusText(e) == QStringLiteral("Completed");
    })) << d.down.statusText(e).toStdString();
    EXPECT_EQ(readFile(d.downloads() + QStringLiteral("h.bin")), honest);
}

// Several sources at once: a liar of ours alters one byte in the middle of
// every leaf, where no join between two sources compares bytes. Each leaf
// is checked once the file has all of it; the liar is not asked again and
// the file completes identical to the honest one.
TEST(VerifiedDownload, SeveralSourcesAtOnceNeverMixInALiarsLeaves)
{
    const qint64 size = 4 * kLeaf + 1234;
    const QByteArray honest = testBytes(size, 33);
    QByteArray served = honest;
    for (qint64 at = kLeaf / 2 + 3; at < size; at += kLeaf)
        served[at] = static_cast<char>(~served.at(at));
    const QString id = testFileId(size, 91);
    TransferPeer d(QStringLiteral("Dan"));
    d.down.setSourcesAtOnce(2);
    d.settings.setDownloadSlotCount(2);
    DesignUploader liar({{id.toLatin1(), served}}, 0);
    liar.treeReply = treeOf(id, honest);
    DesignUploader designPeer({{id.toLatin1(), honest}}, 0);

    d.down.addKnownSource(id, QStringLiteral("p.bin"), QString(), designPeer.source());
    d.down.Add2DLQ(id, QStringLiteral("p.bin"), QStringLiteral("0000000001"), liar.source(), true);
    const int e = d.down.queue().findFileId(id);
    ASSERT_TRUE(waitFor(
        [&] {
            d.down.RefreshDownloadList();
            return d.down.statusText(e) == QStringLiteral("Completed");
        },
        30000))
        << d.down.statusText(e).toStdString() << " " << d.alerts.texts().join(u'|').toStdString()
        << " liar " << wordOf(d.down, e, liar.source()).toStdString() << liar.connections
        << " honest " << wordOf(d.down, e, designPeer.source()).toStdString()
        << designPeer.connections << " "
        << readFile(d.downloads() + id + QStringLiteral(".qpf")).size();
    EXPECT_EQ(readFile(d.downloads() + QStringLiteral("p.bin")), honest);
    EXPECT_EQ(liar.treeRequests, 1);
    EXPECT_EQ(liar.connections, 1);
    EXPECT_TRUE(d.alerts.texts().join(u'|').contains(QStringLiteral("bad data")));
}
