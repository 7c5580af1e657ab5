#include "chat/chat_log.h"

#include <QFile>

namespace qz::chat {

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
