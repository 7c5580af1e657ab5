#pragma once

#include <QString>
#include <QStringView>

namespace qz::chat {

// What a continuation line of the chat log starts with: blanks under the
// name and "|" where a line of its own has the ":", so that no text a user
// sends can pass for a line of another user.
QString chatLogContinuation();

// The chat log entry of one chat line: the name field, "  : " and the
// sender's text. Each line break of the text (CR LF, CR, LF, the Unicode
// line and paragraph separators) starts a continuation line, and every other
// control character is replaced by U+FFFD, as the chat view never shows them
// either. The result holds CR LF only between its own lines.
QString chatLogEntry(const QString &nameField, QStringView text);

// Appends one line and CR LF to the chat log, creating the file when it is
// missing. A path that cannot be written is ignored: the chat goes on.
void appendChatLog(const QString &path, const QString &line);

} // namespace qz::chat
