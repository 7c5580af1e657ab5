/*
 * Builds and queries the in-memory share index. append() packs each line into one length-prefixed
 * record buffer. From the path as stored, it also files the line under a folder, a folder run and
 * one or two first-letter buckets. finish() packs the memory, builds the compressed name-piece
 * lists and the file-id order, and marks the index finished. Any later append() clears that mark,
 * and linesWithFileId() then scans every line instead. All text comparison goes through one
 * byte-fold table, so folded folders, folded lines and name pieces agree with each other.
 */
#include "share/rapid_index.h"

#include "protocol/field_encodings.h"

#include <algorithm>
#include <cstring>

namespace qz::share {

namespace {
constexpr std::array<char, 256> makeFoldTable()
{
    // Starts from identity: a byte no case below names, such as a lower-case letter or a digit,
    // maps to itself, so folding a folded byte again changes nothing.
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
// Computed at compile time, so foldByte() is a single table lookup.
constexpr std::array<char, 256> kFold = makeFoldTable();

char upperBucket(char c)
{
    // Only ASCII a–z are raised. The result keeps 'A' to '[' and sends anything else to '@',
    // digits and bytes above 0x7F included: 'q' gives 'Q', '7' gives '@', a backslash gives '@'.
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
    // The extension starts after the last dot. "song.mp3" gives name 'S' and extension 'M';
    // "readme" has no dot, so both are 'R'; "a." ends in its dot and gives 'A' and '@'.
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0)
        b.extension = b.name;
    else if (dot + 1 < name.size())
        b.extension = upperBucket(name[dot + 1]);
    else
        b.extension = '@';
    return b;
}

bool RapidIndex::append(QByteArrayView fileId, QByteArrayView wirePath)
{
    // lastIndexOf gives -1 when there is no backslash, so cut is 0 and the whole path becomes the
    // name; "music\\a.mp3" cuts at 6, just after the backslash.
    const qsizetype cut = wirePath.lastIndexOf('\\') + 1;
    return append(fileId, wirePath.first(cut), wirePath.sliced(cut));
}

bool RapidIndex::append(QByteArrayView fileId, QByteArrayView folder, QByteArrayView name)
{
    const qsizetype pathSize = folder.size() + name.size();
    // The 16-bit length field counts the id and the path together, so the path may use at most
    // 0xFFFF minus the id size. Both refusals, and the one below, return before anything is
    // changed.
    if (fileId.size() != kFileIdBytes || pathSize > 0xFFFF - kFileIdBytes)
        return false;
    const qsizetype recordAt = m_records.size();
    const qsizetype recordSize = 2 + kFileIdBytes + pathSize;
    // Record offsets are 32-bit: a share past 4 GiB of records is cut there.
    if (recordAt + recordSize > qsizetype(0xFFFFFFFF))
        return false;
    // The new line's number is the line count before it, taken before m_starts grows.
    const auto line = static_cast<quint32>(size());
    // Any append invalidates the search tables; linesWithFileId() scans all lines until finish()
    // runs again.
    m_finished = false;

    m_records.resize(recordAt + recordSize);
    char *record = m_records.data() + recordAt;
    // Record layout: length high byte, low byte, the id bytes, then folder and name back to back.
    const auto n = static_cast<quint16>(kFileIdBytes + pathSize);
    *record++ = static_cast<char>(n >> 8);
    *record++ = static_cast<char>(n & 0xFF);
    std::memcpy(record, fileId.data(), kFileIdBytes);
    record += kFileIdBytes;
    if (!folder.isEmpty())
        std::memcpy(record, folder.data(), static_cast<size_t>(folder.size()));
    if (!name.isEmpty())
        std::memcpy(record + folder.size(), name.data(), static_cast<size_t>(name.size()));
    // m_starts holds each record's end, which is also the next record's start; its leading 0 is
    // why size() is one less than its length.
    m_starts.push_back(static_cast<quint32>(m_records.size()));

    // A name with a backslash of its own belongs to the folder the wire
    // shows it in.
    const QByteArrayView path = QByteArrayView(m_records).sliced(recordAt + 2 + kFileIdBytes);
    // The cut is taken again on the stored path, so folder and name come from the joined bytes,
    // not from the pieces passed in.
    const qsizetype cut = path.lastIndexOf('\\') + 1;
    const QByteArray sentFolder = path.first(cut).toByteArray();
    auto id = m_folderIds.constFind(sentFolder);
    // A folder seen for the first time gets the next number, which is also its position in
    // m_foldedFolders, keeping the hash and the list in step.
    if (id == m_folderIds.cend()) {
        id = m_folderIds.insert(sentFolder, static_cast<quint32>(m_foldedFolders.size()));
        m_foldedFolders.push_back(foldBytes(sentFolder));
    }
    // A run starts only when the folder differs from the previous line's, so a folder that returns
    // after another one opens a second run.
    if (m_runs.empty() || m_runs.back().folder != *id)
        m_runs.push_back({line, *id});

    const NameBuckets b = bucketsOfWireName(path.sliced(cut));
    // The extension bucket is skipped when it equals the name bucket, so a line is listed once per
    // bucket; line numbers only grow, so every bucket stays ascending.
    if (b.extension != b.name)
        m_buckets[static_cast<size_t>(bucketIndex(b.extension))].push_back(line);
    m_buckets[static_cast<size_t>(bucketIndex(b.name))].push_back(line);
    return true;
}

void RapidIndex::reserve(qsizetype lines, qsizetype bytes)
{
    // One more than the line count, for the leading 0 of m_starts.
    m_starts.reserve(static_cast<size_t>(lines) + 1);
    m_records.reserve(bytes);
}

namespace {
int numberBytes(quint32 v)
{
    // Bytes one number takes in 7-bit groups: 127 takes 1, 128 and 300 take 2, 16384 takes 3.
    int n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}
} // namespace

void RapidIndex::makeGrams()
{
    // Two passes over the names: the bytes of each slot's lines, then the
    // lines themselves. A name's pieces count once however often they occur
    // in it.
    constexpr quint32 kNone = 0xFFFFFFFFu;
    std::vector<quint32> keys;
    const auto keysOf = [&](qsizetype line) {
        keys.clear();
        const QByteArrayView path = wirePath(line);
        const QByteArrayView name = path.sliced(path.lastIndexOf('\\') + 1);
        // Names shorter than three bytes yield no pieces and appear in no slot; bytes are folded
        // so a slot agrees with that of a folded query.
        for (qsizetype i = 0; i + 3 <= name.size(); ++i)
            keys.push_back(
                gramSlot(foldByte(name[i]), foldByte(name[i + 1]), foldByte(name[i + 2])));
        // Sorting and removing duplicates lists a line at most once per slot, so every distance
        // after a slot's first line is positive.
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    };
    std::vector<quint32> last(kGramSlots, kNone);
    m_gramStarts.assign(kGramSlots + 1, 0);
    for (qsizetype line = 0; line < size(); ++line) {
        keysOf(line);
        const auto l = static_cast<quint32>(line);
        for (quint32 s : keys) {
            // The first pass only sizes: each slot's byte count goes into the entry after it,
            // ready for the prefix sum.
            m_gramStarts[s + 1] +=
                static_cast<quint32>(numberBytes(last[s] == kNone ? l : l - last[s]));
            last[s] = l;
        }
    }
    // Prefix sums turn counts into starts: if slot 0 needs 3 bytes and slot 1 needs 2, the entries
    // become 0, 3, 5.
    for (quint32 s = 0; s < kGramSlots; ++s)
        m_gramStarts[s + 1] += m_gramStarts[s];
    m_gramBytes = QByteArray(m_gramStarts.back(), Qt::Uninitialized);
    // at[s] is where slot s's next byte goes; the second pass must produce the same keys and
    // distances as the first, or its writes would run into the next slot.
    std::vector<quint32> at(m_gramStarts.begin(), m_gramStarts.end() - 1);
    // Reset so that each slot's first number is again written as an absolute line.
    std::fill(last.begin(), last.end(), kNone);
    auto *out = reinterpret_cast<quint8 *>(m_gramBytes.data());
    for (qsizetype line = 0; line < size(); ++line) {
        keysOf(line);
        const auto l = static_cast<quint32>(line);
        for (quint32 s : keys) {
            quint32 v = last[s] == kNone ? l : l - last[s];
            last[s] = l;
            quint8 *w = out + at[s];
            while (v >= 0x80) {
                *w++ = static_cast<quint8>(v | 0x80);
                v >>= 7;
            }
            *w++ = static_cast<quint8>(v);
            at[s] = static_cast<quint32>(w - out);
        }
    }
}

void RapidIndex::finish()
{
    // Drops spare capacity left by growth; memoryBytes() counts capacity, so this shows in its
    // total.
    m_records.squeeze();
    m_starts.shrink_to_fit();
    m_runs.shrink_to_fit();
    for (auto &b : m_buckets)
        b.shrink_to_fit();
    makeGrams();
    m_byId.resize(static_cast<size_t>(size()));
    for (size_t i = 0; i < m_byId.size(); ++i)
        m_byId[i] = static_cast<quint32>(i);
    // The stable sort keeps lines with equal ids in ascending line order, which linesWithFileId()
    // returns unchanged.
    std::stable_sort(m_byId.begin(), m_byId.end(), [this](quint32 a, quint32 b) {
        return std::memcmp(fileId(a).data(), fileId(b).data(), kFileIdBytes) < 0;
    });
    // Set last, so the index reads as finished only once every table is built.
    m_finished = true;
}

bool RapidIndex::inBucket(qsizetype line, char bucketChar) const
{
    const QByteArrayView path = wirePath(line);
    // Buckets are computed again from the stored name instead of being looked up in the bucket
    // lists.
    const NameBuckets b = bucketsOfWireName(path.sliced(path.lastIndexOf('\\') + 1));
    const char want = static_cast<char>(bucketIndex(bucketChar) + '@');
    return b.name == want || b.extension == want;
}

void RapidIndex::foldLine(qsizetype line, QByteArray &out) const
{
    static constexpr char kHex[] = "0123456789abcdef";
    const QByteArrayView id = fileId(line);
    const QByteArrayView path = wirePath(line);
    out.resize(kFileIdTextLength + path.size());
    char *w = out.data();
    // Each id byte becomes two lower-case hex digits, high nibble first: 0x3F gives "3f".
    for (char b : id) {
        *w++ = kHex[static_cast<quint8>(b) >> 4];
        *w++ = kHex[static_cast<quint8>(b) & 0x0F];
    }
    for (char c : path)
        *w++ = foldByte(c);
}

QByteArray RapidIndex::folded(qsizetype line) const
{
    QByteArray out;
    foldLine(line, out);
    return out;
}

std::vector<quint32> RapidIndex::linesWithFileId(QByteArrayView id) const
{
    std::vector<quint32> lines;
    if (id.size() != kFileIdBytes)
        return lines;
    if (!m_finished) {
        // Without finish(), m_byId may be stale or empty, so every line is compared; the result
        // still ascends.
        for (qsizetype i = 0; i < size(); ++i)
            if (fileId(i) == id)
                lines.push_back(static_cast<quint32>(i));
        return lines;
    }
    // The 0 given to lower_bound is a placeholder that the comparison ignores; only each line's id
    // is compared with id.
    const auto less = [this, id](quint32 line, int) {
        return std::memcmp(fileId(line).data(), id.data(), kFileIdBytes) < 0;
    };
    auto it = std::lower_bound(m_byId.begin(), m_byId.end(), 0, less);
    for (; it != m_byId.end() && fileId(*it) == id; ++it)
        lines.push_back(*it);
    return lines;
}

std::optional<qsizetype> RapidIndex::findFileIdText(QByteArrayView text) const
{
    if (text.size() != kFileIdTextLength)
        return std::nullopt;
    // fromHex skips characters that are not hex digits, so such text decodes to fewer or different
    // bytes, and comparing fileIdText of the result with the upper-cased text refuses it.
    const QByteArray id = QByteArray::fromHex(text.toByteArray());
    if (id.size() != kFileIdBytes || fileIdText(id) != text.toByteArray().toUpper())
        return std::nullopt;
    const std::vector<quint32> lines = linesWithFileId(id);
    if (lines.empty())
        return std::nullopt;
    // The lines ascend, so this is the lowest line with that id.
    return lines.front();
}

qsizetype RapidIndex::memoryBytes() const
{
    // Capacities, not sizes, so reserved but unused space is counted too.
    const auto bytesOf = [](const auto &v) {
        return static_cast<qsizetype>(v.capacity() *
                                      sizeof(typename std::decay_t<decltype(v)>::value_type));
    };
    qsizetype bytes = m_records.capacity() + bytesOf(m_starts) + bytesOf(m_runs) +
                      bytesOf(m_gramStarts) + m_gramBytes.capacity() + bytesOf(m_byId);
    for (const auto &b : m_buckets)
        bytes += bytesOf(b);
    for (const QByteArray &f : m_foldedFolders)
        bytes += f.capacity();
    return bytes;
}

} // namespace qz::share
