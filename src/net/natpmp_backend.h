#pragma once

#include "net/mapping_backend.h"

namespace qz::net {

// NAT-PMP through libnatpmp: the router is the default gateway; it may give
// another outside port than the one asked for when that one is taken.
class NatPmpBackend final : public MappingBackend
{
public:
    // gateway: 0 for the default gateway, else the router's IPv4 address
    // (host order). answerMs: how long one request waits for its answer,
    // the library's resends included.
    explicit NatPmpBackend(quint32 gateway = 0, int answerMs = 2000);

    QString name() const override { return QStringLiteral("NAT-PMP"); }
    bool discover() override;
    MappingReply add(const MappingRequest &request) override;
    void remove(quint16 internalPort, quint16 externalPort) override;

private:
    quint32 m_gateway;
    int m_answerMs;
    bool m_found = false;
    QString m_externalAddress;
};

} // namespace qz::net
