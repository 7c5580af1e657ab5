/*
 * Writes timestamped one-line log events, either to a file opened for appending or to standard
 * error. Control characters are escaped, so no event can span or fake several lines. open picks
 * the destination and remembers the path, and reopen later uses that path to open the file again
 * after a rotation.
 */
#include "daemon/daemon_log.h"

#include <QDateTime>

#include <cstdio>

namespace qz::daemon {

bool DaemonLog::open(const QString &path, QString *error)
{
    // Closing first lets reopen pick up a new file created at the same path.
    if (m_file.isOpen())
        m_file.close();
    m_path = path;
    if (path.isEmpty())
        return true;
    m_file.setFileName(path);
    // With Append and Unbuffered, each line reaches the file as soon as write is called.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        if (error)
            *error = QStringLiteral("cannot write the log %1: %2").arg(path, m_file.errorString());
        return false;
    }
    return true;
}

QString DaemonLog::printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        default:
            // Other control characters, DEL, format characters and the Unicode line and paragraph
            // separators become hex escapes. For example, U+0007 gives "\x07" and U+2028 gives
            // "\x2028", since the field width of 2 is only a minimum.
            if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Format ||
                c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

void DaemonLog::write(const char *level, const QString &event)
{
    const QByteArray line =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) +
         QLatin1String(level) + u' ' + printable(event) + u'\n')
            .toUtf8();
    if (m_file.isOpen()) {
        m_file.write(line);
        return;
    }
    // When no file is open, each line goes to standard error and is flushed at once.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace qz::daemon
