/*
 * Holds banned IPv4 addresses in a set. load fills the set from the file at m_path; add inserts an
 * address and rewrites the whole file from the set. With an empty path, the list lives only in
 * memory.
 */
#include "hub/ban_list.h"

#include "common/key_value_file.h"

#include <QFile>
#include <QHostAddress>
#include <QList>

#include <algorithm>

namespace qz::server {

BanList::BanList(QString path)
    : m_path(std::move(path))
{}

bool BanList::load(QString *error)
{
    // Clearing first makes load replace rather than merge. A file that cannot be read leaves the
    // set empty.
    m_addresses.clear();
    QByteArray bytes;
    if (!readFileIfPresent(m_path, bytes, error))
        return false;
    for (const QByteArray &line : bytes.split('\n')) {
        const QString text = QString::fromLatin1(line.trimmed());
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        bool ok = false;
        // Lines that do not parse as an IPv4 address are skipped without any error.
        const quint32 v = QHostAddress(text).toIPv4Address(&ok);
        if (ok)
            m_addresses.insert(v);
    }
    return true;
}

bool BanList::add(quint32 address, QString *error)
{
    m_addresses.insert(address);
    if (m_path.isEmpty())
        return true;
    // Sorting makes the file's order independent of the QSet's iteration order, so the same set
    // always writes the same file.
    QList<quint32> sorted(m_addresses.begin(), m_addresses.end());
    std::sort(sorted.begin(), sorted.end());
    QByteArray text = "# addresses banned from this hub, one a line\n";
    for (const quint32 a : sorted)
        text += QHostAddress(a).toString().toLatin1() + '\n';
    return writeFileAtomically(m_path, text, error);
}

} // namespace qz::server
