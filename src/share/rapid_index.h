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

// The share index held in memory for the search responder: every index line
// once, in two forms side by side, plus the 28 buckets as line numbers.
//
//   folded:  the index line lower-cased (24 hex digits and the wire path)
//   records: the browse list, one result record per line (exactly the bytes
//            of CRCFull.qzc); record i starts 10 * i bytes before folded line i
//            because a record is 10 bytes shorter than its line
//
// so one offset table serves both, and the whole costs a little under twice
// the bytes of CRCList.qzc.
class RapidIndex
{
public:
    // Adds one line: a 12-byte file id and the path in wire form (cp1252,
    // backslashes). A path too long for a record is refused.
    bool append(QByteArrayView fileId, QByteArrayView wirePath)
    {
        return append(fileId, wirePath, {});
    }
    // The same with the path in two pieces (a folder and a name in it).
    bool append(QByteArrayView fileId, QByteArrayView folder, QByteArrayView name);
    void reserve(qsizetype lines, qsizetype bytes);
    void squeeze();

    qsizetype size() const { return static_cast<qsizetype>(m_offsets.size()) - 1; }
    bool isEmpty() const { return size() == 0; }
    const QByteArray &browseList() const { return m_records; }
    QByteArrayView folded(qsizetype line) const;
    QByteArrayView record(qsizetype line) const;
    QByteArrayView fileId(qsizetype line) const { return record(line).sliced(2, kFileIdBytes); }
    QByteArrayView wirePath(qsizetype line) const { return record(line).sliced(2 + kFileIdBytes); }
    const std::vector<quint32> &bucket(char bucketChar) const
    {
        return m_buckets.at(static_cast<size_t>(bucketIndex(bucketChar)));
    }
    // The first line whose file id text is `text` (24 hex digits, any case).
    std::optional<qsizetype> findFileIdText(QByteArrayView text) const;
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
    QByteArray m_folded;
    QByteArray m_records;
    std::vector<quint32> m_offsets{0}; // into m_folded; size() + 1 entries
    std::array<std::vector<quint32>, kBucketCount> m_buckets;
    QHash<QByteArray, QString> m_folders;
    QHash<qsizetype, QString> m_wholeNames; // by line, only where the wire form lost characters
};

} // namespace qz::share
