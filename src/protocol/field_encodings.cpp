/*
 * Converts integers to and from big-endian wire bytes, bytes to and from hexadecimal text, and
 * IPv4 dotted quads to and from 32-bit numbers, and turns byte or megabyte counts into short size
 * texts. Both 32-bit decoders go through decodeBE32 and differ only in the trap text they raise.
 * The three size formatters pick a unit by threshold and pass hundredths of that unit to
 * hundredthsText, either directly or through scaled().
 */
#include "protocol/field_encodings.h"

#include "protocol/alert_sink.h"

#include <QStringList>

namespace qz {

namespace {

quint32 decodeBE32(QByteArrayView bytes, AlertSink *alerts, const QString &trap)
{
    // A missing byte still shifts the value, so it counts as a zero low byte: the two bytes 01 02
    // decode to 0x01020000 and raise the trap twice, once per missing byte.
    quint32 value = 0;
    for (qsizetype i = 0; i < 4; ++i) {
        quint32 b = 0;
        if (i < bytes.size())
            b = static_cast<quint8>(bytes[i]);
        else
            raiseInformation(alerts, trap);
        value = (value << 8) | b;
    }
    return value;
}

// value / unit truncated to hundredths, written in its shortest form with the unit.
QString hundredthsText(unsigned __int128 hundredths, const char *unit)
{
    // Example: 150 hundredths gives whole 1 and frac 50, so "1.5"; 5 hundredths gives "0.05". The
    // tens digit is always written and the units digit only when it is non-zero.
    const auto whole = static_cast<quint64>(hundredths / 100);
    const auto frac = static_cast<unsigned>(hundredths % 100);
    QString text = QString::number(whole);
    if (frac != 0) {
        text += u'.';
        text += QChar(u'0' + frac / 10);
        if (frac % 10 != 0)
            text += QChar(u'0' + frac % 10);
    }
    return text + u' ' + QLatin1String(unit);
}

QString scaled(qint64 value, qint64 unit, const char *name)
{
    // The 128-bit product cannot overflow for any qint64, and the division truncates: 1500 bytes
    // in KB is 150000 / 1024 = 146 hundredths, so "1.46 KB".
    const auto v = static_cast<unsigned __int128>(value);
    return hundredthsText(v * 100 / static_cast<unsigned __int128>(unit), name);
}

} // namespace

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QByteArray EncodeBE16(qint64 value)
{
    // Masking the 64-bit two's complement keeps the low 16 bits, so -1 becomes FF FF and 65536
    // becomes 00 00.
    const auto v = static_cast<quint16>(static_cast<quint64>(value) & 0xFFFF);
    QByteArray out(2, Qt::Uninitialized);
    out[0] = static_cast<char>(v >> 8);
    out[1] = static_cast<char>(v & 0xFF);
    return out;
}

QByteArray Dec2Long(qint64 value, AlertSink *alerts)
{
    // Both the signed and the unsigned 32-bit ranges are accepted, so -1 and 4294967295 both
    // encode as FF FF FF FF.
    if (value < -2147483648LL || value > 4294967295LL) {
        raiseInformation(alerts, QStringLiteral("Error Trap 0006 - Dec2Long"));
        return QByteArray(4, '\0');
    }
    const auto v = static_cast<quint32>(static_cast<quint64>(value) & 0xFFFFFFFFu);
    QByteArray out(4, Qt::Uninitialized);
    out[0] = static_cast<char>(v >> 24);
    out[1] = static_cast<char>((v >> 16) & 0xFF);
    out[2] = static_cast<char>((v >> 8) & 0xFF);
    out[3] = static_cast<char>(v & 0xFF);
    return out;
}

quint32 Str2Long(QByteArrayView bytes, AlertSink *alerts)
{
    return decodeBE32(bytes, alerts, QStringLiteral("Error Trap 0008 - Str2Long"));
}

quint32 Long2Dec(QByteArrayView bytes, AlertSink *alerts)
{
    return decodeBE32(bytes, alerts, QStringLiteral("Error Trap 0007 - Long2Dec"));
}

quint16 DecodeBE16(QByteArrayView bytes)
{
    const quint16 hi = bytes.size() > 0 ? static_cast<quint8>(bytes[0]) : 0;
    const quint16 lo = bytes.size() > 1 ? static_cast<quint8>(bytes[1]) : 0;
    return static_cast<quint16>(hi << 8 | lo);
}

QByteArray asc2hexasc(QByteArrayView bytes)
{
    return bytes.toByteArray().toHex().toUpper();
}

QByteArray HexToBytes(QByteArrayView hex)
{
    QByteArray out;
    out.reserve(hex.size() / 2 + 1);
    // Example: "ABC" gives AB, then 0C from the lone final digit, and a pair with any non-hex
    // character, such as "zG", gives 00.
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        if (i + 1 == hex.size()) {
            const int d = hexDigit(hex[i]);
            out.append(static_cast<char>(d < 0 ? 0 : d));
            break;
        }
        const int hi = hexDigit(hex[i]);
        const int lo = hexDigit(hex[i + 1]);
        out.append(static_cast<char>(hi < 0 || lo < 0 ? 0 : hi * 16 + lo));
    }
    return out;
}

