/*
 * Maps config text onto HubConfig. applyHubSetting checks one key and value and stores them in the
 * matching field. applyHubConfigText parses a whole text and applies each entry in file order,
 * gathering "file:line: ..." errors, so a later line with the same key replaces an earlier one. A
 * rejected value leaves its field as it was. The path methods build file locations from home, and
 * hubConfigKeysHelp returns the printed list of keys.
 */
#include "hub/hub_config.h"

#include "common/key_value_file.h"

#include <QDir>
#include <QStandardPaths>

namespace qz::server {

QString HubConfig::operatorsPath() const
{
    // An empty operatorsFile falls back to "operators" under home. A set value is returned as
    // given and is not resolved against home.
    return operatorsFile.isEmpty() ? QDir(home).filePath(QStringLiteral("operators"))
                                   : operatorsFile;
}

QString HubConfig::newsPath() const
{
    // News, scores and bans use fixed names under home, so moving home moves all three together.
    return QDir(home).filePath(QStringLiteral("news.json"));
}

QString HubConfig::scoresPath() const
{
    return QDir(home).filePath(QStringLiteral("highscores.txt"));
}

QString HubConfig::bansPath() const
{
    return QDir(home).filePath(QStringLiteral("bans.txt"));
}

QString defaultHubHome()
{
    // The "qzhub" folder sits under the platform's writable generic data location.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("qzhub"));
}

namespace {

// The range is inclusive at both ends. out is written only on success, so a failed parse leaves
// the caller's value unchanged.
bool toInt(const QString &value, qint64 low, qint64 high, qint64 &out)
{
    bool ok = false;
    const qint64 v = value.toLongLong(&ok);
    if (!ok || v < low || v > high)
        return false;
    out = v;
    return true;
}

bool toBool(const QString &value, bool &out)
{
    // Matching ignores case, so "Yes" and "TRUE" are accepted, but any other word, such as "on",
    // is refused.
    const QString v = value.toLower();
    if (v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes")) {
        out = true;
        return true;
    }
    if (v == QLatin1String("0") || v == QLatin1String("false") || v == QLatin1String("no")) {
        out = false;
        return true;
    }
    return false;
}

} // namespace

bool applyHubSetting(HubConfig &c, const QString &key, const QString &value, QString &error)
{
    // These locals are shared with the lambdas below by reference: number() leaves the parsed
    // value in n, and the branch then casts n into its field.
    qint64 n = 0;
    qint64 ms = 0;
    bool b = false;
    // number() either leaves a valid value in n or sets error to a message naming the key and
    // range. For example, "max_users = 0" gives "max_users: expected a whole number from 1 to
    // 65000".
    const auto number = [&](qint64 low, qint64 high) {
        if (toInt(value, low, high, n))
            return true;
        error =
            QStringLiteral("%1: expected a whole number from %2 to %3").arg(key).arg(low).arg(high);
        return false;
    };
    const auto seconds = [&](qint64 &target) {
        // "ms > 0" refuses zero, and also values that round to zero: "0.0004" gives 0.4 ms, which
        // llround makes 0. "0.05" gives 50. On success target is written directly, so the branches
        // that use seconds() return its result and skip the final return.
        if (secondsToMilliseconds(value, ms) && ms > 0) {
            target = ms;
            return true;
        }
        error = QStringLiteral("%1: expected a positive number of seconds").arg(key);
        return false;
    };
    // Keys are compared exactly and case-sensitively. The parser has already trimmed surrounding
    // blanks.
    if (key == QLatin1String("port")) {
        if (!number(0, 65535))
            return false;
        c.port = static_cast<quint16>(n);
    } else if (key == QLatin1String("listen_address")) {
        // Text fields are stored verbatim with no check, so an empty value clears the field.
        c.listenAddress = value;
    } else if (key == QLatin1String("name")) {
        c.name = value;
    } else if (key == QLatin1String("description")) {
        c.description = value;
    } else if (key == QLatin1String("max_users")) {
        // The lower bound of 1 keeps max_users from being set to zero.
        if (!number(1, 65000))
            return false;
        c.maxUsers = static_cast<int>(n);
    } else if (key == QLatin1String("backup_hub")) {
        c.backupHub = value;
    } else if (key == QLatin1String("redirect_hub")) {
        c.redirectHub = value;
    } else if (key == QLatin1String("welcome")) {
        c.welcome = value;
    } else if (key == QLatin1String("operators_file")) {
        c.operatorsFile = value;
    } else if (key == QLatin1String("allow_guests")) {
        if (!toBool(value, b)) {
            error = QStringLiteral("%1: expected yes or no").arg(key);
            return false;
        }
        c.allowGuests = b;
    } else if (key == QLatin1String("min_share_mb")) {
        // 0xFFFFFFFF is the largest quint32, so the cast below cannot lose bits.
        if (!number(0, 0xFFFFFFFFll))
            return false;
        c.minShareMegabytes = static_cast<quint32>(n);
    } else if (key == QLatin1String("min_slots")) {
        if (!number(0, 65535))
            return false;
        c.minSlots = static_cast<int>(n);
    } else if (key == QLatin1String("score_key")) {
        c.scoreKey = value;
    } else if (key == QLatin1String("tracker")) {
        c.tracker = value;
    } else if (key == QLatin1String("public_address")) {
        c.publicAddress = value;
    } else if (key == QLatin1String("announce_interval")) {
        return seconds(c.announceIntervalMs);
    } else if (key == QLatin1String("keepalive_interval")) {
        return seconds(c.keepAliveIntervalMs);
    } else if (key == QLatin1String("idle_timeout")) {
        return seconds(c.idleTimeoutMs);
    } else if (key == QLatin1String("login_timeout")) {
        return seconds(c.loginTimeoutMs);
    } else if (key == QLatin1String("max_message_bytes")) {
        // The range is 1 KiB to 256 MiB.
        if (!number(1024, 256ll * 1024 * 1024))
            return false;
        c.maxMessageBytes = static_cast<qsizetype>(n);
    } else if (key == QLatin1String("max_pending_output_bytes")) {
        // The range is 64 KiB to 1 GiB. The value is stored without a cast, unlike the fields
        // around it.
        if (!number(64 * 1024, 1024ll * 1024 * 1024))
            return false;
        c.maxPendingOutputBytes = n;
    } else if (key == QLatin1String("flood_window")) {
        return seconds(c.floodWindowMs);
    } else if (key == QLatin1String("max_chat_per_window")) {
        // Every per-window flood count must be at least 1, so none of these limits can be set to
        // zero.
        if (!number(1, 1'000'000))
            return false;
        c.maxChatPerWindow = static_cast<int>(n);
    } else if (key == QLatin1String("max_searches_per_window")) {
        if (!number(1, 1'000'000))
            return false;
        c.maxSearchesPerWindow = static_cast<int>(n);
    } else if (key == QLatin1String("max_pushes_per_window")) {
        if (!number(1, 1'000'000))
            return false;
        c.maxPushesPerWindow = static_cast<int>(n);
    } else if (key == QLatin1String("max_pushes_per_sharer")) {
        if (!number(1, 1'000'000))
            return false;
        c.maxPushesPerSharer = static_cast<int>(n);
    } else if (key == QLatin1String("browse_all_interval")) {
        return seconds(c.browseAllIntervalMs);
    } else if (key == QLatin1String("max_updates_per_window")) {
        if (!number(1, 1'000'000))
            return false;
        c.maxUpdatesPerWindow = static_cast<int>(n);
    } else if (key == QLatin1String("max_requests_per_window")) {
        if (!number(1, 1'000'000))
            return false;
        c.maxRequestsPerWindow = static_cast<int>(n);
    } else if (key == QLatin1String("result_window")) {
        return seconds(c.resultWindowMs);
    } else if (key == QLatin1String("max_login_message_bytes")) {
        // The range is 256 bytes to 1 MiB.
        if (!number(256, 1024 * 1024))
            return false;
        c.maxLoginMessageBytes = static_cast<qsizetype>(n);
    } else if (key == QLatin1String("max_login_buffered_bytes")) {
        // The range is 4 KiB to 1 GiB. The value is stored without a cast, like
        // max_pending_output_bytes.
        if (!number(4096, 1024ll * 1024 * 1024))
            return false;
        c.maxLoginBufferedBytes = n;
    } else if (key == QLatin1String("max_connections_per_address")) {
        // The per-address counts share the range 1 to 65000, the same as max_users.
        if (!number(1, 65000))
            return false;
        c.maxConnectionsPerAddress = static_cast<int>(n);
    } else if (key == QLatin1String("max_users_per_address")) {
        if (!number(1, 65000))
            return false;
        c.maxUsersPerAddress = static_cast<int>(n);
    } else if (key == QLatin1String("login_burst")) {
        if (!number(1, 65000))
            return false;
        c.loginBurst = static_cast<int>(n);
    } else if (key == QLatin1String("login_interval")) {
        return seconds(c.loginIntervalMs);
    } else if (key == QLatin1String("abuse_delay_max")) {
        return seconds(c.abuseDelayMaxMs);
    } else if (key == QLatin1String("limit_loopback")) {
        // This takes the same yes/no words as allow_guests, through toBool.
        if (!toBool(value, b)) {
            error = QStringLiteral("%1: expected yes or no").arg(key);
            return false;
        }
        c.limitLoopback = b;
    } else if (key == QLatin1String("free_login_failures")) {
        // The count of free failures is kept between 1 and 1000.
        if (!number(1, 1000))
            return false;
        c.freeLoginFailures = static_cast<int>(n);
    } else if (key == QLatin1String("login_lockout")) {
        return seconds(c.loginLockoutMs);
    } else if (key == QLatin1String("login_delay_max")) {
        return seconds(c.loginDelayMaxMs);
    } else if (key == QLatin1String("max_news_threads")) {
        if (!number(1, 100'000))
            return false;
        c.maxNewsThreads = static_cast<int>(n);
    } else if (key == QLatin1String("max_news_posts")) {
        if (!number(1, 100'000))
            return false;
        c.maxNewsPosts = static_cast<int>(n);
    } else if (key == QLatin1String("max_news_title")) {
        // News limits must be at least 1. A title is capped at 65535 and a body at 1 MiB.
        if (!number(1, 65'535))
            return false;
        c.maxNewsTitle = static_cast<qsizetype>(n);
    } else if (key == QLatin1String("max_news_body")) {
        if (!number(1, 1024 * 1024))
            return false;
        c.maxNewsBody = static_cast<qsizetype>(n);
    } else {
        // An unknown key, such as a misspelt one, is reported rather than silently ignored.
        error = QStringLiteral("unknown key %1").arg(key);
        return false;
    }
    return true;
}

void applyHubConfigText(HubConfig &config, const QString &text, const QString &fileName,
                        QStringList &errors)
{
    const KeyValueFile file = parseKeyValueText(text, fileName);
    // Errors are appended, never cleared, so a caller can collect them over several files. Parse
    // errors come first, then setting errors in file order.
    errors << file.errors;
    for (const KeyValue &kv : file.entries) {
        // Each entry gets a fresh error string, so one entry's message cannot carry over to the
        // next.
        QString error;
        if (!applyHubSetting(config, kv.key, kv.value, error))
            errors << QStringLiteral("%1:%2: %3").arg(fileName).arg(kv.line).arg(error);
    }
}

QString hubConfigKeysHelp()
{
    // This text is only printed; applyHubSetting never reads it. A new key therefore needs both a
    // branch above and a line here.
    return QStringLiteral(
        "  port = 21012                 TCP port\n"
        "  listen_address =             IPv4 address to listen on (empty: all)\n"
        "  name = QZ Hub                hub name announced to the tracker\n"
        "  description =                description announced to the tracker\n"
        "  max_users = 500              logged-in users at most (operators may exceed it)\n"
        "  redirect_hub =               host:port a full hub sends new users to\n"
        "  backup_hub =                 host:port clients reconnect to when this hub is down\n"
        "  welcome =                    hub message sent after login\n"
        "  operators_file =             accounts file (default <home>/operators)\n"
        "  allow_guests = yes           no: only users with an account may log in\n"
        "  min_share_mb = 0             minimum shared megabytes\n"
        "  min_slots = 0                minimum upload slots\n"
        "  score_key =                  Mixle check-code key (same as the clients'); empty:\n"
        "                               score reports are refused\n"
        "  tracker =                    host:port of a tracker to announce to\n"
        "  public_address =             host:port announced (empty: as the tracker sees us)\n"
        "  announce_interval = 300      seconds between announces\n"
        "  keepalive_interval = 60      seconds between keep-alive pings\n"
        "  idle_timeout = 300           seconds of silence before a client is dropped\n"
        "  login_timeout = 60           seconds a client has to complete its login\n"
        "  max_message_bytes = 4194304  longest message a client may send\n"
        "  max_pending_output_bytes = 16777216  unsent bytes before a slow reader is dropped\n"
        "  flood_window = 10            seconds of the flood limits below\n"
        "  max_chat_per_window = 25     chat, private messages and news posts\n"
        "  max_searches_per_window = 15 searches and browse requests\n"
        "  max_pushes_per_window = 40   push requests\n"
        "  max_pushes_per_sharer = 4    push requests to one sharer per window; more are\n"
        "                               not passed on\n"
        "  browse_all_interval = 60     seconds between two searches for everything (\":\")\n"
        "                               from one user\n"
        "  max_updates_per_window = 10  passive, slot, share, nickname and status changes\n"
        "  max_requests_per_window = 20 profile, time and whois questions\n"
        "  result_window = 120          seconds results and browse lists are relayed after\n"
        "                               a search or browse request\n"
        "  max_login_message_bytes = 4096   longest message before the login is complete\n"
        "  max_login_buffered_bytes = 1048576  bytes all connections not logged in may buffer\n"
        "  max_connections_per_address = 10  connections from one IPv4 address\n"
        "  max_users_per_address = 5    logged-in users from one IPv4 address\n"
        "  login_burst = 10             logins from one IPv4 address in a row, then\n"
        "  login_interval = 6           one more every this many seconds\n"
        "  abuse_delay_max = 60         seconds at most an address dropped for abuse waits\n"
        "                               before its next connection is taken\n"
        "  limit_loopback = no          yes: the per-address limits hold for 127.x too\n"
        "                               (the abuse delay holds for 127.x either way)\n"
        "  free_login_failures = 3      failed operator logins before attempts are slowed\n"
        "  login_lockout = 900          seconds an address waits at most after failures\n"
        "  login_delay_max = 60         seconds a login waits at most (from any address)\n"
        "  max_news_threads = 100       news threads at most; then new ones are refused\n"
        "  max_news_posts = 100         posts per news thread, the opening post included\n"
        "  max_news_title = 250         longest news thread title, in characters\n"
        "  max_news_body = 8192         longest news post, in characters\n");
}

} // namespace qz::server
