#pragma once

#include <QString>

namespace qz::chat {

// Appends one line and CR LF to the chat log, creating the file when it is
// missing. A path that cannot be written is ignored: the chat goes on.
void appendChatLog(const QString &path, const QString &line);

} // namespace qz::chat
