// qzhub: the hub server. One command runs it:
//
//   qzhub --home ~/qzhub --name "My Hub" --tracker tracker.example:43234
//
// See servers/README.md for the config keys and the operators file.

#include "hub/hub_config.h"
#include "hub/hub_server.h"
#include "hub/operator_accounts.h"

#include "common/key_value_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <csignal>
#include <cstdio>

#include <pthread.h>
#include <sys/resource.h>

namespace {

using namespace qz::server;

// Converts to the local 8-bit encoding and writes the raw bytes as they are, with no newline
// added, so each caller puts its own line ends in the text.
void printText(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
}

// The default home fills the one %1 placeholder; the config key help is appended after that
// substitution, so any percent signs in it are left untouched.
QString usage()
{
    return QStringLiteral(
               "usage: qzhub [options]\n"
               "  --home DIR            hub folder: qzhub.conf, operators, news, scores, bans\n"
               "                        (default %1)\n"
               "  --config FILE         config file (default <home>/qzhub.conf when it exists)\n"
               "  --port N              TCP port (default 21012; 0 picks a free one, logged)\n"
               "  --listen ADDRESS      IPv4 address to listen on (default all)\n"
               "  --name TEXT           hub name\n"
               "  --description TEXT    hub description\n"
               "  --max-users N         maximum users\n"
               "  --backup-hub ADDR     backup hub address sent to clients\n"
               "  --redirect-hub ADDR   where a full hub sends new users\n"
               "  --tracker HOST:PORT   tracker to announce to\n"
               "  --welcome TEXT        welcome message after login\n"
               "  --operators FILE      accounts file\n"
               "  --set KEY=VALUE       any config key (repeatable)\n"
               "  --hash-password LOGIN [STATUS]\n"
               "                        read a password from stdin and print an account\n"
               "                        line for the operators file (status default 11)\n"
               "  --help                this text\n"
               "  --version             the version\n"
               "config keys:\n")
               .arg(defaultHubHome()) +
           hubConfigKeysHelp();
}

// Receives the arguments after --hash-password. The prompt and errors go to stderr, so stdout
// carries only the account line and can be appended straight to the operators file; it returns 2
// on bad input and 0 on success.
int hashPassword(const QStringList &args)
{
    const QString login = args.value(0);
    bool ok = true;
    // STATUS is optional: "op" gives 11, "op 40" gives 40, while "op 300" fails the range check
    // and "op x" leaves ok false; both are rejected below.
    const uint status = args.size() > 1 ? args[1].toUInt(&ok) : 11;
    if (!isValidLogin(login) || !ok || status > 255) {
        printText(stderr, QStringLiteral("qzhub: --hash-password LOGIN [STATUS 0-255]; the "
                                         "login may not hold \":\"\n"));
        return 2;
    }
    printText(stderr, QStringLiteral("password for %1: ").arg(login));
    QTextStream in(stdin);
    // Only the first line of stdin is read; an empty line, or stdin at its end, gives an empty
    // password and is refused.
    const QString password = in.readLine();
    if (password.isEmpty()) {
        printText(stderr, QStringLiteral("\nqzhub: empty password\n"));
        return 2;
    }
    AccountList list;
    list.put(makeAccount(login, password, static_cast<quint8>(status)));
    // The line without the file's heading comment.
    const QStringList lines = list.toText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    printText(stdout, lines.last() + QLatin1Char('\n'));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);

    // Recognised only as the very first argument; anywhere else it reaches the option loop as an
    // unknown option.
    if (!args.isEmpty() && args.first() == QLatin1String("--hash-password"))
        return hashPassword(args.mid(1));

