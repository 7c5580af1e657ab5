/*
 * Runs the hub's protocol logic apart from any socket code: the transport reports opened
 * connections, received bytes and closes, and HubCore frames each connection's input, hands every
 * message to an on() overload and answers through the transport. A connection goes from handshake
 * to login to online; only online users get a number, sit in the number and nickname indexes and
 * the cached encoded user list, and receive broadcasts. Per-address state outlives connections and
 * carries rate windows, login pacing, operator-login delays and abuse delays; housekeeping()
 * prunes it. Sends that leave a reader too far behind only queue its id, and each entry point ends
 * with dropQueued(), so no connection is freed while a broadcast or the input loop is still
 * walking it.
 */
#include "hub/hub_core.h"

#include "protocol/hub_to_client.h"
#include "protocol/user_list.h"

#include <QElapsedTimer>
#include <QHostAddress>

#include <algorithm>
#include <memory>

namespace qz::server {

using namespace qz::hub;

namespace {

// Askers remembered per user for time-zone and profile questions.
constexpr qsizetype kMaxPendingAskers = 32;

// Takes the address as a host-order IPv4 number, the form used for every address in this file.
QString addressText(quint32 address)
{
    return QHostAddress(address).toString();
}

// No control characters (C0, DEL, C1), no non-breaking spaces, and no
// blanks at either end: names that look alike must not be told apart by
// what cannot be seen.
bool validNick(const QString &nick)
{
    // An empty nickname, or one that starts or ends with whitespace, is refused before the
    // character scan.
    if (nick.isEmpty() || nick.front().isSpace() || nick.back().isSpace())
        return false;
    return std::none_of(nick.begin(), nick.end(), [](QChar ch) {
        const char16_t u = ch.unicode();
        return u < 32 || (u >= 0x7F && u <= 0x9F) || u == 0xA0 || u == 0x2007 || u == 0x202F ||
               u == 0xFEFF;
    });
}

// User text quoted inside a hub message: without control characters (C0,
// DEL, C1) and the Unicode line and paragraph separators, so that it cannot
// start a line of its own that looks like the hub's.
QString echoed(const QString &text)
{
    // Drops the refused characters rather than replacing them, so the result can be shorter than
    // the input; everything else passes through unchanged.
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u >= 32 && (u < 0x7F || u > 0x9F) && u != 0x2028 && u != 0x2029)
            out.append(ch);
    }
    return out;
}

constexpr quint32 kLoopbackNet = 0x7F000000;

} // namespace

// With an empty home folder the ban, news and score stores get an empty path instead of a file
// under the home folder.
HubCore::HubCore(HubConfig config, HubTransport &transport, Log log)
    : m_config(std::move(config))
    , m_transport(transport)
    , m_log(std::move(log))
    , m_bans(m_config.home.isEmpty() ? QString() : m_config.bansPath())
    , m_news(m_config.home.isEmpty() ? QString() : m_config.newsPath(),
             NewsBoard::Limits{m_config.maxNewsThreads, m_config.maxNewsPosts,
                               m_config.maxNewsTitle, m_config.maxNewsBody})
    , m_scores(m_config.home.isEmpty() ? QString() : m_config.scoresPath())
{
    // The timer is shared by the lambda so it lives as long as the clock function does; now() is
    // milliseconds since construction until setClocks() replaces it.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    m_monotonic = [timer] { return timer->elapsed(); };
    m_wall = [] { return QDateTime::currentDateTime(); };
    // The default check matches at once and calls done before returning, so passwordChecked runs
    // inside the on(OperatorLogin) call; a slower check can be installed instead because the
    // caller only relies on done being called later with the connection id.
    m_passwordCheck = [](AccountList candidates, QString credentials,
                         std::function<void(std::optional<Account>)> done) {
        const Account *a = candidates.match(credentials);
        done(a ? std::optional<Account>(*a) : std::nullopt);
    };
}

HubCore::~HubCore() = default;

// True when per-address connection, user and login limits apply: every non-loopback address, and
// loopback too when limitLoopback is set.
bool HubCore::limited(quint32 address) const
{
    return m_config.limitLoopback || (address & 0xFF000000) != kLoopbackNet;
}

// A token bucket kept as one timestamp: loginsFreeAt is when the bucket would be full again. With
// burst 10 and 6000 ms, ten logins at t=100000 push loginsFreeAt to 160000; the eleventh gives
// next=166000, early=166000-100000-60000=6000, so wait is 6 seconds and nothing is recorded.
bool HubCore::takeLogin(quint32 address, qint64 &wait)
{
    AddressState &a = m_addresses[address];
    const qint64 t = now();
    // Starting from t when loginsFreeAt lies in the past keeps a long-idle address from banking
    // more than the burst.
    const qint64 next = std::max(a.loginsFreeAt, t) + m_config.loginIntervalMs;
    const qint64 early = next - t - qint64(m_config.loginBurst) * m_config.loginIntervalMs;
    if (early > 0) {
        wait = (early + 999) / 1000;
        return false;
    }
    a.loginsFreeAt = next;
    a.lastSeen = t;
    return true;
}

// Every store is tried even after an earlier one fails, and all problems are both logged and
// returned; accounts load only when a home folder or an explicit operators file is configured,
// otherwise the account list stays as it was.
QStringList HubCore::loadFiles()
{
    QStringList problems;
    QString error;
    if (!m_config.home.isEmpty() || !m_config.operatorsFile.isEmpty())
        m_accounts = AccountList::load(m_config.operatorsPath(), &problems);
    if (!m_bans.load(&error))
        problems << error;
    error.clear();
    if (!m_news.load(&error))
        problems << error + QStringLiteral(" (the news board starts empty and is not saved)");
    error.clear();
    if (!m_scores.load(&error))
        problems << error;
    for (const QString &p : std::as_const(problems))
        m_log.warn(QStringLiteral("config problem=%1").arg(quoted(p)));
    return problems;
}

// Resetting m_lastPing to the new clock's now() keeps housekeeping from comparing times taken from
// two different clocks.
void HubCore::setClocks(MonotonicClock monotonic, WallClock wall)
{
    m_monotonic = std::move(monotonic);
    m_wall = std::move(wall);
    m_lastPing = now();
}

HubCore::Connection *HubCore::find(quint32 id)
{
    const auto it = m_connections.find(id);
    return it == m_connections.end() ? nullptr : it->second.get();
}

HubCore::Connection *HubCore::findUser(quint16 number)
{
    return m_byNumber.value(number, nullptr);
}

// The nickname index is keyed by the lower-cased nickname, so lookups and the "in use" test ignore
// case; every insert and remove must lower-case too.
HubCore::Connection *HubCore::findNick(const QString &nick)
{
    return m_byNick.value(nick.toLower(), nullptr);
}

// Before the login a connection has no number or accepted nickname, so only its connection id and
// address are shown.
QString HubCore::describe(const Connection &c) const
{
    if (c.stage == Stage::Online)
        return QStringLiteral("user=%1 nick=%2 address=%3")
            .arg(c.number)
            .arg(quoted(c.nick), addressText(c.address));
    return QStringLiteral("conn=%1 address=%2").arg(c.id).arg(addressText(c.address));
}

