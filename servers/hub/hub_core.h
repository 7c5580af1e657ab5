#pragma once

// The hub's whole protocol logic, without sockets: connections are numbers,
// bytes come in through receive() and go out through a HubTransport. The
// QTcpServer glue (HubServer) and the tests and fuzz target drive it the
// same way.

#include "common/input_buffer.h"
#include "common/server_log.h"
#include "hub/ban_list.h"
#include "hub/hub_config.h"
#include "hub/news_board.h"
#include "hub/operator_accounts.h"
#include "hub/score_table.h"
#include "protocol/client_to_hub.h"
#include "protocol/user_list.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace qz::server {

// Where the core's bytes go. close() ends a connection the core has already
// forgotten: the transport must not report it back through closed().
class HubTransport
{
public:
    virtual ~HubTransport() = default;
    virtual void send(quint32 connection, const QByteArray &bytes) = 0;
    // flush: deliver what was sent before closing (rejections, kicks); else
    // drop it (a reader too far behind).
    virtual void close(quint32 connection, bool flush) = 0;
    // Bytes sent to the connection and not yet written to the network.
    virtual qint64 pendingOutput(quint32 connection) const = 0;
    // send() and then pendingOutput(): a broadcast asks both of every user,
    // and a transport that can answer with one look-up does.
    virtual qint64 sendAndCount(quint32 connection, const QByteArray &bytes)
    {
        send(connection, bytes);
        return pendingOutput(connection);
    }
};

class HubCore
{
public:
    using MonotonicClock = std::function<qint64()>; // milliseconds, never going back
    using WallClock = std::function<QDateTime()>;
    // Checks a password: the accounts whose login starts the credentials,
    // tried longest first (AccountList::match); done() gets the account that
    // matched, or nothing. The server runs it off the event loop's thread
    // and calls done() back on it; by default it runs at once.
    using PasswordCheck = std::function<void(AccountList candidates, QString credentials,
                                             std::function<void(std::optional<Account>)> done)>;

    HubCore(HubConfig config, HubTransport &transport, Log log = Log());
    ~HubCore();

    // Reads the accounts, bans, news board and scores from the hub's folder;
    // problems are logged and reported, and the hub still runs.
    QStringList loadFiles();

    void setClocks(MonotonicClock monotonic, WallClock wall);
    void setPasswordCheck(PasswordCheck check) { m_passwordCheck = std::move(check); }

    // A new connection from an IPv4 address. A banned address is told and
    // closed at once, after its handshake.
    void opened(quint32 connection, quint32 address);
    void receive(quint32 connection, QByteArrayView bytes);
    // The peer closed or the connection failed.
    void closed(quint32 connection);

    // Keep-alive pings and the login and idle time-outs; the server calls it
    // every second, tests call it after moving their clock.
    void housekeeping();

    // Has the news board written on a thread of its own; written() is called
    // there after each write and must get newsWritten() called on the core's
    // thread.
    void writeNewsInBackground(std::function<void()> written);
    // Logs the background writes that failed and tells their posters.
    void newsWritten();
    // Writes the latest news change and ends the board's writer thread (the
    // hub is stopping; the loop no longer runs).
    void finishNewsWrites();

    int userCount() const { return static_cast<int>(m_online.size()); }
    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    // Bytes buffered by connections that have not completed their login.
    qint64 loginBufferedBytes() const { return m_loginBuffered; }
    const HubConfig &config() const { return m_config; }
    const NewsBoard &news() const { return m_news; }
    const ScoreTable &scores() const { return m_scores; }
    const BanList &bans() const { return m_bans; }
    AccountList &accounts() { return m_accounts; }

private:
    struct RateWindow
    {
        qint64 start = 0;
        int count = 0;
    };
    struct Windows
    {
        RateWindow chat;
        RateWindow searches;
        RateWindow pushes;
        RateWindow updates;
        RateWindow requests;
        // The last search for everything; -1: none yet.
        qint64 browseAll = -1;
    };
    enum class Stage { Handshake, Login, Online };
    struct Connection
    {
        quint32 id = 0;
        quint32 address = 0;
        Stage stage = Stage::Handshake;
        InputBuffer input;
        qint64 connectedAt = 0;
        qint64 lastHeard = 0;

