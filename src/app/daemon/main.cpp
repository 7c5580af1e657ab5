// qzclientd: the client without a window.
#include "app/api_parts.h"
#include "app/client.h"
#include "app/daemon/headless_shell.h"
#include "app/program_home.h"
#include "app/single_instance.h"
#include "core/heap_release.h"
#include "daemon/api/credentials_file.h"
#include "daemon/api/web_api.h"
#include "daemon/daemon_log.h"
#include "daemon/daemon_options.h"
#include "daemon/signal_watcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// In the background the process forks at once; the parent waits until the
// child says it runs ("ok") or why it cannot, so that a start from a
// terminal or a script still gets the error and the exit status.
class Background
{
public:
    // Forks and returns true in the child only. The parent never returns: it reads the pipe until
    // end of file, which comes when the child calls report() or exits. If it read exactly "ok" it
    // exits 0. Anything else is printed to stderr and gives exit 1.
    bool detach()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        const pid_t pid = ::fork();
        if (pid < 0)
            return false;
        if (pid > 0) {
            ::close(fds[1]);
            std::string said;
            char buffer[512];
            ssize_t n;
            // The read loop ends on end of file (0) or on an error (-1).
            while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
                said.append(buffer, static_cast<size_t>(n));
            // report("ok") writes no newline, so the comparison is exact.
            if (said == "ok")
                std::_Exit(0);
            if (said.empty())
                said = "qzclientd: the daemon ended while starting\n";
            std::fputs(said.c_str(), stderr);
            std::_Exit(1);
        }
        ::close(fds[0]);
        m_fd = fds[1];
        ::setsid();
        return true;
    }
    // Tells the waiting parent; the daemon's standard files then leave the terminal.
    void report(const QByteArray &text)
    {
        // m_fd is -1 in the foreground and after a first report, so only one report ever reaches
        // the parent.
        if (m_fd < 0)
            return;
        (void)!::write(m_fd, text.constData(), static_cast<size_t>(text.size()));
        ::close(m_fd);
        m_fd = -1;
        // After the report the standard files point at /dev/null, so later prints to stderr are
        // lost.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // If open returned 0, 1 or 2, that descriptor is now one of the standard files and
            // must stay open.
            if (null > 2)
                ::close(null);
        }
    }
    // True only between detach() and report().
    bool active() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// One line from the terminal without echo; from a pipe as it comes.
QString askHidden(const char *prompt)
{
    // Echo is turned off only on a terminal. From a pipe the line is read as it comes, with no
    // prompt.
    const bool tty = ::isatty(STDIN_FILENO);
    termios old{};
    if (tty) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
        // The Enter key was not echoed, so the newline is printed here.
        std::fputs("\n", stderr);
    }
    return QString::fromLocal8Bit(line.c_str());
}

// --set-password and --new-token: change qzclientd.auth in the program
// folder and end. A running daemon reads it again on SIGHUP.
int changeCredentials(const qz::daemon::DaemonOptions &options, const QString &home)
{
    using qz::daemon::api::CredentialsFile;
    QString error;
    if (!QDir().mkpath(home)) {
        std::fprintf(stderr, "qzclientd: cannot create %s\n", qPrintable(home));
        return 1;
    }
    const QString path = QDir(home).filePath(QLatin1String(CredentialsFile::kFileName));
    CredentialsFile file;
    // A load failure is tolerated only when setting a password, which can create the file.
    // --new-token alone needs an existing file.
    if (!file.load(path, &error) && !options.setPassword) {
        std::fprintf(stderr, "qzclientd: %s\n", qPrintable(error));
        return 1;
    }
    QString token;
    if (options.setPassword) {
        const QString password = askHidden("New web password: ");
        // The length counts QString (UTF-16) units.
        if (password.size() < 8) {
            std::fputs("qzclientd: the password needs at least 8 characters\n", stderr);
            return 1;
        }
        // The second entry is asked for only on a terminal. Piped input gives one line.
        if (::isatty(STDIN_FILENO) && askHidden("Again: ") != password) {
            std::fputs("qzclientd: the two passwords differ; nothing changed\n", stderr);
            return 1;
        }
        file.setPassword(password);
    }
    if (options.newToken)
        token = file.newToken();
    if (!file.save(path, &error)) {
        std::fprintf(stderr, "qzclientd: %s\n", qPrintable(error));
        return 1;
    }
    // The token goes to stdout and the message to stderr, so a script can capture the token alone.
    if (!token.isEmpty())
        std::printf("%s\n", qPrintable(token));
    std::fprintf(stderr, "qzclientd: %s written; a running qzclientd reads it on SIGHUP\n",
                 qPrintable(path));
    return 0;
}