QString FormatBytes(qint64 bytes)
{
    constexpr qint64 KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
    if (bytes < KB)
        return QString::number(bytes) + QStringLiteral(" Bytes");
    if (bytes < MB)
        return scaled(bytes, KB, "KB");
    if (bytes < GB)
        return scaled(bytes, MB, "MB");
    if (bytes < TB)
        return scaled(bytes, GB, "GB");
    return scaled(bytes, TB, "TB");
}

QString FormatMegabytes(qint64 megabytes)
{
    if (megabytes < 1024)
        return QString::number(megabytes) + QStringLiteral(" MB");
    // Example: 1536 MB gives 153600 / 1024 = 150 hundredths, so "1.5 GB".
    if (megabytes < 1048576)
        return scaled(megabytes, 1024, "GB");
    return scaled(megabytes, 1048576, "TB");
}

QString FormatCentiMegabytes(double centiMegabytes)
{
    // The negated test also catches NaN, which fails every comparison, and turns it into 0.
    if (!(centiMegabytes >= 0))
        centiMegabytes = 0;
    const auto whole = static_cast<qint64>(centiMegabytes);
    // Below 102400 the key already counts hundredths of a megabyte, so 150.7 truncates to 150 and
    // reads "1.5 MB".
    if (centiMegabytes < 102400)
        return hundredthsText(static_cast<unsigned __int128>(whole), "MB");
    // 100 * value / 102400 = value / 1024, taken before truncation so that a
    // fractional key still lands on the right hundredth.
    if (centiMegabytes < 104857600)
        return hundredthsText(static_cast<unsigned __int128>(centiMegabytes / 1024.0), "GB");
    return hundredthsText(static_cast<unsigned __int128>(centiMegabytes / 1048576.0), "TB");
}

bool ipv4ToNumber(QStringView dottedQuad, quint32 &number)
{
    const auto parts = dottedQuad.split(u'.');
    if (parts.size() != 4)
        return false;
    quint32 n = 0;
    for (const auto &p : parts) {
        bool ok = false;
        const uint v = p.toUInt(&ok);
        // The empty-part test rejects "1..2.3". A part that is not a number from 0 to 255 also
        // returns before `number` is written, so the caller's value is untouched on failure.
        if (!ok || v > 255 || p.isEmpty())
            return false;
        n = (n << 8) | v;
    }
    number = n;
    return true;
}

QString numberToIpv4(quint32 number)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(number >> 24)
        .arg((number >> 16) & 0xFF)
        .arg((number >> 8) & 0xFF)
        .arg(number & 0xFF);
}

} // namespace qz
