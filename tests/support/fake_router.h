#pragma once

#include "net/port_mapper.h"

#include <QString>

#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace qz::test {

// A router behind the port-mapping seam. Requests wait until serve(), as the
// real mapper's answers arrive later from its thread; what it forwards is
// kept per outside port, for this client ("us") or another host.
class FakeRouter final : public net::PortMapper
{
public:
    struct Forward
    {
        QString host;
        quint16 internal = 0;
    };

    bool online = true;
    bool refuses = false;
    // A router that picks a free outside port itself (as NAT-PMP does)
    // instead of refusing a taken one.
    bool picksFreePort = false;
    // A router that lets a host move its own forward to another of its
    // ports instead of refusing (as miniupnpd does).
    bool movesOwnForward = false;
    QString address = QStringLiteral("203.0.113.7");
    quint32 lease = 3600;
    std::map<quint16, Forward> forwards;
    std::vector<net::MappingRequest> asked;
    std::vector<std::pair<quint16, quint16>> removed;

    void requestMapping(const net::MappingRequest &request) override
    {
        asked.push_back(request);
        m_pending.push_back(request);
    }
    void requestRemoval(quint16 internalPort, quint16 externalPort) override
    {
        removed.emplace_back(internalPort, externalPort);
        const auto it = forwards.find(externalPort);
        if (it != forwards.end() && it->second.host == us() && it->second.internal == internalPort)
            forwards.erase(it);
    }

    // Answers everything asked so far, and what those answers ask in turn.
    void serve()
    {
        while (!m_pending.empty()) {
            const net::MappingRequest request = m_pending.front();
            m_pending.pop_front();
            Q_EMIT replied(answer(request));
        }
    }
    std::size_t pending() const { return m_pending.size(); }
    // The router's forwards of this client run out (a restart, an expired lease).
    void forgetOurs()
    {
        std::erase_if(forwards, [](const auto &f) { return f.second.host == us(); });
    }
    bool forwardsToUs(quint16 external, quint16 internal) const
    {
        const auto it = forwards.find(external);
        return it != forwards.end() && it->second.host == us() && it->second.internal == internal;
    }
    static QString us() { return QStringLiteral("us"); }

private:
    net::MappingReply answer(const net::MappingRequest &request)
    {
        net::MappingReply reply;
        reply.internalPort = request.internalPort;
        reply.externalPort = request.externalPort;
        reply.method = QStringLiteral("UPnP IGD");
        if (!online) {
            reply.status = net::MapStatus::NoRouter;
            return reply;
        }
        if (refuses) {
            reply.status = net::MapStatus::Refused;
            reply.detail = QStringLiteral("UPnP error 606");
            return reply;
        }
        quint16 external = request.externalPort;
        const auto takenByOther = [&](quint16 port) {
            const auto it = forwards.find(port);
            return it != forwards.end() &&
                   (it->second.host != us() ||
                    (it->second.internal != request.internalPort && !movesOwnForward));
        };
        while (takenByOther(external)) {
            if (!picksFreePort) {
                reply.status = net::MapStatus::PortTaken;
                reply.detail = QStringLiteral("UPnP error 718");
                return reply;
            }
            ++external;
        }
        forwards[external] = Forward{us(), request.internalPort};
        reply.status = net::MapStatus::Mapped;
        reply.externalPort = external;
        reply.leaseSeconds = lease;
        reply.externalAddress = address;
        return reply;
    }

    std::deque<net::MappingRequest> m_pending;
};

} // namespace qz::test
