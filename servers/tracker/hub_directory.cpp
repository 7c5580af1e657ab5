/*
 * Parses the hubs file and announce addresses, and keeps the list of hubs a tracker serves.
 * readHubsFile reads and decodes a file, and parseHubsText turns each line into a HubListEntry,
 * collecting "file:line" errors. announceAddress puts the announcer's address and the announced
 * host into one spelling and decides whether the announce may list that host. It also yields the
 * host key that HubDirectory's per-host limit counts by. HubDirectory keeps file hubs and
 * announced hubs apart: announce adds, refreshes or replaces the stalest entry, expire drops
 * silent ones, and list merges the two with file hubs first.
 */
#include "tracker/hub_directory.h"

#include "protocol/cp1252.h"

#include <algorithm>

#include <QFile>
#include <QHostAddress>

namespace qz::server {

namespace {

// toUInt must accept the text within quint32 range and every character must be a digit. This
// refuses signs or spaces that toUInt might allow: "4294967296" fails toUInt, while "12" passes.
bool isNumber(const QString &text)
{
    if (text.isEmpty() || text.size() > 10)
        return false;
    bool ok = false;
    text.toUInt(&ok);
    return ok && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

} // namespace

bool isHubAddress(const QString &address)
{
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    // Refuses a missing colon and an empty host such as ":4000". Everything after the first colon
    // is the port, so "a:b:80" fails on the port "b:80".
    if (colon <= 0)
        return false;
    const QString port = address.mid(colon + 1);
    if (!isNumber(port) || port.toUInt() < 1 || port.toUInt() > 65535)
        return false;
    // Only whitespace, control characters, DEL and U+00A6 are refused in the host; anything else
    // passes, including non-ASCII letters.
    for (QChar c : QStringView(address).first(colon)) {
        if (c.isSpace() || c.unicode() < 32 || c.unicode() == 127 || c == QChar(0x00A6))
            return false;
    }
    return true;
}

HubsFile parseHubsText(const QString &text, const QString &fileName)
{
    HubsFile out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const auto error = [&](const QString &what) {
            out.errors << QStringLiteral("%1:%2: %3").arg(fileName).arg(i + 1).arg(what);
        };
        QStringList f = line.split(QLatin1Char('|'));
        for (QString &field : f)
            field = field.trimmed();
        if (f.size() > 5) {
            error(QStringLiteral("more than five fields"));
            continue;
        }
        // Missing trailing fields become empty, so that f[3] and f[4] always exist.
        while (f.size() < 5)
            f << QString();
        if (!isHubAddress(f[0])) {
            error(QStringLiteral("expected host:port first"));
            continue;
        }
        for (int n : {3, 4}) {
            if (f[n].isEmpty())
                f[n] = QStringLiteral("0");
        }
        if (!isNumber(f[3]) || !isNumber(f[4])) {
            error(QStringLiteral("users and maximum must be numbers"));
            continue;
        }
        out.hubs.append({f[0], f[3], f[4], f[1], f[2]});
    }
    // Extra hubs are kept in out.hubs and only warned about; HubDirectory::list makes the cut.
    if (out.hubs.size() > HubDirectory::kMaxListed)
        out.errors << QStringLiteral("%1: only the first %2 hubs are listed")
                          .arg(fileName)
                          .arg(HubDirectory::kMaxListed);
    return out;
}

HubsFile readHubsFile(const QString &path, qint64 maxBytes)
{
    QFile file(path);
    // An unopenable file returns unread false and no hubs, so a caller that obeys unread replaces
    // its file hubs with none. Only the oversize case below keeps the earlier hubs.
    if (!file.open(QIODevice::ReadOnly)) {
        HubsFile out;
        out.errors << QStringLiteral("%1: %2").arg(path, file.errorString());
        return out;
    }
    if (file.size() > maxBytes) {
        // Read on the event loop: a huge file would stall every client.
        HubsFile out;
        out.unread = true;
        out.errors << QStringLiteral("%1: larger than %2 bytes, not read").arg(path).arg(maxBytes);
        return out;
    }
    QString text = decodeLocalText(file.readAll());
    text.remove(QLatin1Char('\r'));
    return parseHubsText(text, path);
}

AnnounceAddress announceAddress(const QString &announced, const QString &peerAddress,
                                const QStringList &trustedAnnouncers)
{
    AnnounceAddress out;
    QHostAddress peer(peerAddress);
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped)
        peer = QHostAddress(v4);
    out.host = peer.toString();

