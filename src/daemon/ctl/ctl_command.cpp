/*
 * Turns qzctl's command line into a Command, maps it to the first HTTP call to make, formats the
 * daemon's JSON replies as text lines, and maps an HTTP status to an exit status. parse reads
 * options, then the verb and its argument, and stops at the first error or at help or version.
 * firstCall then picks the method, the path and the body fields from the Command's kind and
 * argument. The format functions read only the JSON keys shown and print an empty string or 0 for
 * any key that is missing.
 */
#include "daemon/ctl/ctl_command.h"

#include <QJsonArray>
#include <QUrl>

namespace qz::daemon::ctl {

Command Command::parse(const QStringList &arguments)
{
    Command c;
    QStringList words;
    // Starts at 1 to skip the program name. Help and version end parsing at once, but only if no
    // earlier argument has already failed.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == u"-h" || a == u"--help") {
            c.help = true;
            return c;
        }
        if (a == u"-v" || a == u"--version") {
            c.version = true;
            return c;
        }
        if (a == u"--url" || a.startsWith(u"--url=")) {
            if (a == u"--url") {
                // In the separate form, the next argument is the value.
                if (++i >= arguments.size()) {
                    c.error = QStringLiteral("--url needs a value");
                    return c;
                }
                c.url = arguments.at(i);
            } else {
                // Cuts off the six characters of "--url=".
                c.url = a.mid(6);
            }
            const QUrl url(c.url);
            if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") ||
                url.host().isEmpty()) {
                c.error = QStringLiteral("--url takes http://HOST:PORT");
                return c;
            }
            while (c.url.endsWith(u'/'))
                c.url.chop(1);
            continue;
        }
        if (a == u"--wait" || a.startsWith(u"--wait=")) {
            // A missing value after --wait reads as an empty string, which fails toInt and reports
            // the range error.
            const QString value = a == u"--wait" ? arguments.value(++i) : a.mid(7);
            bool ok = false;
            c.waitSeconds = value.toInt(&ok);
            if (!ok || c.waitSeconds < 0 || c.waitSeconds > 600) {
                c.error = QStringLiteral("--wait takes 0 to 600 seconds");
                return c;
            }
            continue;
        }
        // A word starting with -- is an unknown option only before the verb. After the verb it
        // becomes part of the argument, so "say --hi" says "--hi".
        if (a.startsWith(u"--") && words.isEmpty()) {
            c.error = QStringLiteral("Unknown option %1 (see --help)").arg(a);
            return c;
        }
        words << a;
    }
    if (words.isEmpty()) {
        c.error = QStringLiteral("Say what to do (see --help)");
        return c;
    }
    // The first word is the verb, and the rest are joined by single spaces. For example, the
    // arguments say, hello and world give the argument "hello world".
    const QString verb = words.takeFirst();
    const QString rest = words.join(u' ');
    struct Verb
    {
        const char *name;
        Kind kind;
        bool takesArgument;
    };
    static const Verb verbs[] = {{"status", Status, false}, {"connect", Connect, true},
                                 {"say", Say, true},        {"search", Search, true},
                                 {"get", Get, true},        {"queue", Queue, false},
                                 {"pause", Pause, true},    {"resume", Resume, true}};
    for (const Verb &v : verbs) {
        if (verb != QLatin1String(v.name))
            continue;
        // One test covers both mismatches: a verb that needs text got none, or a verb that takes
        // none got some. For "queue now", takesArgument is false and rest is not empty, so the two
        // sides are equal and the command is refused.
        if (v.takesArgument == rest.isEmpty()) {
            c.error = v.takesArgument ? QStringLiteral("%1 needs more (see --help)").arg(verb)
                                      : QStringLiteral("%1 takes nothing more").arg(verb);
            return c;
        }
        if (v.kind == Get || v.kind == Pause || v.kind == Resume) {
            bool ok = false;
            // The whole argument has to read as a non-negative integer. "get 2 3" joins to "2 3",
            // which fails toInt.
            if (rest.toInt(&ok) < 0 || !ok) {
                c.error =
                    v.kind == Get
                        ? QStringLiteral("get takes a result number from the last search")
                        : QStringLiteral("%1 takes a download number from the queue").arg(verb);
                return c;
            }
        }
        c.kind = v.kind;
        c.argument = rest;
        return c;
    }
    // Reached when no entry of the table matches the verb.
    c.error = QStringLiteral("Unknown command %1 (see --help)").arg(verb);
    return c;
}

QString Command::helpText()
{
    return QStringLiteral("Usage: qzctl [--url URL] COMMAND\n"
                          "\n"
                          "Drives a running qzclientd through its HTTP API.\n"
                          "\n"
                          "Commands:\n"
                          "  status           nickname, hub, shares, transfers, reachability\n"
                          "  connect ADDR     join the hub at ADDR (host:port)\n"
                          "  say TEXT         say TEXT in the hub's chat\n"
                          "  search TERMS     search the hub and list the results (numbered)\n"
                          "  get RESULT       download result number RESULT of the last search\n"
                          "  queue            the download list\n"
                          "  pause N          pause download N of the queue\n"
                          "  resume N         resume download N\n"
                          "\n"
                          "Options:\n"
                          "  --url URL        the daemon (default http://127.0.0.1:8912)\n"
                          "  --wait SECONDS   how long search collects results (default 5)\n"
                          "  -h, --help       show this help\n"
                          "  -v, --version    show the version\n"
                          "\n"
                          "The API token (qzclientd --new-token) is read from $QZ_TOKEN.\n"
                          "Exit status: 0 done, 1 refused by the daemon, 2 wrong command line,\n"
                          "3 no daemon at the URL, 4 not authorised.\n");
}