// In the background the message goes through the pipe, and the waiting parent prints it and exits
// 1. Otherwise it goes straight to stderr.
int fail(Background &background, const QString &message)
{
    const QByteArray line = "qzclientd: " + message.toLocal8Bit() + '\n';
    if (background.active())
        background.report(line);
    else
        std::fputs(line.constData(), stderr);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    qz::returnLargeBlocksToTheSystem();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const qz::daemon::DaemonOptions options = qz::daemon::DaemonOptions::parse(arguments);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "qzclientd: %s\n", qPrintable(options.error));
        // Bad options end with status 2, other failures with 1.
        return 2;
    }
    if (options.help || options.version) {
        const QString text = options.help ? qz::daemon::DaemonOptions::helpText()
                                          : qz::daemon::DaemonOptions::versionText();
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }

    const bool credentialsOnly = options.setPassword || options.newToken;
    Background background;
    // Credential changes never fork. The fork happens before the application object exists.
    if (!options.foreground && !credentialsOnly && !background.detach()) {
        std::fputs("qzclientd: cannot start in the background (try --foreground)\n", stderr);
        return 1;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qzclientd"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QZ_VERSION));
    const QString exeDir = QCoreApplication::applicationDirPath();
    const QString home = qz::resolveProgramHome(
        options.home, qEnvironmentVariable("QZ_HOME"), exeDir,
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    if (credentialsOnly)
        return changeCredentials(options, home);

    // One client per program folder, with a window or without.
    qz::SingleInstance instance(home);
    // From here on, every failure goes through fail() so that a background start reports it to the
    // parent.
    if (instance.isRunning())
        return fail(background, QStringLiteral("a client already runs on %1").arg(home));
    if (!instance.listen())
        return fail(background, QStringLiteral("cannot claim the program folder %1").arg(home));
    QString error;
    if (!qz::prepareProgramHome(home, qz::findShippedData(exeDir), &error))
        return fail(background, error);

    qz::daemon::DaemonLog log;
    QString logPath = options.logFile;
    // In the background without --log, the log goes to qzclientd.log in the program folder. In the
    // foreground the given path is used, even when empty.
    if (logPath.isEmpty() && !options.foreground)
        logPath = QDir(home).filePath(QStringLiteral("qzclientd.log"));
    if (!log.open(logPath, &error))
        return fail(background, error);

    qz::daemon::SignalWatcher watcher;
    if (!watcher.isActive())
        log.warn(
            QStringLiteral("SIGTERM, SIGINT and SIGHUP cannot be taken over: stop with SIGKILL"));

    qz::ClientOptions clientOptions;
    clientOptions.home = home;
    qz::Client client(std::move(clientOptions));
    qz::HeadlessShell daemon(client, log);
    // A stop signal starts the shutdown. finished() then leaves the event loop with status 0.
    QObject::connect(&watcher, &qz::daemon::SignalWatcher::stopRequested, &daemon,
                     [&daemon, &log](int signalNumber) {
                         log.info(QStringLiteral("signal %1").arg(signalNumber));
                         daemon.stop();
                     });
    qz::daemon::api::WebApi web(qz::apiParts(client));
    // On SIGHUP the log is reopened and, unless the web API is off, its credentials are read
    // again.
    QObject::connect(&watcher, &qz::daemon::SignalWatcher::reopenLogRequested, &daemon,
                     [&log, &web, &options] {
                         QString why;
                         if (!log.reopen(&why))
                             std::fprintf(stderr, "qzclientd: %s\n", qPrintable(why));
                         else
                             log.info(QStringLiteral("log reopened"));
                         if (!options.noWeb && !web.reloadCredentials(&why))
                             log.warn(why);
                     });
    QObject::connect(&instance, &qz::SingleInstance::messageReceived, &daemon,
                     &qz::HeadlessShell::openLink);
    QObject::connect(&daemon, &qz::HeadlessShell::finished, &app,
                     [] { QCoreApplication::exit(0); });
    if (!options.noWeb) {
        QString address;
        quint16 port = 0;
        qz::daemon::DaemonOptions::splitListen(options.listen, &address, &port);
        if (!options.tlsCertificate.isEmpty() &&
            !web.useTls(options.tlsCertificate, options.tlsKey, &error))
            return fail(background, error);
        if (!web.start(address, port, options.allowedHosts,
                       QDir(qz::findShippedData(exeDir)).filePath(QStringLiteral("web")), &error))
            return fail(background, error);
        // An IPv6 address is bracketed in the URL. For example, ::1 is shown as [::1].
        const QString shown = address.contains(u':') ? u'[' + address + u']' : address;
        log.info(QStringLiteral("web listening on %1://%2:%3/")
                     .arg(options.tlsCertificate.isEmpty() ? QStringLiteral("http")
                                                           : QStringLiteral("https"),
                          shown)
                     .arg(web.port()));
        if (!web.passwordSet())
            log.warn(QStringLiteral("no web password is set, so only this machine is served; "
                                    "set one with qzclientd --set-password"));
    }
    daemon.start();
    // "ok" is sent only after the shell has started and the web API is listening. In the
    // foreground this does nothing.
    background.report("ok");
    // The loop ends through the finished() handler, and its status becomes the process's exit
    // status.
    const int status = QCoreApplication::exec();
    log.info(QStringLiteral("stopped"));
    return status;
}
