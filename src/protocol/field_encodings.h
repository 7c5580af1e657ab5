#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace qz {

class AlertSink;

// The field encodings every wire protocol and binary file is built from.
// Integers are big-endian and unsigned on the wire.

// The value modulo 65536 as two bytes (negative values in two's complement).
QByteArray EncodeBE16(qint64 value);
// The value modulo 2^32 as four bytes. A value outside -2^31 .. 2^32-1 cannot be
// represented: it raises "Error Trap 0006 - Dec2Long" and gives four zero bytes.
QByteArray Dec2Long(qint64 value, AlertSink *alerts = nullptr);

// BE32 decoding of the first four bytes. Each missing byte raises an
// information alert ("Error Trap 0008 - Str2Long" / "Error Trap 0007 -
// Long2Dec"), counts as 0, and decoding goes on.
quint32 Str2Long(QByteArrayView bytes, AlertSink *alerts = nullptr);
quint32 Long2Dec(QByteArrayView bytes, AlertSink *alerts = nullptr);
// BE16 decoding of the first two bytes; a missing byte counts as 0.
quint16 DecodeBE16(QByteArrayView bytes);

// The value of one hexadecimal digit (either case); -1 for any other character.
int hexDigit(char c);
// Two upper-case hex digits per byte, no separators.
QByteArray asc2hexasc(QByteArrayView bytes);
// Every two characters become one byte; a pair that is not hexadecimal becomes
// 0, and a final single digit becomes a byte of that digit's value.
QByteArray HexToBytes(QByteArrayView hex);

// Size texts: truncated, never rounded, to at most two decimals.
QString FormatBytes(qint64 bytes);                   // "1023 Bytes", "1.5 KB", ...
QString FormatMegabytes(qint64 megabytes);           // "512 MB", "1.5 GB", "2 TB"
QString FormatCentiMegabytes(double centiMegabytes); // user-list sort keys back to text

// The IPv4 address a.b.c.d as the number a*2^24 + b*2^16 + c*2^8 + d.
// Returns false for text that is not a dotted quad.
bool ipv4ToNumber(QStringView dottedQuad, quint32 &number);
QString numberToIpv4(quint32 number);

} // namespace qz