        bool haveUserInfo = false;
        QString nick;
        int connectionType = 0; // as the update message carries it
        int avatar = 0;
        quint32 shareMegabytes = 0;
        quint8 passive = 0;
        int slotCount = 0;
        quint8 status = 0;
        bool registered = false; // logged in with an account
        QString account;         // its login, lower case
        int failedOperatorLogins = 0;
        bool checking = false; // a password check is under way: input waits
        quint16 number = 0;
        QByteArray record;       // in the full list's encoding
        bool listed = false;     // its record is in m_listBytes
        qint64 countedInput = 0; // of m_loginBuffered

        // Results reach this user only this soon after a search of its own,
        // a browse list only from a user it asked.
        qint64 lastSearch = -1;
        QHash<quint16, qint64> browseAsked;
        // Push requests passed on to each sharer in its current window.
        QHash<quint16, RateWindow> pushesTo;
        // The rest of a relayed block that was too large: read and thrown
        // away as it arrives.
        qint64 skipping = 0;

        Windows windows;
    };
    // What the hub remembers of an address beyond its connections: the
    // flood windows of its last connection, so reconnecting resets nothing,
    // its failed operator logins and its recent logins.
    struct AddressState
    {
        int connections = 0;
        int users = 0;
        Windows windows;
        int loginFailures = 0;
        qint64 blockedUntil = 0;
        qint64 lastSeen = 0;
        // Each login moves this one login interval on from now or from where
        // it stood; more than the burst of intervals ahead is too many.
        qint64 loginsFreeAt = 0;
        // Drops for abuse lately; until abuseUntil new connections are
        // closed unread, and counted in refused.
        int abuses = 0;
        qint64 abuseUntil = 0;
        int refused = 0;
    };
    struct LoginFailures
    {
        int failures = 0;
        qint64 blockedUntil = 0;
        qint64 lastSeen = 0;
    };

    Connection *find(quint32 id);
    Connection *findUser(quint16 number);
    Connection *findNick(const QString &nick);

    void handle(Connection &c, const hub::ToHubMessage &message);
    // One handler per message; messages without one are ignored.
    template<class M>
    void on(Connection &, const M &)
    {}
    void on(Connection &c, const hub::toHub::Handshake &);
    void on(Connection &c, const hub::toHub::OperatorLogin &m);
    void on(Connection &c, const hub::toHub::ShareSize &m);
    void on(Connection &c, const hub::toHub::LoginUserInfo &m);
    void on(Connection &c, const hub::toHub::PassiveFlag &m);
    void on(Connection &c, const hub::toHub::MaxSlots &m);
    void on(Connection &c, const hub::toHub::LoginComplete &);
    void on(Connection &c, const hub::toHub::Logout &);
    void on(Connection &c, const hub::toHub::UserInfoUpdate &m);
    void on(Connection &c, const hub::toHub::SlotsUpdate &m);
    void on(Connection &c, const hub::toHub::ShareSizeUpdate &m);
    void on(Connection &c, const hub::toHub::TimeZoneReply &m);
    void on(Connection &c, const hub::toHub::ProfileAnswer &m);
    void on(Connection &c, const hub::toHub::Chat &m);
    void on(Connection &c, const hub::toHub::PrivateMessage &m);
    void on(Connection &c, const hub::toHub::PassiveSearch &m);
    void on(Connection &c, const hub::toHub::DirectSearch &m);
    void on(Connection &c, const hub::toHub::RelayedResults &m);
    void on(Connection &c, const hub::toHub::RelayedBrowseList &m);
    void on(Connection &c, const hub::toHub::PushRequest &m);
    void on(Connection &c, const hub::toHub::ProfileRequest &m);
    void on(Connection &c, const hub::toHub::Kick &m);
    void on(Connection &c, const hub::toHub::Ban &m);
    void on(Connection &c, const hub::toHub::NewsListRequest &);
    void on(Connection &c, const hub::toHub::NewsThreadRequest &m);
    void on(Connection &c, const hub::toHub::NewsNewThread &m);
    void on(Connection &c, const hub::toHub::NewsReply &m);
    void on(Connection &c, const hub::toHub::NewsRename &m);
    void on(Connection &c, const hub::toHub::NewsDelete &m);
    void on(Connection &c, const hub::toHub::NewsMakeNormal &m);
    void on(Connection &c, const hub::toHub::NewsMakeSticky &m);
    void on(Connection &c, const hub::toHub::NewsMakeAnnouncement &m);
    void on(Connection &c, const hub::toHub::HighScoreRequest &);
    void on(Connection &c, const hub::toHub::ScoreReport &m);

