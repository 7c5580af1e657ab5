/*
 * Parses qzclientd's command line into a DaemonOptions value and supplies the help and version
 * texts. Parsing stops at the first problem and leaves a message for the user in error. takeValue
 * handles both the "--name VALUE" and "--name=VALUE" forms. splitListen checks a listen address
 * and port and is also callable on its own. Help and version are only recorded here; acting on
 * them and on error is left to the caller.
 */
#include "daemon/daemon_options.h"

#include <QHostAddress>

namespace qz::daemon {

namespace {

// "--name VALUE" or "--name=VALUE"; false (with the error set) when the
// value is missing.
bool takeValue(const QStringList &arguments, qsizetype &i, const QString &name, QString &value,
               QString &error)
{
    // i is passed by reference: in the separate-value form it is moved past the value, so the
    // caller's loop does not see the value again.
    const QString &a = arguments.at(i);
    if (a.startsWith(name + u'=')) {
        // Takes the text after the name and '=', so "--home=/srv/qz" gives "/srv/qz".
        value = a.sliced(name.size() + 1);
    } else if (i + 1 < arguments.size()) {
        // The next argument is taken whatever it looks like, so "--log --foreground" uses
        // "--foreground" as the log file name.
        value = arguments.at(++i);
    } else {
        error = QStringLiteral("%1 needs a value (see --help)").arg(name);
        return false;
    }
    // An empty value counts as missing, whether it came from "--home=" or from an empty next
    // argument.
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
    // Starts at 1 to skip the program name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        // Matches only the exact option or its "=" form, so "--homework" is not taken for
        // "--home".
        const auto is = [&a](const char *name) {
            const QString n = QLatin1String(name);
            return a == n || a.startsWith(n + u'=');
        };
        // Flags without values are compared as exact text, so "--help=x" falls through to the
        // unknown-argument error.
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
        } else if (is("--listen")) {
            if (!takeValue(arguments, i, QStringLiteral("--listen"), o.listen, o.error))
                return o;
            // The split address and port are only used to check the text; o.listen keeps the text
            // as given.
            QString address;
            quint16 port = 0;
            if (!splitListen(o.listen, &address, &port)) {
                o.error = QStringLiteral("--listen takes ADDRESS:PORT, e.g. 127.0.0.1:8912");
                return o;
            }
        } else if (is("--allow-host")) {
            QString name;
            if (!takeValue(arguments, i, QStringLiteral("--allow-host"), name, o.error))
                return o;
            // Each --allow-host appends one name; repeated names are kept as they came.
            o.allowedHosts << name;
        } else if (is("--tls-cert")) {
            if (!takeValue(arguments, i, QStringLiteral("--tls-cert"), o.tlsCertificate, o.error))
                return o;
        } else if (is("--tls-key")) {
            if (!takeValue(arguments, i, QStringLiteral("--tls-key"), o.tlsKey, o.error))
                return o;
        } else if (a == u"--no-web") {
            o.noWeb = true;
        } else if (a == u"--set-password") {
            o.setPassword = true;
        } else if (a == u"--new-token") {
            o.newToken = true;
        } else {
            // Anything not recognised, including a bare positional argument, stops parsing at that
            // point.
            o.error = QStringLiteral("Unknown argument %1 (see --help)").arg(a);
            return o;
        }
    }
    // Checked only once the loop has finished without an error: giving only one of --tls-cert and
    // --tls-key is an error.
    if (o.tlsCertificate.isEmpty() != o.tlsKey.isEmpty())
        o.error = QStringLiteral("--tls-cert and --tls-key go together (see --help)");
    return o;
}

bool DaemonOptions::splitListen(const QString &text, QString *address, quint16 *port)
{
    // The port is whatever follows the last colon. A colon at position 0 (as in ":8912") or no
    // colon at all is refused.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    // "[::1]:8912" gives the host "::1". An unbracketed host that still holds a colon, such as
    // "::1:8912", is refused.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        return false; // an IPv6 address goes in brackets
    bool ok = false;
    const uint number = text.mid(colon + 1).toUInt(&ok);
    // QHostAddress only parses numeric addresses, so a name such as "localhost:8912" is refused
    // here.
    if (!ok || number > 65535 || QHostAddress(host).isNull())
        return false;
    *address = host;
    *port = static_cast<quint16>(number);
    return true;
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
        "  --listen ADDR:PORT  the web page and API (default 127.0.0.1:8912;\n"
        "                    port 0: any free one, named in the log)\n"
        "  --allow-host NAME   a name besides localhost, 127.0.0.1 and [::1] that\n"
        "                    browsers may reach the page under (repeatable)\n"
        "  --tls-cert FILE   serve the page and API over TLS with this PEM certificate\n"
        "  --tls-key FILE    and this PEM private key (unencrypted)\n"
        "  --no-web          no web page and no API\n"
        "  --set-password    ask for the web password, store its salted hash, exit\n"
        "  --new-token       make an API token for scripts, print it once, exit\n"
        "  -h, --help        show this help and exit\n"
        "  -v, --version     show the version and exit\n"
        "\n"
        "The program folder is, in this order: --home, $QZ_HOME, the executable's folder\n"
        "when it holds a file named \"portable\", else $XDG_DATA_HOME/qzclient.\n"
        "One client runs per program folder, with a window or without.\n"
        "SIGTERM and SIGINT save the queue and the settings, log out and stop;\n"
        "SIGHUP reopens the log file and reads the password and token again.\n"
        "Without a password only this machine is served (see docs/api.md).\n");
}

QString DaemonOptions::versionText()
{
    // QZ_VERSION is pasted in as a string literal when the program is built.
    return QStringLiteral("qzclientd " QZ_VERSION "\n");
}

} // namespace qz::daemon
