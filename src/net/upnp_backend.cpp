#include "net/upnp_backend.h"

#include <QHostAddress>

#include <algorithm>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

namespace qz::net {

namespace {

constexpr int kConflictInMappingEntry = 718;
constexpr int kOnlyPermanentLeasesSupported = 725;
constexpr const char *kDescription = "QZ Client";

QByteArray number(quint32 n)
{
    return QByteArray::number(n);
}

// A reply of the router's own (a UPnP error code) says it is there; a
// failed request below that (no connection, no answer, garbage) says it is
// not, or no longer.
bool routerAnswered(int code)
{
    return code > 0;
}

QString errorText(int code)
{
    const char *text = strupnperror(code);
    return QStringLiteral("UPnP error %1%2")
        .arg(code)
        .arg(text ? QStringLiteral(" (") + QString::fromLatin1(text) + QLatin1Char(')')
                  : QString());
}

} // namespace

struct UpnpBackend::Gateway
{
    UPNPUrls urls{};
    IGDdatas data{};
    char lanAddress[64] = {};

    ~Gateway() { FreeUPNPUrls(&urls); }
};

UpnpBackend::UpnpBackend(int discoverMs)
    : m_discoverMs(discoverMs)
{}

UpnpBackend::~UpnpBackend() = default;

void UpnpBackend::forget()
{
    m_gateway.reset();
}

bool UpnpBackend::discover()
{
    forget();
    int error = 0;
    // Gateways only, each search waiting half the time: the library's own
    // list has four kinds, and with no gateway it would wait four times.
    static const char *const gatewayTypes[] = {
        "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
        "urn:schemas-upnp-org:device:InternetGatewayDevice:2", nullptr};
    UPNPDev *devices = upnpDiscoverDevices(gatewayTypes, std::max(1, m_discoverMs / 2), nullptr,
                                           nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error, 0);
    if (!devices)
        return false;
    auto gateway = std::make_unique<Gateway>();
    // 1: a connected gateway; 2: one that says it is not connected (it may
    // still forward); 3: a device that is no gateway at all.
    const int found = UPNP_GetValidIGD(devices, &gateway->urls, &gateway->data, gateway->lanAddress,
                                       sizeof gateway->lanAddress);
    freeUPNPDevlist(devices);
    if (found != 1 && found != 2)
        return false;
    m_gateway = std::move(gateway);
    return true;
}

MappingReply UpnpBackend::add(const MappingRequest &request)
{
    MappingReply reply;
    reply.internalPort = request.internalPort;
    reply.externalPort = request.externalPort;
    reply.method = name();
    if (!m_gateway) {
        reply.status = MapStatus::NoRouter;
        return reply;
    }
    const char *control = m_gateway->urls.controlURL;
    const char *service = m_gateway->data.first.servicetype;
    const QByteArray external = number(request.externalPort);
    const QByteArray internal = number(request.internalPort);
    quint32 lease = request.leaseSeconds;
    int code = UPNP_AddPortMapping(control, service, external.constData(), internal.constData(),
                                   m_gateway->lanAddress, kDescription, "TCP", nullptr,
                                   number(lease).constData());
    if (code == kOnlyPermanentLeasesSupported) {
        lease = 0;
        code = UPNP_AddPortMapping(control, service, external.constData(), internal.constData(),
                                   m_gateway->lanAddress, kDescription, "TCP", nullptr, "0");
    }
    if (code != UPNPCOMMAND_SUCCESS) {
        reply.detail = errorText(code);
        if (!routerAnswered(code)) {
            forget();
            reply.status = MapStatus::NoRouter;
        } else {
            reply.status =
                code == kConflictInMappingEntry ? MapStatus::PortTaken : MapStatus::Refused;
        }
        return reply;
    }
    reply.status = MapStatus::Mapped;
    reply.leaseSeconds = lease;
    char address[40] = {};
    if (UPNP_GetExternalIPAddress(control, service, address) == UPNPCOMMAND_SUCCESS) {
        const QHostAddress parsed(QString::fromLatin1(address));
        if (parsed.protocol() == QAbstractSocket::IPv4Protocol)
            reply.externalAddress = parsed.toString();
    }
    return reply;
}

void UpnpBackend::remove(quint16, quint16 externalPort)
{
    if (!m_gateway)
        return;
    UPNP_DeletePortMapping(m_gateway->urls.controlURL, m_gateway->data.first.servicetype,
                           number(externalPort).constData(), "TCP", nullptr);
}

} // namespace qz::net
