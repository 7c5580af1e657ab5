#pragma once

#include "net/mapping_backend.h"

#include <QByteArray>

#include <memory>

namespace qz::net {

// UPnP IGD through miniupnpc: a router found by SSDP, forwards added with
// AddPortMapping (with no end when the router takes only permanent ones),
// the outside address from GetExternalIPAddress.
class UpnpBackend final : public MappingBackend
{
public:
    // discoverMs: how long the SSDP search waits for answers in all.
    explicit UpnpBackend(int discoverMs = 2000);
    ~UpnpBackend() override;

    QString name() const override { return QStringLiteral("UPnP IGD"); }
    bool discover() override;
    MappingReply add(const MappingRequest &request) override;
    void remove(quint16 internalPort, quint16 externalPort) override;

private:
    struct Gateway;
    void forget();

    int m_discoverMs;
    std::unique_ptr<Gateway> m_gateway;
};

} // namespace qz::net
