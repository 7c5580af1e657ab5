/*
 * Turns key = value settings into TrackerConfig fields and supplies the help text listing each key
 * with its default. applyTrackerSetting picks the field by key and checks the value with positive,
 * seconds or an address parse. The config file entries and the command-line settings both pass
 * through it, in that order.
 */
#include "tracker/tracker_config.h"

#include "common/key_value_file.h"

#include <QHostAddress>

namespace qz::server {

QString trackerConfigKeysHelp()
{
    return QStringLiteral(
        "  port = 43234                 TCP port\n"
        "  listen =                     address to listen on (empty: every IPv4 address)\n"
        "  hubs_file =                  hubs always listed, one per line:\n"
        "                               host:port|name|description|users|maximum\n"
        "  announce_expiry = 900        seconds an announced hub stays listed\n"
        "  client_timeout = 30          seconds a connection may stay open\n"
        "  first_request_timeout = 5    seconds a connection has for its first request\n"
        "  max_connections = 256        connections open at once; a newcomer over it\n"
        "                               closes the oldest idle one\n"
        "  max_hubs_per_host = 16       announced hubs on one host address\n"
        "  max_connections_per_address = 8  connections open at once from one address\n"
        "  limit_loopback = no          yes: that cap also holds for 127.x\n"
        "  max_hubs_file_bytes = 1048576  a larger hubs file is not read\n"
        "  trusted_announcers =         addresses that may announce any host, comma separated\n");
}

namespace {

// Accepts only whole numbers from 1 to max: for port, "0" and "65536" both fail. On failure out is
// left as it was.
bool positive(const QString &value, int max, int &out, QString &error)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 1 || n > max) {
        error = QStringLiteral("expected a number from 1 to %1").arg(max);
        return false;
    }
    out = n;
    return true;
}

bool seconds(const QString &value, qint64 &out, QString &error)
{
    qint64 ms = 0;
    // Zero or below is refused even when the text parses.
    if (!secondsToMilliseconds(value, ms) || ms <= 0) {
        error = QStringLiteral("expected a number of seconds above 0");
        return false;
    }
    out = ms;
    return true;
}

} // namespace

bool applyTrackerSetting(TrackerConfig &config, const QString &key, const QString &value,
                         QString &error)
{
    // Parsed as an int and range-checked before narrowing, so the cast to quint16 cannot wrap.
    if (key == QLatin1String("port")) {
        int port = 0;
        if (!positive(value, 65535, port, error))
            return false;
        config.port = static_cast<quint16>(port);
    } else if (key == QLatin1String("listen")) {
        // Empty means every IPv4 address. Anything QHostAddress cannot parse, such as a host name,
        // is refused.
        if (!value.isEmpty() && QHostAddress(value).isNull()) {
            error = QStringLiteral("expected an IP address");
            return false;
        }
        config.listenAddress = value;
    } else if (key == QLatin1String("hubs_file")) {
        config.hubsFile = value;
    } else if (key == QLatin1String("announce_expiry")) {
        // Each of these branches returns its helper's result at once, leaving the field unchanged
        // when the value is bad.
        return seconds(value, config.announceExpiryMs, error);
    } else if (key == QLatin1String("client_timeout")) {
        return seconds(value, config.clientTimeoutMs, error);
    } else if (key == QLatin1String("first_request_timeout")) {
        return seconds(value, config.firstRequestTimeoutMs, error);
    } else if (key == QLatin1String("max_connections")) {
        return positive(value, 100000, config.maxConnections, error);
    } else if (key == QLatin1String("max_hubs_per_host")) {
        // The top of this range equals HubDirectory::kMaxListed.
        return positive(value, 1001, config.maxHubsPerHost, error);
    } else if (key == QLatin1String("max_connections_per_address")) {
        return positive(value, 65000, config.maxConnectionsPerAddress, error);
    } else if (key == QLatin1String("limit_loopback")) {
        // yes and no are matched case-insensitively: "YES" turns the limit on.
        const QString v = value.toLower();
        if (v != QLatin1String("yes") && v != QLatin1String("no")) {
            error = QStringLiteral("expected yes or no");
            return false;
        }
        config.limitLoopback = v == QLatin1String("yes");
    } else if (key == QLatin1String("max_hubs_file_bytes")) {
        int bytes = 0;
        // The cap of 1073741824 still fits the int that positive fills.
        if (!positive(value, 1024 * 1024 * 1024, bytes, error))
            return false;
        config.maxHubsFileBytes = bytes;
        return true;
    } else if (key == QLatin1String("trusted_announcers")) {
        QStringList hosts;
        // Empty parts are skipped, so an empty value clears the list. Each address is stored in
        // QHostAddress::toString spelling, the same form that announceAddress compares against.
        // One bad part leaves the earlier list unchanged.
        for (const QString &part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QHostAddress a(part.trimmed());
            if (a.isNull()) {
                error = QStringLiteral("expected IP addresses separated by commas");
                return false;
            }
            hosts << a.toString();
        }
        config.trustedAnnouncers = hosts;
    } else {
        error = QStringLiteral("unknown key");
        return false;
    }
    return true;
}

} // namespace qz::server