// A connection from an address still under its abuse delay is closed unread and never enters
// m_connections, so no later callback for that id finds it.
void HubCore::opened(quint32 id, quint32 address)
{
    auto c = std::make_unique<Connection>();
    c->id = id;
    c->address = address;
    c->connectedAt = c->lastHeard = now();
    AddressState &a = m_addresses[address];
    // The abuse delay holds for loopback too: the exemption is for many
    // users on one machine, not for one user reconnecting to flood again.
    if (now() < a.abuseUntil) {
        // Counted, not logged one by one: an abuser reconnecting thousands
        // of times a second must not fill the log either.
        ++a.refused;
        m_transport.close(id, false);
        return;
    }
    m_log.info(QStringLiteral("connect conn=%1 address=%2").arg(id).arg(addressText(address)));
    a.lastSeen = now();
    // Loopback connections neither inherit the address's rate windows nor count against
    // maxConnectionsPerAddress, but are still counted in connections.
    if (limited(address)) {
        // A reconnection goes on counting where the last connection stopped.
        c->windows = a.windows;
        if (a.connections >= m_config.maxConnectionsPerAddress) {
            m_log.warn(QStringLiteral("drop conn=%1 address=%2 reason=too-many-connections")
                           .arg(id)
                           .arg(addressText(address)));
            m_transport.close(id, false);
            return;
        }
    }
    // Counted only for connections that were accepted; drop() decrements it, keeping the count
    // equal to live connections from the address.
    ++a.connections;
    m_connections[id] = std::move(c);
}

// Every byte heard counts as activity for the idle timeout, even if it does not yet complete a
// message.
void HubCore::receive(quint32 id, QByteArrayView bytes)
{
    Connection *c = find(id);
    if (!c || bytes.isEmpty())
        return;
    c->lastHeard = now();
    c->input.append(bytes);
    process(id);
    dropQueued();
}

// Frames and handles messages one at a time until the input runs out, a message is incomplete, the
// connection is gone, or a password check is pending; a pending check leaves later messages
// buffered until the check's callback calls process() again.
void HubCore::process(quint32 id)
{
    Connection *c = find(id);
    while (c && !c->checking && !c->input.isEmpty()) {
        // Discards the rest of an oversized relayed block that refuseLargeBlock chose to skip,
        // possibly spread across several reads, without ever buffering it.
        if (c->skipping > 0) {
            const qsizetype n = qsizetype(std::min<qint64>(c->skipping, c->input.size()));
            c->input.consume(n);
            c->skipping -= n;
            continue;
        }
        // Before the login only the login's small messages are taken.
        const qsizetype limit =
            c->stage == Stage::Online ? m_config.maxMessageBytes : m_config.maxLoginMessageBytes;
        // Only the first contiguous chunk of the input is framed; a message spanning chunks comes
        // back Incomplete until enough has arrived.
        const ClientFrame f = frameClientMessage(c->input.front(), limit);
        // Whether the message is over the limit must not depend on how
        // its bytes were split into reads.
        const bool tooLong = f.status == ParseStatus::Malformed || f.total > limit;
        // A refused large block sets skipping, so the loop goes round and consumes it; any other
        // oversized or malformed message falls through to the abuse drop.
        if (tooLong && refuseLargeBlock(*c, f, c->input.front()))
            continue;
        if (f.status == ParseStatus::Malformed) {
            dropForAbuse(id, f.entry == ClientEntry::Unrecognised
                                 ? QStringLiteral("unknown-message")
                                 : QStringLiteral("message-too-long entry=%1")
                                       .arg(QLatin1String(entryName(f.entry))));
            break;
        }
        if (f.status == ParseStatus::Incomplete) {
            // An Incomplete message whose announced total already exceeds the limit is dropped now
            // rather than after the client has sent all of it.
            if (f.total > limit)
                dropForAbuse(id, QStringLiteral("message-too-long"));
            break;
        }
        c->input.consume(f.consumed);
        handle(*c, f.message);
        // The handler may have dropped this or any connection, freeing it; c is looked up again
        // rather than trusted.
        c = find(id); // the handler may have closed it
    }
    c = find(id); // a drop above closes it too
    if (!c)
        return;
    // What connections that are not logged in may hold, all together.
    const qint64 held = c->stage == Stage::Online ? 0 : c->input.size();
    // m_loginBuffered is the sum of countedInput over connections not yet online; adding the
    // difference keeps it exact. A connection that held 100 counted bytes and now holds 300 adds
    // 200; one that went online adds minus its old count.
    m_loginBuffered += held - c->countedInput;
    c->countedInput = held;
    // Only a connection that is not logged in pays for going over.
    if (c->stage != Stage::Online && m_loginBuffered > m_config.maxLoginBufferedBytes)
        drop(id, QStringLiteral("login-buffer-full"), false, true);
}

// drop() is skipped for ids that were already dropped or refused in opened(), so a close reported
// by the transport is not counted twice.
void HubCore::closed(quint32 id)
{
    if (find(id))
        drop(id, QStringLiteral("connection-closed"), false);
    dropQueued();
}

// Runs periodically: times out stale connections, forgets address and login-failure records that
// no longer constrain anything, and sends the keep-alive.
void HubCore::housekeeping()
{
    const qint64 t = now();
    // Ids are collected first because drop() erases from m_connections, which would invalidate the
    // loop's iterators.
    QList<quint32> late;
    for (const auto &[id, c] : m_connections) {
        if (c->stage != Stage::Online && t - c->connectedAt > m_config.loginTimeoutMs)
            late.append(id);
        else if (c->stage == Stage::Online && t - c->lastHeard > m_config.idleTimeoutMs)
            late.append(id);
    }
    for (const quint32 id : late) {
        if (Connection *c = find(id))
            drop(id,
                 c->stage == Stage::Online ? QStringLiteral("idle")
                                           : QStringLiteral("login-timeout"),
                 false, true);
    }
    // Address and login-failure entries are kept at least this long after last activity so that
    // rate windows and failure counts survive a short absence.
    const qint64 keep = std::max({m_config.floodWindowMs, m_config.loginLockoutMs});
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        // The refused count, built up silently in opened(), is logged once here when the abuse
        // delay ends, then reset.
        if (it->refused > 0 && t >= it->abuseUntil) {
            m_log.info(QStringLiteral("abuse-delay-over address=%1 refused=%2")
                           .arg(addressText(it.key()))
                           .arg(it->refused));
            it->refused = 0;
        }
        // An entry is erased only when no connection uses it and every timer it holds has run out;
        // for the abuse delay, only after abuseDelayMaxMs more, the same span after which
        // dropForAbuse forgives earlier abuse.
        if (it->connections == 0 && t - it->lastSeen > keep && t >= it->blockedUntil &&
            t >= it->loginsFreeAt && t - it->abuseUntil > m_config.abuseDelayMaxMs)
            it = m_addresses.erase(it);
        else
            ++it;
    }
    for (auto it = m_loginFailures.begin(); it != m_loginFailures.end();) {
        if (t - it->lastSeen > keep && t >= it->blockedUntil)
            it = m_loginFailures.erase(it);
        else
            ++it;
    }
    // The ping is due by elapsed time, so a late housekeeping call sends one ping, not one per
    // missed interval.
    if (t - m_lastPing >= m_config.keepAliveIntervalMs) {
        m_lastPing = t;
        // Only to users who have logged in: a client takes the handshake
        // reply only when it arrives alone.
        broadcast(build(toClient::KeepAlive{}));
    }
    dropQueued();
}

