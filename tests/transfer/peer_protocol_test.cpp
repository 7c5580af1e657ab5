/*
 * Tests the peer wire format in both directions: the builders give exact bytes, readFromUploader
 * parses what a downloader receives, and readFromDownloader parses what an uploader receives. Each
 * read reports Complete with the bytes consumed, Incomplete when more bytes could still make a
 * message, or Malformed when the front can never be one, along with the kind and any fields.
 * Messages are fed whole, cut short at each length, and followed by another message, to show that
 * a reader takes exactly one message and never reads past its end.
 */
#include "protocol/peer_protocol.h"

#include "support/wire_bytes.h"

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::peer;
using qz::test::bytes;

namespace {

// The id travels as its 24 hex characters in a file request, while the push handshake carries the
// same value as 12 raw bytes.
const QByteArray kId("0A0B0C0D0E0F101112130001"); // 24 hex digits
const QByteArray kIdentity = QByteArray::fromHex("0A0B0C0D0E0F101112130001");

TEST(PeerProtocol, BuildersGiveTheBytesOfTheProtocol)
{
    struct Case
    {
        QByteArray built;
        QByteArray expected;
    };
    // A nickname is a two-byte tag, a length byte and the text, cut to 255 bytes. Offsets and
    // lengths are 4-byte big-endian, so 0x01020304 becomes 1,2,3,4. A data block header is a
    // two-byte tag, the offset, then the length, so 16384 and 4095 give 0,0,0x40,0 and
    // 0,0,0x0F,0xFF. The push handshake is QZPT, a length-prefixed nickname, the raw identity,
    // then a length-prefixed name.
    const std::vector<Case> cases = {
        {openingRequest(false), "QZXF"},
        {openingRequest(true), "QZXZ"},
        {nickname("Ann"), bytes({0x50, 0xDC, 3, 'A', 'n', 'n'})},
        {nickname(""), bytes({0x50, 0xDC, 0})},
        {nickname(QByteArray(300, 'x')), bytes({0x50, 0xDC, 255}) + QByteArray(255, 'x')},
        {fileRequest(kId), bytes({0x50, 0x01}) + kId},
        {blockRequest(0), bytes({0x5A, 0x01, 0, 0, 0, 0})},
        {blockRequest(0x01020304), bytes({0x5A, 0x01, 1, 2, 3, 4})},
        {endOfTransfer(), "ZZ"},
        {verdict(Verdict::Ok), "QZOK"},
        {verdict(Verdict::NoSlots), "QZNO"},
        {verdict(Verdict::NoZeroSharers), "QZNZ"},
        {verdict(Verdict::OnePerAddress), "QZSS"},
        {nicknameReply("Bob"), bytes({0x50, 0xDD, 3, 'B', 'o', 'b'})},
        {fileFound(), "P2"},
        {fileMissing(), "PB"},
        {dataBlockHeader(16384, 4095), bytes({0x5A, 0x0A, 0, 0, 0x40, 0, 0, 0, 0x0F, 0xFF})},
        {pushHandshake("Al", kIdentity, "a.mp3"),
         QByteArray("QZPT") + bytes({2, 'A', 'l'}) + kIdentity + bytes({5}) + "a.mp3"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.built.toHex(' '), c.expected.toHex(' '));
}

// Every message an uploader sends: read whole, cut anywhere short of its end
// (always incomplete), and glued to the next (exactly its own length taken).
TEST(PeerProtocol, DownloaderReadsEachMessageWholeSplitAndGlued)
{
    struct Case
    {
        QByteArray bytes;
        FromUploader kind;
    };
    // A 5000-byte body makes the data case long enough to test cuts inside the payload.
    const QByteArray data(5000, 'd');
    const std::vector<Case> cases = {
        {"QZNO", FromUploader::NoSlots},
        {"QZNZ", FromUploader::NoZeroSharers},
        {"QZSS", FromUploader::OnePerAddress},
        {"QZOK", FromUploader::Ok},
        {nicknameReply("Bobby"), FromUploader::NicknameReply},
        {pushHandshake("Al", kIdentity, "a.mp3"), FromUploader::PushHandshake},
        {bytes({0x50, 0x0A}), FromUploader::Ignored},
        {"PB", FromUploader::FileMissing},
        {bytes({0xFB, 0xFB}), FromUploader::SwitchHub},
        {dataBlockHeader(7, 5000) + data, FromUploader::DataBlock},
        {dataBlockHeader(0, 0), FromUploader::DataBlock},
        {"P2", FromUploader::FileFound},
        {"ZZ", FromUploader::EndOfTransfer},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.left(12).toHex(' ').toStdString());
        const UploaderMessage whole = readFromUploader(c.bytes);
        ASSERT_EQ(whole.result.status, ParseStatus::Complete);
        EXPECT_EQ(whole.result.consumed, c.bytes.size());
        EXPECT_EQ(whole.kind, c.kind);
        // Every cut up to 40 bytes is tried, then every 997th, which keeps the 5000-byte block
        // quick while still cutting inside its body.
        for (qsizetype cut = 0; cut < c.bytes.size(); cut += cut < 40 ? 1 : 997)
            EXPECT_EQ(readFromUploader(c.bytes.left(cut)).result.status, ParseStatus::Incomplete)
                << cut;
        // A trailing QZOK must not be taken into the message in front of it.
        const UploaderMessage glued = readFromUploader(c.bytes + "QZOK");
        EXPECT_EQ(glued.result.consumed, c.bytes.size());
        EXPECT_EQ(glued.kind, c.kind);
    }
}

TEST(PeerProtocol, DownloaderReadsTheFieldsOfNicknamePushAndData)
{
    // The fields point into the buffer read, which must outlive them.
    const QByteArray nickBytes = nicknameReply("Bobby") + "P2";
    const UploaderMessage nick = readFromUploader(nickBytes);
    EXPECT_EQ(nick.nick, "Bobby");

    // A ten-character nickname that has arrived as 12 bytes waits for the 13th.
    const QByteArray ten = nicknameReply("0123456789");
    // The reply is a 3-byte front plus ten characters, 13 bytes in all, so 12 bytes are
    // Incomplete.
    EXPECT_EQ(readFromUploader(ten.left(12)).result.status, ParseStatus::Incomplete);
    EXPECT_EQ(readFromUploader(ten).result.consumed, 13);

    const QByteArray pushBytes = pushHandshake("Al", kIdentity, "a.mp3");
    const UploaderMessage push = readFromUploader(pushBytes);
    EXPECT_EQ(push.nick, "Al");
    EXPECT_EQ(push.identity, kIdentity);
    EXPECT_EQ(push.name, "a.mp3");

    const QByteArray block = dataBlockHeader(0x10000, 3) + "xyz";
    const UploaderMessage d = readFromUploader(block);
    // The offset comes from the header, and data is the three bytes after it.
    EXPECT_EQ(d.offset, 0x10000u);
    EXPECT_EQ(d.data, "xyz");

    // A full block whose last byte has not arrived is not worked.
    const QByteArray full = dataBlockHeader(0, kBlockSize) + QByteArray(kBlockSize, 'a');
    EXPECT_EQ(readFromUploader(full.chopped(1)).result.status, ParseStatus::Incomplete);
    // The 10-byte header plus kBlockSize bytes of body is consumed exactly, so kBlockSize is the
    // largest body accepted.
    EXPECT_EQ(readFromUploader(full).result.consumed, 10 + 16384);
}

TEST(PeerProtocol, FrontsThatCanNeverBeAMessageAreMalformed)
{
    // Each is rejected from its front alone: an unknown opening, an unknown tag after a known
    // first byte, or a block header announcing a body over kBlockSize.
    const std::vector<QByteArray> bad = {
        "QA",
        "QZXX",
        "hello",
        bytes({0x50, 0x99}),
        bytes({0x5A, 0x02}),
        bytes({0xFB, 0x00}),
        // A block longer than any uploader sends.
        dataBlockHeader(0, kBlockSize + 1),
    };
    for (const QByteArray &b : bad)
        EXPECT_EQ(readFromUploader(b).result.status, ParseStatus::Malformed) << b.toHex(' ').data();
}

TEST(PeerProtocol, UploaderReadsEachMessageWholeSplitAndGlued)
{
    struct Case
    {
        QByteArray bytes;
        FromDownloader kind;
    };
    const std::vector<Case> cases = {
        {"QZXF", FromDownloader::Opening},
        {"QZXZ", FromDownloader::OpeningZeroShare},
        {nickname("Ann"), FromDownloader::Nickname},
        {fileRequest(kId), FromDownloader::FileRequest},
        {blockRequest(1), FromDownloader::BlockRequest},
        {"ZZ", FromDownloader::EndOfTransfer},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toHex(' ').toStdString());
        // A block request is appended to every case, so consumed must stop at the message's own
        // length.
        const DownloaderMessage whole = readFromDownloader(c.bytes + blockRequest(9));
        ASSERT_EQ(whole.result.status, ParseStatus::Complete);
        EXPECT_EQ(whole.result.consumed, c.bytes.size());
        EXPECT_EQ(whole.kind, c.kind);
        for (qsizetype cut = 0; cut < c.bytes.size(); ++cut)
            EXPECT_EQ(readFromDownloader(c.bytes.left(cut)).result.status, ParseStatus::Incomplete);
    }
    // A file request of 25 bytes waits; the 26th completes it.
    const QByteArray req = fileRequest(kId);
    // A file request is a two-byte tag plus the 24-character id, 26 bytes in all.
    EXPECT_EQ(readFromDownloader(req.left(25)).result.status, ParseStatus::Incomplete);
    EXPECT_EQ(readFromDownloader(req).fileId, kId);
    EXPECT_EQ(readFromDownloader(blockRequest(1)).offset, 1u);
    // An opening the downloader never sends and an unknown tag are both Malformed on this side.
    EXPECT_EQ(readFromDownloader("QZSR").result.status, ParseStatus::Malformed);
    EXPECT_EQ(readFromDownloader(bytes({0x50, 0x02})).result.status, ParseStatus::Malformed);
}

} // namespace
