/*
 * Builds chat log entries and appends them to the log file. chatLogEntry copies the sender's text
 * one character at a time, turning each line break into CR LF plus the continuation prefix and
 * replacing characters that are not shown. appendChatLog then writes the finished entry as UTF-8
 * with a closing CR LF.
 */
#include "chat/chat_log.h"

#include "chat/rtf_reader.h"

#include <QFile>

namespace qz::chat {

QString chatLogContinuation()
{
    // With a 12-character name field, the blanks and "  | " land exactly where a line of its own
    // has "  : ".
    return QString(12, u' ') + QStringLiteral("  | ");
}

QString chatLogEntry(const QString &nameField, QStringView text)
{
    QString out = nameField + QStringLiteral("  : ");
    out.reserve(out.size() + text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n' || u == QChar::LineSeparator ||
            u == QChar::ParagraphSeparator) {
            // A CR followed directly by LF is read as one break, so CR LF gives one continuation
            // line, not two.
            if (u == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            out += QStringLiteral("\r\n") + chatLogContinuation();
        } else if (!isShownCharacter(c)) {
            out += QChar::ReplacementCharacter;
        } else {
            out += c;
        }
    }
    return out;
}

void appendChatLog(const QString &path, const QString &line)
{
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write((line + QStringLiteral("\r\n")).toUtf8());
}

} // namespace qz::chat
