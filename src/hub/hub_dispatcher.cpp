/*
 * Drains the hub receive buffer one message at a time. Each loop first skips relayed search or
 * browse replies that were not asked for, then frames the message at the front. announce runs as
 * soon as the message type is known, and once the message is whole it is consumed and act
 * dispatches it by type to the session and the events. A pass cannot run inside another pass, and
 * it yields through a zero-delay timer after kRunBudgetMs. A handler can end the pass early, and
 * malformed data clears the whole buffer.
 */
#include "hub/hub_dispatcher.h"

#include "core/clock.h"
#include "core/debug_log.h"
#include "core/main_state.h"
#include "hub/hub_events.h"
#include "hub/hub_session.h"
#include "protocol/alert_sink.h"
#include "protocol/byte_reader.h"
#include "protocol/client_to_hub.h"
#include "settings/settings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTimer>

namespace qz {

namespace toClient = hub::toClient;
namespace toHub = hub::toHub;
using hub::HubEntry;

namespace {

// Merges several lambdas into one visitor for std::visit. The deduction guide below lets the brace
// initialisation deduce the lambda types.
template<class... Fs>
struct Overloaded : Fs...
{
    using Fs::operator()...;
};
template<class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// The first 16 bytes at most, as space-separated hex, for the log.
QString leadingHex(QByteArrayView bytes)
{
    return QString::fromLatin1(
        bytes.first(qMin<qsizetype>(bytes.size(), 16)).toByteArray().toHex(' '));
}

} // namespace

void HubDispatcher::log(const QString &text)
{
    m_session.debugLog().WriteDebugLog(text);
}

void HubDispatcher::activity(const QString &text)
{
    m_session.mainState().setActivityLine(text);
}

// Returns false only when an over-long message has been dropped, and true otherwise. A call made
// while a pass is running returns at once; the running loop reads front() again on every turn, so
// it also handles bytes that arrived in the meantime. The scope guard clears m_running on every
// return path.
bool HubDispatcher::CheckHubBuffer()
{
    if (m_running)
        return true; // the running pass re-reads the buffer anyway
    m_running = true;
    const auto done = qScopeGuard([this] { m_running = false; });

    HubBuffer &buffer = m_session.hubBuffer();
    QElapsedTimer clock;
    clock.start();
    while (!buffer.isEmpty()) {
        log(QStringLiteral("CheckHubBuffer"));
        if (skipUnwantedReply(buffer))
            continue;
        hub::HubFrame frame = hub::frameHubMessage(buffer.front());
        // Any framed data, even partial, resets the session's idle counter.
        m_session.hubIdleTicks = 0;

        if (frame.status == ParseStatus::Malformed) {
            // Unrecognised data leaves the loop and returns true, while an over-long message
            // returns false. Both clear the whole buffer.
            if (frame.entry == HubEntry::Unrecognised) {
                // Nothing after unknown bytes can be framed again: drop it all
                // rather than stall until the next login.
                log(QStringLiteral("Unrecognised hub data dropped: ") + leadingHex(buffer.front()));
                buffer.clear();
                break;
            }
            log(QStringLiteral("Hub message over the length limit dropped: ") +
                QLatin1String(hub::entryName(frame.entry)));
            buffer.clear();
            return false;
        }
        // announce runs before the completeness check, so a message that arrives in pieces is
        // announced again on every later pass until it is whole.
        announce(frame);
        // An incomplete frame leaves the buffer untouched, so the next pass frames it again from
        // its start.
        if (!frame.isComplete())
            return true; // the rest arrives with a later data event or tick

        // The message is consumed before act, so anything act does to the buffer starts after this
        // message.
        buffer.consume(frame.consumed);
        if (act(frame.message) == Next::StopRun)
            return true;

        // The budget is checked only when bytes remain. At most one continuation is queued at a
        // time, and it runs through the session's CheckHubBuffer. With m_session as the timer's
        // context, the continuation is dropped if the session is destroyed first.
        if (!buffer.isEmpty() && clock.elapsed() > kRunBudgetMs) {
            if (!m_continuationQueued) {
                m_continuationQueued = true;
                QTimer::singleShot(0, &m_session, [this] {
                    m_continuationQueued = false;
                    m_session.CheckHubBuffer();
                });
            }
            return true;
        }
    }
    log(QStringLiteral("HubBufferEnd1"));
    return true;
}

// Checks the front for an 'L' message of type 2 (search results) or 202 (browse list) and reads
// its header. The user number is big-endian at bytes 9-10, the token is at byte 11, and the block
// length is big-endian at bytes 14-17. A front shorter than 18 bytes falls through to normal
// framing. For an unwanted reply with length 1000, 1018 bytes are skipped, including any not
// received yet.
bool HubDispatcher::skipUnwantedReply(HubBuffer &buffer)
{
    // "L", 2 and "L", 202: the sharer's address, port, passive byte, user
    // number, the token, the two slot counts, then the block's length.
    constexpr qsizetype kHeader = 18;
    const QByteArrayView f = buffer.front();
    if (f.size() < kHeader || f[0] != 'L' ||
        (static_cast<quint8>(f[1]) != 2 && static_cast<quint8>(f[1]) != 202))
        return false;
    const bool browse = static_cast<quint8>(f[1]) == 202;
    ByteReader in(f.first(kHeader));
    in.take(9);
    const quint16 user = in.be16();
    const quint8 token = in.u8();
    in.take(2);
    const quint32 length = in.be32();
    if (m_session.events().relayedReplyWanted(browse, token, user, length))
        return false;
    log(QStringLiteral("Relayed ") +
        (browse ? QStringLiteral("browse list") : QStringLiteral("search results")) +
        QStringLiteral(" not asked for or too large, skipped: ") + QString::number(length) +
        QStringLiteral(" bytes"));
    buffer.skip(kHeader + static_cast<qint64>(length));
    return true;
}

// What an entry does as soon as it recognises its message, whole or not.
void HubDispatcher::announce(const hub::HubFrame &frame)
{
    // Apart from the log and activity lines, only two entries change state: Redirect sets
    // keepChatOnLogin, and FullUserList records the own user id early when its message has already
    // been parsed. Entries not listed do nothing here.
    HubEvents &events = m_session.events();
    switch (frame.entry) {
    case HubEntry::HubMessage:
        activity(QStringLiteral("Hub Message"));
        break;
    case HubEntry::HubSystemMessage:
        log(QStringLiteral("Hub system message receiving"));
        activity(QStringLiteral("Hub Message"));
        break;
    case HubEntry::Redirect:
        m_session.keepChatOnLogin = true;
        log(QStringLiteral("Redirector to sent from hub."));
        activity(QStringLiteral("Hub Full Redirector"));
        break;
    case HubEntry::FullUserList:
        log(QStringLiteral("Receiving Full Userlist"));
        activity(QStringLiteral("Receiving Full Userlist..."));
        if (const auto *list = std::get_if<toClient::FullUserList>(&frame.message))
            m_session.ownUserId = list->ownUserId;
        break;
    case HubEntry::Chat:
        log(QStringLiteral("Receiving Chat"));
        activity(QStringLiteral("Chat..."));
        break;
    case HubEntry::PrivateMessage:
        log(QStringLiteral("Receiving Private Message via hub"));
        activity(QStringLiteral("Private Message"));
        break;
    case HubEntry::StatusChange:
        log(QStringLiteral("Receiving user status update"));
        break;
    case HubEntry::UserJoined:
        log(QStringLiteral("User joined sent from hub."));
        activity(QStringLiteral("User Joined"));
        break;
    case HubEntry::UserLeft:
        log(QStringLiteral("User left sent by hub."));
        activity(QStringLiteral("User Left"));
        break;
    case HubEntry::PassiveSearch:
        log(QStringLiteral("Passive search request sent via hub."));
        activity(QStringLiteral("Passive Search..."));
        break;
    case HubEntry::DirectSearch:
        log(QStringLiteral("Direct Search Request Hub Receiving..."));
        activity(QStringLiteral("Direct Search Request received."));
        break;
    case HubEntry::SearchResults:
        log(QStringLiteral("Passively requested search results, receiving..."));
        events.searchWaitLabel(QStringLiteral("Receiving Results, Please Wait..."));
        activity(QStringLiteral("Passively Requested Search Results"));
        break;
    case HubEntry::BrowseList:
        log(QStringLiteral("Passively requested browselist, receiving..."));
        events.searchWaitLabel(QStringLiteral("Receiving Browselist, Please Wait..."));
        activity(QStringLiteral("Passively Requested Browselist"));
        break;
    case HubEntry::NewsText:
        log(QStringLiteral("Receiving news..."));
        activity(QStringLiteral("Receiving News"));
        break;
    case HubEntry::ThreadList:
        log(QStringLiteral("Receiving news list..."));
        activity(QStringLiteral("Receiving Newslist"));
        break;
    case HubEntry::Thread:
        log(QStringLiteral("Receiving news thread..."));
        activity(QStringLiteral("Receiving Thread"));
        break;
    case HubEntry::ProfileRequest:
        log(QStringLiteral("Profile requested..."));
        activity(QStringLiteral("Profile Requested"));
        break;
    case HubEntry::PushRequest:
        activity(QStringLiteral("Passive Transfer Request (Push Request)"));
        log(QStringLiteral("Passive Transfer request receiving."));
        break;
    default:
        break;
    }
}

// Each handler returns Continue except in two cases that stop the pass: the handshake reply leaves
// the session disconnected, or the push request handler returns false. A monostate message does
// nothing.
HubDispatcher::Next HubDispatcher::act(hub::ToClientMessage &message)
{
    HubSession &s = m_session;
    HubEvents &events = s.events();
    AlertSink &alerts = s.alerts();
    const auto info = [&alerts](const QString &text) { raiseInformation(&alerts, text); };
    const auto rejected = [&](const char *text) {
        info(QLatin1String(text));
        s.reconnectCount = 9; // the hub closes the connection itself
    };

    return std::visit(
        Overloaded{
            [](std::monostate) { return Next::Continue; },
            [&](const toClient::Banned &) {
                rejected("You are banned on this hub.");
                return Next::Continue;
            },
            [&](const toClient::Kicked &) {
                rejected("You were kicked from the hub.");
                return Next::Continue;
            },
            [&](const toClient::ShareTooLow &) {
                rejected("You are sharing too little for this hub.");
                return Next::Continue;
            },
            [&](const toClient::SlotsTooLow &) {
                rejected("You have too few slots open for this hub.");
                return Next::Continue;
            },
            [&](const toClient::HandshakeReply &) {
                // If accepting the login leaves the session disconnected, the pass stops instead
                // of handling more bytes.
                s.AcceptLogin();
                return s.isConnected() ? Next::Continue : Next::StopRun;
            },
            [&](const toClient::BackupHub &m) {
                log(QStringLiteral("backup hub address received"));
                s.backupHubAddress = m.address;
                return Next::Continue;
            },
            [&](const toClient::KeepAlive &) {
                log(QStringLiteral("keep alive ping sent from hub"));
                // The keep-alive reply is sent only while connected.
                if (s.isConnected())
                    s.sendToHub(hub::build(toHub::KeepAliveReply{}));
                return Next::Continue;
            },
            [&](const toClient::NoGuests &) {
                log(QStringLiteral("login rejected.. no guests allows"));
                info(QStringLiteral("This hub does not allow guests."));
                return Next::Continue;
            },
            [&](const toClient::HubMessage &m) {
                // Hub texts starting "You have been ", and the two fixed texts, switch off
                // auto-reconnect before the message is passed on.
                if (m.text.startsWith(QLatin1String("You have been ")) ||
                    m.text == QLatin1String("Too many users connected.") ||
                    m.text == QLatin1String("You are banned from this hub."))
                    s.autoReconnect = false;
                s.hubMessageArrived(m.text);
                events.hubMessageLine(m.text,
                                      s.mainState().focusedPane() != MainState::ChatViewPane);
                log(QStringLiteral("Hub message received."));
                return Next::Continue;
            },
            [&](const toClient::HubSystemMessage &m) {
                info(m.text);
                log(QStringLiteral("Hub system message received complete."));
                return Next::Continue;
            },
            [&](const toClient::Redirect &m) {
                info(QStringLiteral("You have been redirected to: ") + m.address);
                s.ConnectHubAddress(m.address);
                log(QStringLiteral("Redirecting to ") + m.address);
                return Next::Continue;
            },
            [&](const toClient::FullUserList &m) {
                // The own id and the received flag are set before the list is processed. A later
                // UserJoined for this id then calls ownUserAnnounced.
                s.ownUserId = m.ownUserId;
                s.userListReceived = true;
                events.procUserList(m.payload);
                activity(QStringLiteral("Full Userlist Received"));
                emit s.showPanelRequested(1);
                events.refreshUserList();
                log(QStringLiteral("Received Full Userlist"));
                return Next::Continue;
            },
            [&](const toClient::Chat &m) {
                activity(QStringLiteral("Chat Received"));
                events.chatMessage(m.sender, m.text);
                // chatMessage gets every chat line, but only lines from senders who are not
                // ignored are logged.
                if (!events.isIgnored(m.sender))
                    log(QStringLiteral("Chat received"));
                return Next::Continue;
            },
            [&](const toClient::PrivateMessage &m) {
                log(QStringLiteral("Private Message received."));
                events.privateMessage(m.sender, m.text);
                return Next::Continue;
            },
            [&](const toClient::StatusChange &m) {
                events.userStatusChanged(m.user, m.status);
                log(QStringLiteral("Received user status."));
                return Next::Continue;
            },
            [&](const toClient::TimeZoneQuery &m) {
                // offsetFromUtc is in seconds, so for UTC+2 this gives 7200 / 60 = 120 minutes.
                const int offsetMinutes = s.clock().now().offsetFromUtc() / 60;
                s.sendToHub(hub::build(
                    toHub::TimeZoneReply{m.reference, hub::timeZoneReplyText(offsetMinutes)}));
                return Next::Continue;
            },
            [&](const toClient::InformationReply &m) {
                events.informationLine(events.userName(m.user), m.text);
                return Next::Continue;
            },
            [&](const toClient::UserJoined &m) {
                log(QStringLiteral("User joined sent from hub complete. Name: ") + m.name);
                events.userJoined(m);
                if (m.user == s.ownUserId && s.userListReceived)
                    s.ownUserAnnounced(m.name);
                return Next::Continue;
            },
            [&](const toClient::UserLeft &m) {
                events.userLeft(m.user);
                return Next::Continue;
            },
            [&](const toClient::HighScores &m) {
                if (!m.text.isEmpty())
                    events.highScores(m.text);
                return Next::Continue;
            },
            [&](const toClient::PassiveSearch &m) {
                activity(QStringLiteral("(Passive Search Query: '") + m.query +
                         QStringLiteral("')"));
                log(QStringLiteral("Passive search request via hub received. Query: ") + m.query);
                // A passive search is answered only when no local search is busy and PASSCONN is
                // off.
                if (!events.localSearchBusy() && !s.settings().get<SettingKey::PASSCONN>())
                    events.passiveSearch(m);
                return Next::Continue;
            },
            [&](const toClient::DirectSearch &m) {
                // An empty direct-search query is consumed and never answered.
                if (m.query.isEmpty())
                    return Next::Continue; // consumed, never answered
                activity(QStringLiteral("(Direct Search Query: '") + m.query +
                         QStringLiteral("')"));
                log(QStringLiteral("Received direct search via hub. Query: ") + m.query);
                if (!events.localSearchBusy())
                    events.directSearch(m);
                return Next::Continue;
            },
            [&](const toClient::SearchResults &m) {
                log(QStringLiteral("Passively requested search results received.  Block size: ") +
                    QString::number(m.block.size()));
                // Results that takeRelayedReply does not accept are dropped after logging.
                if (events.takeRelayedReply(false, m))
                    events.showResults(m);
                activity(QStringLiteral("Passively Requested Search Results Received"));
                return Next::Continue;
            },
            [&](const toClient::BrowseList &m) {
                log(QStringLiteral("Passively requested search results received.  Block size: ") +
                    QString::number(m.block.size()));
                if (events.takeRelayedReply(true, m)) {
                    // With forceBrowserAsSearch the browse list goes to the results view instead
                    // of the file browser.
                    if (events.forceBrowserAsSearch())
                        events.showResults(m);
                    else
                        events.launchFileBrowser(m);
                }
                activity(QStringLiteral("Passively Requested Search Results Received"));
                return Next::Continue;
            },
            [&](const toClient::NewsText &m) {
                activity(QStringLiteral("News Received"));
                log(QStringLiteral("News Received, block size: ") + QString::number(m.text.size()));
                return Next::Continue;
            },
            [&](const toClient::ThreadList &m) {
                events.newsIndex(m.list);
                activity(QStringLiteral("News Received"));
                log(QStringLiteral("News Received, block size: ") + QString::number(m.list.size()));
                return Next::Continue;
            },
            [&](const toClient::Thread &m) {
                events.newsThread(m.number, m.text);
                activity(QStringLiteral("Thread Received"));
                log(QStringLiteral("News Received, block size: ") + QString::number(m.text.size()));
                return Next::Continue;
            },
            [&](const toClient::ProfileRequest &m) {
                // Sends the profile text when PROFILEF is set, and a fixed refusal otherwise.
                const QString answer = s.settings().get<SettingKey::PROFILEF>()
                                           ? s.settings().get<SettingKey::PROFILED>()
                                           : QStringLiteral("User does not have profile enabled!");
                s.sendToHub(hub::build(toHub::ProfileAnswer{m.reference, answer}));
                return Next::Continue;
            },
            [&](const toClient::ProfileReply &m) {
                events.profileLine(events.userName(m.user), m.text);
                return Next::Continue;
            },
            [&](const toClient::PushRequest &m) {
                log(QStringLiteral("Passive Push Transfer request received."));
                // A push request that pushRequest turns down ends the pass.
                return events.pushRequest(m) ? Next::Continue : Next::StopRun;
            },
        },
        message);
}

} // namespace qz
