#include "transfer_fixture.h"

#include "protocol/peer_extension.h"
#include "protocol/peer_protocol.h"

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;
using namespace qz::transfer;

namespace {

// Content hashes as the upload side sees them: trees by path, files by root.
class FakeHashes final : public ContentHashSource
{
public:
    std::optional<Tree> treeOf(const QString &path) const override
    {
        const auto it = trees.constFind(path);
        return it == trees.constEnd() ? std::nullopt : std::optional<Tree>(*it);
    }
    std::optional<QString> pathOfRoot(QByteArrayView root) const override
    {
        const auto it = files.constFind(root.toByteArray());
        return it == files.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    QHash<QString, Tree> trees;
    QHash<QByteArray, QString> files;
};

QByteArray root(char c)
{
    return QByteArray(peer::ext::kRootBytes, c);
}

// A downloader that reads its buffer exactly as one built to the design
// does: every message must be one the design knows, whole, in order.
struct Downloader
{
    explicit Downloader(TransferPeer &peer)
    {
        QObject::connect(&sock, &QTcpSocket::readyRead, &sock, [this] { got += sock.readAll(); });
        sock.connectToHost(QHostAddress::LocalHost, peer.listener.serverPort());
        sock.waitForConnected(5000);
    }
    bool gotAtLeast(qsizetype n)
    {
        return waitFor([&] { return got.size() >= n; });
    }
    bool closed()
    {
        return waitFor([&] { return sock.state() == QAbstractSocket::UnconnectedState; });
    }
    // Takes the design's messages from the front; false at a byte the design
    // does not know.
    bool takeDesignMessages(std::vector<peer::UploaderMessage> *out = nullptr)
    {
        while (!got.isEmpty()) {
            const peer::UploaderMessage m = peer::readFromUploader(got);
            if (m.result.status == ParseStatus::Malformed)
                return false;
            if (m.result.status == ParseStatus::Incomplete)
                return true;
            if (out)
                out->push_back(m);
            signs += m.kind == peer::FromUploader::Ignored ? 1 : 0;
            if (m.kind == peer::FromUploader::DataBlock)
                data += m.data.toByteArray();
            got.remove(0, m.result.consumed);
        }
        return true;
    }
    // Opening, nickname and file request, up to "P2" (with the sign).
    bool open(const QString &id)
    {
        sock.write("QZXF");
        sock.write(peer::nickname("Dan") + peer::fileRequest(id.toLatin1()));
        const QByteArray expected =
            "QZOK" + peer::nicknameReply("Up") + peer::ext::sign() + QByteArray("P2");
        if (!gotAtLeast(expected.size()))
            return false;
        const bool ok = got.startsWith(expected);
        got.remove(0, expected.size());
        return ok;
    }
    // Sends `request` and waits for one whole reply of the extension.
    peer::ext::Message ask(const QByteArray &request)
    {
        got.clear();
        sock.write(request);
        waitFor([&] { return peer::ext::readReply(got).result.status != ParseStatus::Incomplete; });
        return peer::ext::readReply(got);
    }

