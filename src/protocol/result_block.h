#pragma once

// A result block: the answer to a search or a browse request, carried by
// "%", 2 / "%", 202 to the hub, "L", 2 / "L", 202 from it, and by the direct
// replies between clients. Records back to back, no count, no terminator:
//
//   BE16 N (the length of the rest of the record), 12 bytes file id,
//   N - 12 bytes: the file's full path on the sharer's disk (cp1252,
//   backslashes as separators)

#include "protocol/byte_reader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace qz {

struct ResultRecord
{
    QByteArray fileId; // 12 bytes
    QString path;

    // The text after the last backslash, and the text before it.
    QString fileName() const;
    QString folder() const;

    bool operator==(const ResultRecord &) const = default;
};

struct ResultBlockParse
{
    QList<ResultRecord> records;
    // Malformed when a record is cut off or announces fewer than the 12
    // bytes of its file id; the records before it are kept and `consumed`
    // tells where the damage starts.
    ParseStatus status = ParseStatus::Complete;
    qsizetype consumed = 0;
};

ResultBlockParse parseResultBlock(QByteArrayView block);

// One record, or an empty array when it cannot be encoded (a file id that is
// not 12 bytes, a path too long for the 16-bit length).
QByteArray buildResultRecord(const ResultRecord &record);
// The block of every record that can be encoded.
QByteArray buildResultBlock(const QList<ResultRecord> &records);

} // namespace qz
