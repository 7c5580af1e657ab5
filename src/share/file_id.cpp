/*
 * Computes the 12-byte network id of a file from sampled sums of its head and its size, reads the
 * size back out of an id or its text, and maps names to rapid-index buckets and paths between
 * native and wire form. The device form of ComputeFileId reads the head and hands it with the size
 * to the byte form, which calls SampledSum once per stride.
 */
#include "share/file_id.h"

#include "protocol/field_encodings.h"

#include <QDir>
#include <QIODevice>

namespace qz::share {

quint16 SampledSum(QByteArrayView head, int stride)
{
    const qsizetype available = std::min<qsizetype>(head.size(), kSampleWindow);
    const auto *bytes = reinterpret_cast<const quint8 *>(head.data());
    // Positions past the end add nothing, so the loop stops at the data.
    // Four sums side by side keep the additions from waiting on each other.
    quint32 sums[4] = {0, 0, 0, 0};
    qsizetype p = 0;
    // Positions are 0-based here. With stride 21 and 100 bytes the unrolled loop adds 0, 21, 42
    // and 63, stops at p = 84 because 84 + 63 is past the data, and the tail loop adds 84.
    for (const qsizetype step = 4 * stride; p + 3 * stride < available; p += step) {
        sums[0] += bytes[p];
        sums[1] += bytes[p + stride];
        sums[2] += bytes[p + 2 * stride];
        sums[3] += bytes[p + 3 * stride];
    }
    for (; p < available; p += stride)
        sums[0] += bytes[p];
    return static_cast<quint16>((sums[0] + sums[1] + sums[2] + sums[3]) & 0xFFFF);
}

QByteArray ComputeFileId(QByteArrayView head, quint64 size)
{
    QByteArray id(kFileIdBytes, '\0');
    for (size_t i = 0; i < kStrides.size(); ++i) {
        const quint16 s = SampledSum(head, kStrides[i]);
        id[static_cast<qsizetype>(2 * i)] = static_cast<char>(s >> 8);
        id[static_cast<qsizetype>(2 * i + 1)] = static_cast<char>(s & 0xFF);
    }
    // Bytes 8..11 hold the size's low 32 bits, high byte first: a size of 0x100000005 stores 00 00
    // 00 05.
    const auto low = static_cast<quint32>(size & 0xFFFFFFFFu);
    for (int b = 0; b < 4; ++b)
        id[8 + b] = static_cast<char>((low >> (24 - 8 * b)) & 0xFF);
    return id;
}

std::optional<QByteArray> ComputeFileId(QIODevice &file)
{
    if (!file.isReadable() || !file.seek(0))
        return std::nullopt;
    const qint64 size = file.size();
    // An empty file reads nothing and gets four zero sums with size 0.
    QByteArray head(static_cast<qsizetype>(std::min<qint64>(size, kSampleWindow)), '\0');
    qint64 got = 0;
    while (got < head.size()) {
        const qint64 n = file.read(head.data() + got, head.size() - got);
        if (n <= 0)
            return std::nullopt; // shorter than it said: never guess the rest
        got += n;
    }
    return ComputeFileId(head, static_cast<quint64>(size));
}

QByteArray fileIdText(QByteArrayView fileId)
{
    return asc2hexasc(fileId);
}

quint32 sizeOfFileId(QByteArrayView fileId)
{
    if (fileId.size() < kFileIdBytes)
        return 0;
    quint32 size = 0;
    for (int b = 8; b < 12; ++b)
        size = (size << 8) | static_cast<quint8>(fileId[b]);
    return size;
}

quint32 sizeOfFileIdText(QByteArrayView text)
{
    if (text.size() < kFileIdTextLength)
        return 0;
    bool ok = false;
    // Characters 16..23 are the size's hex digits, so "0000ABCD" there gives 43981; any non-hex
    // digit gives 0, the same as a true size of 0.
    const quint32 size = text.sliced(16, 8).toByteArray().toUInt(&ok, 16);
    return ok ? size : 0;
}

char bucketCharacter(QChar c)
{
    const char16_t code = c.toUpper().unicode();
    // 'A'..'[' are 0x41..0x5B, so bucketIndex, subtracting '@' (0x40), gives 1..27 for them and 0
    // for '@'.
    if (code >= 'A' && code <= '[')
        return static_cast<char>(code);
    return '@';
}

int bucketIndex(char bucket)
{
    return bucket - '@';
}

NameBuckets bucketsOf(QStringView fileName)
{
    if (fileName.isEmpty())
        return {};
    NameBuckets b;
    b.name = bucketCharacter(fileName.front());
    // "song.mp3" files under 'S' and 'M', "README" under 'R' twice, and "a." under 'A' and '@'; an
    // empty name keeps both defaults, '@'.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A name ending in a full stop has an empty extension: its first
    // character is then "nothing", which files under '@'.
    if (dot < 0)
        b.extension = b.name;
    else if (dot + 1 < fileName.size())
        b.extension = bucketCharacter(fileName[dot + 1]);
    else
        b.extension = '@';
    return b;
}

QString bucketFileName(char bucket)
{
    return QStringLiteral("alpha") + QLatin1Char(bucket) + QStringLiteral(".dat");
}

QStringView wireFileName(QStringView wirePath)
{
    return wirePath.sliced(wirePath.lastIndexOf(QLatin1Char('\\')) + 1);
}

QString wirePathOf(const QString &nativePath)
{
    QString p = QDir::toNativeSeparators(nativePath);
    // toNativeSeparators alone leaves '/' where that is the native separator, so the replace makes
    // the result use backslashes on every platform.
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return p;
}

QString nativePathOf(const QString &wirePath)
{
    QString p = wirePath;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::toNativeSeparators(p);
}

} // namespace qz::share
