/*
 * Frames tracker traffic in both directions through the shared wire codec, and converts the
 * hub-list text to and from entries. HelloReply has its own match so that "QZLO" counts only when
 * it is the whole buffered front. parseHubList and buildHubList undo each other, except that
 * building turns a separator inside a field into "|".
 */
#include "protocol/tracker_protocol.h"

namespace qz::tracker {

namespace {
constexpr QChar kSeparator(0x00A6); // byte 166 in cp1252
}

wire::CodeMatch fromTracker::HelloReply::match(QByteArrayView front)
{
    const QByteArrayView tag = code.view();
    if (front == tag)
        return wire::CodeMatch::Yes;
    // A shorter prefix such as "QZ" may still grow into the tag, so it is Partial. A longer front
    // such as "QZLOx" is No.
    if (front.size() < tag.size() && tag.first(front.size()) == front)
        return wire::CodeMatch::Partial;
    return wire::CodeMatch::No;
}

RequestFrame frameTrackerRequest(QByteArrayView front, qsizetype maxLength)
{
    return wire::frameFront<TrackerRequest, ToTrackerMessage>(front, maxLength);
}

ReplyFrame frameTrackerReply(QByteArrayView front, qsizetype maxLength)
{
    return wire::frameFront<TrackerReply, FromTrackerMessage>(front, maxLength);
}

QList<HubListEntry> parseHubList(QStringView list, QStringView trackerAddress)
{
    const QList<QStringView> f = list.split(kSeparator);
    QList<HubListEntry> hubs;
    // The test i + 4 < size keeps only whole groups. For example, 11 fields give two hubs, and the
    // empty field after a trailing separator is dropped.
    for (qsizetype i = 0; i + 4 < f.size(); i += 5) {
        HubListEntry hub{f[i].toString(), f[i + 1].toString(), f[i + 2].toString(),
                         f[i + 3].toString(), f[i + 4].toString()};
        const QLatin1StringView loopback("127.0.0.1");
        const qsizetype colon = hub.address.indexOf(QLatin1Char(':'));
        const QStringView host =
            QStringView(hub.address).first(colon < 0 ? hub.address.size() : colon);
        if (!trackerAddress.isEmpty() && host == loopback)
            hub.address.replace(0, host.size(), trackerAddress.toString());
        hubs.append(std::move(hub));
    }
    return hubs;
}

QString buildHubList(const QList<HubListEntry> &entries)
{
    QString out;
    for (const HubListEntry &e : entries) {
        // Every field, the last one included, is followed by the separator, so the text ends with
        // one.
        for (const QString *field : {&e.address, &e.users, &e.maxUsers, &e.name, &e.description}) {
            QString clean = *field;
            clean.replace(kSeparator, QLatin1Char('|'));
            out += clean;
            out += kSeparator;
        }
    }
    return out;
}

} // namespace qz::tracker
