/*
 * Converts between a source's IPv4 address and the text shown for it, and between a passive
 * source's two-character text and its 16-bit number. A code containing a dot is read as a dotted
 * quad. Any other code goes to the sharing side's decoder.
 */
#include "transfer/peer_address.h"

#include "protocol/cp1252.h"
#include "protocol/field_encodings.h"
#include "share/peer_address_code.h"

namespace qz::transfer {

namespace {

quint8 byteOf(QChar c)
{
    if (c.unicode() <= 0xFF)
        return static_cast<quint8>(c.unicode());
    // A character above 0xFF is turned back into its cp1252 byte. A character cp1252 cannot encode
    // counts as 0.
    const QByteArray b = cp1252::encode(QStringView(&c, 1));
    return b.isEmpty() ? 0 : static_cast<quint8>(b.at(0));
}
} // namespace

QString encodePeerAddressCode(quint32 address)
{
    return share::encodePeerAddress(address);
}

std::optional<quint32> decodePeerAddressCode(QStringView code)
{
    quint32 dotted = 0;
    if (code.contains(QLatin1Char('.')))
        return ipv4ToNumber(code, dotted) ? std::optional<quint32>(dotted) : std::nullopt;
    return share::decodePeerAddress(code);
}

quint16 passiveSourceNumber(QStringView sourceText)
{
    if (sourceText.size() != 2)
        return 0;
    // The first character is the high byte and the second the low byte, so bytes 1 and 2 give
    // 1*256+2 = 258.
    return static_cast<quint16>(byteOf(sourceText.at(0)) * 256 + byteOf(sourceText.at(1)));
}

QString passiveSourceText(quint16 number)
{
    QString s;
    s.append(QChar(number >> 8));
    s.append(QChar(number & 0xFF));
    return s;
}

} // namespace qz::transfer
