/*
 * Chooses the program folder from the first usable source and finds the shipped data folder beside
 * or above the executable. It then creates the home's data folder and seeds it from that shipped
 * data. Callers resolve both paths first and pass them to prepareProgramHome.
 */
#include "app/program_home.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace qz {

QString resolveProgramHome(const QString &homeOption, const QString &homeEnvironment,
                           const QString &executableDir, const QString &dataHomeDir)
{
    if (!homeOption.isEmpty())
        return QDir(homeOption).absolutePath();
    if (!homeEnvironment.isEmpty())
        return QDir(homeEnvironment).absolutePath();
    // The test only checks that something named portable exists beside the executable, and an
    // empty executableDir skips it.
    if (!executableDir.isEmpty() && QFileInfo::exists(executableDir + QStringLiteral("/portable")))
        return QDir(executableDir).absolutePath();
    // The data-home base is made absolute and qzclient is appended to it.
    return QDir(dataHomeDir).absoluteFilePath(QStringLiteral("qzclient"));
}

QString findShippedData(const QString &executableDir)
{
    const QDir exe(executableDir);
    for (const QString &candidate : {exe.filePath(QStringLiteral("data")),
                                     exe.filePath(QStringLiteral("../share/qzclient/data"))}) {
        if (QFileInfo(candidate).isDir())
            return QDir(candidate).absolutePath();
    }
    return {};
}

bool prepareProgramHome(const QString &home, const QString &shippedData, QString *error)
{
    QDir dir(home);
    if (!dir.mkpath(QStringLiteral("data"))) {
        if (error)
            *error = QStringLiteral("Cannot create the program folder %1").arg(home);
        return false;
    }
    // There is nothing to copy when no shipped data was found or when it already is the home's own
    // data folder, as in a portable copy, so a folder is never copied onto itself.
    if (shippedData.isEmpty() || QDir(shippedData) == QDir(dir.filePath(QStringLiteral("data"))))
        return true;
    QDirIterator it(shippedData, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir source(shippedData);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to = dir.filePath(QStringLiteral("data/") + source.relativeFilePath(from));
        // Existing targets are skipped, so files the user changed survive and a rerun only fills
        // gaps.
        if (QFileInfo::exists(to))
            continue;
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile::copy(from, to);
        // Each new copy becomes owner read-write and read-only for group and others, whatever the
        // source's mode.
        QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                 QFile::ReadOther);
    }
    return true;
}

} // namespace qz
