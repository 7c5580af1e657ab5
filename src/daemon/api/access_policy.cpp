/*
 * Decides whether a request to the daemon's API may proceed. It checks the Host header against the
 * allowed names and refuses a foreign Origin. While no password is set it serves only loopback
 * peers. Public paths pass; every other path needs a bearer token or a session cookie. Sessions
 * live in memory with their last-use time and expire after an idle period, and failed logins are
 * counted per address with growing waits.
 */
#include "daemon/api/access_policy.h"

#include "core/clock.h"
#include "daemon/api/request_head.h"

namespace qz::daemon::api {

AccessPolicy::AccessPolicy(const Clock &clock, CredentialsFile &credentials)
    : m_clock(clock)
    , m_credentials(credentials)
{
    // Starts with only the loopback names allowed.
    setAllowedHosts({});
}

qint64 AccessPolicy::nowMs() const
{
    return m_clock.monotonicMs();
}

void AccessPolicy::setAllowedHosts(const QStringList &names)
{
    // Each call rebuilds the list from the loopback names, so these can never be removed. Added
    // names are trimmed and lower-cased, and duplicates are dropped.
    m_hosts = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("[::1]")};
    for (const QString &n : names) {
        const QString name = n.trimmed().toLower();
        if (!name.isEmpty() && !m_hosts.contains(name))
            m_hosts.append(name);
    }
}

bool AccessPolicy::hostAllowed(const QByteArray &host) const
{
    QByteArray name = host.trimmed().toLower();
    // A bracketed IPv6 host keeps its brackets and drops any port: "[::1]:8080" becomes "[::1]",
    // while "[::1]x" is refused. Other hosts lose everything from their last colon, so
    // "localhost:8080" becomes "localhost".
    if (name.startsWith('[')) {
        const qsizetype close = name.indexOf(']');
        if (close < 0)
            return false;
        const QByteArray rest = name.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(':'))
            return false;
        name = name.left(close + 1);
    } else if (const qsizetype colon = name.lastIndexOf(':'); colon >= 0) {
        name = name.left(colon);
    }
    // An empty Host value is refused.
    return !name.isEmpty() && m_hosts.contains(QString::fromLatin1(name));
}

bool AccessPolicy::isPublicPath(const QByteArray &method, const QByteArray &path)
{
    if (!path.startsWith("/api/"))
        return method == "GET" || method == "HEAD"; // the page's own files
    // The page's words are as public as its files: the login form shows them.
    return (method == "POST" && path == "/api/v1/auth/login") ||
           (method == "GET" && (path == "/api/v1/auth" || path == "/api/v1/words"));
}

AccessPolicy::Verdict AccessPolicy::check(const RequestHead &head, const QHostAddress &peer)
{
    const QByteArray host = head.field("host");
    if (!hostAllowed(host))
        return {403, QStringLiteral("this server is not reached under the name %1; start "
                                    "qzclientd with --allow-host NAME to allow it")
                         .arg(QString::fromLatin1(host.left(100)))};
    const QByteArray origin = head.field("origin");
    // A request without an Origin header passes this step. With one, the Origin must equal this
    // server's scheme and host, compared case-insensitively.
    if (!origin.isNull()) {
        const QByteArray self = (m_secure ? "https://" : "http://") + host.trimmed();
        if (origin.trimmed().compare(self, Qt::CaseInsensitive) != 0)
            return {403, QStringLiteral("requests from other sites are refused")};
    }
    // This check runs before the public-path check, so without a password even the login route is
    // refused to remote peers.
    if (!passwordSet() && !peer.isLoopback())
        return {403, QStringLiteral("no password is set, so only this machine is served: run "
                                    "qzclientd --set-password")};
    if (isPublicPath(head.method, head.path()))
        return {};
    if (!authorised(head, peer))
        return {401, QStringLiteral("log in first (POST /api/v1/auth/login) or send the API "
                                    "token as \"Authorization: Bearer TOKEN\"")};
    return {};
}

QByteArray AccessPolicy::sessionOf(const RequestHead &head) const
{
    for (const auto &f : head.fields) {
        if (f.first != "cookie")
            continue;
        for (const QByteArray &part : f.second.split(';')) {
            const QByteArray kv = part.trimmed();
            const qsizetype eq = kv.indexOf('=');
            if (eq > 0 && kv.left(eq) == kCookieName)
                return kv.mid(eq + 1);
        }
    }
    return {};
}

