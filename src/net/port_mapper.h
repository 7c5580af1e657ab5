#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace qz::net {

// One listening port forwarded on the router: TCP from externalPort on the
// router's outside address to internalPort on this machine.
struct MappingRequest
{
    quint16 internalPort = 0;
    quint16 externalPort = 0;
    quint32 leaseSeconds = 0; // 0: as long as the router keeps it
};

enum class MapStatus {
    Mapped,    // forwarded; externalPort may differ from the one asked for
    PortTaken, // the external port is forwarded to another host already
    NoRouter,  // no router answered (or it stopped answering)
    Refused,   // a router answered but will not forward this port
};

struct MappingReply
{
    MapStatus status = MapStatus::NoRouter;
    quint16 internalPort = 0;
    quint16 externalPort = 0;
    quint32 leaseSeconds = 0; // what the router granted; 0: no end
    QString externalAddress;  // the router's outside address, dotted; may be empty
    QString method;           // "UPnP IGD", "NAT-PMP"
    QString detail;           // the router's error, for the debug log
};

// Asks the router to forward ports. Every request is answered once, by
// replied(), on the thread that owns the mapper; nothing here blocks the
// caller. Tests put a fake router behind this interface.
class PortMapper : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~PortMapper() override = default;

    virtual void requestMapping(const qz::net::MappingRequest &request) = 0;
    // Takes a forward away again; not answered.
    virtual void requestRemoval(quint16 internalPort, quint16 externalPort) = 0;

Q_SIGNALS:
    void replied(const qz::net::MappingReply &reply);
};

} // namespace qz::net

Q_DECLARE_METATYPE(qz::net::MappingRequest)
Q_DECLARE_METATYPE(qz::net::MappingReply)
