#pragma once

// Everything a hub operator can set, from the config file and the command
// line. The command line wins over the file.

#include <QString>
#include <QStringList>

namespace qz::server {

struct HubConfig
{
    QString home;          // folder of the news board, scores and bans
    QString listenAddress; // empty: every IPv4 address
    quint16 port = 21012;
    QString name = QStringLiteral("QZ Hub");
    QString description;
    int maxUsers = 500;
    QString backupHub;       // sent as "l", 5 after login when set
    QString redirectHub;     // where a full hub sends new users
    QString welcome;         // sent as a hub message after login when set
    QString operatorsFile;   // empty: <home>/operators
    bool allowGuests = true; // false: only users with an account may log in
    quint32 minShareMegabytes = 0;
    int minSlots = 0;
    QString scoreKey; // the Mixle check-code key shared with the clients

    QString tracker;       // host:port to announce to; empty: none
    QString publicAddress; // address announced; empty: the tracker uses what it sees
    qint64 announceIntervalMs = 300'000;

    qint64 keepAliveIntervalMs = 60'000;
    qint64 idleTimeoutMs = 300'000; // nothing heard this long: dropped
    qint64 loginTimeoutMs = 60'000; // login not complete this long after connecting: dropped

    qsizetype maxMessageBytes = 4 * 1024 * 1024;
    qint64 maxPendingOutputBytes = 16 * 1024 * 1024; // a reader this far behind is dropped
    qint64 floodWindowMs = 10'000;
    int maxChatPerWindow = 25;     // chat and private messages, news posts
    int maxSearchesPerWindow = 15; // searches and browse requests
    int maxPushesPerWindow = 40;   // push requests
    int maxUpdatesPerWindow = 10;  // passive, slot, share, nickname and status changes
    int maxRequestsPerWindow = 20; // profile, time and whois questions about others
    // Push requests from one user to one sharer per flood window: each opens
    // one of the sharer's upload sockets toward a port the requester chose.
    int maxPushesPerSharer = 4;
    // A search for everything (":") makes every user answer with its whole
    // share: one per user this often.
    qint64 browseAllIntervalMs = 60'000;
    // Results and browse lists go only to a user who searched (or asked to
    // browse the sender) this recently.
    qint64 resultWindowMs = 120'000;

    // Before the login is complete: the longest message, and the bytes all
    // such connections together may have buffered.
    qsizetype maxLoginMessageBytes = 4096;
    qint64 maxLoginBufferedBytes = 1024 * 1024;

    // Per IPv4 address; loopback is exempt unless limitLoopback.
    int maxConnectionsPerAddress = 10;
    int maxUsersPerAddress = 5;
    // Logins from one address: this many in a row, then one more for every
    // loginIntervalMs. A client reconnecting on its own waits longer than
    // that anyway; one that logs in and is dropped over and over does not
    // announce itself to everyone hundreds of times a second.
    int loginBurst = 10;
    qint64 loginIntervalMs = 6'000;
    // An address whose connection was dropped for abuse (floods, garbage,
    // oversized messages, password guessing) has its next connections
    // closed unread for 1, 2, 4, ... seconds, at most this long; the count
    // starts again after this long without abuse.
    qint64 abuseDelayMaxMs = 60'000;
    bool limitLoopback = false;

    // Failed operator logins: after a few, every further attempt from the
    // address (or for the login) waits a doubling delay, up to the lockout;
    // for a login from any address the delay stops at loginDelayMaxMs, so
    // the real operator elsewhere is not kept out for long.
    int freeLoginFailures = 3;
    qint64 loginLockoutMs = 900'000;
    qint64 loginDelayMaxMs = 60'000;

    // The news board: new threads are refused while it holds maxNewsThreads;
    // replies to a thread of maxNewsPosts posts are refused.
    int maxNewsThreads = 100;
    int maxNewsPosts = 100; // per thread, the opening post included
    qsizetype maxNewsTitle = 250;
    qsizetype maxNewsBody = 8192;

    QString operatorsPath() const;
    QString newsPath() const;
    QString scoresPath() const;
    QString bansPath() const;
};

// The config keys, their meaning and defaults, for --help and the README.
QString hubConfigKeysHelp();

// Applies "key = value" lines to the config. Unknown keys and bad values are
// reported in errors and leave the setting as it was.
void applyHubConfigText(HubConfig &config, const QString &text, const QString &fileName,
                        QStringList &errors);
// Applies one setting; false (with the reason in error) for an unknown key or
// a bad value.
bool applyHubSetting(HubConfig &config, const QString &key, const QString &value, QString &error);

// The folder used when none is given: $XDG_DATA_HOME/qzhub.
QString defaultHubHome();

} // namespace qz::server