bool AccessPolicy::authorised(const RequestHead &head, const QHostAddress &peer)
{
    if (!passwordSet())
        return peer.isLoopback();
    const QByteArray authorization = head.field("authorization").trimmed();
    // A request that carries a bearer token is judged on the token alone; its cookie is not
    // consulted.
    if (authorization.startsWith("Bearer "))
        return m_credentials.checkToken(authorization.mid(7).trimmed());
    const QByteArray id = sessionOf(head);
    const auto it = m_sessions.find(id);
    if (id.isEmpty() || it == m_sessions.end())
        return false;
    const qint64 now = nowMs();
    // An expired session is erased on its first use after expiry. A live one has its time
    // refreshed, so the idle limit counts from the last request.
    if (now - it.value() > kSessionIdleMs) {
        m_sessions.erase(it);
        return false;
    }
    it.value() = now;
    return true;
}

QByteArray AccessPolicy::addressKey(const QHostAddress &peer)
{
    // An IPv6 peer is counted by its /64: one host holds a whole one.
    bool v4 = false;
    const quint32 a = peer.toIPv4Address(&v4);
    if (v4)
        return QByteArray::number(a);
    const Q_IPV6ADDR six = peer.toIPv6Address();
    // The first 8 bytes of an IPv6 address are its /64 prefix, so all addresses in that prefix
    // share one throttle entry.
    return QByteArray(reinterpret_cast<const char *>(six.c), 8);
}

AccessPolicy::Login AccessPolicy::loginWait(const QHostAddress &peer) const
{
    const qint64 now = nowMs();
    const auto it = m_throttle.constFind(addressKey(peer));
    if (it != m_throttle.cend() && now < it->blockedUntilMs)
        return {429, {}, it->blockedUntilMs - now};
    return {0, {}, 0};
}

AccessPolicy::Login AccessPolicy::login(const QString &password, const QHostAddress &peer)
{
    const Login wait = loginWait(peer);
    if (wait.status != 0)
        return wait;
    return loginResult(m_credentials.checkPassword(password), peer);
}

AccessPolicy::Login AccessPolicy::loginResult(bool passwordRight, const QHostAddress &peer)
{
    const qint64 now = nowMs();
    const QByteArray key = addressKey(peer);
    auto it = m_throttle.find(key);
    if (!passwordRight) {
        if (it == m_throttle.end()) {
            if (m_throttle.size() >= kMaxThrottled) {
                // Forget the address quiet for longest.
                auto oldest = m_throttle.begin();
                for (auto i = m_throttle.begin(); i != m_throttle.end(); ++i)
                    if (i->lastMs < oldest->lastMs)
                        oldest = i;
                m_throttle.erase(oldest);
            }
            it = m_throttle.insert(key, {});
        }
        it->lastMs = now;
        ++it->failures;
        // The wait doubles with each failure past the free ones: 1000 ms at kFreeFailures, then
        // 2000 and 4000. It is capped at 16 doublings and at kMaxWaitMs.
        if (it->failures >= kFreeFailures) {
            const int doublings = std::min(it->failures - kFreeFailures, 16);
            it->blockedUntilMs = now + std::min(kMaxWaitMs, 1000LL << doublings);
        }
        return {401, {}, 0};
    }
    // A right password clears the address's failures. When the session table is full, the least
    // recently used session is evicted before the new random id is stored.
    m_throttle.remove(key);
    if (m_sessions.size() >= kMaxSessions) {
        auto oldest = m_sessions.begin();
        for (auto i = m_sessions.begin(); i != m_sessions.end(); ++i)
            if (i.value() < oldest.value())
                oldest = i;
        m_sessions.erase(oldest);
    }
    const QByteArray id = CredentialsFile::randomHex(32);
    m_sessions.insert(id, now);
    QByteArray cookie = QByteArray(kCookieName) + '=' + id + "; Path=/; HttpOnly; SameSite=Strict";
    if (m_secure)
        cookie += "; Secure";
    return {200, cookie, 0};
}

QByteArray AccessPolicy::credentialOf(const RequestHead &head) const
{
    // With no password there is no credential, and stillValid treats the empty value as valid.
    if (!passwordSet())
        return {};
    const QByteArray authorization = head.field("authorization").trimmed();
    if (authorization.startsWith("Bearer "))
        return "token " + authorization.mid(7).trimmed();
    // The prefixes "token " and "session " are 6 and 8 bytes long, which are the offsets
    // stillValid strips.
    return "session " + sessionOf(head);
}

bool AccessPolicy::stillValid(const QByteArray &credential) const
{
    if (credential.isEmpty())
        return true;
    if (credential.startsWith("token "))
        return m_credentials.checkToken(credential.mid(6));
    const auto it = m_sessions.constFind(credential.mid(8));
    // Unlike authorised, this check neither refreshes nor erases the session.
    return it != m_sessions.cend() && nowMs() - it.value() <= kSessionIdleMs;
}

QByteArray AccessPolicy::logout(const RequestHead &head)
{
    m_sessions.remove(sessionOf(head));
    // An empty value with Max-Age=0 makes the browser drop the cookie. An unknown id removes
    // nothing from the session table.
    return QByteArray(kCookieName) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
}

} // namespace qz::daemon::api
