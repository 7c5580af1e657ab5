#include "share/rapid_index.h"

#include "protocol/field_encodings.h"

#include <cstring>

namespace qz::share {

namespace {
constexpr qsizetype kRecordShorterBy = kFileIdTextLength - 2 - kFileIdBytes; // 10

constexpr std::array<char, 256> makeFoldTable()
{
    std::array<char, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int f = i;
        if ((i >= 'A' && i <= 'Z') || (i >= 0xC0 && i <= 0xDE && i != 0xD7))
            f = i + 0x20;
        else if (i == 0x8A || i == 0x8C || i == 0x8E)
            f = i + 0x10; // Š Œ Ž
        else if (i == 0x9F)
            f = 0xFF; // Ÿ
        t[static_cast<size_t>(i)] = static_cast<char>(f);
    }
    return t;
}
constexpr std::array<char, 256> kFold = makeFoldTable();

char upperBucket(char c)
{
    const auto u = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return (u >= 'A' && u <= '[') ? static_cast<char>(u) : '@';
}
} // namespace

char foldByte(char c)
{
    return kFold[static_cast<unsigned char>(c)];
}

QByteArray foldBytes(QByteArrayView bytes)
{
    QByteArray out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = foldByte(bytes[i]);
    return out;
}

NameBuckets bucketsOfWireName(QByteArrayView name)
{
    if (name.isEmpty())
        return {};
    NameBuckets b;
    b.name = upperBucket(name.front());
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0)
        b.extension = b.name;
    else if (dot + 1 < name.size())
        b.extension = upperBucket(name[dot + 1]);
    else
        b.extension = '@';
    return b;
}

bool RapidIndex::append(QByteArrayView fileId, QByteArrayView folder, QByteArrayView name)
{
    const qsizetype pathSize = folder.size() + name.size();
    if (fileId.size() != kFileIdBytes || pathSize > 0xFFFF - kFileIdBytes)
        return false;
    const auto line = static_cast<quint32>(size());
    static constexpr char kHex[] = "0123456789abcdef";
    const qsizetype at = m_folded.size();
    m_folded.resize(at + kFileIdTextLength + pathSize);
    char *out = m_folded.data() + at;
    for (char b : fileId) {
        *out++ = kHex[static_cast<quint8>(b) >> 4];
        *out++ = kHex[static_cast<quint8>(b) & 0x0F];
    }
    for (char c : folder)
        *out++ = foldByte(c);
    for (char c : name)
        *out++ = foldByte(c);
    m_offsets.push_back(static_cast<quint32>(m_folded.size()));

    const qsizetype recordAt = m_records.size();
    m_records.resize(recordAt + 2 + kFileIdBytes + pathSize);
    char *record = m_records.data() + recordAt;
    const auto n = static_cast<quint16>(kFileIdBytes + pathSize);
    *record++ = static_cast<char>(n >> 8);
    *record++ = static_cast<char>(n & 0xFF);
    std::memcpy(record, fileId.data(), kFileIdBytes);
    record += kFileIdBytes;
    if (!folder.isEmpty())
        std::memcpy(record, folder.data(), static_cast<size_t>(folder.size()));
    if (!name.isEmpty())
        std::memcpy(record + folder.size(), name.data(), static_cast<size_t>(name.size()));

    const QByteArrayView path = QByteArrayView(m_records).sliced(recordAt + 2 + kFileIdBytes);
    const NameBuckets b = bucketsOfWireName(path.sliced(path.lastIndexOf('\\') + 1));
    if (b.extension != b.name)
        m_buckets[static_cast<size_t>(bucketIndex(b.extension))].push_back(line);
    m_buckets[static_cast<size_t>(bucketIndex(b.name))].push_back(line);
    return true;
}

void RapidIndex::reserve(qsizetype lines, qsizetype bytes)
{
    m_offsets.reserve(static_cast<size_t>(lines) + 1);
    m_folded.reserve(bytes);
    m_records.reserve(bytes);
}

void RapidIndex::squeeze()
{
    m_folded.squeeze();
    m_records.squeeze();
    m_offsets.shrink_to_fit();
    for (auto &b : m_buckets)
        b.shrink_to_fit();
}

QByteArrayView RapidIndex::folded(qsizetype line) const
{
    const quint32 from = m_offsets[static_cast<size_t>(line)];
    const quint32 to = m_offsets[static_cast<size_t>(line) + 1];
    return QByteArrayView(m_folded).sliced(from, to - from);
}

QByteArrayView RapidIndex::record(qsizetype line) const
{
    const quint32 from = m_offsets[static_cast<size_t>(line)];
    const quint32 to = m_offsets[static_cast<size_t>(line) + 1];
    return QByteArrayView(m_records).sliced(from - kRecordShorterBy * line,
                                            to - from - kRecordShorterBy);
}

std::optional<qsizetype> RapidIndex::findFileIdText(QByteArrayView text) const
{
    if (text.size() != kFileIdTextLength)
        return std::nullopt;
    const QByteArray want = foldBytes(text);
    for (qsizetype i = 0; i < size(); ++i) {
        if (folded(i).first(kFileIdTextLength) == want)
            return i;
    }
    return std::nullopt;
}

qsizetype RapidIndex::memoryBytes() const
{
    qsizetype bytes = m_folded.capacity() + m_records.capacity() +
                      static_cast<qsizetype>(m_offsets.capacity() * sizeof(quint32));
    for (const auto &b : m_buckets)
        bytes += static_cast<qsizetype>(b.capacity() * sizeof(quint32));
    return bytes;
}

} // namespace qz::share
