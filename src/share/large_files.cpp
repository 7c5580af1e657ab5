/*
 * Records which files the last build left out because of their size, and builds the message about
 * them. The writer puts one UTF-8 path on each CRLF-ended line through QSaveFile. The reader
 * splits the text back into paths.
 */
#include "share/large_files.h"

#include "protocol/cp1252.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace qz::share {

namespace {
// The list is only ever as long as the share; a damaged file is read no further.
constexpr qint64 kMaxListBytes = 16 * 1024 * 1024;
} // namespace

bool writeLeftOutList(const QString &home, const QStringList &paths)
{
    const QString path = QDir(home).filePath(QLatin1String(kLeftOutFile));
    // With no paths the file is removed, so a later read finds none; a file that is already absent
    // counts as success.
    if (paths.isEmpty())
        return !QFile::exists(path) || QFile::remove(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const QString &p : paths)
        file.write(p.toUtf8() + "\r\n");
    return file.commit();
}

QStringList readLeftOutList(const QString &home)
{
    QFile file(QDir(home).filePath(QLatin1String(kLeftOutFile)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // At most 16 MiB is read, so a longer file loses its tail. The empty strings removed include
    // the one after the final CRLF.
    QStringList out = decodeLocalText(file.read(kMaxListBytes)).split(QStringLiteral("\r\n"));
    out.removeAll(QString());
    return out;
}

QString leftOutText(qsizetype count)
{
    if (count <= 0)
        return {};
    return (count == 1 ? QStringLiteral("1 file is not shared")
                       : QStringLiteral("%1 files are not shared").arg(count)) +
           QStringLiteral(": larger than 4 GiB, the network cannot carry them.");
}

} // namespace qz::share
