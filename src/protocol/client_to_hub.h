#pragma once

// Messages a client sends to its hub. Each starts with its two code bytes,
// except the handshake "QZH3" (a tag) and the passive flag "K", whose code is
// the single byte "K": we frame "K" as a two-byte message, code then flag.
// No other message the client sends starts with "K" or "Q", so both frame
// without guessing. Numbers are big-endian; lengths count only the field
// that follows them.
//
// The client builds these with build(); the hub frames them with
// frameClientMessage(), which, unlike the client's dispatcher, has no "needs"
// rule: a message is complete as soon as all its bytes are there.
//
// The hub relays some of them to other clients, adding what it knows:
//   "!", 2  -> "I", 2  with the searcher's user number as the reference
//   "!", 7  -> "I", 7  with the searcher's IPv4 address (the port is the one sent)
//   "%", 2  -> "L", 2  to the user numbered `requester`, with the sharer's
//   "%", 202-> "L", 202  address, passive byte and user number added
//   "P", "P"-> "Q", 20 to the sharer, with the downloader's address

#include "protocol/message_codec.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>
#include <variant>

namespace qz::hub {

enum class ClientEntry : quint8 {
    Handshake,
    OperatorLogin,
    ShareSize,
    LoginUserInfo,
    PassiveFlag,
    MaxSlots,
    LoginComplete,
    Logout,
    UserInfoUpdate,
    SlotsUpdate,
    ShareSizeUpdate,
    KeepAliveReply,
    TimeZoneReply,
    ProfileAnswer,
    Chat,
    PrivateMessage,
    PassiveSearch,
    DirectSearch,
    RelayedResults,
    RelayedBrowseList,
    PushRequest,
    ProfileRequest,
    Kick,
    Ban,
    NewsListRequest,
    NewsThreadRequest,
    NewsNewThread,
    NewsReply,
    NewsRename,
    NewsDelete,
    NewsMakeNormal,
    NewsMakeSticky,
    NewsMakeAnnouncement,
    HighScoreRequest,
    ScoreReport,
    Unrecognised,
};

const char *entryName(ClientEntry entry);

// The user value of the login message: (connection type + 1) x 1000 + avatar.
constexpr quint16 loginUserValue(int connectionType, int avatar)
{
    return static_cast<quint16>((connectionType + 1) * 1000 + avatar);
}
// The user value of the later user-info update: connection type x 1000 +
// avatar, without the + 1 of the login.
constexpr quint16 updateUserValue(int connectionType, int avatar)
{
    return static_cast<quint16>(connectionType * 1000 + avatar);
}

// The answer text to a time-zone query for an offset from GMT in minutes:
// "Timezone: GMT+0:00", "Timezone: GMT+5:30", "Timezone: GMT-3:30".
QString timeZoneReplyText(int offsetMinutes);

// A browse request travels as a search whose query is "@", the user number in
// decimal and a blank ("@17 "); the hub hands it to that user alone, as a
// search for kBrowseQuery.
QString browseQuery(quint16 user);
// The user number a search query asks to browse; nothing for other queries.
std::optional<quint16> browseTarget(QStringView query);
inline constexpr char kBrowseQuery[] = ":";

namespace toHub {

// A message with nothing after its code.
template<int Family, int Member>
struct Bare
{
    static constexpr wire::Code code = wire::code(Family, Member);
    template<class F>
    void io(F &)
    {}
    bool operator==(const Bare &) const = default;
};

// A message that carries one thread number (the news board's requests).
template<int Member>
struct ThreadNumber
{
    static constexpr wire::Code code = wire::code('/', Member);
    quint32 thread = 0;
    template<class F>
    void io(F &f)
    {
        f.be32(thread);
    }
    bool operator==(const ThreadNumber &) const = default;
};

// A message that carries one user number.
template<int Family, int Member>
struct UserNumber
{
    static constexpr wire::Code code = wire::code(Family, Member);
    quint16 user = 0;
    template<class F>
    void io(F &f)
    {
        f.be16(user);
    }
    bool operator==(const UserNumber &) const = default;
};

// "QZH3": the first bytes on a new hub connection.
struct Handshake
{
    static constexpr wire::Code code = wire::tag("QZH3");
    template<class F>
    void io(F &)
    {}
    bool operator==(const Handshake &) const = default;
};

// 31, 1: operator login: the login immediately followed by the password.
struct OperatorLogin
{
    static constexpr wire::Code code = wire::code(31, 1);
    QString credentials;
    template<class F>
    void io(F &f)
    {
        f.u8Text(credentials);
    }
    bool operator==(const OperatorLogin &) const = default;
};

// "#", 2: shared megabytes, at login.
struct ShareSize
{
    static constexpr wire::Code code = wire::code('#', 2);
    quint32 megabytes = 0;
    template<class F>
    void io(F &f)
    {
        f.be32(megabytes);
    }
    bool operator==(const ShareSize &) const = default;
};

// "#", 0: user value (loginUserValue()) and nickname, at login.
struct LoginUserInfo
{
    static constexpr wire::Code code = wire::code('#', 0);
    quint16 userValue = 0;
    QString nick;
    template<class F>
    void io(F &f)
    {
        f.be16(userValue);
        f.u8Text(nick);
    }
    bool operator==(const LoginUserInfo &) const = default;
};

// "K": 1 passive, 0 direct; at login and after a settings change.
struct PassiveFlag
{
    static constexpr wire::Code code = wire::code1('K');
    quint8 passive = 0;
    template<class F>
    void io(F &f)
    {
        f.u8(passive);
    }
    bool operator==(const PassiveFlag &) const = default;
};

// "#", 1: maximum upload slots, at login.
struct MaxSlots
{
    static constexpr wire::Code code = wire::code('#', 1);
    quint16 slotCount = 0;
    template<class F>
    void io(F &f)
    {
        f.be16(slotCount);
    }
    bool operator==(const MaxSlots &) const = default;
};

// "!", 1: the login sequence is complete.
struct LoginComplete : Bare<'!', 1>
{
};

// 11, 0: logout.
struct Logout : Bare<11, 0>
{
};

// "#", "#": user value (updateUserValue()) and nickname after a settings change.
struct UserInfoUpdate
{
    static constexpr wire::Code code = wire::code('#', '#');
    quint16 userValue = 0;
    QString nick;
    template<class F>
    void io(F &f)
    {
        f.be16(userValue);
        f.u8Text(nick);
    }
    bool operator==(const UserInfoUpdate &) const = default;
};

// "e", 1: maximum upload slots after a settings change.
struct SlotsUpdate
{
    static constexpr wire::Code code = wire::code('e', 1);
    quint8 slotCount = 0;
    template<class F>
    void io(F &f)
    {
        f.u8(slotCount);
    }
    bool operator==(const SlotsUpdate &) const = default;
};

// "e", 2: shared megabytes after the share changed.
struct ShareSizeUpdate
{
    static constexpr wire::Code code = wire::code('e', 2);
    quint32 megabytes = 0;
    template<class F>
    void io(F &f)
    {
        f.be32(megabytes);
    }
    bool operator==(const ShareSizeUpdate &) const = default;
};

// 124, 124: answer to the hub's keep-alive ping.
struct KeepAliveReply : Bare<124, 124>
{
};

// "Z", 10: answer to a time-zone query (timeZoneReplyText()).
struct TimeZoneReply
{
    static constexpr wire::Code code = wire::code('Z', 10);
    quint16 reference = 0;
    QString text;
    template<class F>
    void io(F &f)
    {
        f.be16(reference);
        f.u8Text(text);
    }
    bool operator==(const TimeZoneReply &) const = default;
};

// "]", "^": our profile text, answering a profile request.
struct ProfileAnswer
{
    static constexpr wire::Code code = wire::code(']', '^');
    quint16 reference = 0;
    QString text;
    template<class F>
    void io(F &f)
    {
        f.be16(reference);
        f.be32Text(text);
    }
    bool operator==(const ProfileAnswer &) const = default;
};

// "!", 4: public chat.
struct Chat
{
    static constexpr wire::Code code = wire::code('!', 4);
    QString text;
    template<class F>
    void io(F &f)
    {
        f.be16Text(text);
    }
    bool operator==(const Chat &) const = default;
};

// "!", 5: private message to one user.
struct PrivateMessage
{
    static constexpr wire::Code code = wire::code('!', 5);
    quint16 recipient = 0;
    QString text;
    template<class F>
    void io(F &f)
    {
        f.be16(recipient);
        f.be16Text(text);
    }
    bool operator==(const PrivateMessage &) const = default;
};

// "!", 2: search from a passive client (sizes are sent as their low 16 bits).
struct PassiveSearch
{
    static constexpr wire::Code code = wire::code('!', 2);
    quint8 token = 0;
    quint8 fileType = 0;
    quint16 minimumMegabytes = 0;
    quint16 maximumMegabytes = 0;
    QString query;
    template<class F>
    void io(F &f)
    {
        f.u8(token);
        f.u8(fileType);
        f.be16(minimumMegabytes);
        f.be16(maximumMegabytes);
        f.u8Text(query);
    }
    bool operator==(const PassiveSearch &) const = default;
};

// "!", 7: search from a direct client, with its transfer listen port.
struct DirectSearch
{
    static constexpr wire::Code code = wire::code('!', 7);
    quint8 token = 0;
    quint8 fileType = 0;
    quint16 minimumMegabytes = 0;
    quint16 maximumMegabytes = 0;
    quint16 port = 0;
    QString query;
    template<class F>
    void io(F &f)
    {
        f.u8(token);
        f.u8(fileType);
        f.be16(minimumMegabytes);
        f.be16(maximumMegabytes);
        f.be16(port);
        f.u8Text(query);
    }
    bool operator==(const DirectSearch &) const = default;
};

// The fields of "%", 2 and "%", 202: a result block (result_block.h) for a
// passive searcher, relayed by the hub.
struct RelayBlock
{
    quint16 requester = 0; // the searcher's user number, from the request
    quint8 token = 0;
    quint16 port = 0; // our transfer listen port
    quint8 slotsUsed = 0;
    quint8 slotsTotal = 0;
    QByteArray block;
    template<class F>
    void io(F &f)
    {
        f.be16(requester);
        f.u8(token);
        f.be16(port);
        f.u8(slotsUsed);
        f.u8(slotsTotal);
        f.be32Blob(block);
    }
    bool operator==(const RelayBlock &) const = default;
};

// "%", 2: search results through the hub.
struct RelayedResults : RelayBlock
{
    static constexpr wire::Code code = wire::code('%', 2);
};

// "%", 202: a browse list through the hub.
struct RelayedBrowseList : RelayBlock
{
    static constexpr wire::Code code = wire::code('%', 202);
};

// "P", "P": ask a passive sharer to push a file to our push-back listener.
struct PushRequest
{
    static constexpr wire::Code code = wire::code('P', 'P');
    quint16 sharer = 0;
    quint16 port = 0;  // our push-back listener, as bound
    QByteArray fileId; // 24 hexadecimal characters
    template<class F>
    void io(F &f)
    {
        f.be16(sharer);
        f.be16(port);
        f.bytes(fileId, 24);
    }
    bool operator==(const PushRequest &) const = default;
};

// "]", 92 (a backslash): ask for a user's profile.
struct ProfileRequest : UserNumber<']', 92>
{
};

// "#", 10 and "#", 11: operator kick and ban.
struct Kick : UserNumber<'#', 10>
{
};
struct Ban : UserNumber<'#', 11>
{
};

// "/", "P": ask for the news board's thread list.
struct NewsListRequest : Bare<'/', 'P'>
{
};

// "/", "Q": ask for one thread.
struct NewsThreadRequest : ThreadNumber<'Q'>
{
};

// "/", "U": a new thread. The text is the subject, one 0 byte, the body;
// make() joins them, subject() and body() split at the first 0 byte.
struct NewsNewThread
{
    static constexpr wire::Code code = wire::code('/', 'U');
    QString text;
    static NewsNewThread make(const QString &subject, const QString &body);
    // Without a 0 byte the whole text counts as the body and the subject is empty.
    QString subject() const;
    QString body() const;
    template<class F>
    void io(F &f)
    {
        f.be32Text(text);
    }
    bool operator==(const NewsNewThread &) const = default;
};

// "/", "Z": a reply to a thread.
struct NewsReply
{
    static constexpr wire::Code code = wire::code('/', 'Z');
    quint32 thread = 0;
    QString body;
    template<class F>
    void io(F &f)
    {
        f.be32(thread);
        f.be32Text(body);
    }
    bool operator==(const NewsReply &) const = default;
};

// "/", 96: rename a thread (operators).
struct NewsRename
{
    static constexpr wire::Code code = wire::code('/', 96);
    quint32 thread = 0;
    QString title;
    template<class F>
    void io(F &f)
    {
        f.be32(thread);
        f.u8Text(title);
    }
    bool operator==(const NewsRename &) const = default;
};

// Operator actions on a thread.
struct NewsDelete : ThreadNumber<'_'>
{
};
struct NewsMakeNormal : ThreadNumber<'d'>
{
};
struct NewsMakeSticky : ThreadNumber<'e'>
{
};
struct NewsMakeAnnouncement : ThreadNumber<'f'>
{
};

// 255, 3: ask for the Mixle high scores.
struct HighScoreRequest : Bare<255, 3>
{
};

// 255, 5: a Mixle score, as decimal text, with its check code
// (scoreCheckCode(), high_scores.h).
struct ScoreReport
{
    static constexpr wire::Code code = wire::code(255, 5);
    QString nick;
    QString score;
    QString checkCode;
    template<class F>
    void io(F &f)
    {
        f.u8Text(nick);
        f.u8Text(score);
        f.u8Text(checkCode);
    }
    bool operator==(const ScoreReport &) const = default;
};

} // namespace toHub

// Alternative 1 + ClientEntry; std::monostate when no entry has a message.
using ToHubMessage =
    std::variant<std::monostate, toHub::Handshake, toHub::OperatorLogin, toHub::ShareSize,
                 toHub::LoginUserInfo, toHub::PassiveFlag, toHub::MaxSlots, toHub::LoginComplete,
                 toHub::Logout, toHub::UserInfoUpdate, toHub::SlotsUpdate, toHub::ShareSizeUpdate,
                 toHub::KeepAliveReply, toHub::TimeZoneReply, toHub::ProfileAnswer, toHub::Chat,
                 toHub::PrivateMessage, toHub::PassiveSearch, toHub::DirectSearch,
                 toHub::RelayedResults, toHub::RelayedBrowseList, toHub::PushRequest,
                 toHub::ProfileRequest, toHub::Kick, toHub::Ban, toHub::NewsListRequest,
                 toHub::NewsThreadRequest, toHub::NewsNewThread, toHub::NewsReply,
                 toHub::NewsRename, toHub::NewsDelete, toHub::NewsMakeNormal, toHub::NewsMakeSticky,
                 toHub::NewsMakeAnnouncement, toHub::HighScoreRequest, toHub::ScoreReport>;

static_assert(std::variant_size_v<ToHubMessage> ==
              static_cast<std::size_t>(ClientEntry::Unrecognised) + 1);

using ClientFrame = wire::Frame<ClientEntry, ToHubMessage>;

// Frames the message at the front of a hub's buffer for one client (see
// wire::Frame for the outcomes). Never reads past `front`; a complete frame
// consumes at least one byte. Unrecognised bytes are Malformed: a hub drops
// such a client, since the stream cannot be resynchronised.
ClientFrame frameClientMessage(QByteArrayView front, qsizetype maxLength = wire::kMaxMessageLength);

ClientEntry entryOf(const ToHubMessage &message);

// The message's bytes; empty when a field does not fit its length field
// (such a message must not be sent).
using wire::build;

} // namespace qz::hub
