#pragma once

class QAbstractSocket;

namespace qz {

// Lets the kernel find out when a long-lived connection has died without a
// word: a router that forgets its translated connections (a reboot, a link
// that went down) drops the other side's packets, and a client that only
// listens would not notice for its whole watchdog time. After `idleSeconds`
// without traffic the kernel sends a probe every `intervalSeconds`; after
// `probes` unanswered ones (or a reset) the socket reports an error.
// Does nothing on a socket without a descriptor.
void keepConnectionAlive(QAbstractSocket &socket, int idleSeconds = 60, int intervalSeconds = 10,
                         int probes = 3);

} // namespace qz