// The first message must be the handshake, or the connection is treated as abuse.
void HubCore::handle(Connection &c, const ToHubMessage &message)
{
    const ClientEntry entry = entryOf(message);
    if (c.stage == Stage::Handshake && entry != ClientEntry::Handshake) {
        dropForAbuse(c.id, QStringLiteral("no-handshake"));
        return;
    }
    // During login, messages outside this list are ignored silently rather than treated as abuse.
    if (c.stage == Stage::Login) {
        switch (entry) {
        case ClientEntry::OperatorLogin:
        case ClientEntry::ShareSize:
        case ClientEntry::LoginUserInfo:
        case ClientEntry::PassiveFlag:
        case ClientEntry::MaxSlots:
        case ClientEntry::LoginComplete:
        case ClientEntry::Logout:
        case ClientEntry::UserInfoUpdate:
        case ClientEntry::SlotsUpdate:
        case ClientEntry::ShareSizeUpdate:
            break;
        default:
            return; // nothing else counts before the login is complete
        }
    }
    // Dispatches to the on() overload for the message's type; the empty variant state, a message
    // with no handler, is skipped.
    std::visit(
        [&](const auto &m) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(m)>, std::monostate>)
                on(c, m);
        },
        message);
}

// ---- handshake and login ----

void HubCore::on(Connection &c, const toHub::Handshake &)
{
    // A repeated handshake is ignored; the ban check happens here, not at connect, so the banned
    // client can be told why.
    if (c.stage != Stage::Handshake)
        return;
    if (m_bans.contains(c.address)) {
        send(c, build(toClient::Banned{}));
        drop(c.id, QStringLiteral("banned"));
        return;
    }
    c.stage = Stage::Login;
    send(c, build(toClient::HandshakeReply{}));
}

// Candidates are all accounts whose login is a prefix of the joined credentials, since the split
// between login and password is not known; several accounts can be tried at once.
void HubCore::on(Connection &c, const toHub::OperatorLogin &m)
{
    // The login and the password arrive joined; no part of them is logged.
    AccountList candidates;
    for (const Account &a : m_accounts.accounts()) {
        if (m.credentials.startsWith(a.login))
            candidates.put(a);
    }
    const qint64 t = now();
    const AddressState &address = m_addresses[c.address];
    // loginBlocked is true when any candidate login is still inside its failure delay.
    bool loginBlocked = false;
    for (const Account &a : candidates.accounts())
        loginBlocked = loginBlocked || t < m_loginFailures.value(a.login.toLower()).blockedUntil;
    // A login's block slows only the addresses that have failed: guesses
    // from elsewhere re-arm it, and must not keep the operator out.
    const bool blocked = t < address.blockedUntil || (loginBlocked && address.loginFailures > 0);
    // A blocked attempt passes an empty candidate list, so passwordChecked counts it only against
    // the connection, not against the address or the login, and the delay is not lengthened by
    // retries made while it is running.
    if (blocked || candidates.accounts().isEmpty()) {
        // Nothing to check, or too many failures lately: no password is
        // tried, so guessing gains nothing.
        if (blocked)
            m_log.warn(QStringLiteral("operator-login-delayed %1").arg(describe(c)));
        // May close the connection: c is not used after it.
        passwordChecked(c.id, blocked ? AccountList() : candidates, std::nullopt);
        return;
    }
    // The check is slow on purpose; the connection's further messages wait
    // for its answer, the other users do not.
    c.checking = true;
    // Only the id is captured: the connection may be dropped before the check answers, and
    // passwordChecked then finds nothing and returns.
    const quint32 id = c.id;
    m_passwordCheck(candidates, m.credentials,
                    [this, id, candidates](const std::optional<Account> &account) {
                        passwordChecked(id, candidates, account);
                        process(id);
                        dropQueued();
                    });
}

// Applies the result of a password check. On failure it lengthens the address and per-login delays
// and, on the third failure of the connection, drops it as abuse; on success it clears the
// address's failures and that login's record and sets the account and status.
void HubCore::passwordChecked(quint32 id, AccountList candidates,
                              const std::optional<Account> &account)
{
    Connection *found = find(id);
    if (!found)
        return;
    Connection &c = *found;
    c.checking = false;
    const qint64 t = now();
    AddressState &address = m_addresses[c.address];
    if (!account) {
        ++c.failedOperatorLogins;
        // A doubling delay after the free failures, per address up to the
        // lockout, per login up to a short cap.
        const auto delay = [&](int failures, qint64 cap) -> qint64 {
            // With three free failures, failures 4, 5, 6 give 1, 2 and 4 seconds, doubling up to
            // the cap; the shift is held to 30 so it cannot overflow.
            const int over = failures - m_config.freeLoginFailures;
            return over <= 0 ? 0 : std::min<qint64>(cap, qint64(1000) << std::min(over - 1, 30));
        };
        // An empty candidate list (no matching login, or blocked) adds no address or login
        // failure.
        if (!candidates.accounts().isEmpty()) {
            ++address.loginFailures;
            address.lastSeen = t;
            address.blockedUntil = t + delay(address.loginFailures, m_config.loginLockoutMs);
            for (const Account &a : candidates.accounts()) {
                LoginFailures &f = m_loginFailures[a.login.toLower()];
                ++f.failures;
                f.lastSeen = t;
                f.blockedUntil = t + delay(f.failures, m_config.loginDelayMaxMs);
            }
        }
        m_log.warn(QStringLiteral("operator-login-failed %1").arg(describe(c)));
        // Counted per connection, so three failed attempts on one connection end it even when the
        // address and login delays were not raised.
        if (c.failedOperatorLogins >= 3) {
            dropForAbuse(c.id, QStringLiteral("operator-login-failed"), true);
            return;
        }
        sendHubMessage(c, QStringLiteral("Operator login failed."));
        return;
    }
    // Only the matched account's failure record is removed; other candidates keep theirs.
    address.loginFailures = 0;
    address.blockedUntil = 0;
    m_loginFailures.remove(account->login.toLower());
    c.registered = true;
    c.account = account->login.toLower();
    c.status = account->status;
    m_log.info(QStringLiteral("operator-login %1 account=%2 status=%3")
                   .arg(describe(c), quoted(account->login))
                   .arg(c.status));
    // An operator login after the user is online changes its status: its cached list record is
    // rebuilt, the full list marked stale and the change broadcast. If withinRate refuses, the
    // connection has already been dropped and nothing else runs.
    if (c.stage == Stage::Online &&
        withinRate(c, &Windows::updates, m_config.maxUpdatesPerWindow, "status")) {
        c.record = buildUserList({listRecord(c)});
        m_listStale = true;
        broadcast(build(toClient::StatusChange{c.number, c.status}));
    }
}

void HubCore::on(Connection &c, const toHub::ShareSize &m)
{
    // Before the login this value is checked against minShareMegabytes; once online,
    // ShareSizeUpdate is the message that also announces the change.
    c.shareMegabytes = m.megabytes;
}

void HubCore::on(Connection &c, const toHub::LoginUserInfo &m)
{
    if (c.stage != Stage::Login)
        return;
    // The login's value carries the connection type plus one.
    c.connectionType = std::max(0, m.userValue / 1000 - 1);
    // A value of 3042 gives connection type 2 and avatar 42; values below 2000 give type 0.
    c.avatar = m.userValue % 1000;
    c.nick = m.nick;
    c.haveUserInfo = true;
}

// A repeat of the current value returns before rate counting, so it costs nothing.
void HubCore::on(Connection &c, const toHub::PassiveFlag &m)
{
    const quint8 passive = m.passive ? 1 : 0;
    if (c.passive == passive)
        return;
    if (c.stage == Stage::Online &&
        !withinRate(c, &Windows::updates, m_config.maxUpdatesPerWindow, "passive"))
        return;
    c.passive = passive;
    if (c.stage == Stage::Online)
        announce(c);
}

