/*
 * Converts between result blocks and lists of ResultRecord. parseResultBlock walks the block one
 * record at a time with a ByteReader and advances `consumed` only after a whole record has been
 * taken. The builders encode each record with a ByteWriter and join them end to end, dropping any
 * record that cannot be encoded.
 */
#include "protocol/result_block.h"

#include "protocol/cp1252.h"

namespace qz {

namespace {
constexpr qsizetype kFileIdBytes = 12;
}

QString ResultRecord::fileName() const
{
    // With no backslash, lastIndexOf gives -1, so the name is the whole path.
    return path.sliced(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

QString ResultRecord::folder() const
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('\\'));
    // Example: C:\music\a.mp3 gives C:\music; a path without a backslash has no folder.
    return slash < 0 ? QString() : path.first(slash);
}

ResultBlockParse parseResultBlock(QByteArrayView block)
{
    ResultBlockParse out;
    ByteReader r(block);
    while (!r.atEnd()) {
        const quint16 n = r.be16();
        // This is checked before the takes because an N below 12 would make the path length
        // negative.
        if (r.incomplete() || n < kFileIdBytes) {
            out.status = ParseStatus::Malformed;
            return out;
        }
        const QByteArrayView id = r.take(kFileIdBytes);
        const QByteArrayView path = r.take(n - kFileIdBytes);
        if (r.incomplete()) {
            out.status = ParseStatus::Malformed;
            return out;
        }
        out.records.append(ResultRecord{id.toByteArray(), fromWire(path)});
        out.consumed = r.position();
    }
    return out;
}

QByteArray buildResultRecord(const ResultRecord &record)
{
    const QByteArray path = toWire(record.path);
    // Example: a 20-byte path gives N = 32. Paths over 65523 bytes would overflow the BE16 length.
    if (record.fileId.size() != kFileIdBytes || path.size() > 0xFFFF - kFileIdBytes)
        return {};
    ByteWriter w;
    w.be16(static_cast<quint32>(kFileIdBytes + path.size())).raw(record.fileId).raw(path);
    return w.take();
}

QByteArray buildResultBlock(const QList<ResultRecord> &records)
{
    QByteArray out;
    for (const ResultRecord &record : records)
        out += buildResultRecord(record);
    return out;
}

} // namespace qz