QString Command::versionText()
{
    // QZ_VERSION is joined to the literal at compile time, so it has to expand to a string
    // literal.
    return QStringLiteral("qzctl " QZ_VERSION "\n");
}

Call firstCall(const Command &c)
{
    // Each kind maps to one request. Get sends the result number as a JSON integer, and Pause and
    // Resume put the download number in the path, so "pause 2" posts to /api/v1/downloads/2/pause.
    // None gives an empty Call.
    switch (c.kind) {
    case Command::Status:
        return {"GET", QStringLiteral("/api/v1/status"), {}};
    case Command::Connect:
        return {"POST",
                QStringLiteral("/api/v1/hubs/connect"),
                {{QStringLiteral("address"), c.argument}}};
    case Command::Say:
        return {"POST", QStringLiteral("/api/v1/chat"), {{QStringLiteral("text"), c.argument}}};
    case Command::Search:
        return {"POST", QStringLiteral("/api/v1/search"), {{QStringLiteral("query"), c.argument}}};
    case Command::Get:
        return {"POST",
                QStringLiteral("/api/v1/downloads"),
                {{QStringLiteral("result"), c.argument.toInt()}}};
    case Command::Queue:
        return {"GET", QStringLiteral("/api/v1/downloads"), {}};
    case Command::Pause:
        return {"POST", QStringLiteral("/api/v1/downloads/%1/pause").arg(c.argument.toInt()), {}};
    case Command::Resume:
        return {"POST", QStringLiteral("/api/v1/downloads/%1/resume").arg(c.argument.toInt()), {}};
    case Command::None:
        break;
    }
    return {};
}

QString formatStatus(const QJsonObject &s)
{
    const QJsonObject hub = s.value(u"hub").toObject();
    const QJsonObject shares = s.value(u"shares").toObject();
    QString hubLine = hub.value(u"state").toString();
    if (!hub.value(u"address").toString().isEmpty())
        hubLine += QStringLiteral(" (%1)").arg(hub.value(u"address").toString());
    // Each arg call fills the lowest markers still left: the first fills %1 and %2, the integer
    // fills %3, and the last call fills %4 to %6. The calls must stay in this order.
    QString out =
        QStringLiteral("nickname: %1\nhub: %2\nusers: %3\nshares: %4%5\n%6\n")
            .arg(s.value(u"nickname").toString(), hubLine)
            .arg(s.value(u"users").toInt())
            .arg(shares.value(u"summary").toString(),
                 shares.value(u"building").toBool() ? QStringLiteral(" (building)") : QString(),
                 s.value(u"transfers").toString());
    // "reachability: mapped 203.0.113.7 40004 40005", for scripts to wait on.
    const QJsonObject reach = s.value(u"reachability").toObject();
    // The line is printed only when the reply holds a reachability object, and missing ports print
    // as 0.
    if (!reach.isEmpty()) {
        out += QStringLiteral("reachability: ") + reach.value(u"state").toString();
        if (!reach.value(u"address").toString().isEmpty())
            out += QLatin1Char(' ') + reach.value(u"address").toString();
        out += QStringLiteral(" %1 %2\n")
                   .arg(reach.value(u"transferPort").toInt())
                   .arg(reach.value(u"pushPort").toInt());
    }
    return out;
}

QString formatResults(const QJsonObject &search)
{
    QString out;
    for (const QJsonValue &v : search.value(u"results").toArray()) {
        const QJsonObject r = v.toObject();
        out += QStringLiteral("%1\t%2\t%3\t%4\n")
                   .arg(r.value(u"result").toInt())
                   .arg(r.value(u"name").toString(), r.value(u"size").toString(),
                        r.value(u"source").toString());
    }
    // An empty result list prints a line saying so, whereas formatQueue returns an empty string
    // for an empty queue.
    if (out.isEmpty())
        out = QStringLiteral("no results\n");
    return out;
}

QString formatQueue(const QJsonObject &downloads)
{
    QString out;
    for (const QJsonValue &v : downloads.value(u"downloads").toArray()) {
        const QJsonObject d = v.toObject();
        // The % after %4 is not followed by a digit, so it stays literal, and a progress of 42
        // prints as 42%.
        out += QStringLiteral("%1\t%2\t%3\t%4%\t%5\n")
                   .arg(d.value(u"n").toInt())
                   .arg(d.value(u"name").toString(), d.value(u"status").toString())
                   .arg(d.value(u"progress").toInt())
                   .arg(d.value(u"rate").toString());
    }
    return out;
}

Exit exitFor(int httpStatus)
{
    // A status of 0 gives Unreachable, the "no daemon" case in helpText. 401 and 403 both mean not
    // authorised, any 2xx status is Ok, and every other status counts as refused.
    if (httpStatus == 0)
        return Unreachable;
    if (httpStatus == 401 || httpStatus == 403)
        return NotAuthorised;
    return httpStatus >= 200 && httpStatus < 300 ? Ok : Failed;
}

} // namespace qz::daemon::ctl
