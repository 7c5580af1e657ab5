#pragma once

#include "net/port_mapper.h"

namespace qz::net {

// One way of asking a router (UPnP IGD, NAT-PMP). Every call blocks for at
// most a few seconds and runs on the mapping thread only, never on the
// thread that drives the sockets and the window.
class MappingBackend
{
public:
    virtual ~MappingBackend() = default;

    virtual QString name() const = 0;
    // Looks for a router that speaks this protocol; false when none answers
    // within the time limit.
    virtual bool discover() = 0;
    // Needs a successful discover(). NoRouter when the router stopped answering.
    virtual MappingReply add(const MappingRequest &request) = 0;
    virtual void remove(quint16 internalPort, quint16 externalPort) = 0;
};

} // namespace qz::net
