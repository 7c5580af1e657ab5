#pragma once

// The peer transfer protocol: the messages of one connection between a
// downloader and an uploader. There is no general framing: each message is
// known by a fixed 2- or 4-byte prefix at the front of the receive buffer, and
// its length follows from the prefix and its length byte or field. Numbers
// are big-endian. The builders give whole messages; the readers look at the
// front of a buffer and say whether a whole message is there, how long it is,
// or that the front can never become a message.

#include "protocol/byte_reader.h"

#include <QByteArray>
#include <QByteArrayView>

namespace qz::peer {

// The uploader never sends more per block; a shorter block than a quarter of
// it ends the transfer.
inline constexpr quint32 kBlockSize = 16384;
inline constexpr quint32 kEndThreshold = kBlockSize / 4;

// Downloader to uploader.
QByteArray openingRequest(bool sharesNothing);    // "QZXF", or "QZXZ" from a zero-sharer
QByteArray nickname(QByteArrayView nick);         // 0x50 0xDC, n, nick (cut to 255 bytes)
QByteArray fileRequest(QByteArrayView fileIdHex); // 0x50 0x01 + 24 hex digits
QByteArray blockRequest(quint32 offset);          // 0x5A 0x01 + offset
QByteArray endOfTransfer();                       // "ZZ", both directions

// Uploader to downloader.
enum class Verdict { Ok, NoSlots, NoZeroSharers, OnePerAddress };
QByteArray verdict(Verdict v);                 // "QZOK", "QZNO", "QZNZ", "QZSS"
QByteArray nicknameReply(QByteArrayView nick); // 0x50 0xDD, n, nick
QByteArray fileFound();                        // "P2"
QByteArray fileMissing();                      // "PB"
// 0x5A 0x0A, offset, length; the data bytes follow.
QByteArray dataBlockHeader(quint32 offset, quint32 length);
inline constexpr qsizetype kDataBlockHeaderSize = 10;
// "QZPT", n, nick, the 12 identity bytes, m, the file's name without folders.
QByteArray pushHandshake(QByteArrayView nick, QByteArrayView identity12, QByteArrayView name);

// What the downloader finds at the front of its buffer.
enum class FromUploader {
    NoSlots,       // "QZNO"
    NoZeroSharers, // "QZNZ"
    OnePerAddress, // "QZSS"
    Ok,            // "QZOK"
    NicknameReply, // 0x50 0xDD
    PushHandshake, // "QZPT"
    Ignored,       // 0x50 0x0A
    FileMissing,   // "PB"
    SwitchHub,     // 0xFB 0xFB: consumed and never obeyed
    DataBlock,     // 0x5A 0x0A
    FileFound,     // "P2"
    EndOfTransfer, // "ZZ"
};

struct UploaderMessage
{
    ParseResult result;
    FromUploader kind = FromUploader::Ignored;
    QByteArrayView nick;     // nickname reply, push hand-shake
    QByteArrayView identity; // push hand-shake: 12 bytes
    QByteArrayView name;     // push hand-shake
    quint32 offset = 0;      // data block
    QByteArrayView data;     // data block
};

// A data block announcing more than kBlockSize is malformed (no honest
// uploader sends one, and waiting for it would buffer up to 4 GiB).
UploaderMessage readFromUploader(QByteArrayView buffer);

// What the uploader finds at the front of its buffer (after the search
// results and browse lists, which are not transfer messages).
enum class FromDownloader {
    Opening,          // "QZXF"
    OpeningZeroShare, // "QZXZ"
    Nickname,         // 0x50 0xDC
    FileRequest,      // 0x50 0x01
    BlockRequest,     // 0x5A 0x01
    EndOfTransfer,    // "ZZ"
};

struct DownloaderMessage
{
    ParseResult result;
    FromDownloader kind = FromDownloader::Opening;
    QByteArrayView nick;   // nickname
    QByteArrayView fileId; // file request: 24 characters
    quint32 offset = 0;    // block request
};

DownloaderMessage readFromDownloader(QByteArrayView buffer);

} // namespace qz::peer
