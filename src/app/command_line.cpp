/*
 * Turns the program's arguments into a CommandLine and supplies the help and version texts.
 * Arguments are read left to right after the program name. The first bad option or value sets
 * error and returns at once, with whatever was filled in before it. Help and version only set
 * flags, and parsing carries on.
 */
#include "app/command_line.h"

namespace qz {

namespace {

bool isHostAndPort(const QString &text)
{
    // The host is everything before the last colon.
    const qsizetype colon = text.lastIndexOf(u':');
    // Fails when there is no colon, when the colon is the first character, or when there is any
    // space, e.g. ":7000" or "host 1:7000".
    if (colon <= 0 || text.contains(u' '))
        return false;
    bool ok = false;
    const uint port = text.sliced(colon + 1).toUInt(&ok);
    // The port must be a whole number from 1 to 65535: "host:7000" passes, while "host:0",
    // "host:70000" and "host:" fail.
    return ok && port >= 1 && port <= 65535;
}

} // namespace

CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine c;
    // Starts at index 1 to skip the program name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == u"-h" || a == u"--help") {
            c.help = true;
        } else if (a == u"-v" || a == u"--version") {
            c.version = true;
        } else if (a == u"--home") {
            // A "--home" at the very end has no folder after it and is an error.
            if (i + 1 >= arguments.size()) {
                c.error = QStringLiteral("--home needs a folder");
                return c;
            }
            c.home = arguments.at(++i);
        } else if (a.startsWith(u"--home=")) {
            // Drops the 7 characters of "--home=", so "--home=/tmp/q" gives "/tmp/q"; "--home="
            // alone gives an empty home.
            c.home = a.sliced(7);
        } else if (a == u"--tracker" || a.startsWith(u"--tracker=")) {
            // A bare "--tracker" takes the next argument, or an empty string when none is left,
            // which then fails the check; the "=" form drops the 10 characters of "--tracker=".
            const QString value = a == u"--tracker"
                                      ? (i + 1 < arguments.size() ? arguments.at(++i) : QString())
                                      : a.sliced(10);
            if (!isHostAndPort(value)) {
                c.error = QStringLiteral("--tracker needs HOST:PORT");
                return c;
            }
            c.tracker = value;
        } else if (a.startsWith(u'-') && a.size() > 1) {
            c.error = QStringLiteral("Unknown option %1 (see --help)").arg(a);
            return c;
        } else if (c.link.isEmpty()) {
            c.link = a;
        }
    }
    return c;
}

QString CommandLine::helpText()
{
    return QStringLiteral(
        "Usage: qzclient [options] [qzhub://host:port/]\n"
        "\n"
        "QZ Client: chat, search and share files on QZ hubs.\n"
        "\n"
        "Options:\n"
        "  --home DIR     use DIR as the program folder (settings, index, logs, data)\n"
        "  --tracker HOST:PORT\n"
        "                 the default tracker for this run (network.conf stays as it is)\n"
        "  -h, --help     show this help and exit\n"
        "  -v, --version  show the version and exit\n"
        "\n"
        "A qzhub:// link connects to that hub; qztrack:// links are accepted and ignored.\n"
        "The program folder is, in this order: --home, $QZ_HOME, the executable's folder\n"
        "when it holds a file named \"portable\", else $XDG_DATA_HOME/qzclient.\n");
}

QString CommandLine::versionText()
{
    // QZ_VERSION is joined to the text at compile time, so it must be a string literal.
    return QStringLiteral("qzclient " QZ_VERSION "\n");
}

} // namespace qz