void HubCore::on(Connection &c, const toHub::MaxSlots &m)
{
    c.slotCount = m.slotCount;
}

void HubCore::on(Connection &c, const toHub::LoginComplete &)
{
    if (c.stage == Stage::Login)
        completeLogin(c);
}

// The checks run in a fixed order and the first one that fails sends its own reply and drops the
// connection; the login pacing comes last so that only a login that would be announced uses a
// token.
void HubCore::completeLogin(Connection &c)
{
    if (!c.haveUserInfo || c.nick.isEmpty()) {
        drop(c.id, QStringLiteral("login-without-nick"), true, true);
        return;
    }
    if (const QString refusal = nickRefusal(c, c.nick); !refusal.isEmpty()) {
        // "You have been ..." keeps the client from reconnecting at once.
        sendHubMessage(c, QStringLiteral("You have been refused. %1").arg(refusal));
        drop(c.id, QStringLiteral("nick-refused nick=%1").arg(quoted(c.nick)), true, true);
        return;
    }
    if (!m_config.allowGuests && !c.registered) {
        send(c, build(toClient::NoGuests{}));
        drop(c.id, QStringLiteral("guest-refused"));
        return;
    }
    if (findNick(c.nick)) {
        // "You have been ..." also keeps the client from reconnecting with
        // the same nickname.
        sendHubMessage(c,
                       QStringLiteral("You have been refused: the nickname %1 is already in use.")
                           .arg(c.nick));
        drop(c.id, QStringLiteral("nick-taken nick=%1").arg(quoted(c.nick)));
        return;
    }
    // The statuses treated as operator here are the same range isOperator() checks; operators skip
    // the per-address user limit, the hub size limit and the login pacing.
    const bool isOperator = c.status >= 11 && c.status <= 13;
    if (!isOperator && limited(c.address) &&
        m_addresses[c.address].users >= m_config.maxUsersPerAddress) {
        sendHubMessage(c, QStringLiteral("Too many users connected from your address."));
        drop(c.id, QStringLiteral("too-many-users-from-address"));
        return;
    }
    // A full hub sends the user to redirectHub if one is configured, otherwise it only says why.
    if (userCount() >= m_config.maxUsers && !isOperator) {
        if (!m_config.redirectHub.isEmpty())
            send(c, build(toClient::Redirect{m_config.redirectHub}));
        else
            sendHubMessage(c, QStringLiteral("Too many users connected."));
        drop(c.id, QStringLiteral("hub-full"));
        return;
    }
    if (c.shareMegabytes < m_config.minShareMegabytes) {
        send(c, build(toClient::ShareTooLow{}));
        drop(c.id, QStringLiteral("share-too-low share_mb=%1").arg(c.shareMegabytes));
        return;
    }
    if (c.slotCount < m_config.minSlots) {
        send(c, build(toClient::SlotsTooLow{}));
        drop(c.id, QStringLiteral("slots-too-low slots=%1").arg(c.slotCount));
        return;
    }
    // Last, so that only a login that would be announced counts.
    if (qint64 wait = 0; !isOperator && limited(c.address) && !takeLogin(c.address, wait)) {
        sendHubMessage(c,
                       QStringLiteral("Too many logins from your address: try again in %1 seconds.")
                           .arg(wait));
        drop(c.id, QStringLiteral("too-many-logins"), true, true);
        return;
    }

    // From here the connection is online: it gets a number, enters both indexes and leaves the
    // login-buffer count.
    c.number = nextNumber();
    c.stage = Stage::Online;
    ++m_addresses[c.address].users;
    // Online connections hold no counted bytes; their share is taken off the shared total now so
    // it cannot fill the login buffer.
    m_loginBuffered -= c.countedInput;
    c.countedInput = 0;
    m_byNumber.insert(c.number, &c);
    m_byNick.insert(c.nick.toLower(), &c);
    // The join is broadcast before c is added to m_online, so the others learn of it and c does
    // not get its own join.
    announce(c); // to the others: c is not yet in the list
    m_online.append(&c);
    c.listed = true;

    // The full list is kept encoded: a login adds its record, and only a
    // change or a leave has it built again, once, at the next login.
    if (m_listStale) {
        // A stale cache is rebuilt from every online user's record, the new user's included since
        // it was appended above; otherwise the new record is only appended.
        m_listBytes.clear();
        for (const Connection *u : std::as_const(m_online))
            m_listBytes += u->record;
        m_listStale = false;
    } else {
        m_listBytes += c.record;
    }
    // The full list goes only to the new user; everyone else already got the join.
    send(c, build(toClient::FullUserList{c.number, m_listBytes}));
    if (c.status != 0)
        broadcast(build(toClient::StatusChange{c.number, c.status}));
    if (!m_config.backupHub.isEmpty())
        send(c, build(toClient::BackupHub{m_config.backupHub}));
    if (!m_config.welcome.isEmpty())
        sendHubMessage(c, m_config.welcome);
    m_log.info(QStringLiteral("login %1 share_mb=%2 slots=%3 passive=%4 status=%5 users=%6")
                   .arg(describe(c))
                   .arg(c.shareMegabytes)
                   .arg(c.slotCount)
                   .arg(c.passive)
                   .arg(c.status)
                   .arg(userCount()));
}

// Returns the refusal text, or an empty string when the nickname may be used. A registered
// nickname is refused unless the connection has logged in to that same account, compared without
// case.
QString HubCore::nickRefusal(const Connection &c, const QString &nick) const
{
    if (!validNick(nick))
        return QStringLiteral("That nickname cannot be used.");
    // An account's login is its owner's nickname alone.
    if (m_accounts.find(nick) && c.account != nick.toLower())
        return QStringLiteral("The nickname %1 belongs to a registered user.").arg(echoed(nick));
    return {};
}

// Skips 0 and any number still in use; after 65535 it starts again at 1.
quint16 HubCore::nextNumber()
{
    // Numbers go round rather than being reused at once, so a late reply
    // meant for a user who left does not reach the next one.
    for (;;) {
        m_lastNumber = m_lastNumber == 0xFFFF ? 1 : m_lastNumber + 1;
        if (!m_byNumber.contains(m_lastNumber))
            return m_lastNumber;
    }
}

void HubCore::on(Connection &c, const toHub::Logout &)
{
    drop(c.id, QStringLiteral("logout"));
}

// Before the login the update only records the fields (a non-empty nickname replaces the current
// one) with no checks, since completeLogin checks the nickname anyway.
void HubCore::on(Connection &c, const toHub::UserInfoUpdate &m)
{
    if (c.stage != Stage::Online) {
        c.connectionType = m.userValue / 1000;
        c.avatar = m.userValue % 1000;
        if (!m.nick.isEmpty())
            c.nick = m.nick;
        return;
    }
    if (!withinRate(c, &Windows::updates, m_config.maxUpdatesPerWindow, "user-info"))
        return;
    // A change of letter case only is not a rename: the indexes stay as they are, and the new
    // spelling is still stored and announced below.
    if (m.nick.compare(c.nick, Qt::CaseInsensitive) != 0) {
        const QString refusal = nickRefusal(c, m.nick);
        if (!refusal.isEmpty()) {
            sendHubMessage(c, refusal);
            return;
        }
        if (findNick(m.nick)) {
            sendHubMessage(
                c, QStringLiteral("The nickname %1 is already in use.").arg(echoed(m.nick)));
            return;
        }
        m_log.info(QStringLiteral("rename %1 to=%2").arg(describe(c), quoted(m.nick)));
        // The old lower-cased key is removed before the new one is inserted so the index never
        // holds two entries for one connection.
        m_byNick.remove(c.nick.toLower());
        m_byNick.insert(m.nick.toLower(), &c);
    }
    c.nick = m.nick;
    c.connectionType = m.userValue / 1000;
    c.avatar = m.userValue % 1000;
    announce(c);
}

