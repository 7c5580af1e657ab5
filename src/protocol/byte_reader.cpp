/*
 * Implements the reader and builder declared alongside. Each ByteReader read passes through
 * need(), which latches the incomplete flag, so once one read falls short every later one returns
 * zero or an empty view and the position stops moving. Integers are assembled byte by byte in the
 * stated order, whatever the host's byte order. ByteWriter appends to its own buffer and returns
 * itself, so fields chain in wire order.
 */
#include "protocol/byte_reader.h"

namespace qz {

// A negative count counts as a shortfall, so it marks the reader incomplete instead of slicing
// backwards.
bool ByteReader::need(qsizetype n)
{
    if (m_incomplete || n < 0 || n > remaining()) {
        m_incomplete = true;
        return false;
    }
    return true;
}

quint8 ByteReader::u8()
{
    if (!need(1))
        return 0;
    return static_cast<quint8>(m_data[m_pos++]);
}

quint16 ByteReader::be16()
{
    if (!need(2))
        return 0;
    const auto hi = static_cast<quint8>(m_data[m_pos]);
    const auto lo = static_cast<quint8>(m_data[m_pos + 1]);
    m_pos += 2;
    // Bytes 0x12 0x34 give 0x1234 here and 0x3412 from le16().
    return static_cast<quint16>(hi << 8 | lo);
}

quint16 ByteReader::le16()
{
    if (!need(2))
        return 0;
    const auto lo = static_cast<quint8>(m_data[m_pos]);
    const auto hi = static_cast<quint8>(m_data[m_pos + 1]);
    m_pos += 2;
    return static_cast<quint16>(hi << 8 | lo);
}

quint32 ByteReader::be32()
{
    if (!need(4))
        return 0;
    // Each pass shifts in one byte: 00 00 01 02 becomes 0x102, that is 258.
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<quint8>(m_data[m_pos + i]);
    m_pos += 4;
    return v;
}

QByteArrayView ByteReader::take(qsizetype n)
{
    if (!need(n))
        return {};
    QByteArrayView v = m_data.sliced(m_pos, n);
    m_pos += n;
    return v;
}

QByteArrayView ByteReader::be32Text()
{
    const quint32 n = be32();
    if (m_incomplete)
        return {};
    // A length beyond what a buffer can hold is simply more than has arrived.
    if (static_cast<quint64>(n) > static_cast<quint64>(remaining())) {
        m_incomplete = true;
        return {};
    }
    return take(static_cast<qsizetype>(n));
}

bool ByteReader::expect(QByteArrayView tag)
{
    if (m_incomplete)
        return false;
    // Comparing only the bytes present tells a mismatch from a prefix: with 2 bytes left of a
    // 4-byte tag, differing bytes return false and leave the reader complete, while matching ones
    // mark it incomplete.
    const qsizetype n = std::min(tag.size(), remaining());
    if (m_data.sliced(m_pos, n) != tag.first(n))
        return false;
    if (n < tag.size()) {
        m_incomplete = true;
        return false;
    }
    m_pos += n;
    return true;
}

quint8 ByteReader::peekU8(qsizetype ahead) const
{
    const qsizetype i = m_pos + ahead;
    // Past the end this returns 0 without marking the reader incomplete or moving the position.
    return i < m_data.size() ? static_cast<quint8>(m_data[i]) : 0;
}

ByteWriter &ByteWriter::code(char family, quint8 member)
{
    m_out.append(family);
    m_out.append(static_cast<char>(member));
    return *this;
}

ByteWriter &ByteWriter::u8(quint8 v)
{
    m_out.append(static_cast<char>(v));
    return *this;
}

ByteWriter &ByteWriter::be16(quint32 v)
{
    m_out.append(static_cast<char>((v >> 8) & 0xFF));
    m_out.append(static_cast<char>(v & 0xFF));
    return *this;
}

ByteWriter &ByteWriter::le16(quint32 v)
{
    m_out.append(static_cast<char>(v & 0xFF));
    m_out.append(static_cast<char>((v >> 8) & 0xFF));
    return *this;
}

ByteWriter &ByteWriter::be32(quint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        m_out.append(static_cast<char>((v >> shift) & 0xFF));
    return *this;
}

ByteWriter &ByteWriter::raw(QByteArrayView bytes)
{
    m_out.append(bytes);
    return *this;
}

ByteWriter &ByteWriter::u8Text(QByteArrayView text)
{
    // Nothing is appended on failure, not even the length byte.
    if (text.size() > 255) {
        m_ok = false;
        return *this;
    }
    return u8(static_cast<quint8>(text.size())).raw(text);
}

ByteWriter &ByteWriter::be16Text(QByteArrayView text)
{
    return be16(static_cast<quint32>(text.size())).raw(text);
}

ByteWriter &ByteWriter::be32Text(QByteArrayView text)
{
    return be32(static_cast<quint32>(text.size())).raw(text);
}

} // namespace qz
