#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Windows-1252, the one code page of every wire text and of the files written
// by the Windows program. Qt has no codec for it, so this is our own table.
namespace qz::cp1252 {

// One byte per character; a character outside the code page becomes "?".
QByteArray encode(QStringView text);

// Every byte maps to one character. The five bytes that Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of
// the same value, so any byte string survives decode followed by encode.
QString decode(QByteArrayView bytes);

// True when the character has a byte in the code page.
bool isEncodable(QChar c);

} // namespace qz::cp1252

namespace qz {

// Text of a local file: UTF-8 when the bytes are valid UTF-8, otherwise
// Windows-1252 (files written by the Windows program). A UTF-8 byte-order
// mark is dropped.
QString decodeLocalText(QByteArrayView bytes);

// Wire shorthands.
inline QByteArray toWire(QStringView text)
{
    return cp1252::encode(text);
}
inline QString fromWire(QByteArrayView bytes)
{
    return cp1252::decode(bytes);
}

} // namespace qz
