#pragma once

// The tracker protocol. A client fetches the hub list over one short
// connection:
//
//   client -> tracker  "QZHI"                      as soon as connected
//   tracker -> client  "QZLO"                      (alone: the client takes it
//                                                   only when nothing else is buffered)
//   client -> tracker  20, 0                       send the list
//   tracker -> client  20, 1, BE32 L, L bytes      the hub list text
//   client -> tracker  30, 0                       done; the client closes
//
// Hub list text: fields separated by the byte 166 ("¦"), five per hub:
// address (host:port), current users, maximum users, name, description. A
// trailing separator or an incomplete last group is allowed and ignored.
//
// Hubs announce themselves with a message of our own, on a connection of its
// own, in place of "QZHI":
//
//   hub -> tracker     "QZHA"                      hub announce
//                      U8 n, n bytes               hub name
//                      BE16 n, n bytes             description
//                      U8 n, n bytes               address "host:port"; an empty
//                                                  host (":21012") asks the tracker
//                                                  to use the address it sees
//                      BE32                        current users
//                      BE32                        maximum users
//   tracker -> hub     "QZAK"                      taken; the hub closes
//
// Its tags start with "QZ" like the others but differ from "QZHI" and
// "QZLO" in their last bytes, and no message of the tracker protocol starts
// with anything but "QZ", 20 or 30, so neither side can mistake one for the
// other. A hub repeats its announce while it runs; how long an announce
// stays listed is the tracker's choice.

#include "protocol/message_codec.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <variant>

namespace qz::tracker {

inline constexpr quint16 kDefaultPort = 43234;

namespace toTracker {

struct Hello
{
    static constexpr wire::Code code = wire::tag("QZHI");
    template<class F>
    void io(F &)
    {}
    bool operator==(const Hello &) const = default;
};

struct ListRequest
{
    static constexpr wire::Code code = wire::code(20, 0);
    template<class F>
    void io(F &)
    {}
    bool operator==(const ListRequest &) const = default;
};

struct Done
{
    static constexpr wire::Code code = wire::code(30, 0);
    template<class F>
    void io(F &)
    {}
    bool operator==(const Done &) const = default;
};

struct Announce
{
    static constexpr wire::Code code = wire::tag("QZHA");
    QString name;
    QString description;
    QString address;
    quint32 users = 0;
    quint32 maxUsers = 0;
    template<class F>
    void io(F &f)
    {
        f.u8Text(name);
        f.be16Text(description);
        f.u8Text(address);
        f.be32(users);
        f.be32(maxUsers);
    }
    bool operator==(const Announce &) const = default;
};

} // namespace toTracker

namespace fromTracker {

// Taken only when it is all that is buffered, as every client does.
struct HelloReply
{
    static constexpr wire::Code code = wire::tag("QZLO");
    static wire::CodeMatch match(QByteArrayView front);
    template<class F>
    void io(F &)
    {}
    bool operator==(const HelloReply &) const = default;
};

struct HubList
{
    static constexpr wire::Code code = wire::code(20, 1);
    QString list; // parseHubList()
    template<class F>
    void io(F &f)
    {
        f.be32Text(list);
    }
    bool operator==(const HubList &) const = default;
};

struct AnnounceAck
{
    static constexpr wire::Code code = wire::tag("QZAK");
    template<class F>
    void io(F &)
    {}
    bool operator==(const AnnounceAck &) const = default;
};

} // namespace fromTracker

enum class TrackerRequest : quint8 { Hello, ListRequest, Done, Announce, Unrecognised };
enum class TrackerReply : quint8 { HelloReply, HubList, AnnounceAck, Unrecognised };

using ToTrackerMessage = std::variant<std::monostate, toTracker::Hello, toTracker::ListRequest,
                                      toTracker::Done, toTracker::Announce>;
using FromTrackerMessage = std::variant<std::monostate, fromTracker::HelloReply,
                                        fromTracker::HubList, fromTracker::AnnounceAck>;

using RequestFrame = wire::Frame<TrackerRequest, ToTrackerMessage>;
using ReplyFrame = wire::Frame<TrackerReply, FromTrackerMessage>;

// What the tracker reads from a client or a hub.
RequestFrame frameTrackerRequest(QByteArrayView front,
                                 qsizetype maxLength = wire::kMaxMessageLength);
// What a client (or an announcing hub) reads from the tracker.
ReplyFrame frameTrackerReply(QByteArrayView front, qsizetype maxLength = wire::kMaxMessageLength);

using wire::build;

// One hub of the list. The users fields are text as the tracker sent them.
struct HubListEntry
{
    QString address;
    QString users;
    QString maxUsers;
    QString name;
    QString description;

    bool operator==(const HubListEntry &) const = default;
};

// Every whole group of five fields, in order. When trackerAddress is given,
// an address whose host is exactly 127.0.0.1 gets the tracker's address
// instead (a hub on the tracker's own machine); other fields and other
// addresses are left alone.
QList<HubListEntry> parseHubList(QStringView list, QStringView trackerAddress = {});

// The list text for the entries, each field followed by the separator. The
// format has no escape, so a "¦" inside a field becomes "|".
QString buildHubList(const QList<HubListEntry> &entries);

} // namespace qz::tracker