void HubCore::on(Connection &c, const toHub::SlotsUpdate &m)
{
    if (c.stage == Stage::Online &&
        !withinRate(c, &Windows::updates, m_config.maxUpdatesPerWindow, "slots"))
        return;
    c.slotCount = m.slotCount;
    if (c.stage == Stage::Online)
        announce(c);
}

void HubCore::on(Connection &c, const toHub::ShareSizeUpdate &m)
{
    if (c.stage == Stage::Online &&
        !withinRate(c, &Windows::updates, m_config.maxUpdatesPerWindow, "share"))
        return;
    c.shareMegabytes = m.megabytes;
    if (c.stage == Stage::Online)
        announce(c);
}

// ---- chat, private messages, information ----

void HubCore::on(Connection &c, const toHub::Chat &m)
{
    // Chat is rate-limited before anything else, so commands and empty lines count against the
    // window too.
    if (!withinRate(c, &Windows::chat, m_config.maxChatPerWindow, "chat"))
        return;
    // Clients show a chat text that starts with a blank as it stands, with
    // no sender name: that form is the hub's own (action lines), so a user's
    // leading blanks go.
    qsizetype blanks = 0;
    // Only ASCII spaces are stripped, as only those mark the hub's own unnamed form; a text of
    // spaces only is dropped.
    while (blanks < m.text.size() && m.text[blanks] == QLatin1Char(' '))
        ++blanks;
    const QString text = m.text.sliced(blanks);
    if (text.isEmpty())
        return;
    // A "/" text that chatCommand does not recognise is sent on as ordinary chat.
    if (text.startsWith(QLatin1Char('/')) && chatCommand(c, text))
        return;
    broadcast(build(toClient::Chat{c.number, text}));
}

bool HubCore::chatCommand(Connection &c, const QString &text)
{
    // The command is the text up to the first space, lower-cased; the rest is trimmed, so "/WHOIS
    // bob " names "bob".
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    const QString command = (blank < 0 ? text : text.first(blank)).toLower();
    const QString rest = blank < 0 ? QString() : text.sliced(blank + 1).trimmed();
    if (command == QLatin1String("/me")) {
        // A chat text that starts with a blank is shown as it stands.
        const QByteArray bytes =
            build(toClient::Chat{c.number, QStringLiteral(" * %1 %2").arg(c.nick, rest)});
        if (!bytes.isEmpty())
            broadcast(bytes);
        return true;
    }
    if (command == QLatin1String("/whois")) {
        // An address is for the operators' eyes only.
        if (!isOperator(c, "whois") ||
            !withinRate(c, &Windows::requests, m_config.maxRequestsPerWindow, "whois"))
            return true;
        // A number up to 65535 is taken as a user number, anything else as a nickname, so a user
        // whose nickname is all digits cannot be looked up by nickname here.
        bool isNumber = false;
        const uint number = rest.toUInt(&isNumber);
        Connection *u =
            isNumber && number <= 0xFFFF ? findUser(static_cast<quint16>(number)) : findNick(rest);
        if (!u) {
            sendHubMessage(c, QStringLiteral("No user %1 on this hub.").arg(echoed(rest)));
            return true;
        }
        send(c, build(toClient::InformationReply{
                    u->number,
                    QStringLiteral("IP: %1, sharing %2 MB, %3")
                        .arg(addressText(u->address))
                        .arg(u->shareMegabytes)
                        .arg(u->passive ? QStringLiteral("passive") : QStringLiteral("direct"))}));
        return true;
    }
    if (command == QLatin1String("/time")) {
        if (!withinRate(c, &Windows::requests, m_config.maxRequestsPerWindow, "time"))
            return true;
        Connection *u = findNick(rest);
        if (!u) {
            sendHubMessage(c, QStringLiteral("No user %1 on this hub.").arg(echoed(rest)));
            return true;
        }
        // The asker is remembered so that answerPending accepts the reply; at most 32 askers per
        // target, but the question is sent even when the list is full.
        QList<quint16> &askers = m_pendingTime[u->number];
        if (!askers.contains(c.number) && askers.size() < kMaxPendingAskers)
            askers.append(c.number);
        send(*u, build(toClient::TimeZoneQuery{c.number}));
        return true;
    }
    return false; // not ours: ordinary chat
}

// Delivers an answer only if the answerer has a pending question from that asker, and consumes it,
// so each question gets at most one answer.
void HubCore::answerPending(QHash<quint16, QList<quint16>> &pending, Connection &answerer,
                            quint16 asker, const QByteArray &bytes)
{
    // Only an answer to a question the hub passed on is delivered, so no
    // client can make up answers for users who never asked.
    const auto it = pending.find(answerer.number);
    // The asker may have left meanwhile; the question is still consumed and the answer discarded.
    if (it == pending.end() || !it->removeOne(asker))
        return;
    if (it->isEmpty())
        pending.erase(it);
    if (Connection *a = findUser(asker))
        send(*a, bytes);
}

void HubCore::on(Connection &c, const toHub::TimeZoneReply &m)
{
    answerPending(m_pendingTime, c, m.reference,
                  build(toClient::InformationReply{c.number, m.text}));
}

// A request for an unknown user number is counted against the rate window but otherwise ignored.
void HubCore::on(Connection &c, const toHub::ProfileRequest &m)
{
    if (!withinRate(c, &Windows::requests, m_config.maxRequestsPerWindow, "profile"))
        return;
    Connection *u = findUser(m.user);
    if (!u)
        return;
    QList<quint16> &askers = m_pendingProfile[u->number];
    if (!askers.contains(c.number) && askers.size() < kMaxPendingAskers)
        askers.append(c.number);
    send(*u, build(toClient::ProfileRequest{c.number}));
}

void HubCore::on(Connection &c, const toHub::ProfileAnswer &m)
{
    answerPending(m_pendingProfile, c, m.reference,
                  build(toClient::ProfileReply{c.number, m.text}));
}

// Private messages share the chat window; one to an unknown number is silently lost.
void HubCore::on(Connection &c, const toHub::PrivateMessage &m)
{
    if (!withinRate(c, &Windows::chat, m_config.maxChatPerWindow, "private-message"))
        return;
    if (Connection *u = findUser(m.recipient))
        send(*u, build(toClient::PrivateMessage{c.number, m.text}));
}

// ---- searches, results, pushes ----

