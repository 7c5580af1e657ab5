/*
 * Opens the file afresh on each call, and the QFile closes it when it goes out of scope, so no
 * handle stays open between calls.
 */
#include "core/debug_log.h"

#include <QFile>

namespace qz {

void DebugLog::WriteDebugLog(const QString &text) const
{
    if (!m_enabled)
        return;
    QFile f(m_path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    f.write(text.toUtf8());
    f.write("\r\n", 2);
}

qint64 DebugLog::touchAndSize() const
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadWrite))
        return -1;
    return f.size();
}

// The file is opened first, so the remove that follows also runs on a file this call has just
// created.
void DebugLog::clear() const
{
    {
        QFile f(m_path);
        if (f.open(QIODevice::ReadWrite))
            f.close();
    }
    QFile::remove(m_path);
}

} // namespace qz
