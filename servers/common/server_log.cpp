/*
 * Formats and emits log lines. write prefixes a level word to the event, then hands the line to
 * the sink if one is set, or otherwise stamps it with local time and writes it to stderr. quoted
 * escapes a text so it can sit inside a log field.
 */
#include "common/server_log.h"

#include <QDateTime>

#include <cstdio>

namespace qz::server {

Log::Log(Sink sink)
    : m_sink(std::move(sink))
{}

void Log::write(Level level, const QString &event) const
{
    const QString line =
        (level == Level::Warn ? QStringLiteral("WARN ") : QStringLiteral("INFO ")) + event;
    if (m_sink) {
        m_sink(line);
        return;
    }
    const QString stamped =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz ")) + line +
        QLatin1Char('\n');
    const QByteArray bytes = stamped.toUtf8();
    // Flushing after every line makes each event appear at once, even when stderr is buffered.
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

QString quoted(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c.unicode() < 32 || c.unicode() == 127) {
            // Each control character becomes a two-digit hex escape: a newline gives "\x0a" and
            // DEL gives "\x7f". A value therefore can never start a new log line.
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

} // namespace qz::server