void HubCore::relaySearch(Connection &c, const QString &query,
                          const std::function<QByteArray(const QString &)> &makeMessage)
{
    // Rate-limited first, so browse requests, empty queries and refused browse-all searches all
    // count as searches.
    if (!withinRate(c, &Windows::searches, m_config.maxSearchesPerWindow, "search"))
        return;
    if (const auto target = browseTarget(query)) {
        // A browse request goes to that user alone, as the browse query.
        if (Connection *u = findUser(*target)) {
            // At most 32 browse targets are remembered per user.
            if (c.browseAsked.size() >= kMaxPendingAskers) {
                // The oldest request makes room.
                auto oldest = std::min_element(c.browseAsked.begin(), c.browseAsked.end());
                c.browseAsked.erase(oldest);
            }
            // The time of asking is what relayBlock and refuseLargeBlock compare with
            // resultWindowMs.
            c.browseAsked[u->number] = now();
            send(*u, makeMessage(QString::fromLatin1(kBrowseQuery)));
        }
        return;
    }
    if (query.isEmpty())
        return; // nobody answers an empty query
    const qint64 t = now();
    // The window check runs only for the browse-all query; browseAll below zero means none has
    // been passed on yet. With a 60000 ms interval, last at 10000 and now 25500, the wait is
    // rounded up to 45 seconds.
    if (query == QLatin1String(kBrowseQuery)) {
        // Everyone answers it with the whole share, to an address and port
        // of the searcher's choosing for a direct search: not often.
        qint64 &last = c.windows.browseAll;
        if (last >= 0 && t - last < m_config.browseAllIntervalMs) {
            const qint64 wait = (last + m_config.browseAllIntervalMs - t + 999) / 1000;
            m_log.info(QStringLiteral("search-refused %1 reason=browse-all wait=%2")
                           .arg(describe(c))
                           .arg(wait));
            sendHubMessage(c, QStringLiteral("A search for everything is passed on once every %1 "
                                             "seconds: try again in %2 seconds.")
                                  .arg((m_config.browseAllIntervalMs + 999) / 1000)
                                  .arg(wait));
            return;
        }
        last = t;
    }
    // Set only for searches actually passed on, so results sent after a refused or rate-limited
    // search are not relayed.
    c.lastSearch = t;
    broadcast(makeMessage(query), &c);
}

void HubCore::on(Connection &c, const toHub::PassiveSearch &m)
{
    // The query is handed in by relaySearch because a browse request is sent on as the browse
    // query, not as the text the client sent.
    relaySearch(c, m.query, [&](const QString &query) {
        return build(toClient::PassiveSearch{c.number, m.token, m.fileType, m.minimumMegabytes,
                                             m.maximumMegabytes, query});
    });
}

void HubCore::on(Connection &c, const toHub::DirectSearch &m)
{
    // The searcher's address is the one the hub sees on its connection, not one the client
    // supplies; only the port comes from the message.
    relaySearch(c, m.query, [&](const QString &query) {
        return build(toClient::DirectSearch{c.address, m.port, m.token, m.fileType,
                                            m.minimumMegabytes, m.maximumMegabytes, query});
    });
}

// Relays results or a browse list from c to the requester only when the requester searched, or
// asked to browse c, within resultWindowMs; otherwise it is dropped silently.
void HubCore::relayBlock(Connection &c, quint16 requester, bool browse, const toHub::RelayBlock &m)
{
    Connection *u = findUser(requester);
    if (!u)
        return;
    // Only what was asked for: results after a search of the requester's
    // own, a browse list from a user it asked to browse.
    const qint64 t = now();
    const qint64 asked = browse ? u->browseAsked.value(c.number, -1) : u->lastSearch;
    if (asked < 0 || t - asked > m_config.resultWindowMs)
        return;
    toClient::RelayedBlock out;
    out.address = c.address;
    out.port = m.port;
    out.passive = c.passive ? 1 : 0;
    out.user = c.number;
    out.unused = m.token;
    out.slotsUsed = m.slotsUsed;
    out.slotsTotal = m.slotsTotal;
    out.block = m.block;
    if (browse)
        send(*u, build(toClient::BrowseList{out}));
    else
        send(*u, build(toClient::SearchResults{out}));
}

// Called for messages over the size limit; returns true when the message is a relayed result or
// browse list from an online user and its bytes will be skipped, false when the caller should
// treat it as abuse.
bool HubCore::refuseLargeBlock(Connection &c, const ClientFrame &f, QByteArrayView front)
{
    // A large share's honest answer, not abuse: the sender stays. Before the
    // login nothing is relayed, and a large message there is an attack.
    const bool browse = f.entry == ClientEntry::RelayedBrowseList;
    // Only these two entries from online users are skipped; any other oversized message gets the
    // abuse drop.
    if (c.stage != Stage::Online || (!browse && f.entry != ClientEntry::RelayedResults))
        return false;
    // Code, requester, token, port, slots in use and in total, block length.
    constexpr qsizetype kHeader = 2 + 2 + 1 + 2 + 1 + 1 + 4;
    // The length is read straight from the raw header, 13 bytes: 2+2+1+2+1+1+4, in the order the
    // comment above lists.
    if (front.size() < kHeader)
        return false;
    const auto byte = [&](qsizetype i) { return quint32(quint8(front[i])); };
    // The requester sits in bytes 2 and 3 and the block length in bytes 9 to 12, both big-endian;
    // a 20000-byte block gives total 20013.
    const quint16 requester = quint16(byte(2) << 8 | byte(3));
    const qint64 total =
        kHeader + qint64(byte(9) << 24 | byte(10) << 16 | byte(11) << 8 | byte(12));
    // No share makes a list this long: that is not an answer.
    if (total > wire::kMaxMessageLength)
        return false;
    // The whole message, header included, is skipped by the input loop, across as many reads as it
    // takes.
    c.skipping = total;
    Connection *u = findUser(requester);
    const qint64 t = now();
    // The same asked-recently test as relayBlock decides whether the requester is told; an
    // unsolicited oversize block is skipped without a word.
    const qint64 asked = !u ? -1 : browse ? u->browseAsked.value(c.number, -1) : u->lastSearch;
    const bool told = asked >= 0 && t - asked <= m_config.resultWindowMs;
    m_log.info(QStringLiteral("relay-refused %1 entry=%2 bytes=%3 limit=%4 requester=%5 told=%6")
                   .arg(describe(c), QLatin1String(entryName(f.entry)))
                   .arg(total)
                   .arg(m_config.maxMessageBytes)
                   .arg(requester)
                   .arg(told ? 1 : 0));
    if (!told)
        return true;
    // Removing the browse entry means a second oversized list from the same sharer is skipped
    // without telling the requester again.
    if (browse)
        u->browseAsked.remove(c.number); // told once
    sendHubMessage(
        *u, QStringLiteral("The %1 of %2 is too large for this hub (%3 bytes; it "
                           "passes on at most %4).")
                .arg(browse ? QStringLiteral("browse list") : QStringLiteral("search answer"),
                     echoed(c.nick))
                .arg(total)
                .arg(m_config.maxMessageBytes));
    return true;
}

void HubCore::on(Connection &c, const toHub::RelayedResults &m)
{
    relayBlock(c, m.requester, false, m);
}

void HubCore::on(Connection &c, const toHub::RelayedBrowseList &m)
{
    relayBlock(c, m.requester, true, m);
}

// Pushes are limited twice: by the connection's overall push window and by a separate window per
// sharer.
void HubCore::on(Connection &c, const toHub::PushRequest &m)
{
    if (!withinRate(c, &Windows::pushes, m_config.maxPushesPerWindow, "push"))
        return;
    Connection *u = findUser(m.sharer);
    if (!u)
        return;
    // Each push opens one of the sharer's upload sockets toward a port the
    // requester chose: only a few per sharer at a time.
    const qint64 t = now();
    // Once 64 sharers are tracked, windows that have expired are pruned; live ones stay, so the
    // map can grow past 64.
    if (c.pushesTo.size() >= 64) {
        c.pushesTo.removeIf([&](const std::pair<const quint16 &, RateWindow &> &w) {
            return t - w.second.start >= m_config.floodWindowMs;
        });
    }
    RateWindow &w = c.pushesTo[u->number];
    if (t - w.start >= m_config.floodWindowMs) {
        w.start = t;
        w.count = 0;
    }
    // With four allowed per sharer, the fifth push in a window is refused with a message, the
    // sixth and later are refused silently; none of these drop the connection.
    if (++w.count > m_config.maxPushesPerSharer) {
        if (w.count == m_config.maxPushesPerSharer + 1) {
            m_log.info(QStringLiteral("push-refused %1 sharer=%2").arg(describe(c)).arg(u->number));
            sendHubMessage(c, QStringLiteral("Only %1 push requests to %2 are passed on every %3 "
                                             "seconds: ask again for the others in a moment.")
                                  .arg(m_config.maxPushesPerSharer)
                                  .arg(echoed(u->nick))
                                  .arg((m_config.floodWindowMs + 999) / 1000));
        }
        return;
    }
    send(*u, build(toClient::PushRequest{c.address, m.port, m.fileId}));
}

