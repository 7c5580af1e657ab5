#pragma once

#include "net/port_mapper.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <functional>

namespace qz {
class Clock;
}

namespace qz::net {

// Whether other users can connect to this client's two listening ports, and
// the forwards on the router that make them reachable: asked for at start
// and whenever the ports or the switch change, renewed at half their lease,
// asked for again at a growing interval while no router answers, and taken
// away at the end. Driven by tick() from the program's 250 ms timer.
class Reachability final : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Off,          // mapping switched off, passive mode, or no ports yet
        Trying,       // the first answer of the router is awaited
        Mapped,       // both ports forwarded
        NoRouter,     // no router answered: this machine is reached directly
        NotReachable, // a router is in the way and forwards nothing
    };

    // Requested lease; a forward is renewed at half what the router granted.
    static constexpr quint32 kLeaseSeconds = 3600;
    // A forward without an end is still checked now and then.
    static constexpr qint64 kPermanentCheckMs = 20 * 60 * 1000;
    static constexpr qint64 kMinRenewMs = 30 * 1000;
    // After a failed round: 30 s, doubled each time up to 30 minutes.
    static constexpr qint64 kFirstRetryMs = 30 * 1000;
    static constexpr qint64 kMaxRetryMs = 30 * 60 * 1000;
    // Outside ports tried per listening port when the asked one is taken.
    static constexpr int kPortTries = 8;

    // mapper: null when this program asks no router at all (state Off).
    Reachability(PortMapper *mapper, const Clock &clock, QObject *parent = nullptr);
    ~Reachability() override;

    // The listening ports as bound (0: not yet).
    void setPorts(quint16 transferPort, quint16 pushPort);
    // The switch "Map ports on the router automatically" and direct mode
    // together: passive mode needs no forwards.
    void setActive(bool active);
    // This machine's own addresses: with none outside the private ranges and
    // no router answering, a router that forwards nothing is in the way.
    void setLocalAddresses(std::function<QList<QHostAddress>()> addresses);
    // The 250 ms step: a renewal or a retry that is due goes out.
    void tick();
    // At the end of the program: the forwards are taken away.
    void shutdown();

    State state() const { return m_state; }
    // The router's outside address while mapped (may be empty).
    const QString &externalAddress() const { return m_externalAddress; }
    // The ports other users reach: the forwarded outside ports while
    // mapped, else the listening ports themselves.
    quint16 reachableTransferPort() const { return reachablePort(0); }
    quint16 reachablePushPort() const { return reachablePort(1); }
    // How the router was asked, and what it said last (for the tooltip and the log).
    const QString &method() const { return m_method; }
    const QString &detail() const { return m_detail; }
    // The state as one word: "off", "trying", "mapped", "no-router", "not-reachable".
    static QString stateName(State state);
    // Whether only private, shared or link-local IPv4 addresses are among these
    // (loopback aside), so that the outside sees a router's address instead.
    static bool behindTranslation(const QList<QHostAddress> &addresses);

Q_SIGNALS:
    void changed();
    // Once per run: a direct-mode client that a router hides and that could
    // not have its ports forwarded.
    void notReachableFirstTime();

private:
    struct Port
    {
        quint16 internal = 0;
        quint16 external = 0; // asked for, then granted
        bool mapped = false;
        int tries = 0;
        quint32 lease = 0;
    };

    void onReply(const MappingReply &reply);
    void startRound();
    void ask(int index);
    void finishRound(State result);
    void removeForwards();
    void setState(State state);
    quint16 reachablePort(int index) const;
    static quint16 nextExternal(quint16 port);

    struct Shown
    {
        State state = State::Off;
        QString address;
        quint16 transferPort = 0;
        quint16 pushPort = 0;
        bool operator==(const Shown &) const = default;
    };

    PortMapper *m_mapper;
    const Clock &m_clock;
    std::function<QList<QHostAddress>()> m_localAddresses;
    std::array<Port, 2> m_ports;
    bool m_active = false;
    bool m_shutDown = false;
    int m_waiting = -1; // the port whose answer is awaited
    qint64 m_nextRound = -1;
    qint64 m_retryMs = kFirstRetryMs;
    State m_state = State::Off;
    bool m_toldNotReachable = false;
    Shown m_shown;
    QString m_externalAddress;
    QString m_method;
    QString m_detail;
};

} // namespace qz::net
