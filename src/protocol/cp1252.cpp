/*
 * Converts between UTF-16 text and Windows-1252 bytes through one 32-entry table for bytes
 * 0x80-0x9F, every other byte standing for the code point of equal value, and decodes local files
 * as UTF-8 when they are valid and as Windows-1252 otherwise.
 */
#include "protocol/cp1252.h"

#include <QStringDecoder>

#include <array>

namespace qz::cp1252 {

namespace {

// 0x80-0x9F: the only range where Windows-1252 differs from Latin-1. Undefined
// bytes keep their own value as a C1 control character.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

int byteFor(char16_t u)
{
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    // 0x20AC sits at index 0, so it encodes as 0x80.
    for (int i = 0; i < 32; ++i) {
        if (kHigh[static_cast<size_t>(i)] == u)
            return 0x80 + i;
    }
    return -1;
}

} // namespace

QByteArray encode(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i; // one character outside the code page, one "?"
        const int b = byteFor(c.unicode());
        out.append(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

QString decode(QByteArrayView bytes)
{
    // One byte always gives one UTF-16 unit, so the string is sized up front.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        d[i] = QChar((b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : char16_t(b));
    }
    return out;
}

bool isEncodable(QChar c)
{
    return byteFor(c.unicode()) >= 0;
}

} // namespace qz::cp1252

namespace qz {

QString decodeLocalText(QByteArrayView bytes)
{
    // The UTF-8 byte-order mark is dropped before either decoder sees it.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    // Stateless means an invalid sequence anywhere, or one cut off at the end, sends the whole
    // buffer to the Windows-1252 fallback.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return cp1252::decode(bytes);
}

} // namespace qz