// ---- operators ----

bool HubCore::isOperator(Connection &c, const char *action)
{
    if (c.status >= 11 && c.status <= 13)
        return true;
    m_log.warn(QStringLiteral("refused action=%1 %2").arg(QLatin1String(action), describe(c)));
    sendHubMessage(c, QStringLiteral("Only hub operators can do that."));
    return false;
}

// Kicked users are sent the reason before their connection is closed; there is no check stopping
// an operator from kicking another operator.
void HubCore::on(Connection &c, const toHub::Kick &m)
{
    if (!isOperator(c, "kick"))
        return;
    Connection *u = findUser(m.user);
    if (!u)
        return;
    m_log.info(QStringLiteral("kick by=%1 %2").arg(c.number).arg(describe(*u)));
    send(*u, build(toClient::Kicked{}));
    drop(u->id, QStringLiteral("kicked by=%1").arg(c.number));
}

void HubCore::on(Connection &c, const toHub::Ban &m)
{
    if (!isOperator(c, "ban"))
        return;
    Connection *u = findUser(m.user);
    if (!u)
        return;
    QString error;
    // The ban still applies for the running hub when saving fails; only the operator who set it is
    // warned.
    if (!m_bans.add(u->address, &error)) {
        m_log.warn(QStringLiteral("bans-not-saved error=%1").arg(quoted(error)));
        sendHubMessage(c, QStringLiteral("The ban list could not be saved: the ban ends when the "
                                         "hub stops."));
    }
    m_log.info(QStringLiteral("ban by=%1 %2").arg(c.number).arg(describe(*u)));
    send(*u, build(toClient::Banned{}));
    drop(u->id, QStringLiteral("banned by=%1").arg(c.number));
}

// ---- news board ----

void HubCore::on(Connection &c, const toHub::NewsListRequest &)
{
    // Neither news reading request is rate-limited.
    send(c, build(toClient::ThreadList{m_news.threadListText()}));
}

void HubCore::on(Connection &c, const toHub::NewsThreadRequest &m)
{
    if (const auto text = m_news.threadText(m.thread))
        send(c, build(toClient::Thread{m.thread, *text}));
    else
        sendHubMessage(c, QStringLiteral("There is no news thread %1.").arg(m.thread));
}

// Reports the outcome of a news change to the poster: a refusal with the board's reason, a failed
// save at once, or, when writes happen in the background, a pending entry settled later by
// newsWritten().
void HubCore::newsChange(Connection &c, bool ok, const char *action, quint32 thread)
{
    if (!ok) {
        const QString why = m_news.lastRefusal();
        sendHubMessage(c,
                       why.isEmpty() ? QStringLiteral("The news board did not take that.") : why);
        return;
    }
    m_log.info(QStringLiteral("news action=%1 thread=%2 %3")
                   .arg(QLatin1String(action))
                   .arg(thread)
                   .arg(describe(c)));
    if (!m_news.lastSaveError().isEmpty()) {
        m_log.warn(QStringLiteral("news-not-saved error=%1").arg(quoted(m_news.lastSaveError())));
        // Taken but not kept: the poster must not believe otherwise.
        sendHubMessage(c, QStringLiteral("The news board could not be saved: your change is lost "
                                         "when the hub stops."));
    } else if (m_news.writesInBackground()) {
        // The board's generation after this change is paired with the poster's connection id, so a
        // later write result can be matched with the changes it covered.
        m_newsUnwritten.push_back({m_news.generation(), c.id});
    }
}

// The written callback is the board's; newsWritten() is then expected to be called to settle
// pending changes.
void HubCore::writeNewsInBackground(std::function<void()> written)
{
    m_news.writeInBackground(std::move(written));
}

void HubCore::newsWritten()
{
    for (const NewsBoard::WriteResult &r : m_news.takeWriteResults()) {
        // Entries are in increasing generation order; every entry up to the first one newer than
        // the result's generation was covered by that write.
        const auto end = std::find_if(m_newsUnwritten.begin(), m_newsUnwritten.end(),
                                      [&](const auto &u) { return u.first > r.generation; });
        if (!r.error.isEmpty()) {
            m_log.warn(QStringLiteral("news-not-saved error=%1").arg(quoted(r.error)));
            // Taken but not kept: the posters must not believe otherwise.
            for (auto it = m_newsUnwritten.begin(); it != end; ++it) {
                const auto c = m_connections.find(it->second);
                if (c != m_connections.end() && c->second->stage == Stage::Online) {
                    sendHubMessage(*c->second,
                                   QStringLiteral("The news board could not be saved: your change "
                                                  "is lost when the hub stops."));
                }
            }
        }
        // Covered entries are settled whether or not the write failed.
        m_newsUnwritten.erase(m_newsUnwritten.begin(), end);
    }
}

// Waits for outstanding writes, then reports them, so no pending change goes unreported at
// shutdown.
void HubCore::finishNewsWrites()
{
    m_news.finishWrites();
    newsWritten();
}

void HubCore::on(Connection &c, const toHub::NewsNewThread &m)
{
    if (!withinRate(c, &Windows::chat, m_config.maxChatPerWindow, "news"))
        return;
    // A new thread's author is the poster's current nickname; a refused post gives thread 0 in the
    // log.
    const auto number = m_news.newThread(m.subject(), m.body(), c.nick, m_wall());
    newsChange(c, number.has_value(), "new-thread", number.value_or(0));
}

void HubCore::on(Connection &c, const toHub::NewsReply &m)
{
    if (!withinRate(c, &Windows::chat, m_config.maxChatPerWindow, "news"))
        return;
    // Replies share the chat rate window with new threads.
    newsChange(c, m_news.reply(m.thread, m.body, c.nick, m_wall()), "reply", m.thread);
}

void HubCore::on(Connection &c, const toHub::NewsRename &m)
{
    if (isOperator(c, "news-rename"))
        newsChange(c, m_news.rename(m.thread, m.title), "rename", m.thread);
}

void HubCore::on(Connection &c, const toHub::NewsDelete &m)
{
    if (isOperator(c, "news-delete"))
        newsChange(c, m_news.remove(m.thread), "delete", m.thread);
}

void HubCore::setType(Connection &c, quint32 thread, NewsBoard::Type type)
{
    if (isOperator(c, "news-type"))
        newsChange(c, m_news.setType(thread, type), "type", thread);
}

void HubCore::on(Connection &c, const toHub::NewsMakeNormal &m)
{
    setType(c, m.thread, NewsBoard::Normal);
}

void HubCore::on(Connection &c, const toHub::NewsMakeSticky &m)
{
    setType(c, m.thread, NewsBoard::Sticky);
}

void HubCore::on(Connection &c, const toHub::NewsMakeAnnouncement &m)
{
    setType(c, m.thread, NewsBoard::Announcement);
}

// ---- Mixle scores ----

