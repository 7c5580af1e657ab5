/*
 * Starts the desktop client. It reads the command line before building the application, keeps one
 * client per program folder, prepares that folder, and builds the client and its shell. Leaving
 * the event loop is left to the shell's exitNow signal.
 */
#include "app/client.h"
#include "app/command_line.h"
#include "app/program_home.h"
#include "app/single_instance.h"
#include "app/ui/main_window.h"
#include "app/ui/shell.h"
#include "core/heap_release.h"
#include "core/ui/icons.h"

#include <QApplication>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include <cstdio>

int main(int argc, char **argv)
{
    qz::returnLargeBlocksToTheSystem();
    // The command line is read before any window system is touched, so that
    // --help and --version work without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const qz::CommandLine cmd = qz::CommandLine::parse(arguments);
    if (!cmd.error.isEmpty()) {
        std::fprintf(stderr, "qzclient: %s\n", qPrintable(cmd.error));
        // Command-line errors exit with status 2, other failures with 1.
        return 2;
    }
    if (cmd.help || cmd.version) {
        const QString text =
            cmd.help ? qz::CommandLine::helpText() : qz::CommandLine::versionText();
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qzclient"));
    QApplication::setApplicationVersion(QStringLiteral(QZ_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("qzclient"));
    // Closing the last window does not end the program. Only exitNow does.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString exeDir = QApplication::applicationDirPath();
    const QString home = qz::resolveProgramHome(
        cmd.home, qEnvironmentVariable("QZ_HOME"), exeDir,
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));

    // One client per program folder: a second start hands its link over.
    qz::SingleInstance instance(home);
    // If a client already runs on this folder and takes the link, this start ends at once with
    // status 0.
    if (instance.handOff(cmd.link, 1000))
        return 0;
    instance.listen();

    QString error;
    if (!qz::prepareProgramHome(home, qz::findShippedData(exeDir), &error)) {
        std::fprintf(stderr, "qzclient: %s\n", qPrintable(error));
        return 1;
    }
    QApplication::setWindowIcon(qz::appIcon());

    qz::ClientOptions clientOptions;
    clientOptions.home = home;
    clientOptions.tracker = cmd.tracker;
    qz::Client client(std::move(clientOptions));
    qz::ShellOptions options;
    options.commandLine = cmd.link;
    // The shell is told whether a system tray exists, which can change how it behaves when windows
    // close.
    options.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    qz::Shell shell(client, std::move(options));
    // Links handed over by later starts go to this shell.
    QObject::connect(&instance, &qz::SingleInstance::messageReceived, &shell, &qz::Shell::openLink);
    QObject::connect(&shell, &qz::Shell::exitNow, &app, [] { QCoreApplication::exit(0); });
    shell.start();
    return QApplication::exec();
}
