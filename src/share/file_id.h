#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

class QIODevice;

namespace qz::share {

// A file's identity on the network: four sampled sums of its first 16456
// bytes (strides 21, 27, 23, 19, in that order, each a big-endian 16-bit
// value) and its size modulo 2^32 (big-endian). 12 bytes, or 24 upper-case
// hexadecimal digits as text; the user interface calls the text "CRC".
inline constexpr int kSampleWindow = 16456;
inline constexpr std::array<int, 4> kStrides{21, 27, 23, 19};
inline constexpr int kFileIdBytes = 12;
inline constexpr int kFileIdTextLength = 24;

// The byte values at the 1-based positions 1, 1 + stride, ... up to 16456,
// modulo 65536; a position past the end of `head` counts 0.
quint16 SampledSum(QByteArrayView head, int stride);
// `head` holds the file's first bytes (at most 16456 are looked at).
QByteArray ComputeFileId(QByteArrayView head, quint64 size);
// Reads the device from its start; nothing when it cannot be read.
std::optional<QByteArray> ComputeFileId(QIODevice &file);

QByteArray fileIdText(QByteArrayView fileId);
// The size held in a file id (bytes 9..12) or in its text (the last 8 of the
// first 24 characters); 0 for text that is not hexadecimal there.
quint32 sizeOfFileId(QByteArrayView fileId);
quint32 sizeOfFileIdText(QByteArrayView text);

// Rapid-index buckets: '@' for anything that is not 'A'..'Z' or '[' after
// upper-casing. A name is filed under its first character and under the first
// character of its extension (the name's own first character when it has no
// full stop).
inline constexpr int kBucketCount = 28;
char bucketCharacter(QChar c);
int bucketIndex(char bucket); // 0 for '@', 1..26 for 'A'..'Z', 27 for '['
struct NameBuckets
{
    char name = '@';
    char extension = '@';
};
NameBuckets bucketsOf(QStringView fileName);
QString bucketFileName(char bucket); // "alphaA.dat"

// The file name of a wire path: the text after its last backslash.
QStringView wireFileName(QStringView wirePath);

// Local paths on the wire: separators become backslashes.
QString wirePathOf(const QString &nativePath);
QString nativePathOf(const QString &wirePath);

} // namespace qz::share
