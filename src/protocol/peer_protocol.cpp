/*
 * Builds the fixed-prefix transfer messages and reads them back from the front of a receive
 * buffer. Each direction has a table of prefixes. matchPrefix finds which prefix the buffer starts
 * with, or whether a longer buffer could still match one, and the reader then pulls that kind's
 * fields with ByteReader. A reader returns a default message while bytes are missing, a malformed
 * result when no prefix can ever match, and otherwise a complete result with the bytes consumed.
 * Text fields carry one length byte, so the builders cut text to 255 bytes.
 */
#include "protocol/peer_protocol.h"

#include <array>

namespace qz::peer {

namespace {

QByteArray bytes2(int a, int b)
{
    QByteArray out(2, '\0');
    out[0] = static_cast<char>(a);
    out[1] = static_cast<char>(b);
    return out;
}

QByteArray lengthPrefixed(int a, int b, QByteArrayView text)
{
    // Text longer than 255 bytes is cut so that its length fits the single length byte; a 300-byte
    // nick goes out as its first 255 bytes.
    const QByteArrayView cut = text.first(std::min<qsizetype>(text.size(), 255));
    ByteWriter w;
    w.raw(bytes2(a, b)).u8Text(cut);
    return w.take();
}

template<class Kind>
struct Prefix
{
    QByteArrayView bytes;
    Kind kind;
};

// The index of the prefix the buffer starts with; -1 when the buffer is too
// short to tell (it may still become one), -2 when it can never be one.
template<class Kind, size_t N>
int matchPrefix(QByteArrayView buffer, const std::array<Prefix<Kind>, N> &table)
{
    // An empty buffer is a prefix of every entry, so it always reads as incomplete.
    bool couldBe = buffer.isEmpty();
    for (size_t i = 0; i < N; ++i) {
        const QByteArrayView p = table[i].bytes;
        if (buffer.size() >= p.size()) {
            if (buffer.startsWith(p))
                return static_cast<int>(i);
        } else if (p.startsWith(buffer)) {
            couldBe = true;
        }
    }
    return couldBe ? -1 : -2;
}

const char kFB[] = "\xFB\xFB";
const char kNickReply[] = "\x50\xDD";
const char kIgnored[] = "\x50\x0A";
const char kData[] = "\x5A\x0A";
const char kNick[] = "\x50\xDC";
const char kFileReq[] = "\x50\x01";
const char kBlockReq[] = "\x5A\x01";

// No entry is a prefix of another, so the table order does not change which kind a buffer matches.
const std::array<Prefix<FromUploader>, 12> kUploaderPrefixes{{
    {"QZNO", FromUploader::NoSlots},
    {"QZNZ", FromUploader::NoZeroSharers},
    {"QZSS", FromUploader::OnePerAddress},
    {"QZOK", FromUploader::Ok},
    {"QZPT", FromUploader::PushHandshake},
    {QByteArrayView(kNickReply, 2), FromUploader::NicknameReply},
    {QByteArrayView(kIgnored, 2), FromUploader::Ignored},
    {"PB", FromUploader::FileMissing},
    {QByteArrayView(kFB, 2), FromUploader::SwitchHub},
    {QByteArrayView(kData, 2), FromUploader::DataBlock},
    {"P2", FromUploader::FileFound},
    {"ZZ", FromUploader::EndOfTransfer},
}};

const std::array<Prefix<FromDownloader>, 6> kDownloaderPrefixes{{
    {"QZXF", FromDownloader::Opening},
    {"QZXZ", FromDownloader::OpeningZeroShare},
    {QByteArrayView(kNick, 2), FromDownloader::Nickname},
    {QByteArrayView(kFileReq, 2), FromDownloader::FileRequest},
    {QByteArrayView(kBlockReq, 2), FromDownloader::BlockRequest},
    {"ZZ", FromDownloader::EndOfTransfer},
}};

} // namespace

QByteArray openingRequest(bool sharesNothing)
{
    return sharesNothing ? QByteArrayLiteral("QZXZ") : QByteArrayLiteral("QZXF");
}

QByteArray nickname(QByteArrayView nick)
{
    return lengthPrefixed(0x50, 0xDC, nick);
}

QByteArray fileRequest(QByteArrayView fileIdHex)
{
    QByteArray out = bytes2(0x50, 0x01);
    // The id is cut to 24 characters and padded with '0' characters, so the message is always 26
    // bytes; a 20-digit id gains four trailing zeros.
    QByteArray id = fileIdHex.first(std::min<qsizetype>(fileIdHex.size(), 24)).toByteArray();
    id.append(QByteArray(24 - id.size(), '0'));
    return out + id;
}

QByteArray blockRequest(quint32 offset)
{
    ByteWriter w;
    w.raw(bytes2(0x5A, 0x01)).be32(offset);
    return w.take();
}

QByteArray endOfTransfer()
{
    return QByteArrayLiteral("ZZ");
}

QByteArray verdict(Verdict v)
{
    switch (v) {
    case Verdict::Ok:
        return QByteArrayLiteral("QZOK");
    case Verdict::NoSlots:
        return QByteArrayLiteral("QZNO");
    case Verdict::NoZeroSharers:
        return QByteArrayLiteral("QZNZ");
    case Verdict::OnePerAddress:
        return QByteArrayLiteral("QZSS");
    }
    // Reached only for a value outside the four enumerators, and gives an empty array.
    return {};
}

QByteArray nicknameReply(QByteArrayView nick)
{
    return lengthPrefixed(0x50, 0xDD, nick);
}

QByteArray fileFound()
{
    return QByteArrayLiteral("P2");
}

QByteArray fileMissing()
{
    return QByteArrayLiteral("PB");
}

QByteArray dataBlockHeader(quint32 offset, quint32 length)
{
    ByteWriter w;
    w.raw(bytes2(0x5A, 0x0A)).be32(offset).be32(length);
    return w.take();
}

QByteArray pushHandshake(QByteArrayView nick, QByteArrayView identity12, QByteArrayView name)
{
    // The identity is made exactly 12 bytes, cut or padded with zero bytes, because the reader
    // takes a fixed 12 bytes after the nick.
    QByteArray id = identity12.first(std::min<qsizetype>(identity12.size(), 12)).toByteArray();
    id.append(QByteArray(12 - id.size(), '\0'));
    ByteWriter w;
    w.raw("QZPT")
        .u8Text(nick.first(std::min<qsizetype>(nick.size(), 255)))
        .raw(id)
        .u8Text(name.first(std::min<qsizetype>(name.size(), 255)));
    return w.take();
}

UploaderMessage readFromUploader(QByteArrayView buffer)
{
    UploaderMessage m;
    const int i = matchPrefix(buffer, kUploaderPrefixes);
    // -1 means the buffer may still grow into a message, so the default result is returned and the
    // caller waits for more bytes.
    if (i == -1)
        return m; // incomplete
    if (i == -2) {
        m.result = ParseResult::malformed();
        return m;
    }
    m.kind = kUploaderPrefixes[static_cast<size_t>(i)].kind;
    ByteReader r(buffer);
    r.skip(kUploaderPrefixes[static_cast<size_t>(i)].bytes.size());
    switch (m.kind) {
    case FromUploader::NicknameReply:
        m.nick = r.u8Text();
        break;
    case FromUploader::PushHandshake:
        m.nick = r.u8Text();
        m.identity = r.take(12);
        m.name = r.u8Text();
        break;
    case FromUploader::DataBlock: {
        m.offset = r.be32();
        const quint32 length = r.be32();
        // The length is checked as soon as both header fields are in, before waiting for the data.
        // A header announcing 100000 bytes is rejected at once instead of being buffered.
        if (!r.incomplete() && length > kBlockSize) {
            m.result = ParseResult::malformed();
            return m;
        }
        m.data = r.take(length);
        break;
    }
    default:
        break;
    }
    // Kinds with no body, such as "ZZ", consume only their prefix. For the others, any short field
    // leaves the result at its default.
    if (r.incomplete())
        return m; // the rest has not arrived
    m.result = ParseResult::complete(r.position());
    return m;
}

DownloaderMessage readFromDownloader(QByteArrayView buffer)
{
    DownloaderMessage m;
    const int i = matchPrefix(buffer, kDownloaderPrefixes);
    if (i == -1)
        return m;
    if (i == -2) {
        m.result = ParseResult::malformed();
        return m;
    }
    m.kind = kDownloaderPrefixes[static_cast<size_t>(i)].kind;
    ByteReader r(buffer);
    r.skip(kDownloaderPrefixes[static_cast<size_t>(i)].bytes.size());
    switch (m.kind) {
    case FromDownloader::Nickname:
        m.nick = r.u8Text();
        break;
    case FromDownloader::FileRequest:
        // The file id is taken as 24 raw characters, the length fileRequest always writes, and is
        // not checked for hex digits here.
        m.fileId = r.take(24);
        break;
    case FromDownloader::BlockRequest:
        m.offset = r.be32();
        break;
    default:
        break;
    }
    if (r.incomplete())
        return m;
    m.result = ParseResult::complete(r.position());
    return m;
}

} // namespace qz::peer
