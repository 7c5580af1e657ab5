/*
 * Tracks which byte ranges of a partial file are done and stores them as a small binary record.
 * The record holds a magic tag, a version, the tail flag, the file size, a range count, the
 * ranges, and an FNV-1a checksum of everything before it, with all numbers big-endian. add keeps
 * the ranges sorted and merged, and resolved matches them to the real file length. parse accepts
 * only a record that serialise could have produced for the expected size. save and load add a
 * temporary-file rename and a size bound.
 */
#include "transfer/partial_record.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

namespace qz::transfer {

namespace {

constexpr char kMagic[] = "QZPR";
constexpr quint8 kVersion = 1;

quint64 fnv1a(QByteArrayView bytes)
{
    // These are the 64-bit FNV-1a offset basis and prime.
    quint64 h = 0xCBF29CE484222325ull;
    for (const char c : bytes) {
        h ^= static_cast<quint8>(c);
        h *= 0x100000001B3ull;
    }
    return h;
}

void putU64(QByteArray &out, quint64 v)
{
    // Big-endian: the most significant byte comes first.
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(static_cast<char>((v >> shift) & 0xFF));
}

quint64 getU64(QByteArrayView in, qsizetype at)
{
    quint64 v = 0;
    // Reads eight bytes at at without bounds checks. parse checks the length before each call.
    for (qsizetype i = 0; i < 8; ++i)
        v = (v << 8) | static_cast<quint8>(in.at(at + i));
    return v;
}

} // namespace

void PartialRecord::add(qint64 start, qint64 end)
{
    start = std::max<qint64>(start, 0);
    end = std::min(end, m_size);
    if (start >= end)
        return;
    // Ranges that overlap or touch the new one join it.
    auto first = std::lower_bound(m_ranges.begin(), m_ranges.end(), start,
                                  [](const Range &r, qint64 s) { return r.second < s; });
    auto last = first;
    while (last != m_ranges.end() && last->first <= end) {
        start = std::min(start, last->first);
        end = std::max(end, last->second);
        ++last;
    }
    first = m_ranges.erase(first, last);
    // erase returns the position where the removed ranges were, so inserting there keeps the
    // ranges sorted.
    m_ranges.insert(first, Range{start, end});
    // Each add creates at most one new range, so this removes at most one. On ties, min_element
    // removes the earliest of the smallest ranges.
    while (m_ranges.size() > static_cast<size_t>(kMaxRanges)) {
        const auto smallest =
            std::min_element(m_ranges.begin(), m_ranges.end(), [](const Range &a, const Range &b) {
                return a.second - a.first < b.second - b.first;
            });
        m_ranges.erase(smallest);
    }
}

qint64 PartialRecord::front() const
{
    // For example, [0,500) gives 500, while a first range starting at 10 gives 0.
    return !m_ranges.empty() && m_ranges.front().first == 0 ? m_ranges.front().second : 0;
}

bool PartialRecord::contains(qint64 start, qint64 end) const
{
    for (const Range &r : m_ranges) {
        // A single range must cover the whole span. A span split across two ranges is never true,
        // but ranges are always kept apart, so they never touch.
        if (r.first <= start && end <= r.second)
            return true;
    }
    return false;
}

PartialRecord PartialRecord::resolved(qint64 fileLength) const
{
    PartialRecord out(m_size);
    out.m_tailInOrder = m_tailInOrder;
    const qint64 length = std::min(fileLength, m_size);
    for (const Range &r : m_ranges)
        out.add(r.first, std::min(r.second, length));
    // The last range went on in order (with none, a flow from the start):
    // what the file holds past it is its.
    if (m_tailInOrder && (m_ranges.empty() || m_ranges.back().second <= length))
        out.add(m_ranges.empty() ? 0 : m_ranges.back().first, length);
    return out;
}

QByteArray PartialRecord::serialise() const
{
    QByteArray out;
    out.reserve(kHeaderBytes + static_cast<qsizetype>(m_ranges.size()) * 16 + 8);
    out.append(kMagic, 4);
    out.append(static_cast<char>(kVersion));
    out.append(static_cast<char>(m_tailInOrder ? 1 : 0));
    putU64(out, static_cast<quint64>(m_size));
    // The count fits in two bytes because kMaxRanges is 256.
    out.append(static_cast<char>((m_ranges.size() >> 8) & 0xFF));
    out.append(static_cast<char>(m_ranges.size() & 0xFF));
    for (const Range &r : m_ranges) {
        putU64(out, static_cast<quint64>(r.first));
        putU64(out, static_cast<quint64>(r.second));
    }
    putU64(out, fnv1a(out));
    return out;
}

std::optional<PartialRecord> PartialRecord::parse(QByteArrayView bytes, qint64 expectedSize)
{
    if (bytes.size() < kHeaderBytes + 8 || bytes.size() > kMaxBytes ||
        bytes.first(4) != QByteArrayView(kMagic, 4) || static_cast<quint8>(bytes.at(4)) != kVersion)
        return std::nullopt;
    const quint8 flags = static_cast<quint8>(bytes.at(5));
    const quint64 size = getU64(bytes, 6);
    const int count = (static_cast<quint8>(bytes.at(14)) << 8) | static_cast<quint8>(bytes.at(15));
    // The exact length ties the byte count to the range count, so no range read below can run past
    // the checksum.
    if (flags > 1 || count > kMaxRanges || bytes.size() != kHeaderBytes + count * 16 + 8 ||
        size != static_cast<quint64>(expectedSize) || expectedSize < 0)
        return std::nullopt;
    const qsizetype body = bytes.size() - 8;
    if (getU64(bytes, body) != fnv1a(bytes.first(body)))
        return std::nullopt;
    PartialRecord out(expectedSize);
    out.m_tailInOrder = flags == 1;
    quint64 previousEnd = 0;
    for (int i = 0; i < count; ++i) {
        const quint64 start = getU64(bytes, kHeaderBytes + i * 16);
        const quint64 end = getU64(bytes, kHeaderBytes + i * 16 + 8);
        // Sorted, apart, inside the file: anything else is not ours.
        if (start >= end || end > size || (i > 0 && start <= previousEnd))
            return std::nullopt;
        out.m_ranges.emplace_back(static_cast<qint64>(start), static_cast<qint64>(end));
        previousEnd = end;
    }
    return out;
}

bool PartialRecord::save(const QString &path) const
{
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = serialise();
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    // rename(2) replaces the old record in one step: a crash leaves the old
    // one or the new one, never half of either.
    if (!written || std::rename(QFile::encodeName(temporary).constData(),
                                QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

std::optional<PartialRecord> PartialRecord::load(const QString &path, qint64 expectedSize)
{
    QFile file(path);
    // The size check happens before reading, so an oversized file is never loaded whole.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBytes)
        return std::nullopt;
    // Reading one byte past the limit means a file that grew after the size check still fails the
    // length test in parse.
    return parse(file.read(kMaxBytes + 1), expectedSize);
}

} // namespace qz::transfer
