/*
 * Turns on kernel TCP keepalive for a Qt socket, then sets its idle time, probe interval and probe
 * count on the raw descriptor.
 */
#include "core/keep_alive.h"

#include <QAbstractSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace qz {

void keepConnectionAlive(QAbstractSocket &socket, int idleSeconds, int intervalSeconds, int probes)
{
    // Qt reports a negative descriptor for a socket that has none, and such a socket is left
    // untouched.
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0)
        return;
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int descriptor = static_cast<int>(fd);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

} // namespace qz
