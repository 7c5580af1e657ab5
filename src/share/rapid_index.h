#pragma once

#include "share/file_id.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace qz::share {

// Lower-cases one code-page-1252 byte the way the search compares texts.
char foldByte(char c);
QByteArray foldBytes(QByteArrayView bytes);

// Bucket of the first character of a wire (code page 1252) file name, and of
// its extension's first character.
NameBuckets bucketsOfWireName(QByteArrayView wireName);

// The share index held in memory for the search responder.
//
//   records:  the browse list, one result record per line (exactly the bytes
//             of CRCFull.qzc), with where each begins
//   buckets:  the 28 rapid-index buckets as line numbers
//   folders:  each folder once (as sent, lower-cased), and which lines are in
//             it as runs of consecutive lines
//   names:    every three-character piece of each lower-cased file name,
//             hashed into kGramSlots slots, with the lines whose name holds a
//             piece of that slot (ascending); two pieces may share a slot,
//             so a slot's lines are candidates that the search checks
//   ids:      the lines ordered by file id, for a CRC search and the upload side
//
// A search reads the lines that can match and checks each of them against
// the whole line, instead of reading every line of a bucket. append() adds
// lines; finish() makes the search tables, which stay untouched from then
// on, so a finished index can be read from several threads.
class RapidIndex
{
public:
    // Adds one line: a 12-byte file id and the path in wire form (cp1252,
    // backslashes). A path too long for a record is refused.
    bool append(QByteArrayView fileId, QByteArrayView wirePath);
    // The same with the path in two pieces (a folder ending with a backslash
    // and a name in it).
    bool append(QByteArrayView fileId, QByteArrayView folder, QByteArrayView name);
    void reserve(qsizetype lines, qsizetype bytes);
    // All lines are in: packs the memory and makes the search tables. A line
    // appended later is searched the slow way until finish() runs again.
    void finish();
    bool isFinished() const { return m_finished; }

    qsizetype size() const { return static_cast<qsizetype>(m_starts.size()) - 1; }
    bool isEmpty() const { return size() == 0; }
    const QByteArray &browseList() const { return m_records; }
    // The index line lower-cased: 24 hex digits and the wire path.
    QByteArray folded(qsizetype line) const;
    // The same into `out`, which is reused from line to line.
    void foldLine(qsizetype line, QByteArray &out) const;
    QByteArrayView record(qsizetype line) const
    {
        const quint32 from = m_starts[static_cast<size_t>(line)];
        return QByteArrayView(m_records).sliced(from,
                                                m_starts[static_cast<size_t>(line) + 1] - from);
    }
    QByteArrayView fileId(qsizetype line) const { return record(line).sliced(2, kFileIdBytes); }
    QByteArrayView wirePath(qsizetype line) const { return record(line).sliced(2 + kFileIdBytes); }
    const std::vector<quint32> &bucket(char bucketChar) const
    {
        return m_buckets.at(static_cast<size_t>(bucketIndex(bucketChar)));
    }
    // Whether the line is in the bucket (its name's or extension's).
    bool inBucket(qsizetype line, char bucketChar) const;
    // The first line whose file id text is `text` (24 hex digits, any case).
    std::optional<qsizetype> findFileIdText(QByteArrayView text) const;
    // The lines with this 12-byte file id, ascending (finished index only).
    std::vector<quint32> linesWithFileId(QByteArrayView fileId) const;

    // The name pieces. A piece is three lower-cased bytes.
    static constexpr int kGramBits = 18;
    static constexpr quint32 kGramSlots = 1u << kGramBits;
    static quint32 gramSlot(char a, char b, char c)
    {
        const quint32 key = (quint32(quint8(a)) << 16) | (quint32(quint8(b)) << 8) | quint8(c);
        return (key * 2654435761u) >> (32 - kGramBits);
    }
    // The lines whose name holds a piece of this slot (finished index only),
    // ascending: the first line, then each line's distance from the one
    // before, every number in 7-bit groups, low group first, the high bit
    // set on every byte but a number's last.
    QByteArrayView gramBytes(quint32 slot) const
    {
        if (m_gramStarts.empty())
            return {};
        const quint32 from = m_gramStarts[slot];
        return QByteArrayView(m_gramBytes).sliced(from, m_gramStarts[slot + 1] - from);
    }
    // Reads one slot's lines in order.
    class GramReader
    {
    public:
        static constexpr quint32 kEnd = 0xFFFFFFFFu;
        explicit GramReader(QByteArrayView bytes)
            : m_at(reinterpret_cast<const quint8 *>(bytes.data()))
            , m_end(m_at + bytes.size())
        {
            next();
        }
        quint32 line() const { return m_line; }
        qsizetype bytes() const { return m_end - m_at; }
        void next()
        {
            if (m_at == m_end) {
                m_line = kEnd;
                return;
            }
            quint32 v = 0;
            int shift = 0;
            while (m_at != m_end) {
                const quint8 b = *m_at++;
                v |= quint32(b & 0x7F) << shift;
                shift += 7;
                if (!(b & 0x80))
                    break;
            }
            m_line = m_first ? v : m_line + v;
            m_first = false;
        }
        // Moves to the first line at or after `line`; the lines read on the way.
        qint64 seek(quint32 line)
        {
            qint64 steps = 0;
            while (m_line < line) {
                next();
                ++steps;
            }
            return steps;
        }

    private:
        const quint8 *m_at;
        const quint8 *m_end;
        quint32 m_line = 0;
        bool m_first = true;
    };

    struct FolderRun
    {
        quint32 firstLine = 0;
        quint32 folder = 0;
    };
    // Each folder once as sent, lower-cased (with its backslash at the end).
    const std::vector<QByteArray> &foldedFolders() const { return m_foldedFolders; }
    // Runs of lines in the same folder, in line order; a run ends where the next begins.
    const std::vector<FolderRun> &folderRuns() const { return m_runs; }

    // A name the code page cannot carry reaches the wire with "?" in place
    // of what it lost; the whole name is kept beside it for the upload side,
    // for the line appended last.
    void keepWholeName(const QString &name) { m_wholeNames.insert(size() - 1, name); }
    std::optional<QString> wholeName(qsizetype line) const
    {
        const auto it = m_wholeNames.constFind(line);
        return it == m_wholeNames.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    // What the structures hold, in bytes.
    qsizetype memoryBytes() const;

    // The shared folders the lines are in: as other users see the folder
    // (code page, ending with a backslash) and where it is here (native,
    // ending with a separator).
    void addFolder(const QByteArray &sent1252, const QString &local)
    {
        m_folders.insert(sent1252, local);
    }
    // The folder here of a folder as sent; empty when it is none of ours.
    QString localFolder(QByteArrayView sent1252) const
    {
        return m_folders.value(sent1252.toByteArray());
    }

private:
    void makeGrams();

    QByteArray m_records;
    std::vector<quint32> m_starts{0}; // into m_records; size() + 1 entries
    std::array<std::vector<quint32>, kBucketCount> m_buckets;
    std::vector<QByteArray> m_foldedFolders;
    QHash<QByteArray, quint32> m_folderIds; // by the folder as sent
    std::vector<FolderRun> m_runs;
    std::vector<quint32> m_gramStarts; // kGramSlots + 1 entries once finished
    QByteArray m_gramBytes;
    std::vector<quint32> m_byId; // lines ordered by file id, then line
    bool m_finished = false;
    QHash<QByteArray, QString> m_folders;
    QHash<qsizetype, QString> m_wholeNames; // by line, only where the wire form lost characters
};

} // namespace qz::share