    QTcpSocket sock;
    QByteArray got;
    QByteArray data;
    int signs = 0;
};

class UploadExtensionTest : public ::testing::Test
{
protected:
    UploadExtensionTest() { up.up.setContentHashes(&hashes); }
    TransferPeer up{QStringLiteral("Up")};
    FakeHashes hashes;
};

} // namespace

// A downloader built to the design gets the whole file and never a byte it
// does not know: the sign comes once, after the nickname reply, where the
// design drops it unread.
TEST_F(UploadExtensionTest, DesignDownloaderGetsTheFileAndOnlyKnownBytes)
{
    const QByteArray content = testBytes(3 * 16384 + 100);
    const QString id = up.shareFile(QStringLiteral("a.bin"), content);
    Downloader d(up);
    d.sock.write("QZXF");
    ASSERT_TRUE(d.gotAtLeast(4));
    d.sock.write(peer::nickname("Dan") + peer::fileRequest(id.toLatin1()));
    std::vector<peer::UploaderMessage> seen;
    ASSERT_TRUE(waitFor([&] {
        EXPECT_TRUE(d.takeDesignMessages(&seen));
        return !seen.empty() && seen.back().kind == peer::FromUploader::FileFound;
    }));
    std::vector<peer::FromUploader> kinds;
    for (const auto &m : seen)
        kinds.push_back(m.kind);
    EXPECT_EQ(kinds, (std::vector{peer::FromUploader::Ok, peer::FromUploader::NicknameReply,
                                  peer::FromUploader::Ignored, peer::FromUploader::FileFound}));
    for (quint32 offset = 0; offset < quint32(content.size()); offset += peer::kBlockSize) {
        d.sock.write(peer::blockRequest(offset));
        ASSERT_TRUE(waitFor([&] {
            EXPECT_TRUE(d.takeDesignMessages());
            return d.data.size() >=
                   qsizetype(std::min<quint32>(offset + peer::kBlockSize, quint32(content.size())));
        }));
    }
    EXPECT_EQ(d.data, content);
    // A second nickname gets no second sign.
    d.sock.write(peer::nickname("Dan"));
    ASSERT_TRUE(d.gotAtLeast(peer::nicknameReply("Up").size()));
    EXPECT_EQ(d.got, peer::nicknameReply("Up"));
    EXPECT_EQ(d.signs, 1);
}

TEST_F(UploadExtensionTest, TreesAreAnsweredByFileId)
{
    const QByteArray content = testBytes(2 * peer::ext::kLeafBytes + 3);
    const QString id = up.shareFile(QStringLiteral("t.bin"), content);
    const QString unhashed = up.shareFile(QStringLiteral("u.bin"), testBytes(10), 1);
    hashes.trees.insert(up.share.files.value(id),
                        {quint64(content.size()), root('R'), root('a') + root('b') + root('c')});
    Downloader d(up);
    ASSERT_TRUE(d.open(id));

    const peer::ext::Message tree = d.ask(peer::ext::treeRequest(id.toLatin1()));
    ASSERT_EQ(tree.result.status, ParseStatus::Complete);
    EXPECT_EQ(d.got, peer::ext::tree(id.toLatin1(), quint64(content.size()), root('R'),
                                     root('a') + root('b') + root('c')));
    for (const QString &other : {unhashed, QStringLiteral("FFFFFFFFFFFFFFFF00000001")}) {
        d.ask(peer::ext::treeRequest(other.toLatin1()));
        EXPECT_EQ(d.got, peer::ext::noTree(other.toLatin1()));
    }
    EXPECT_EQ(d.sock.state(), QAbstractSocket::ConnectedState);
}

// Ranges by content root with 64-bit offsets: a sparse file of 5 GiB, read
// past 4 GiB; the end of the file cuts a range; what cannot be served is
// refused and the connection goes on.
TEST_F(UploadExtensionTest, RangesByRootReachPastFourGiB)
{
    const qint64 size = qint64(5) << 30;
    const QString path = up.folder.filePath(QStringLiteral("shared/huge.img"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
        ASSERT_TRUE(f.seek((qint64(4) << 30) + 100));
        f.write("mark");
        ASSERT_TRUE(f.seek(size - 2));
        f.write("!!");
    }
    hashes.files.insert(root('H'), path);
    Downloader d(up);
    // No opening, no file id: a range by root is enough, once the sign came.
    d.sock.write(peer::nickname("Dan"));
    ASSERT_TRUE(d.gotAtLeast(peer::nicknameReply("Up").size() + 2));

    const quint64 at = (quint64(4) << 30) + 98;
    peer::ext::Message m = d.ask(peer::ext::rangeRequest(root('H'), at, 10));
    ASSERT_EQ(m.kind, peer::ext::Kind::RangeData);
    EXPECT_EQ(m.offset, at);
    EXPECT_EQ(m.data, QByteArray("\0\0mark\0\0\0\0", 10));

    m = d.ask(peer::ext::rangeRequest(root('H'), quint64(size) - 4, 100));
    ASSERT_EQ(m.kind, peer::ext::Kind::RangeData);
    EXPECT_EQ(m.data, QByteArray("\0\0!!", 4));

    m = d.ask(peer::ext::rangeRequest(root('H'), quint64(size), 100));
    EXPECT_EQ(m.kind, peer::ext::Kind::RangeRefused);
    m = d.ask(peer::ext::rangeRequest(root('?'), 0, 100));
    EXPECT_EQ(m.kind, peer::ext::Kind::RangeRefused);
    EXPECT_EQ(m.root, root('?'));
    EXPECT_EQ(d.sock.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(up.up.slot(0).State, 2);
}

// Requests of the extension before the sign, or malformed, end the
// connection: no peer that has not been told speaks them.
TEST_F(UploadExtensionTest, UnannouncedOrMalformedRequestsEndTheConnection)
{
    const struct
    {
        const char *what;
        bool afterNickname;
        QByteArray request;
    } cases[] = {
        {"tree request before the sign", false, peer::ext::treeRequest("0123456789ABCDEF00000010")},
        {"range request before the sign", false, peer::ext::rangeRequest(root('H'), 0, 10)},
        {"unknown code", true, QByteArray("\x58\x09", 2)},
        {"range of nothing", true, peer::ext::rangeRequest(root('H'), 0, 0)},
        {"range too long", true,
         peer::ext::rangeRequest(root('H'), 0, peer::ext::kMaxRangeBytes + 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Downloader d(up);
        if (c.afterNickname) {
            d.sock.write(peer::nickname("Dan"));
            ASSERT_TRUE(d.gotAtLeast(peer::nicknameReply("Up").size() + 2));
        }
        d.sock.write(c.request);
        EXPECT_TRUE(d.closed());
    }
}
