#pragma once

// The messages only our clients speak on a peer connection: the content
// hash of a file (its root and leaf hashes) and ranges of a file named by its
// content root, with 64-bit offsets (files of 4 GiB and more).
//
// The uploader sends the sign 0x50 0x0A once, right after its first
// nickname reply; a downloader built to the design drops those two bytes
// unread. Only a downloader that has seen the sign sends a request below, so
// a peer that does not know them never receives one. Numbers are big-endian.
//
//   downloader to uploader
//     0x58 0x01  file id (24 hex digits)                     tree request
//     0x58 0x02  root (32), offset (8), length (4)           range request
//   uploader to downloader
//     0x58 0x81  file id (24), size (8), root (32),
//                leaf count k (4), k leaf hashes (32 each)    tree
//     0x58 0x82  file id (24)                                no tree for this file
//     0x58 0x83  root (32), offset (8), length n (4), n bytes range data
//     0x58 0x84  root (32), offset (8)                       range refused
//
// See docs/peer-extension.md for the whole exchange and its limits.

#include "protocol/byte_reader.h"

#include <QByteArray>
#include <QByteArrayView>

namespace qz::peer::ext {

inline constexpr char kSign[] = "\x50\x0A";
inline constexpr qsizetype kSignBytes = 2;
inline constexpr qsizetype kRootBytes = 32;
inline constexpr qsizetype kFileIdChars = 24;
inline constexpr qint64 kLeafBytes = qint64(1) << 20;
// The most a range request may ask and a range reply may carry.
inline constexpr quint32 kMaxRangeBytes = 256 * 1024;
// A tree is asked by file id, whose size is below 4 GiB: at most 4096 leaves.
inline constexpr quint32 kMaxTreeLeaves = 4096;

QByteArray sign();
QByteArray treeRequest(QByteArrayView fileIdHex);
QByteArray rangeRequest(QByteArrayView root, quint64 offset, quint32 length);
// `leaves`: the leaf hashes back to back (32 bytes each).
QByteArray tree(QByteArrayView fileIdHex, quint64 size, QByteArrayView root, QByteArrayView leaves);
QByteArray noTree(QByteArrayView fileIdHex);
// The header of range data; the bytes follow.
QByteArray rangeDataHeader(QByteArrayView root, quint64 offset, quint32 length);
inline constexpr qsizetype kRangeDataHeaderBytes = 2 + kRootBytes + 8 + 4;
QByteArray rangeRefused(QByteArrayView root, quint64 offset);

// The leaves of a file of `size` bytes: at least one.
quint64 leafCountOf(quint64 size);

enum class Kind { TreeRequest, RangeRequest, Tree, NoTree, RangeData, RangeRefused };

struct Message
{
    ParseResult result; // NotOurs: status Malformed with consumed 0
    Kind kind = Kind::TreeRequest;
    QByteArrayView fileId; // tree request, tree, no tree: 24 characters
    QByteArrayView root;   // range request, tree, range data, range refused: 32 bytes
    quint64 offset = 0;    // range messages
    quint32 length = 0;    // range request, range data
    quint64 size = 0;      // tree
    QByteArrayView leaves; // tree: the leaf hashes back to back
    QByteArrayView data;   // range data
};

// Whether the buffer starts with (or may become) a message of the extension:
// its first byte is 0x58.
bool startsExtension(QByteArrayView buffer);

// What an uploader finds at the front of its buffer. Malformed: a request
// of another code, a range of no bytes, more than kMaxRangeBytes, or one
// whose end passes 2^64.
Message readRequest(QByteArrayView buffer);
// What a downloader finds at the front of its buffer. Malformed: another
// code; a tree whose leaf count is not that of its size, whose size is 4 GiB
// or more, or that has more than kMaxTreeLeaves leaves; range data of no
// bytes or more than kMaxRangeBytes. A complete message is never waited for
// beyond these bounds.
Message readReply(QByteArrayView buffer);

} // namespace qz::peer::ext
