/*
 * Resolves host names to IPv4 text without blocking. Each request is kept in m_pending under a
 * number taken from m_nextRequest. Dotted addresses and implausible names are answered through a
 * queued call to answer; other names go to QHostInfo, and lookedUp reduces its result to the first
 * IPv4 address. answer removes the entry, calls the stored callback while its context object
 * lives, then emits addressResolved. A request no longer in m_pending is ignored.
 */
#include "desktop/host_resolver.h"

#include <QHostAddress>
#include <QHostInfo>

namespace qz {

namespace {

// Longest name the DNS can carry; longer input is not worth a lookup.
constexpr qsizetype kMaxHostName = 253;

bool isPlausibleHostName(const QString &name)
{
    if (name.isEmpty() || name.size() > kMaxHostName)
        return false;
    for (const QChar c : name) {
        // Any space, control character or DEL makes the name implausible, so no lookup is started
        // for it.
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

QString firstIPv4(const QList<QHostAddress> &addresses)
{
    for (const QHostAddress &a : addresses) {
        bool ok = false;
        // Only IPv4 counts: a name that resolves to IPv6 addresses alone gives an empty text.
        const quint32 v4 = a.toIPv4Address(&ok); // also unwraps ::ffff:a.b.c.d
        if (ok)
            return QHostAddress(v4).toString();
    }
    return {};
}

} // namespace

HostResolver::HostResolver(QObject *parent)
    : QObject(parent)
{}

HostResolver::~HostResolver()
{
    // Lookups still running are aborted so their results cannot reach this object once it is
    // destroyed.
    for (const Pending &p : std::as_const(m_pending)) {
        if (p.lookupId >= 0)
            QHostInfo::abortHostLookup(p.lookupId);
    }
}

QString HostResolver::dottedAddress(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return {};
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return {};
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return {};
        }
        if (part.toInt() > 255)
            return {};
    }
    return text;
}

int HostResolver::NameToAddress(const QString &hostName)
{
    const int requestId = m_nextRequest++;
    // operator[] creates the entry at once. The second overload can then fill in the callback
    // before any answer runs.
    Pending &pending = m_pending[requestId];

    const QString dotted = dottedAddress(hostName);
    // An implausible name is answered right away with the empty dotted text, which means no
    // address.
    if (!dotted.isEmpty() || !isPlausibleHostName(hostName)) {
        QMetaObject::invokeMethod(
            this, [this, requestId, hostName, dotted] { answer(requestId, hostName, dotted); },
            Qt::QueuedConnection);
        return requestId;
    }
    pending.lookupId =
        QHostInfo::lookupHost(hostName, this, [this, requestId, hostName](const QHostInfo &info) {
            lookedUp(requestId, hostName, info);
        });
    return requestId;
}

void HostResolver::NameToAddress(const QString &hostName, const QObject *context, Callback done)
{
    // Storing the callback after the request has started works only because every answer, queued
    // or looked up, arrives from the event loop after this call returns.
    const int requestId = NameToAddress(hostName);
    Pending &pending = m_pending[requestId];
    pending.context = context;
    pending.done = std::move(done);
    pending.hasCallback = true;
}

void HostResolver::lookedUp(int requestId, const QString &hostName, const QHostInfo &info)
{
    answer(requestId, hostName,
           info.error() == QHostInfo::NoError ? firstIPv4(info.addresses()) : QString());
}

void HostResolver::answer(int requestId, const QString &hostName, const QString &address)
{
    const auto it = m_pending.constFind(requestId);
    if (it == m_pending.cend())
        return;
    // The entry is copied before erasing, so the callback stays valid even if it starts new
    // requests that change m_pending.
    const Pending pending = *it;
    m_pending.erase(it);
    // context is a QPointer, which becomes null once the object is destroyed, so the callback is
    // then skipped. addressResolved is still emitted.
    if (pending.hasCallback && pending.context && pending.done)
        pending.done(address);
    emit addressResolved(requestId, hostName, address);
}

} // namespace qz
