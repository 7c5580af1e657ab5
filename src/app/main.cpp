#include "app/client.h"
#include "app/command_line.h"
#include "app/program_home.h"
#include "app/ui/icons.h"
#include "app/ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qzclient"));
    QApplication::setApplicationVersion(QStringLiteral(QZ_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("qzclient"));

    const qz::CommandLine cmd = qz::CommandLine::parse(QApplication::arguments());
    if (!cmd.error.isEmpty()) {
        std::fprintf(stderr, "qzclient: %s\n", qPrintable(cmd.error));
        return 2;
    }
    if (cmd.help || cmd.version) {
        const QString text =
            cmd.help ? qz::CommandLine::helpText() : qz::CommandLine::versionText();
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }

    const QString exeDir = QApplication::applicationDirPath();
    const QString home = qz::resolveProgramHome(
        cmd.home, qEnvironmentVariable("QZ_HOME"), exeDir,
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QString error;
    if (!qz::prepareProgramHome(home, qz::findShippedData(exeDir), &error)) {
        std::fprintf(stderr, "qzclient: %s\n", qPrintable(error));
        return 1;
    }
    QApplication::setWindowIcon(qz::appIcon());

    qz::Client client({home, nullptr});
    qz::MainWindow window(client);
    window.show();
    return QApplication::exec();
}