void HubCore::on(Connection &c, const toHub::HighScoreRequest &)
{
    send(c, build(toClient::HighScores{m_scores.text()}));
}

void HubCore::on(Connection &c, const toHub::ScoreReport &m)
{
    // Without a score key every report is refused and the user is told why.
    if (m_config.scoreKey.isEmpty()) {
        // Without a key anyone could make up a check code: no score is kept.
        m_log.warn(QStringLiteral("score-refused %1 score=%2 reason=no-score-key")
                       .arg(describe(c), quoted(m.score)));
        sendHubMessage(c, QStringLiteral("This hub keeps no Mixle scores: it has no score key."));
        return;
    }
    // The report names a player; only the sender's own nickname is taken.
    if (m.nick != c.nick || !m_scores.submit(m.nick, m.score, m.checkCode, m_config.scoreKey)) {
        // A report naming someone else or failing the board's check is refused silently to the
        // user, only logged.
        m_log.warn(QStringLiteral("score-refused %1 score=%2").arg(describe(c), quoted(m.score)));
        return;
    }
    m_log.info(QStringLiteral("score %1 score=%2").arg(describe(c), quoted(m.score)));
    // A score accepted but not saved is only logged; the player is not told.
    if (!m_scores.lastSaveError().isEmpty())
        m_log.warn(
            QStringLiteral("scores-not-saved error=%1").arg(quoted(m_scores.lastSaveError())));
}

// ---- sending and closing ----

bool HubCore::withinRate(Connection &c, RateWindow Windows::*which, int max, const char *what)
{
    // Each kind of action has its own window in Windows; a window starts at the first action after
    // the last one expired, not on a fixed clock. On false the connection has been dropped and
    // freed, so callers must return without touching c.
    RateWindow &window = c.windows.*which;
    const qint64 t = now();
    // The count restarts only after a full floodWindowMs from the window's start; a burst
    // straddling a boundary can pass up to twice max.
    if (t - window.start >= m_config.floodWindowMs) {
        window.start = t;
        window.count = 0;
    }
    // The first action over the limit drops the connection as abuse.
    if (++window.count <= max)
        return true;
    dropForAbuse(c.id, QStringLiteral("flood kind=%1").arg(QLatin1String(what)));
    return false;
}

UserRecord HubCore::listRecord(const Connection &c) const
{
    // The full list carries the value as the login sent it: type + 1.
    const int value = std::min(65535, (c.connectionType + 1) * 1000 + c.avatar);
    // Connection type 2 and avatar 42 give 3042 here; the value is capped at 65535 to fit 16 bits.
    return {c.number, static_cast<quint16>(value), c.status, c.shareMegabytes, c.passive, c.nick};
}

// Rebuilds the user's cached list record and broadcasts its join line to everyone online, itself
// included once it is listed.
void HubCore::announce(Connection &c)
{
    c.record = buildUserList({listRecord(c)});
    // Only a listed user's change makes the cached full list stale; during completeLogin the new
    // user is not listed yet, so its record is appended instead.
    m_listStale = m_listStale || c.listed;
    broadcast(joinedMessage(c));
}

QByteArray HubCore::joinedMessage(const Connection &c) const
{
    // A join carries the value without the + 1 of the full list.
    const int value = std::min(65535, c.connectionType * 1000 + c.avatar);
    // Same user as above gives 2042 here.
    return build(toClient::UserJoined{c.number, static_cast<quint16>(value), c.status,
                                      c.shareMegabytes, c.passive, c.nick});
}

// Empty messages are skipped: build() results are checked here rather than at each call.
void HubCore::send(Connection &c, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // A reader with too much pending output is only queued: dropping it here would change m_online
    // and the indexes while a broadcast is iterating them. Each id is queued once.
    if (m_transport.sendAndCount(c.id, bytes) > m_config.maxPendingOutputBytes &&
        !m_dropQueue.contains(c.id))
        m_dropQueue.append(c.id);
}

void HubCore::sendHubMessage(Connection &c, const QString &text)
{
    send(c, build(toClient::HubMessage{text}));
}

// Sends the same bytes to every online user except the given one; users still logging in never get
// broadcasts.
void HubCore::broadcast(const QByteArray &bytes, const Connection *except)
{
    if (bytes.isEmpty())
        return;
    for (Connection *u : std::as_const(m_online)) {
        if (u != except)
            send(*u, bytes);
    }
}

// Removes a connection and its bookkeeping; for an online user also takes it out of the list and
// indexes, discards questions waiting on its answers and tells everyone it left. A second drop of
// the same id does nothing.
void HubCore::drop(quint32 id, const QString &reason, bool flush, bool warn)
{
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    // The connection is moved out first, so it stays alive for logging and cleanup here and is
    // freed at the end of this function; no other lookup finds it meanwhile.
    std::unique_ptr<Connection> c = std::move(it->second);
    m_connections.erase(it);
    const QString line = QStringLiteral("drop %1 reason=%2").arg(describe(*c), reason);
    warn ? m_log.warn(line) : m_log.info(line);
    m_transport.close(id, flush);
    m_loginBuffered -= c->countedInput;
    AddressState &a = m_addresses[c->address];
    --a.connections;
    a.lastSeen = now();
    // The rate windows are saved on the address so a reconnect continues them; loopback
    // connections do not save or inherit them.
    if (limited(c->address))
        a.windows = c->windows; // the next connection goes on from here
    // Only online users counted in users, m_online and the indexes, so the rest of the cleanup
    // applies only to them.
    if (c->stage != Stage::Online)
        return;
    --a.users;
    m_listStale = true;
    m_online.removeOne(c.get());
    m_byNumber.remove(c->number);
    m_byNick.remove(c->nick.toLower());
    m_pendingTime.remove(c->number);
    m_pendingProfile.remove(c->number);
    // The leave is broadcast after the user is out of m_online, so it is not sent to the leaving
    // user.
    broadcast(build(toClient::UserLeft{c->number}));
}

// Drops the connection, then lengthens the address's abuse delay: 1, 2, 4, ... seconds per abuse,
// the seventh giving 64 s capped to the 60 s default; abuse after more than abuseDelayMaxMs of
// quiet starts again at one second.
void HubCore::dropForAbuse(quint32 id, const QString &reason, bool flush)
{
    const Connection *c = find(id);
    if (!c)
        return;
    const quint32 address = c->address;
    drop(id, reason, flush, true);
    AddressState &a = m_addresses[address];
    const qint64 t = now();
    // The address is copied before drop() because drop frees the connection.
    if (t - a.abuseUntil > m_config.abuseDelayMaxMs)
        a.abuses = 0; // quiet for long enough: forgiven
    ++a.abuses;
    const qint64 delay =
        std::min<qint64>(m_config.abuseDelayMaxMs, qint64(1000) << std::min(a.abuses - 1, 30));
    // A new delay never shortens one still running.
    a.abuseUntil = std::max(a.abuseUntil, t + delay);
    a.lastSeen = t;
    m_log.warn(QStringLiteral("abuse-delay address=%1 seconds=%2")
                   .arg(addressText(address))
                   .arg(double(delay) / 1000));
}

// Drops queued slow readers one at a time; each drop broadcasts a leave, which may queue further
// readers, and the loop runs until the queue is empty. Ids already dropped are ignored by drop().
void HubCore::dropQueued()
{
    while (!m_dropQueue.isEmpty()) {
        const quint32 id = m_dropQueue.takeFirst();
        drop(id, QStringLiteral("slow-reader"), false, true);
    }
}

} // namespace qz::server
