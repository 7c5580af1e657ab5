#include "daemon/daemon_options.h"

namespace qz::daemon {

namespace {

// "--name VALUE" or "--name=VALUE"; false (with the error set) when the
// value is missing.
bool takeValue(const QStringList &arguments, qsizetype &i, const QString &name, QString &value,
               QString &error)
{
    const QString &a = arguments.at(i);
    if (a.startsWith(name + u'=')) {
        value = a.sliced(name.size() + 1);
    } else if (i + 1 < arguments.size()) {
        value = arguments.at(++i);
    } else {
        error = QStringLiteral("%1 needs a value (see --help)").arg(name);
        return false;
    }
    if (value.isEmpty()) {
        error = QStringLiteral("%1 needs a value (see --help)").arg(name);
        return false;
    }
    return true;
}

} // namespace

DaemonOptions DaemonOptions::parse(const QStringList &arguments)
{
    DaemonOptions o;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        const auto is = [&a](const char *name) {
            const QString n = QLatin1String(name);
            return a == n || a.startsWith(n + u'=');
        };
        if (a == u"-h" || a == u"--help") {
            o.help = true;
        } else if (a == u"-v" || a == u"--version") {
            o.version = true;
        } else if (a == u"-f" || a == u"--foreground") {
            o.foreground = true;
        } else if (is("--home")) {
            if (!takeValue(arguments, i, QStringLiteral("--home"), o.home, o.error))
                return o;
        } else if (is("--log")) {
            if (!takeValue(arguments, i, QStringLiteral("--log"), o.logFile, o.error))
                return o;
        } else {
            o.error = QStringLiteral("Unknown argument %1 (see --help)").arg(a);
            return o;
        }
    }
    return o;
}

QString DaemonOptions::helpText()
{
    return QStringLiteral(
        "Usage: qzclientd [options]\n"
        "\n"
        "QZ Client without a window: logs in to the hub its settings name (and\n"
        "reconnects), shares and answers searches and browse requests, serves uploads\n"
        "and downloads its queue, day and night.\n"
        "\n"
        "Options:\n"
        "  --home DIR        the program folder (the same files qzclient uses)\n"
        "  -f, --foreground  stay in the foreground (for systemd and terminals)\n"
        "  --log FILE        write the log here (default: standard error in the\n"
        "                    foreground, else qzclientd.log in the program folder)\n"
        "  -h, --help        show this help and exit\n"
        "  -v, --version     show the version and exit\n"
        "\n"
        "The program folder is, in this order: --home, $QZ_HOME, the executable's folder\n"
        "when it holds a file named \"portable\", else $XDG_DATA_HOME/qzclient.\n"
        "One client runs per program folder, with a window or without.\n"
        "SIGTERM and SIGINT save the queue and the settings, log out and stop;\n"
        "SIGHUP reopens the log file.\n");
}

QString DaemonOptions::versionText()
{
    return QStringLiteral("qzclientd " QZ_VERSION "\n");
}

} // namespace qz::daemon
