/*
 * Looks up the path of a file id in a CRC list file and totals the shared size, rereading the file
 * only when its modification time or size has changed.
 */
#include "transfer/crc_list_lookup.h"

#include "protocol/cp1252.h"

#include <QFile>
#include <QFileInfo>

namespace qz::transfer {

void CrcListLookup::reload() const
{
    const QFileInfo info(m_path);
    const QDateTime stamp = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    if (stamp == m_stamp && size == m_size)
        return;
    m_stamp = stamp;
    m_size = size;
    m_lines.clear();
    m_megabytes = 0;
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    double kilobytes = 0;
    const QString text = decodeLocalText(f.readAll());
    for (const QString &line : text.split(QStringLiteral("\r\n"))) {
        // Each line is a 24-character id followed by the path; lines of 24 characters or fewer are
        // skipped, including the empty one after a final CRLF.
        if (line.size() <= 24)
            continue;
        const QString id = line.left(24);
        m_lines.append({id, line.mid(24)});
        bool ok = false;
        // The id's last eight hex digits are summed as bytes, and the total is truncated to whole
        // megabytes.
        const quint32 bytes = id.right(8).toUInt(&ok, 16);
        kilobytes += ok ? bytes / 1024.0 : 0;
    }
    m_megabytes = static_cast<quint32>(kilobytes / 1024);
}

std::optional<QString> CrcListLookup::pathForFileId(const QString &fileIdHex) const
{
    reload();
    for (const auto &line : m_lines) {
        if (line.first == fileIdHex)
            return line.second;
    }
    return std::nullopt;
}

quint32 CrcListLookup::sharedMegabytes() const
{
    reload();
    return m_megabytes;
}

} // namespace qz::transfer
