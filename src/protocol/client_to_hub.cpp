/*
 * Supplies the text helpers and lookups behind the client-to-hub message set. Framing is delegated
 * to wire::frameFront with this side's entry enum and variant. entryOf depends on the variant
 * holding std::monostate first and then one alternative per ClientEntry in enum order, which the
 * header's static_assert checks only by count. Browse requests are recognised purely from the
 * query text. A new thread's subject and body share one text field, split at the first 0
 * character.
 */
#include "protocol/client_to_hub.h"

#include <cstdlib>

namespace qz::hub {

QString timeZoneReplyText(int offsetMinutes)
{
    // The sign belongs to the whole offset: -210 minutes is "-3:30", not the
    // "-4:30" that rounding the hours down would give.
    const int magnitude = std::abs(offsetMinutes);
    // The sign comes from the offset itself, so an offset of 0 shows as "+"; minutes are padded to
    // two digits, hours are not.
    return QStringLiteral("Timezone: GMT%1%2:%3")
        .arg(offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(magnitude / 60)
        .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

QString browseQuery(quint16 user)
{
    // User 17 gives "@17 "; the trailing blank is what browseTarget() uses to end the number.
    return QLatin1Char('@') + QString::number(user) + QLatin1Char(' ');
}

std::optional<quint16> browseTarget(QStringView query)
{
    // "@", one to five digits, a blank; what follows the blank is not looked at.
    if (!query.startsWith(QLatin1Char('@')))
        return std::nullopt;
    const qsizetype blank = query.indexOf(QLatin1Char(' '));
    // The blank's index is one more than the digit count, so 2 to 6 allows one to five digits; "@
    // " and "@123456 " fail here.
    if (blank < 2 || blank > 6)
        return std::nullopt;
    quint32 number = 0;
    for (const QChar c : query.sliced(1, blank - 1)) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // Five digits can reach 99999, so the number is built in 32 bits and checked against 65535
        // afterwards, rejecting "@70000 ". Leading zeros pass: "@017 " gives 17.
        number = number * 10 + static_cast<quint32>(c.unicode() - '0');
    }
    if (number > 0xFFFF)
        return std::nullopt;
    return static_cast<quint16>(number);
}

namespace toHub {

NewsNewThread NewsNewThread::make(const QString &subject, const QString &body)
{
    // A 0 character inside the subject would move the split point, since subject() and body()
    // split at the first one.
    return NewsNewThread{subject + QChar(0) + body};
}

QString NewsNewThread::subject() const
{
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? QString() : text.first(nul);
}

QString NewsNewThread::body() const
{
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.sliced(nul + 1);
}

} // namespace toHub

const char *entryName(ClientEntry entry)
{
    // Every enumerator has its own case; Unrecognised, and any value outside the enum, falls
    // through to the name after the switch.
    switch (entry) {
    case ClientEntry::Handshake:
        return "Handshake";
    case ClientEntry::OperatorLogin:
        return "OperatorLogin";
    case ClientEntry::ShareSize:
        return "ShareSize";
    case ClientEntry::LoginUserInfo:
        return "LoginUserInfo";
    case ClientEntry::PassiveFlag:
        return "PassiveFlag";
    case ClientEntry::MaxSlots:
        return "MaxSlots";
    case ClientEntry::LoginComplete:
        return "LoginComplete";
    case ClientEntry::Logout:
        return "Logout";
    case ClientEntry::UserInfoUpdate:
        return "UserInfoUpdate";
    case ClientEntry::SlotsUpdate:
        return "SlotsUpdate";
    case ClientEntry::ShareSizeUpdate:
        return "ShareSizeUpdate";
    case ClientEntry::KeepAliveReply:
        return "KeepAliveReply";
    case ClientEntry::TimeZoneReply:
        return "TimeZoneReply";
    case ClientEntry::ProfileAnswer:
        return "ProfileAnswer";
    case ClientEntry::Chat:
        return "Chat";
    case ClientEntry::PrivateMessage:
        return "PrivateMessage";
    case ClientEntry::PassiveSearch:
        return "PassiveSearch";
    case ClientEntry::DirectSearch:
        return "DirectSearch";
    case ClientEntry::RelayedResults:
        return "RelayedResults";
    case ClientEntry::RelayedBrowseList:
        return "RelayedBrowseList";
    case ClientEntry::PushRequest:
        return "PushRequest";
    case ClientEntry::ProfileRequest:
        return "ProfileRequest";
    case ClientEntry::Kick:
        return "Kick";
    case ClientEntry::Ban:
        return "Ban";
    case ClientEntry::NewsListRequest:
        return "NewsListRequest";
    case ClientEntry::NewsThreadRequest:
        return "NewsThreadRequest";
    case ClientEntry::NewsNewThread:
        return "NewsNewThread";
    case ClientEntry::NewsReply:
        return "NewsReply";
    case ClientEntry::NewsRename:
        return "NewsRename";
    case ClientEntry::NewsDelete:
        return "NewsDelete";
    case ClientEntry::NewsMakeNormal:
        return "NewsMakeNormal";
    case ClientEntry::NewsMakeSticky:
        return "NewsMakeSticky";
    case ClientEntry::NewsMakeAnnouncement:
        return "NewsMakeAnnouncement";
    case ClientEntry::HighScoreRequest:
        return "HighScoreRequest";
    case ClientEntry::ScoreReport:
        return "ScoreReport";
    case ClientEntry::Unrecognised:
        break;
    }
    return "Unrecognised";
}

ClientFrame frameClientMessage(QByteArrayView front, qsizetype maxLength)
{
    return wire::frameFront<ClientEntry, ToHubMessage>(front, maxLength);
}

ClientEntry entryOf(const ToHubMessage &message)
{
    // Index 0 is std::monostate, so index 1 (Handshake) maps to entry 0 and index 35 (ScoreReport)
    // to entry 34.
    return message.index() == 0 ? ClientEntry::Unrecognised
                                : static_cast<ClientEntry>(message.index() - 1);
}

} // namespace qz::hub
