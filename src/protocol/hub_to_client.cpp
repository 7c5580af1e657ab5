/*
 * Supplies the hub-to-client details that the generic framer in message_codec.h cannot derive: the
 * exact-tag test for the handshake reply, the shorter wait of an empty direct search, and the
 * names and entry numbers of the variant's alternatives. frameHubMessage hands the whole
 * ToClientMessage variant to wire::frameFront, which tries the alternatives in HubEntry order.
 */
#include "protocol/hub_to_client.h"

namespace qz::hub {

namespace toClient {

wire::CodeMatch HandshakeReply::match(QByteArrayView front)
{
    // Only the exact four bytes count; "QZLO" followed by anything else is not
    // a handshake reply, as with every client the hubs talk to.
    const QByteArrayView tag = code.view();
    // Example: "QZ" is Partial, so the framer waits for more bytes; "QZLO" is Yes; "QZLOx" is No,
    // which leaves the bytes to the entries tried after this one.
    if (front == tag)
        return wire::CodeMatch::Yes;
    if (front.size() < tag.size() && tag.first(front.size()) == front)
        return wire::CodeMatch::Partial;
    return wire::CodeMatch::No;
}

// Offset 14 is the query's U8 length. It follows the code (2 bytes), address (4), port (2), token
// and file type (1 each) and the two megabyte bounds (2 each). A zero there means the query adds
// no further bytes.
qsizetype DirectSearch::needsFor(QByteArrayView front)
{
    // An empty query needs only its 15 bytes, a real one 16.
    return front.size() >= 15 && front[14] == 0 ? 15 : needs;
}

} // namespace toClient

const char *entryName(HubEntry entry)
{
    // There is no default label, so a compiler can warn when an enumerator is added without a
    // name. Unrecognised, and any value outside the enumerators, reaches the final return.
    switch (entry) {
    case HubEntry::Banned:
        return "Banned";
    case HubEntry::Kicked:
        return "Kicked";
    case HubEntry::ShareTooLow:
        return "ShareTooLow";
    case HubEntry::SlotsTooLow:
        return "SlotsTooLow";
    case HubEntry::HandshakeReply:
        return "HandshakeReply";
    case HubEntry::BackupHub:
        return "BackupHub";
    case HubEntry::KeepAlive:
        return "KeepAlive";
    case HubEntry::NoGuests:
        return "NoGuests";
    case HubEntry::HubMessage:
        return "HubMessage";
    case HubEntry::HubSystemMessage:
        return "HubSystemMessage";
    case HubEntry::Redirect:
        return "Redirect";
    case HubEntry::FullUserList:
        return "FullUserList";
    case HubEntry::Chat:
        return "Chat";
    case HubEntry::PrivateMessage:
        return "PrivateMessage";
    case HubEntry::StatusChange:
        return "StatusChange";
    case HubEntry::TimeZoneQuery:
        return "TimeZoneQuery";
    case HubEntry::InformationReply:
        return "InformationReply";
    case HubEntry::UserJoined:
        return "UserJoined";
    case HubEntry::UserLeft:
        return "UserLeft";
    case HubEntry::HighScores:
        return "HighScores";
    case HubEntry::PassiveSearch:
        return "PassiveSearch";
    case HubEntry::DirectSearch:
        return "DirectSearch";
    case HubEntry::SearchResults:
        return "SearchResults";
    case HubEntry::BrowseList:
        return "BrowseList";
    case HubEntry::NewsText:
        return "NewsText";
    case HubEntry::ThreadList:
        return "ThreadList";
    case HubEntry::Thread:
        return "Thread";
    case HubEntry::ProfileRequest:
        return "ProfileRequest";
    case HubEntry::ProfileReply:
        return "ProfileReply";
    case HubEntry::PushRequest:
        return "PushRequest";
    case HubEntry::Unrecognised:
        break;
    }
    return "Unrecognised";
}

HubFrame frameHubMessage(QByteArrayView front, qsizetype maxLength)
{
    return wire::frameFront<HubEntry, ToClientMessage>(front, maxLength);
}

HubEntry entryOf(const ToClientMessage &message)
{
    // Alternative 0 is std::monostate, so every other index is one past its HubEntry: index 1,
    // Banned, gives entry 0.
    return message.index() == 0 ? HubEntry::Unrecognised
                                : static_cast<HubEntry>(message.index() - 1);
}

} // namespace qz::hub