    void completeLogin(Connection &c);
    void process(quint32 id);
    void passwordChecked(quint32 id, AccountList candidates, const std::optional<Account> &account);
    bool limited(quint32 address) const;
    // Takes one login from the address's allowance; false, with the
    // seconds until the next one in wait, when it has none left.
    bool takeLogin(quint32 address, qint64 &wait);
    // Why the nickname cannot be this connection's; empty when it can.
    QString nickRefusal(const Connection &c, const QString &nick) const;
    bool chatCommand(Connection &c, const QString &text);
    void relaySearch(Connection &c, const QString &query,
                     const std::function<QByteArray(const QString &)> &build);
    void relayBlock(Connection &c, quint16 requester, bool browse, const hub::toHub::RelayBlock &m);
    // A relayed block over max_message_bytes: the asker is told, the sender
    // stays and the block is skipped. False when `front` is not such a block.
    bool refuseLargeBlock(Connection &c, const hub::ClientFrame &f, QByteArrayView front);
    void answerPending(QHash<quint16, QList<quint16>> &pending, Connection &answerer, quint16 asker,
                       const QByteArray &bytes);
    bool isOperator(Connection &c, const char *action);
    bool withinRate(Connection &c, RateWindow Windows::*window, int max, const char *what);
    void newsChange(Connection &c, bool ok, const char *action, quint32 thread);
    void setType(Connection &c, quint32 thread, NewsBoard::Type type);

    QByteArray joinedMessage(const Connection &c) const;
    // Encodes c's full-list record again and announces c to the others.
    void announce(Connection &c);
    hub::UserRecord listRecord(const Connection &c) const;
    void send(Connection &c, const QByteArray &bytes);
    void sendHubMessage(Connection &c, const QString &text);
    void broadcast(const QByteArray &bytes, const Connection *except = nullptr);
    // Forgets the connection, tells the others when it was logged in, and
    // has the transport close it.
    void drop(quint32 id, const QString &reason, bool flush = true, bool warn = false);
    // drop() for abuse: the address waits a while before its next
    // connection is taken.
    void dropForAbuse(quint32 id, const QString &reason, bool flush = false);
    void dropQueued();
    quint16 nextNumber();
    QString describe(const Connection &c) const;
    qint64 now() const { return m_monotonic(); }

    HubConfig m_config;
    HubTransport &m_transport;
    Log m_log;
    MonotonicClock m_monotonic;
    WallClock m_wall;

    AccountList m_accounts;
    BanList m_bans;
    NewsBoard m_news;
    ScoreTable m_scores;

    std::unordered_map<quint32, std::unique_ptr<Connection>> m_connections;
    QList<Connection *> m_online; // in login order
    QHash<quint16, Connection *> m_byNumber;
    QHash<QString, Connection *> m_byNick;           // lower-case nick
    QHash<quint16, QList<quint16>> m_pendingTime;    // user asked -> askers
    QHash<quint16, QList<quint16>> m_pendingProfile; // user asked -> askers
    QList<quint32> m_dropQueue;
    QHash<quint32, AddressState> m_addresses;
    QHash<QString, LoginFailures> m_loginFailures; // lower-case login
    qint64 m_loginBuffered = 0;
    QByteArray m_listBytes; // every online user's record, in login order
    bool m_listStale = false;
    PasswordCheck m_passwordCheck;
    quint16 m_lastNumber = 0;
    qint64 m_lastPing = 0;
    // News changes handed to the background writer: generation, poster.
    std::vector<std::pair<quint64, quint32>> m_newsUnwritten;
};

} // namespace qz::server
