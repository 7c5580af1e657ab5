#pragma once

// Messages the hub sends to a client, in the order the client's dispatcher
// (`CheckHubBuffer`) tries them. Each message starts with its two code bytes,
// except the handshake reply "QZLO" and the rejection "NOGUESTS", which are
// plain tags. Lengths count only the field that follows them. Numbers are
// big-endian, except the sender number of a chat message, which the hub sends
// little-endian.
//
// `needs` is how many bytes must be buffered before the dispatcher looks at a
// message at all; a message is consumed only once its whole length is there.
// For a few messages needs exceeds the whole length (a chat message with an
// empty text is 6 bytes but needs 7): such a message waits for the first byte
// of whatever follows it. Peers rely on this framing, so we keep it.
//
// The hub builds these with build(); the client frames them with
// frameHubMessage().

#include "protocol/message_codec.h"

#include <QByteArray>
#include <QString>

#include <variant>

namespace qz::hub {

// The dispatcher's entries, in the order it tries them.
enum class HubEntry : quint8 {
    Banned,
    Kicked,
    ShareTooLow,
    SlotsTooLow,
    HandshakeReply,
    BackupHub,
    KeepAlive,
    NoGuests,
    HubMessage,
    HubSystemMessage,
    Redirect,
    FullUserList,
    Chat,
    PrivateMessage,
    StatusChange,
    TimeZoneQuery,
    InformationReply,
    UserJoined,
    UserLeft,
    HighScores,
    PassiveSearch,
    DirectSearch,
    SearchResults,
    BrowseList,
    NewsText,
    ThreadList,
    Thread,
    ProfileRequest,
    ProfileReply,
    PushRequest,
    Unrecognised,
};

// The entry's name, for logs and test output.
const char *entryName(HubEntry entry);

namespace toClient {

// A message with nothing after its code.
template<int Family, int Member>
struct Bare
{
    static constexpr wire::Code code = wire::code(Family, Member);
    static constexpr qsizetype needs = 2;
    template<class F>
    void io(F &)
    {}
    bool operator==(const Bare &) const = default;
};

// "j", 0..3: rejections; the hub closes the connection itself.
struct Banned : Bare<'j', 0>
{
};
struct Kicked : Bare<'j', 1>
{
};
struct ShareTooLow : Bare<'j', 2>
{
};
struct SlotsTooLow : Bare<'j', 3>
{
};

// "QZLO": the hub accepts the handshake. Recognised only when it is all that
// is buffered: the hub sends nothing else before the client's login.
struct HandshakeReply
{
    static constexpr wire::Code code = wire::tag("QZLO");
    static constexpr qsizetype needs = 4;
    static wire::CodeMatch match(QByteArrayView front);
    template<class F>
    void io(F &)
    {}
    bool operator==(const HandshakeReply &) const = default;
};

// "l", 5: where to reconnect when this hub goes down.
struct BackupHub
{
    static constexpr wire::Code code = wire::code('l', 5);
    static constexpr qsizetype needs = 3;
    QString address;
    template<class F>
    void io(F &f)
    {
        f.u8Text(address);
    }
    bool operator==(const BackupHub &) const = default;
};

// "{", "{": keep-alive ping; the client answers 124, 124.
struct KeepAlive : Bare<'{', '{'>
{
};

// "NOGUESTS": the hub takes no guests.
struct NoGuests
{
    static constexpr wire::Code code = wire::tag("NOGUESTS");
    static constexpr qsizetype needs = 8;
    template<class F>
    void io(F &)
    {}
    bool operator==(const NoGuests &) const = default;
};

// "M", "M": a message from the hub, shown in the chat.
struct HubMessage
{
    static constexpr wire::Code code = wire::code('M', 'M');
    static constexpr qsizetype needs = 7;
    QString text;
    template<class F>
    void io(F &f)
    {
        f.be32Text(text);
    }
    bool operator==(const HubMessage &) const = default;
};

// "M", "X": a system message from the hub, shown as an alert.
struct HubSystemMessage
{
    static constexpr wire::Code code = wire::code('M', 'X');
    static constexpr qsizetype needs = 7;
    QString text;
    template<class F>
    void io(F &f)
    {
        f.be32Text(text);
    }
    bool operator==(const HubSystemMessage &) const = default;
};

// "M", "c": the hub is full; connect to this address instead.
struct Redirect
{
    static constexpr wire::Code code = wire::code('M', 'c');
    static constexpr qsizetype needs = 4;
    QString address;
    template<class F>
    void io(F &f)
    {
        f.u8Text(address);
    }
    bool operator==(const Redirect &) const = default;
};

// "I", 1: the whole user list, and the receiver's own user number. The
// payload is read with parseUserList() (user_list.h).
struct FullUserList
{
    static constexpr wire::Code code = wire::code('I', 1);
    static constexpr qsizetype needs = 9;
    quint16 ownUserId = 0;
    QByteArray payload;
    template<class F>
    void io(F &f)
    {
        f.be16(ownUserId);
        f.be32Blob(payload);
    }
    bool operator==(const FullUserList &) const = default;
};

// "I", 4: public chat. The sender number is little-endian.
struct Chat
{
    static constexpr wire::Code code = wire::code('I', 4);
    static constexpr qsizetype needs = 7;
    quint16 sender = 0;
    QString text;
    template<class F>
    void io(F &f)
    {
        f.le16(sender);
        f.be16Text(text);
    }
    bool operator==(const Chat &) const = default;
};

// "I", 5: a private message (also away replies and game moves).
struct PrivateMessage
{
    static constexpr wire::Code code = wire::code('I', 5);
    static constexpr qsizetype needs = 7;
    quint16 sender = 0;
    QString text;
    template<class F>
    void io(F &f)
    {
        f.be16(sender);
        f.be16Text(text);
    }
    bool operator==(const PrivateMessage &) const = default;
};

// "J", "/": a user's status (rank) changed.
struct StatusChange
{
    static constexpr wire::Code code = wire::code('J', '/');
    static constexpr qsizetype needs = 5;
    quint16 user = 0;
    quint8 status = 0;
    template<class F>
    void io(F &f)
    {
        f.be16(user);
        f.u8(status);
    }
    bool operator==(const StatusChange &) const = default;
};

// "Z", 9: someone asks for our time zone; `reference` is echoed in the answer.
struct TimeZoneQuery
{
    static constexpr wire::Code code = wire::code('Z', 9);
    static constexpr qsizetype needs = 4;
    quint16 reference = 0;
    template<class F>
    void io(F &f)
    {
        f.be16(reference);
    }
    bool operator==(const TimeZoneQuery &) const = default;
};

// "Z", 11: information about a user (for example the answer to a time-zone query).
struct InformationReply
{
    static constexpr wire::Code code = wire::code('Z', 11);
    static constexpr qsizetype needs = 5;
    quint16 user = 0;
    QString text;
    template<class F>
    void io(F &f)
    {
        f.be16(user);
        f.u8Text(text);
    }
    bool operator==(const InformationReply &) const = default;
};

// "J", 1: a user joined (or changed name, avatar, share, mode).
struct UserJoined
{
    static constexpr wire::Code code = wire::code('J', 1);
    static constexpr qsizetype needs = 15;
    quint16 user = 0;
    quint16 userValue = 0; // connection part x 1000 + avatar
    quint8 status = 0;
    quint32 shareMegabytes = 0;
    quint8 passive = 0; // 0 direct, anything else passive
    QString name;
    template<class F>
    void io(F &f)
    {
        f.be16(user);
        f.be16(userValue);
        f.u8(status);
        f.be32(shareMegabytes);
        f.u8(passive);
        f.u8Text(name);
    }
    bool operator==(const UserJoined &) const = default;
};

// "J", 2: a user left.
struct UserLeft
{
    static constexpr wire::Code code = wire::code('J', 2);
    static constexpr qsizetype needs = 4;
    quint16 user = 0;
    template<class F>
    void io(F &f)
    {
        f.be16(user);
    }
    bool operator==(const UserLeft &) const = default;
};

// 255, 4: the Mixle high scores (parseHighScores(), high_scores.h). An empty
// text is a whole 4-byte message that changes nothing.
struct HighScores
{
    static constexpr wire::Code code = wire::code(255, 4);
    static constexpr qsizetype needs = 4;
    QString text;
    template<class F>
    void io(F &f)
    {
        f.be16Text(text);
    }
    bool operator==(const HighScores &) const = default;
};

// "I", 2: a passive user searches; answer through the hub with "%", 2 and
// the same `reference` (the searcher's user number).
struct PassiveSearch
{
    static constexpr wire::Code code = wire::code('I', 2);
    static constexpr qsizetype needs = 12;
    quint16 reference = 0;
    quint8 token = 0;
    quint8 fileType = 0;
    quint16 minimumMegabytes = 0;
    quint16 maximumMegabytes = 0;
    QString query;
    template<class F>
    void io(F &f)
    {
        f.be16(reference);
        f.u8(token);
        f.u8(fileType);
        f.be16(minimumMegabytes);
        f.be16(maximumMegabytes);
        f.u8Text(query);
    }
    bool operator==(const PassiveSearch &) const = default;
};

// "I", 7: a direct user searches; answer by connecting to address:port. With
// an empty query the message is complete at 15 bytes (it is not answered).
struct DirectSearch
{
    static constexpr wire::Code code = wire::code('I', 7);
    static constexpr qsizetype needs = 16;
    static qsizetype needsFor(QByteArrayView front);
    quint32 address = 0; // IPv4 as a number
    quint16 port = 0;
    quint8 token = 0;
    quint8 fileType = 0;
    quint16 minimumMegabytes = 0;
    quint16 maximumMegabytes = 0;
    QString query;
    template<class F>
    void io(F &f)
    {
        f.be32(address);
        f.be16(port);
        f.u8(token);
        f.u8(fileType);
        f.be16(minimumMegabytes);
        f.be16(maximumMegabytes);
        f.u8Text(query);
    }
    bool operator==(const DirectSearch &) const = default;
};

// The fields of "L", 2 and "L", 202: a result block (result_block.h) relayed
// by the hub with the sharer's address, passive byte and user number added.
struct RelayedBlock
{
    quint32 address = 0; // the sharer's IPv4 as a number
    quint16 port = 0;    // the sharer's transfer listen port
    quint8 passive = 0;  // 1 = passive
    quint16 user = 0;    // the sharer's user number
    quint8 unused = 0;
    quint8 slotsUsed = 0;
    quint8 slotsTotal = 0;
    QByteArray block;
    template<class F>
    void io(F &f)
    {
        f.be32(address);
        f.be16(port);
        f.u8(passive);
        f.be16(user);
        f.u8(unused);
        f.u8(slotsUsed);
        f.u8(slotsTotal);
        f.be32Blob(block);
    }
    bool operator==(const RelayedBlock &) const = default;
};

// "L", 2: search results of a passive search.
struct SearchResults : RelayedBlock
{
    static constexpr wire::Code code = wire::code('L', 2);
    static constexpr qsizetype needs = 19;
};

// "L", 202: a browse list relayed by the hub.
struct BrowseList : RelayedBlock
{
    static constexpr wire::Code code = wire::code('L', 202);
    static constexpr qsizetype needs = 19;
};

// "8", 0: news text (read and discarded by the client).
struct NewsText
{
    static constexpr wire::Code code = wire::code('8', 0);
    static constexpr qsizetype needs = 5;
    QString text;
    template<class F>
    void io(F &f)
    {
        f.be16Text(text);
    }
    bool operator==(const NewsText &) const = default;
};

// "9", "P": the news board's thread list (parseThreadList(), news_payloads.h).
struct ThreadList
{
    static constexpr wire::Code code = wire::code('9', 'P');
    static constexpr qsizetype needs = 6;
    QString list;
    template<class F>
    void io(F &f)
    {
        f.be32Text(list);
    }
    bool operator==(const ThreadList &) const = default;
};

// "9", "Q": one news thread.
struct Thread
{
    static constexpr wire::Code code = wire::code('9', 'Q');
    static constexpr qsizetype needs = 10;
    quint32 number = 0;
    QString text;
    template<class F>
    void io(F &f)
    {
        f.be32(number);
        f.be32Text(text);
    }
    bool operator==(const Thread &) const = default;
};

// "]", "]": someone asks for our profile; answer "]", "^" with `reference`.
struct ProfileRequest
{
    static constexpr wire::Code code = wire::code(']', ']');
    static constexpr qsizetype needs = 4;
    quint16 reference = 0;
    template<class F>
    void io(F &f)
    {
        f.be16(reference);
    }
    bool operator==(const ProfileRequest &) const = default;
};

// "]", "_": a user's profile, the answer to our "]", 92.
struct ProfileReply
{
    static constexpr wire::Code code = wire::code(']', '_');
    static constexpr qsizetype needs = 10;
    quint16 user = 0;
    QString text;
    template<class F>
    void io(F &f)
    {
        f.be16(user);
        f.be32Text(text);
    }
    bool operator==(const ProfileReply &) const = default;
};

// "Q", 20: a passive downloader wants a file: connect to address:port and
// push it. The file id is its 24 hexadecimal characters.
struct PushRequest
{
    static constexpr wire::Code code = wire::code('Q', 20);
    static constexpr qsizetype needs = 32;
    quint32 address = 0; // the downloader's IPv4 as a number
    quint16 port = 0;    // the downloader's push-back listener
    QByteArray fileId;   // 24 hexadecimal characters
    template<class F>
    void io(F &f)
    {
        f.be32(address);
        f.be16(port);
        f.bytes(fileId, 24);
    }
    bool operator==(const PushRequest &) const = default;
};

} // namespace toClient

// Alternative 1 + HubEntry; std::monostate when no entry has a message.
using ToClientMessage = std::variant<
    std::monostate, toClient::Banned, toClient::Kicked, toClient::ShareTooLow,
    toClient::SlotsTooLow, toClient::HandshakeReply, toClient::BackupHub, toClient::KeepAlive,
    toClient::NoGuests, toClient::HubMessage, toClient::HubSystemMessage, toClient::Redirect,
    toClient::FullUserList, toClient::Chat, toClient::PrivateMessage, toClient::StatusChange,
    toClient::TimeZoneQuery, toClient::InformationReply, toClient::UserJoined, toClient::UserLeft,
    toClient::HighScores, toClient::PassiveSearch, toClient::DirectSearch, toClient::SearchResults,
    toClient::BrowseList, toClient::NewsText, toClient::ThreadList, toClient::Thread,
    toClient::ProfileRequest, toClient::ProfileReply, toClient::PushRequest>;

static_assert(std::variant_size_v<ToClientMessage> ==
              static_cast<std::size_t>(HubEntry::Unrecognised) + 1);

using HubFrame = wire::Frame<HubEntry, ToClientMessage>;

// Frames the message at the front of the client's hub buffer (see
// wire::Frame for the outcomes). Never reads past `front`; a complete frame
// consumes at least one byte.
HubFrame frameHubMessage(QByteArrayView front, qsizetype maxLength = wire::kMaxMessageLength);

// The entry a message belongs to (Unrecognised for std::monostate).
HubEntry entryOf(const ToClientMessage &message);

// The message's bytes; empty when a field does not fit its length field
// (such a message must not be sent).
using wire::build;

} // namespace qz::hub
