#pragma once

// Everything a tracker operator can set, from the config file and the
// command line. The command line wins over the file.

#include <QString>
#include <QStringList>

namespace qz::server {

struct TrackerConfig
{
    QString listenAddress; // empty: every IPv4 address
    quint16 port = 43234;
    QString hubsFile; // one hub per line; empty: only announced hubs

    // An announced hub stays listed this long after its last announce. Hubs
    // announce every 300 s by default, so three announces may go missing.
    qint64 announceExpiryMs = 900'000;
    // A connection still open this long after it was accepted is dropped.
    qint64 clientTimeoutMs = 30'000;
    // A connection that has not made its first request this long after it
    // was accepted is dropped: an honest client asks at once.
    qint64 firstRequestTimeoutMs = 5'000;
    // Connections open at once; a newcomer over it takes the place of the
    // oldest idle one.
    int maxConnections = 256;
    int maxHubsPerHost = 16; // announced hubs on one host address (loopback: all 127.x together)
    int maxConnectionsPerAddress = 8;      // open at once from one address
    bool limitLoopback = false;            // that cap also for 127.x
    qint64 maxHubsFileBytes = 1024 * 1024; // a larger hubs file is not read
    // Hosts that may announce any address (their operator's own hubs by
    // name); every other announcer may only list its own address.
    QStringList trustedAnnouncers;
};

QString trackerConfigKeysHelp();

// Applies one setting; false (with the reason in error) for an unknown key or
// a bad value.
bool applyTrackerSetting(TrackerConfig &config, const QString &key, const QString &value,
                         QString &error);

} // namespace qz::server
