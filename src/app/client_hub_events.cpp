/*
 * ClientHubEvents carries out the hub session's messages by handing each one to the Client's
 * subsystem that owns it. These are the user table, downloads and uploads, public and private
 * chat, the search responder and session, the browse windows and the share index. User-list events
 * also tell the download engine which users are present, so downloads waiting for them retry at
 * once. Incoming searches are answered with a reply route built from the request, and replies
 * relayed through the hub must pass the search session's reply gate. UserTableDirectory gives the
 * chat a read-only view of the user table and its ignore list.
 */
#include "app/client_hub_events.h"

#include "app/client.h"
#include "chat/private_messages.h"
#include "chat/public_chat.h"
#include "core/clock.h"
#include "hub/user_table.h"
#include "protocol/field_encodings.h"
#include "share/browse_list.h"
#include "share/peer_reply.h"
#include "share/search_responder.h"
#include "share/search_session.h"
#include "share/share_index.h"
#include "transfer/download_engine.h"
#include "transfer/upload_engine.h"

namespace qz {

void ClientHubEvents::procUserList(const QByteArray &payload)
{
    // The table is refilled first, because the map built below reads the slots this call has just
    // filled.
    m_client.userTable().procuserlist(payload);
    // Downloads waiting for users who are on the hub try them at once.
    const UserTable &table = m_client.userTable();
    // Nick to user number for every listed user; QHash::insert replaces, so if two slots share a
    // name the later slot's number is the one kept.
    QHash<QString, int> numberByNick;
    // Reads slots 0 to userCount()-1 of the refreshed table, e.g. 3 users means slots 0, 1 and 2.
    const int users = table.userCount();
    for (int i = 0; i < users; ++i)
        numberByNick.insert(table.slot(i).name, table.slot(i).number);
    m_client.downloads().usersAppeared(numberByNick);
}

void ClientHubEvents::refreshUserList()
{
    m_client.userTable().refreshuserlist();
}

void ClientHubEvents::userJoined(const hub::toClient::UserJoined &u)
{
    // A join also updates a user already there (name, avatar, share, mode):
    // only one who was not there brings waiting downloads back.
    const bool arrived = m_client.userTable().findByNumber(u.user) == nullptr;
    // The check above must come before this call: once UserJoined has run, the user is always
    // found and no join would count as an arrival.
    m_client.userTable().UserJoined(u.user, u.userValue, u.status, u.shareMegabytes, u.passive,
                                    u.name);
    // A download waiting for this user's files tries it again at once.
    if (arrived)
        m_client.downloads().userAppeared(u.user, u.name);
}

void ClientHubEvents::userLeft(quint16 user)
{
    m_client.userTable().UserLeft(user);
}

void ClientHubEvents::userStatusChanged(quint16 user, quint8 status)
{
    m_client.userTable().UserStatusChanged(user, status);
}

QString ClientHubEvents::userName(quint16 user) const
{
    return m_client.userTable().nameOf(user);
}

void ClientHubEvents::clearIgnoreList()
{
    m_client.userTable().ignoreList().clear();
}

void ClientHubEvents::clearUserListView()
{
    m_client.userTable().clear();
}

void ClientHubEvents::chatMessage(quint16 sender, const QString &text)
{
    m_client.publicChat().chatMessage(sender, text);
}

bool ClientHubEvents::isIgnored(quint16 user) const
{
    return m_client.userTable().ignoreList().isIgnored(user);
}

// The render flag is ignored here.
void ClientHubEvents::hubMessageLine(const QString &text, bool)
{
    // The chat itself holds the rendering back while its view has the focus.
    m_client.publicChat().hubMessage(text);
}

void ClientHubEvents::informationLine(const QString &name, const QString &text)
{
    m_client.publicChat().informationLine(name, text);
}

void ClientHubEvents::profileLine(const QString &name, const QString &text)
{
    m_client.publicChat().profileLine(name, text);
}

void ClientHubEvents::appendChatText(const QString &text)
{
    m_client.publicChat().AppendChatText(text);
}

void ClientHubEvents::loginAccepted(bool keepChat)
{
    m_client.publicChat().loginAccepted(keepChat);
}

void ClientHubEvents::connectionRestored()
{
    m_client.publicChat().hubMessage(QStringLiteral("Connection to hub restored."));
}

void ClientHubEvents::privateMessage(quint16 sender, const QString &text)
{
    m_client.privateMessages().ReceivePrivateMessage(sender, text);
}

bool ClientHubEvents::forceBrowserAsSearch() const
{
    return m_client.forceBrowserAsSearch;
}

void ClientHubEvents::passiveSearch(const hub::toClient::PassiveSearch &r)
{
    // The reply route for a passive search is only the request's reference, encoded through
    // EncodeBE16; the query fields go in the order query, file type, minimum, maximum.
    m_client.searchResponder().AnswerSearch(
        {r.query, r.fileType, r.minimumMegabytes, r.maximumMegabytes}, r.token,
        EncodeBE16(r.reference));
}

void ClientHubEvents::directSearch(const hub::toClient::DirectSearch &r)
{
    // A direct search's reply route is the requester's address through Dec2Long followed by its
    // port through EncodeBE16.
    m_client.searchResponder().AnswerSearch(
        {r.query, r.fileType, r.minimumMegabytes, r.maximumMegabytes}, r.token,
        Dec2Long(r.address) + EncodeBE16(r.port));
}

void ClientHubEvents::searchWaitLabel(const QString &text)
{
    m_client.searchSession().setWaitLabel(text);
}

namespace {
QString slotsText(const hub::toClient::RelayedBlock &b)
{
    // Used and total slots as "used/total", e.g. 2 of 5 slots in use gives "2/5".
    return QString::number(b.slotsUsed) + QLatin1Char('/') + QString::number(b.slotsTotal);
}
} // namespace

void ClientHubEvents::showResults(const hub::toClient::RelayedBlock &b)
{
    // The relayed results go to the search session with the sender's address, passive flag, slot
    // text and port.
    m_client.searchSession().SHOWRESULTS(b.block, b.user, b.address, b.passive, slotsText(b),
                                         b.port);
}

void ClientHubEvents::launchFileBrowser(const hub::toClient::RelayedBlock &b)
{
    // "FORCE Browser As Search" is decided by the dispatcher.
    m_client.browseWindows().LaunchFileBrowser(b.block, b.user, b.address, b.passive, slotsText(b),
                                               b.port);
}

bool ClientHubEvents::relayedReplyWanted(bool browse, quint8 token, quint16 user, quint32 length)
{
    // The same limits as for a reply delivered on a connection of its own;
    // the token byte is not relied on, as a hub may leave it unused.
    using Token = share::ReplyGate::Token;
    share::SearchSession &session = m_client.searchSession();
    // Reply deadlines are checked against milliseconds since midnight on the client's clock, so a
    // test clock controls them.
    const qint64 now = m_client.clock().msecsSinceMidnight();
    if (browse)
        return length <= share::PeerReplyReader::kMaxBrowseBytes &&
               session.replyGate().browseAwaited(token, user, now, Token::Unchecked);
    // Size check first: a search reply may be at most resultRoom() times kBytesPerResult bytes,
    // computed in 64 bits, e.g. room for 3 results allows 3 × kBytesPerResult. With no room left,
    // only a zero length passes. Because of the &&, the gate is not asked when the size check
    // fails.
    return length <= static_cast<quint64>(session.resultRoom()) *
                         share::PeerReplyReader::kBytesPerResult &&
           session.replyGate().searchAwaited(token, user, now, Token::Unchecked);
}

bool ClientHubEvents::takeRelayedReply(bool browse, const hub::toClient::RelayedBlock &b)
{
    using Token = share::ReplyGate::Token;
    share::ReplyGate &gate = m_client.searchSession().replyGate();
    const qint64 now = m_client.clock().msecsSinceMidnight();
    // For a browse the gate's takeBrowse is used; for a search the same searchAwaited check as in
    // relayedReplyWanted is made. The block's unused field fills the token argument, and with
    // Token::Unchecked its value is not relied on.
    return browse ? gate.takeBrowse(b.unused, b.user, now, Token::Unchecked)
                  : gate.searchAwaited(b.unused, b.user, now, Token::Unchecked);
}

quint32 ClientHubEvents::sharedMegabytes() const
{
    return m_client.shareIndex().sharedMegabytes();
}

void ClientHubEvents::rebuildShareIndex()
{
    m_client.shareIndex().BuildShareIndex();
}

std::optional<chat::ChatDirectory::User> UserTableDirectory::user(int number) const
{
    // A number that no slot holds yields std::nullopt, which the chat receives as an unknown user.
    const UserSlot *slot = m_table.findByNumber(number);
    if (!slot)
        return std::nullopt;
    return User{slot->name, slot->status};
}

bool UserTableDirectory::isIgnored(int number) const
{
    return m_table.ignoreList().isIgnored(number);
}

QStringList UserTableDirectory::nicknames() const
{
    QStringList names;
    // Walks all kUserSlots slots in slot order, not only the first userCount(), and skips free
    // ones, so gaps left by users who left are passed over.
    for (int i = 0; i < kUserSlots; ++i) {
        const UserSlot &slot = m_table.slot(i);
        if (!slot.isFree())
            names << slot.name;
    }
    return names;
}

bool ClientHubEvents::pushRequest(const hub::toClient::PushRequest &request)
{
    // The upload engine gets the requester's address, port and file id; its answer is returned
    // unchanged to the hub session.
    return m_client.uploads().pushRequest(request.address, request.port, request.fileId);
}

} // namespace qz