    HubConfig config;
    QString configFile;
    QList<QPair<QString, QString>> overrides;
    static const QList<QPair<QLatin1String, QLatin1String>> optionKeys = {
        {QLatin1String("--port"), QLatin1String("port")},
        {QLatin1String("--listen"), QLatin1String("listen_address")},
        {QLatin1String("--name"), QLatin1String("name")},
        {QLatin1String("--description"), QLatin1String("description")},
        {QLatin1String("--max-users"), QLatin1String("max_users")},
        {QLatin1String("--backup-hub"), QLatin1String("backup_hub")},
        {QLatin1String("--redirect-hub"), QLatin1String("redirect_hub")},
        {QLatin1String("--tracker"), QLatin1String("tracker")},
        {QLatin1String("--welcome"), QLatin1String("welcome")},
        {QLatin1String("--operators"), QLatin1String("operators_file")},
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            printText(stdout, usage());
            return 0;
        }
        if (a == QLatin1String("--version")) {
            printText(stdout, QStringLiteral("qzhub " QZ_VERSION "\n"));
            return 0;
        }
        // Every option except --help and --version takes a value, so a trailing "--port" with
        // nothing after it is reported and exits with 2.
        if (i + 1 >= args.size()) {
            printText(stderr, QStringLiteral("qzhub: %1 needs a value\n\n").arg(a) + usage());
            return 2;
        }
        // The pre-increment consumes the value, so the loop's own increment moves on to the next
        // option.
        const QString value = args[++i];
        if (a == QLatin1String("--home")) {
            config.home = value;
        } else if (a == QLatin1String("--config")) {
            configFile = value;
        } else if (a == QLatin1String("--set")) {
            const qsizetype eq = value.indexOf(QLatin1Char('='));
            // "--set port=0" gives key "port" and value "0"; with no '=', indexOf returns -1,
            // which is clamped to 0, so the key comes out empty and the whole text is dropped.
            overrides.append({value.first(std::max<qsizetype>(eq, 0)).trimmed(),
                              eq < 0 ? QString() : value.sliced(eq + 1).trimmed()});
        } else {
            const auto it = std::find_if(optionKeys.begin(), optionKeys.end(),
                                         [&](const auto &o) { return a == o.first; });
            if (it == optionKeys.end()) {
                printText(stderr, QStringLiteral("qzhub: unknown option %1\n\n").arg(a) + usage());
                return 2;
            }
            // Mapped options are only recorded here and applied after the config file, so the
            // command line wins over it regardless of where --config appeared.
            overrides.append({it->second, value});
        }
    }
    if (config.home.isEmpty())
        config.home = defaultHubHome();
    // The folder is created before the default config file is looked for there.
    QDir().mkpath(config.home);
    // An explicit --config is used as given; otherwise home/qzhub.conf is read only when it
    // exists, and its absence is not an error.
    if (configFile.isEmpty() &&
        QFile::exists(QDir(config.home).filePath(QStringLiteral("qzhub.conf"))))
        configFile = QDir(config.home).filePath(QStringLiteral("qzhub.conf"));

    QStringList errors;
    if (!configFile.isEmpty()) {
        const KeyValueFile file = readKeyValueFile(configFile);
        // File syntax errors and rejected settings are gathered together, so every problem is
        // printed before the hub exits.
        errors << file.errors;
        for (const KeyValue &kv : file.entries) {
            QString error;
            if (!applyHubSetting(config, kv.key, kv.value, error))
                errors << QStringLiteral("%1:%2: %3").arg(configFile).arg(kv.line).arg(error);
        }
    }
    // The overrides are applied in command-line order, each one after every setting from the file.
    for (const auto &[key, value] : std::as_const(overrides)) {
        QString error;
        if (!applyHubSetting(config, key, value, error))
            errors << QStringLiteral("command line: %1").arg(error);
    }
    if (!errors.isEmpty()) {
        for (const QString &e : std::as_const(errors))
            printText(stderr, QStringLiteral("qzhub: %1\n").arg(e));
        // Configuration errors exit with 2, before any port is bound; a failed start() exits with
        // 1 instead.
        return 2;
    }

    // Every connection is a descriptor: take all the system allows.
    rlimit limit{};
    // Raises the soft limit to the hard one; when getrlimit or setrlimit fails, the hub goes on
    // with the limit it already has.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // The loop thread inherits the mask: only this thread takes the signals
    // that end the hub.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // sigwait() below needs SIGINT and SIGTERM blocked in every thread, or the default action
    // would end the process before stop() ran.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    HubServer server(config);
    QString error;
    if (!server.start(&error)) {
        printText(stderr, QStringLiteral("qzhub: %1\n").arg(error));
        return 1;
    }
    int signal = 0;
    // The main thread sleeps here until SIGINT or SIGTERM arrives; which of the two it was is not
    // used.
    sigwait(&stopSignals, &signal);
    // stop() joins the loop thread and waits for the last news write, so the board is on disk
    // before main returns.
    server.stop();
    return 0;
}
