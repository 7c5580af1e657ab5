/*
 * Keeps the transfer and push listening ports forwarded on the router through a PortMapper and
 * reports how reachable they are. Each round asks for port 0 and, once that is mapped, for port 1,
 * with only one request outstanding, marked by m_waiting. Replies arrive through onReply, and a
 * round ends in finishRound, which schedules the next round as a lease renewal or a backed-off
 * retry. Scheduled rounds start only from tick, so the owner must call it regularly. setPorts,
 * setActive and shutdown drop the outstanding request, so its late reply is treated as stale.
 */
#include "net/reachability.h"

#include "core/clock.h"

#include <QNetworkInterface>

#include <algorithm>

namespace qz::net {

Reachability::Reachability(PortMapper *mapper, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_mapper(mapper)
    , m_clock(clock)
    , m_localAddresses([] { return QNetworkInterface::allAddresses(); })
{
    // Without a mapper no round ever starts and Trying is never shown.
    if (m_mapper)
        connect(m_mapper, &PortMapper::replied, this, &Reachability::onReply);
}

Reachability::~Reachability()
{
    // Shutdown requests removal of the forwards still held before the object goes.
    shutdown();
}

void Reachability::setLocalAddresses(std::function<QList<QHostAddress>()> addresses)
{
    m_localAddresses = std::move(addresses);
}

QString Reachability::stateName(State state)
{
    switch (state) {
    case State::Off:
        return QStringLiteral("off");
    case State::Trying:
        return QStringLiteral("trying");
    case State::Mapped:
        return QStringLiteral("mapped");
    case State::NoRouter:
        return QStringLiteral("no-router");
    case State::NotReachable:
        return QStringLiteral("not-reachable");
    }
    // Reached only for a value outside the enum.
    return {};
}

bool Reachability::behindTranslation(const QList<QHostAddress> &addresses)
{
    // True only when at least one non-loopback IPv4 address was seen and all of them lie in the
    // ranges below. An empty list gives false, and one public IPv4 address among private ones
    // gives false.
    bool hidden = false;
    for (const QHostAddress &a : addresses) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback())
            continue;
        const quint32 v = a.toIPv4Address();
        const bool translated = (v >> 24) == 10                     // 10.0.0.0/8
                                || (v >> 20) == 0xAC1               // 172.16.0.0/12
                                || (v >> 16) == 0xC0A8              // 192.168.0.0/16
                                || (v >> 22) == (0x6440'0000 >> 22) // 100.64.0.0/10, the carrier's
                                || (v >> 16) == 0xA9FE;             // 169.254.0.0/16
        if (!translated)
            return false;
        hidden = true;
    }
    return hidden;
}

void Reachability::setPorts(quint16 transferPort, quint16 pushPort)
{
    // With the same ports nothing happens, so a running round is not cancelled.
    if (m_ports[0].internal == transferPort && m_ports[1].internal == pushPort)
        return;
    // The forwards of the old ports are removed before the ports are replaced, because removal
    // names the old port pair.
    removeForwards();
    m_ports[0] = Port{transferPort, transferPort};
    m_ports[1] = Port{pushPort, pushPort};
    // Dropping the outstanding request makes its reply stale in onReply. The back-off also starts
    // again from the first delay.
    m_waiting = -1;
    m_nextRound = -1;
    m_retryMs = kFirstRetryMs;
    if (m_active && m_mapper)
        setState(State::Trying);
    // startRound itself returns while inactive or when either port is 0.
    startRound();
}

void Reachability::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    m_waiting = -1;
    m_nextRound = -1;
    m_retryMs = kFirstRetryMs;
    // Switching off removes the held forwards and shows Off, even without a mapper.
    if (!active) {
        removeForwards();
        setState(State::Off);
        return;
    }
    if (m_mapper)
        setState(State::Trying);
    startRound();
}

void Reachability::tick()
{
    // Starts a round only when no request is waiting, a round is scheduled, and its time has come.
    // A negative m_nextRound means nothing is scheduled.
    if (m_waiting >= 0 || m_nextRound < 0 || m_clock.monotonicMs() < m_nextRound)
        return;
    startRound();
}

void Reachability::shutdown()
{
    if (m_shutDown)
        return;
    // The removals go out before m_shutDown is set, because removeForwards sends none once it is
    // set. The flag also makes shutdown run once and blocks every later round.
    removeForwards();
    m_shutDown = true;
    m_waiting = -1;
    m_nextRound = -1;
}

void Reachability::startRound()
{
    // Both ports must be known, and nothing starts while a request is outstanding.
    if (!m_mapper || !m_active || m_shutDown || m_waiting >= 0 || m_ports[0].internal == 0 ||
        m_ports[1].internal == 0)
        return;
    m_nextRound = -1;
    for (Port &p : m_ports) {
        // A forward we hold is renewed on its own outside port; one we do not
        // hold starts again from the listening port (its taker may have left).
        if (!p.mapped)
            p.external = p.internal;
        // tries is reset for both ports so that PortTaken answers are counted afresh in each
        // round.
        p.tries = 0;
    }
    // Port 0 is asked first, and port 1 is asked only after port 0 is mapped.
    ask(0);
}

