/*
 * Registers the program as handler of qzhub links and, when its companion program sits beside it
 * as an executable file, of qzcrc links too. The entry point without a registrar picks a Windows
 * registrar or a freedesktop one with the user's and the system's applications folders.
 */
#include "desktop/url_protocols.h"

#include "desktop/url_scheme_registrar.h"
#include "desktop/windows_url_scheme_registrar.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace qz {

namespace {

// The companion's file name, with ".exe" added on Windows, resolved inside the given program
// folder.
QString companionPath(const QString &programFolder)
{
    QString name = companionProgramName();
#ifdef Q_OS_WIN
    name += QStringLiteral(".exe");
#endif
    return QDir(programFolder).absoluteFilePath(name);
}

} // namespace

void RegisterUrlProtocols(UrlSchemeRegistrar &registrar, const QString &programPath,
                          const QString &programFolder)
{
    // qzhub is registered whenever this runs, pointing at the program's absolute path.
    registrar.registerHandler({QStringLiteral("qzhub"), QStringLiteral("URL: QZ Hub Address"),
                               QFileInfo(programPath).absoluteFilePath(),
                               QStringLiteral("QZ Client"), QStringLiteral("qzclient.desktop")});

    // Without the companion a qzcrc registration would only point links at a
    // program that is not there.
    if (programFolder.isEmpty())
        return;
    const QFileInfo companion(companionPath(programFolder));
    if (!companion.isFile() || !companion.isExecutable())
        return;
    registrar.registerHandler({QStringLiteral("qzcrc"), QStringLiteral("URL: QZ CRC HashLink"),
                               companion.absoluteFilePath(), companionProgramName(),
                               QStringLiteral("qzclient-qzcrc.desktop")});
}

void RegisterUrlProtocols(const QString &programPath, const QString &programFolder)
{
#ifdef Q_OS_WIN
    WindowsUrlSchemeRegistrar registrar;
    RegisterUrlProtocols(registrar, programPath, programFolder);
#else
    DetachedCommandRunner runner;
    const QString own = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    // The user's writable applications folder goes to the registrar on its own, and removeAll
    // keeps it out of the system list.
    QStringList system = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    system.removeAll(own);
    FreedesktopUrlSchemeRegistrar registrar(own, runner, system);
    RegisterUrlProtocols(registrar, programPath, programFolder);
#endif
}

} // namespace qz
