/*
 * Implements the NAT-PMP mapping backend on libnatpmp, opening a fresh session for each request
 * through the local Exchange class, which also caps how long an answer is awaited. discover asks
 * for the router's public address and records whether a router answered. add and remove only talk
 * to the router after a successful discover. When the router gives no usable answer, add clears
 * that found flag, so later calls return NoRouter or do nothing until discover succeeds again.
 */
#include "net/natpmp_backend.h"

#include <QElapsedTimer>
#include <QHostAddress>

#include <algorithm>

#include <arpa/inet.h>
#include <natpmp.h>
#include <poll.h>

namespace qz::net {

namespace {

// One request and its answer, resent by the library as it does, but never
// waited for longer than answerMs. Returns 0 or a NATPMP_ERR_ code;
// NATPMP_TRYAGAIN when nothing came in time.
class Exchange
{
public:
    explicit Exchange(quint32 gateway)
    {
        // A non-zero gateway forces that router and is converted to network order, while 0 lets
        // the library find the default gateway. A failed open leaves m_open false, and discover,
        // add and remove then skip sending.
        m_open = initnatpmp(&m_session, gateway != 0 ? 1 : 0, htonl(gateway)) == 0;
    }
    ~Exchange()
    {
        // Only an opened session holds a socket to close. Copying is deleted so that the socket is
        // closed once.
        if (m_open)
            closenatpmp(&m_session);
    }
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    bool open() const { return m_open; }
    natpmp_t *session() { return &m_session; }

    int answer(natpmpresp_t *response, int answerMs)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        for (;;) {
            timeval timeout{};
            if (getnatpmprequesttimeout(&m_session, &timeout) < 0)
                return NATPMP_ERR_GETTIMEOFDAYERR;
            // This is the remaining budget. With answerMs 2000 and 1800 ms gone, at most 200 ms
            // more is waited.
            const qint64 left = answerMs - elapsed.elapsed();
            if (left <= 0)
                return NATPMP_TRYAGAIN;
            // The library's time until its next resend, in milliseconds.
            const qint64 untilResend = qint64(timeout.tv_sec) * 1000 + timeout.tv_usec / 1000;
            pollfd fd{m_session.s, POLLIN, 0};
            // Waits for the shorter of the two, but at least 1 ms so that a resend already due
            // does not spin the loop, and never past the budget.
            poll(&fd, 1, int(std::clamp<qint64>(std::min(left, untilResend), 1, left)));
            // Reads an answer if one came, otherwise lets the library resend once its timeout is
            // due. TRYAGAIN loops.
            const int r = readnatpmpresponseorretry(&m_session, response);
            if (r != NATPMP_TRYAGAIN)
                return r;
        }
    }

private:
    natpmp_t m_session{};
    bool m_open = false;
};

QString errorText(int code)
{
    return QStringLiteral("NAT-PMP error %1").arg(code);
}

} // namespace

NatPmpBackend::NatPmpBackend(quint32 gateway, int answerMs)
    : m_gateway(gateway)
    , m_answerMs(answerMs)
{}

bool NatPmpBackend::discover()
{
    // Cleared first so that a failed discovery keeps no router and no address from an earlier one.
    m_found = false;
    m_externalAddress.clear();
    Exchange exchange(m_gateway);
    if (!exchange.open() || sendpublicaddressrequest(exchange.session()) < 0)
        return false;
    natpmpresp_t response{};
    if (exchange.answer(&response, m_answerMs) != 0 ||
        response.type != NATPMP_RESPTYPE_PUBLICADDRESS)
        return false;
    m_found = true;
    const quint32 address = ntohl(response.pnu.publicaddress.addr.s_addr);
    // A zero address still counts as found; later replies then carry no outside address.
    if (address != 0)
        m_externalAddress = QHostAddress(address).toString();
    return true;
}

MappingReply NatPmpBackend::add(const MappingRequest &request)
{
    MappingReply reply;
    reply.internalPort = request.internalPort;
    reply.externalPort = request.externalPort;
    reply.method = name();
    // NoRouter remains the answer on every exit that does not set another status.
    reply.status = MapStatus::NoRouter;
    if (!m_found)
        return reply;
    Exchange exchange(m_gateway);
    // NAT-PMP has no forward without an end: ask for a day at most.
    const quint32 lease = request.leaseSeconds == 0 ? 86400 : request.leaseSeconds;
    natpmpresp_t response{};
    // A failed open or send becomes NATPMP_ERR_SOCKETERROR, which falls into the not-there branch
    // below.
    const int r = exchange.open() && sendnewportmappingrequest(
                                         exchange.session(), NATPMP_PROTOCOL_TCP,
                                         request.internalPort, request.externalPort, lease) >= 0
                      ? exchange.answer(&response, m_answerMs)
                      : NATPMP_ERR_SOCKETERROR;
    if (r != 0) {
        reply.detail = errorText(r);
        // The router's own refusals; anything else means it is not there.
        if (r == NATPMP_ERR_NOTAUTHORIZED || r == NATPMP_ERR_NETWORKFAILURE ||
            r == NATPMP_ERR_OUTOFRESOURCES || r == NATPMP_ERR_UNSUPPORTEDOPCODE) {
            reply.status = MapStatus::Refused;
        } else {
            // The status stays NoRouter, and later add and remove calls do nothing until discover
            // succeeds.
            m_found = false;
        }
        return reply;
    }
    // An answer of another type, for another internal port, or granting outside port 0 counts as a
    // refusal and leaves the found flag set.
    if (response.type != NATPMP_RESPTYPE_TCPPORTMAPPING ||
        response.pnu.newportmapping.privateport != request.internalPort ||
        response.pnu.newportmapping.mappedpublicport == 0) {
        reply.status = MapStatus::Refused;
        reply.detail = QStringLiteral("NAT-PMP answer for another port");
        return reply;
    }
    reply.status = MapStatus::Mapped;
    // The granted outside port and lifetime replace the requested ones. The address is the one
    // discover read.
    reply.externalPort = response.pnu.newportmapping.mappedpublicport;
    reply.leaseSeconds = response.pnu.newportmapping.lifetime;
    reply.externalAddress = m_externalAddress;
    return reply;
}

// The external port is not used: the request names only the internal port, with outside port 0 and
// lifetime 0. The answer is awaited, but its result is ignored.
void NatPmpBackend::remove(quint16 internalPort, quint16)
{
    if (!m_found)
        return;
    Exchange exchange(m_gateway);
    natpmpresp_t response{};
    // A lifetime of 0 takes the forward of this internal port away.
    if (exchange.open() &&
        sendnewportmappingrequest(exchange.session(), NATPMP_PROTOCOL_TCP, internalPort, 0, 0) >= 0)
        exchange.answer(&response, m_answerMs);
}

} // namespace qz::net
