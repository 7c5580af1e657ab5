/*
 * Plays a sound file by starting the first command-line player found on the search path as a
 * detached process, so the call returns at once and never waits for playback or checks whether it
 * worked.
 */
#include "chat/sound_player.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace qz::chat {

void ProcessSoundPlayer::play(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return;
    // The search runs once per process; a player installed after the first call is not found.
    static const QString player = [] {
        for (const char *name : {"paplay", "aplay"}) {
            const QString found = QStandardPaths::findExecutable(QLatin1String(name));
            if (!found.isEmpty())
                return found;
        }
        return QString();
    }();
    if (player.isEmpty())
        return;
    QStringList args;
    // "paplay" also ends in "aplay", so both checks are needed to give -q to aplay alone.
    if (player.endsWith(QLatin1String("aplay")) && !player.endsWith(QLatin1String("paplay")))
        args << QStringLiteral("-q");
    args << path;
    QProcess::startDetached(player, args);
}

} // namespace qz::chat