    const qsizetype colon = announced.indexOf(QLatin1Char(':'));
    QString host = colon < 0 ? QString() : announced.left(colon);
    // One address, one spelling: "3221225986" or "0300.0000.0002.0002"
    // would otherwise be listed beside "192.0.2.2".
    if (const QHostAddress parsed(host);
        !host.isEmpty() && parsed.protocol() == QAbstractSocket::IPv4Protocol)
        host = parsed.toString();
    const QString address = (host.isEmpty() ? out.host : host) + announced.mid(colon);
    if (colon < 0 || !isHubAddress(address)) {
        out.error = QStringLiteral("not host:port");
        return out;
    }
    // A host name such as "hub.local" parses to a null address and never equals the peer, so only
    // a loopback or trusted announcer may list it.
    const bool own = host.isEmpty() || QHostAddress(host).isEqual(peer);
    if (!own && !peer.isLoopback() && !trustedAnnouncers.contains(out.host)) {
        out.error = QStringLiteral("host is not the announcer's own address");
        return out;
    }
    out.address = address;
    // Every loopback address is the one machine: together they get one
    // host's share of the list.
    if (peer.isLoopback())
        out.host = QStringLiteral("loopback");
    return out;
}

// A known address is refreshed without the per-host check, and its host is rewritten. Only new
// addresses face the limits below.
HubDirectory::Announce HubDirectory::announce(const HubListEntry &hub, const QString &host,
                                              qint64 nowMs)
{
    for (Announced &a : m_announced) {
        if (a.hub.address == hub.address) {
            a.hub = hub;
            a.host = host;
            a.lastSeenMs = nowMs;
            return Announce::Refreshed;
        }
    }
    // Only announced hubs count toward a host's limit; file hubs never do.
    const auto sameHost = std::count_if(m_announced.cbegin(), m_announced.cend(),
                                        [&](const Announced &a) { return a.host == host; });
    if (sameHost >= m_maxHubsPerHost)
        return Announce::HostFull;
    // File hubs take up room too, so a file with kMaxListed or more hubs leaves no room. With no
    // announced hub to replace, the result is DirectoryFull.
    if (m_fileHubs.size() + m_announced.size() >= kMaxListed) {
        // A full list takes a fresh hub in place of the one heard of least
        // lately, so a flood of announces cannot keep a real hub out.
        if (m_announced.isEmpty())
            return Announce::DirectoryFull;
        // On equal times min_element picks the first one, which is the earliest in the list. The
        // newcomer then goes to the end.
        const auto stalest = std::min_element(
            m_announced.begin(), m_announced.end(),
            [](const Announced &a, const Announced &b) { return a.lastSeenMs < b.lastSeenMs; });
        m_announced.erase(stalest);
        m_announced.append({hub, host, nowMs});
        return Announce::Replaced;
    }
    m_announced.append({hub, host, nowMs});
    return Announce::Added;
}

QStringList HubDirectory::expire(qint64 nowMs, qint64 expiryMs)
{
    QStringList gone;
    m_announced.removeIf([&](const Announced &a) {
        // A clock that went backwards never expires anything.
        if (nowMs - a.lastSeenMs <= expiryMs)
            return false;
        gone << a.hub.address;
        return true;
    });
    return gone;
}

QList<HubListEntry> HubDirectory::list() const
{
    QList<HubListEntry> out;
    QList<bool> shown(m_announced.size(), false);
    // Since announce keeps one entry per address, each file hub takes at most one announced twin.
    // Duplicate file lines each show it, and shown stops it from appearing again below.
    for (const HubListEntry &fileHub : m_fileHubs) {
        HubListEntry hub = fileHub;
        for (qsizetype i = 0; i < m_announced.size(); ++i) {
            if (m_announced[i].hub.address == fileHub.address) {
                hub = m_announced[i].hub;
                shown[i] = true;
            }
        }
        out.append(hub);
    }
    for (qsizetype i = 0; i < m_announced.size(); ++i) {
        if (!shown[i])
            out.append(m_announced[i].hub);
    }
    // File hubs come first, so the cut falls on announced hubs, which stay stored but unlisted.
    if (out.size() > kMaxListed)
        out.resize(kMaxListed);
    return out;
}

} // namespace qz::server
