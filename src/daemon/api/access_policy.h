#pragma once

#include "daemon/api/credentials_file.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace qz {
class Clock;
}

namespace qz::daemon::api {

struct RequestHead;

// Who may use the API. Every request passes here before its body is read:
//  - its Host must be one of the allowed names (a page on another site that
//    resolves its own name to 127.0.0.1 cannot reach us: DNS rebinding);
//  - an Origin, when sent, must be this very server (no cross-site requests);
//  - without a password only loopback peers are served;
//  - with one, everything but the login, the page's files and the
//    "am I logged in" question needs a session cookie or the API token.
// Failed logins are slowed per address.
class AccessPolicy
{
public:
    static constexpr const char *kCookieName = "qz_session";
    static constexpr int kMaxSessions = 64;
    static constexpr qint64 kSessionIdleMs = 12LL * 60 * 60 * 1000;
    static constexpr int kFreeFailures = 3;     // then the wait doubles from 1 s
    static constexpr qint64 kMaxWaitMs = 60000; // and stops growing here
    static constexpr int kMaxThrottled = 4096;  // addresses remembered

    AccessPolicy(const Clock &clock, CredentialsFile &credentials);

    // Names the Host field may carry, without the port. Always allowed:
    // localhost, 127.0.0.1 and [::1].
    void setAllowedHosts(const QStringList &names);
    const QStringList &allowedHosts() const { return m_hosts; }
    void setSecure(bool tls) { m_secure = tls; }
    bool passwordSet() const { return m_credentials.hasPassword(); }

    struct Verdict
    {
        int status = 200; // 200: go on; else the reply's status
        QString message;
        bool allowed() const { return status == 200; }
    };
    Verdict check(const RequestHead &head, const QHostAddress &peer);
    // Whether the request carries a live session or the token (or needs
    // none: no password and a loopback peer).
    bool authorised(const RequestHead &head, const QHostAddress &peer);

    struct Login
    {
        int status = 200;     // 200, 401 (wrong password) or 429 (wait)
        QByteArray setCookie; // the Set-Cookie value on success
        qint64 retryAfterMs = 0;
    };
    Login login(const QString &password, const QHostAddress &peer);
    // The same in two steps around a hash computed elsewhere: whether the
    // address must wait first (429), then the outcome of the check.
    Login loginWait(const QHostAddress &peer) const;
    Login loginResult(bool passwordRight, const QHostAddress &peer);
    const QByteArray &storedPassword() const { return m_credentials.storedPassword(); }
    // The Set-Cookie value that ends the session the request carries.
    QByteArray logout(const RequestHead &head);

    int sessionCount() const { return static_cast<int>(m_sessions.size()); }
    // What an event socket was opened with, so that it closes when that
    // ends: the session's id, or the token; empty when neither was needed.
    QByteArray credentialOf(const RequestHead &head) const;
    bool stillValid(const QByteArray &credential) const;
    // A new password ends every session the old one opened.
    void endSessions() { m_sessions.clear(); }
    static bool isPublicPath(const QByteArray &method, const QByteArray &path);

private:
    struct Throttle
    {
        int failures = 0;
        qint64 blockedUntilMs = 0;
        qint64 lastMs = 0;
    };
    QByteArray sessionOf(const RequestHead &head) const;
    bool hostAllowed(const QByteArray &host) const;
    static QByteArray addressKey(const QHostAddress &peer);
    qint64 nowMs() const;

    const Clock &m_clock;
    CredentialsFile &m_credentials;
    QStringList m_hosts;
    bool m_secure = false;
    QHash<QByteArray, qint64> m_sessions; // id -> last use
    QHash<QByteArray, Throttle> m_throttle;
};

} // namespace qz::daemon::api
