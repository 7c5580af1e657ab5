/*
 * Turns an IPv4 address into seven base-36 characters and back. encode XORs the address with a
 * fixed mask, rotates it left by 13 bits and writes the result as digits, most significant first;
 * decode undoes each step in reverse order.
 */
#include "share/peer_address_code.h"

#include <bit>

namespace qz::share {

namespace {
constexpr quint32 kMask = 0x5A3C96E1u;
constexpr int kTurn = 13;
constexpr int kLength = 7; // 36^7 > 2^32
constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
} // namespace

QString encodePeerAddress(quint32 address)
{
    quint64 n = std::rotl(address ^ kMask, kTurn);
    QString out(kLength, QLatin1Char('0'));
    // Fills from the right, so a small value keeps leading '0' characters.
    for (int i = kLength - 1; i >= 0; --i) {
        out[i] = QLatin1Char(kDigits[n % 36]);
        n /= 36;
    }
    return out;
}

std::optional<quint32> decodePeerAddress(QStringView code)
{
    if (code.size() != kLength)
        return std::nullopt;
    quint64 n = 0;
    for (QChar c : code) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= '0' && u <= '9')
            digit = u - '0';
        else if (u >= 'A' && u <= 'Z')
            digit = u - 'A' + 10;
        // Only digits and capital letters are accepted; lowercase gives none.
        if (digit < 0)
            return std::nullopt;
        n = n * 36 + static_cast<quint64>(digit);
    }
    // Seven digits reach up to 36^7 − 1 = 78,364,164,095, more than 32 bits hold; "ZZZZZZZ" is
    // rejected here.
    if (n > 0xFFFFFFFFu)
        return std::nullopt;
    return std::rotr(static_cast<quint32>(n), kTurn) ^ kMask;
}

} // namespace qz::share