void Reachability::ask(int index)
{
    m_waiting = index;
    Port &p = m_ports[static_cast<size_t>(index)];
    // Never the outside port the other listener holds: a router may let a
    // host move its own forward, and the other port would lose its one.
    const Port &other = m_ports[static_cast<size_t>(1 - index)];
    if (other.mapped && p.external == other.external)
        p.external = nextExternal(p.external);
    m_mapper->requestMapping(MappingRequest{p.internal, p.external, kLeaseSeconds});
}

quint16 Reachability::nextExternal(quint16 port)
{
    // Steps to the next outside port and wraps to 1024: 8000 gives 8001, while 65534 and 65535
    // both give 1024.
    return port >= 65534 ? quint16(1024) : quint16(port + 1);
}

void Reachability::onReply(const MappingReply &reply)
{
    // m_waiting names the port whose reply is expected, and -1 means none.
    const int index = m_waiting;
    if (index < 0 || reply.internalPort != m_ports[static_cast<size_t>(index)].internal) {
        // The answer to a request from before the ports or the switch
        // changed: a forward it made is not wanted.
        if (reply.status == MapStatus::Mapped && m_mapper &&
            !(m_active && !m_shutDown &&
              std::any_of(m_ports.begin(), m_ports.end(),
                          [&](const Port &p) { return p.internal == reply.internalPort; })))
            m_mapper->requestRemoval(reply.internalPort, reply.externalPort);
        // A stale forward whose internal port is still wanted, while active and not shut down, is
        // left in place without being marked mapped.
        return;
    }
    // The wait is cleared before ask sets it again or finishRound ends the round.
    m_waiting = -1;
    Port &p = m_ports[static_cast<size_t>(index)];
    switch (reply.status) {
    case MapStatus::Mapped:
        p.external = reply.externalPort;
        p.mapped = true;
        p.lease = reply.leaseSeconds;
        // An empty address keeps the one from an earlier reply.
        if (!reply.externalAddress.isEmpty())
            m_externalAddress = reply.externalAddress;
        m_method = reply.method;
        m_detail.clear();
        if (index == 0)
            ask(1);
        else
            finishRound(State::Mapped);
        return;
    case MapStatus::PortTaken:
        m_method = reply.method;
        m_detail = reply.detail;
        // Each taken port steps the outside port by one, for at most kPortTries asks per port in a
        // round.
        if (++p.tries < kPortTries) {
            p.external = nextExternal(p.external);
            ask(index);
        } else {
            finishRound(State::NotReachable);
        }
        return;
    case MapStatus::NoRouter:
        m_method.clear();
        m_detail = reply.detail;
        for (Port &q : m_ports)
            q.mapped = false; // the router is gone, and its forwards with it
        // When every local IPv4 address lies in a private range, the result is NotReachable rather
        // than NoRouter.
        finishRound(behindTranslation(m_localAddresses()) ? State::NotReachable : State::NoRouter);
        return;
    case MapStatus::Refused:
        m_method = reply.method;
        m_detail = reply.detail;
        finishRound(State::NotReachable);
        return;
    }
}

void Reachability::finishRound(State result)
{
    const qint64 now = m_clock.monotonicMs();
    if (result == State::Mapped) {
        m_retryMs = kFirstRetryMs;
        // The next round renews at half the shortest non-zero lease, but no sooner than
        // kMinRenewMs. Leases of 3600 s and 7200 s give 1,800,000 ms. With no ending lease, the
        // next check comes after kPermanentCheckMs.
        quint32 lease = 0;
        for (const Port &p : m_ports)
            if (p.lease != 0)
                lease = lease == 0 ? p.lease : std::min(lease, p.lease);
        m_nextRound = now + (lease == 0 ? kPermanentCheckMs
                                        : std::max<qint64>(kMinRenewMs, qint64(lease) * 500));
    } else {
        // Half a forward is no use: what the router did forward goes again.
        removeForwards();
        // Retries back off by doubling, capped at kMaxRetryMs, and a mapped round resets the
        // delay.
        m_nextRound = now + m_retryMs;
        m_retryMs = std::min(m_retryMs * 2, kMaxRetryMs);
    }
    setState(result);
    // Emitted once per object, since no method in this file clears m_toldNotReachable.
    if (result == State::NotReachable && !m_toldNotReachable) {
        m_toldNotReachable = true;
        Q_EMIT notReachableFirstTime();
    }
}

void Reachability::removeForwards()
{
    for (Port &p : m_ports) {
        // After shutdown, or without a mapper, ports are only marked unmapped.
        if (p.mapped && m_mapper && !m_shutDown)
            m_mapper->requestRemoval(p.internal, p.external);
        p.mapped = false;
    }
    // The outside address is cleared together with the forwards.
    m_externalAddress.clear();
}

void Reachability::setState(State state)
{
    m_state = state;
    // A renewal may bring another outside address, or a new round other ports.
    const Shown shown{m_state, m_externalAddress, reachablePort(0), reachablePort(1)};
    // changed is emitted only when the state, the outside address or a shown port differs from the
    // last emitted view.
    if (shown == m_shown)
        return;
    m_shown = shown;
    Q_EMIT changed();
}

quint16 Reachability::reachablePort(int index) const
{
    const Port &p = m_ports[static_cast<size_t>(index)];
    // A port shows its outside port only while the state is Mapped and it holds a forward;
    // otherwise it shows its listening port.
    return m_state == State::Mapped && p.mapped ? p.external : p.internal;
}

} // namespace qz::net
