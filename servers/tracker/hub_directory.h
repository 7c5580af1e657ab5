#pragma once

// The hubs a tracker lists: those of its hubs file, always, and those that
// announced themselves, until their announces stop for long enough.

#include "protocol/tracker_protocol.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qz::server {

using tracker::HubListEntry;

// A hubs file: one hub a line, "host:port|name|description|users|maximum";
// everything after the address may be left out (users and maximum then read
// 0). Blank lines and lines starting with "#" are skipped.
struct HubsFile
{
    QList<HubListEntry> hubs;
    QStringList errors;  // "file:line: ..."
    bool unread = false; // too large: the hubs listed so far stay
};
HubsFile parseHubsText(const QString &text, const QString &fileName);
inline constexpr qint64 kMaxHubsFileBytes = 1024 * 1024;
HubsFile readHubsFile(const QString &path, qint64 maxBytes = kMaxHubsFileBytes);

// "host:port" with a port 1-65535 and a host without blanks or control
// characters.
bool isHubAddress(const QString &address);

// Where an announce may list its hub. An empty host means the address the
// tracker sees the announcer at. Otherwise the host must be that address,
// unless the announcer is on the tracker's machine or trusted: nobody else
// may put a third party's address on the list.
struct AnnounceAddress
{
    QString address; // what the list shows; empty when refused
    QString host;    // the announcer, for the per-host limit ("loopback" for 127.x)
    QString error;
};
AnnounceAddress announceAddress(const QString &announced, const QString &peerAddress,
                                const QStringList &trustedAnnouncers);

class HubDirectory
{
public:
    // The client shows no more than this.
    static constexpr int kMaxListed = 1001;

    explicit HubDirectory(int maxHubsPerHost = 16)
        : m_maxHubsPerHost(maxHubsPerHost)
    {}

    void setFileHubs(QList<HubListEntry> hubs) { m_fileHubs = std::move(hubs); }
    int fileHubCount() const { return static_cast<int>(m_fileHubs.size()); }
    int announcedCount() const { return static_cast<int>(m_announced.size()); }

    // Replaced: the list was full and the stalest announced hub made room.
    enum class Announce { Added, Refreshed, Replaced, HostFull, DirectoryFull };
    // hub.address is the checked address (announceAddress); host the
    // announcer's own address.
    Announce announce(const HubListEntry &hub, const QString &host, qint64 nowMs);

    // Drops announced hubs not heard of for expiryMs; returns their addresses.
    QStringList expire(qint64 nowMs, qint64 expiryMs);

    // The file's hubs in file order (an announce for the same address brings
    // its live name, description and numbers), then the other announced hubs
    // in the order they first announced; at most kMaxListed.
    QList<HubListEntry> list() const;

private:
    struct Announced
    {
        HubListEntry hub;
        QString host;
        qint64 lastSeenMs = 0;
    };

    int m_maxHubsPerHost;
    QList<HubListEntry> m_fileHubs;
    QList<Announced> m_announced;
};

} // namespace qz::server
