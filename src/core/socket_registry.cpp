/*
 * Maps Qt socket states to the debug dump's state numbers and keeps a list of callbacks through
 * which owners report their sockets' states. DumpSocketStates asks the registry for each download,
 * listener and upload index in turn. It then appends a hex dump of the start of the hub buffer.
 */
#include "core/socket_registry.h"

#include <QTcpServer>

namespace qz {

int socketStateNumber(QAbstractSocket::SocketState state, bool inError)
{
    if (inError)
        return 9;
    switch (state) {
    case QAbstractSocket::UnconnectedState:
        return 0;
    case QAbstractSocket::BoundState:
        return 1;
    case QAbstractSocket::ListeningState:
        return 2;
    case QAbstractSocket::HostLookupState:
        return 4;
    case QAbstractSocket::ConnectingState:
        return 6;
    case QAbstractSocket::ConnectedState:
        return 7;
    case QAbstractSocket::ClosingState:
        return 8;
    }
    return 0;
}

int socketStateNumber(const QAbstractSocket *socket)
{
    if (!socket)
        return 0;
    // Qt has no separate error state, so an unconnected socket with a recorded error counts as 9.
    const bool inError = socket->state() == QAbstractSocket::UnconnectedState &&
                         socket->error() != QAbstractSocket::UnknownSocketError;
    return socketStateNumber(socket->state(), inError);
}

int listenerStateNumber(const QTcpServer *server)
{
    return server && server->isListening() ? 2 : 0;
}

void SocketRegistry::add(Role role, int index, StateFn state)
{
    m_entries.append({role, index, std::move(state)});
}

int SocketRegistry::state(Role role, int index) const
{
    // This is a linear search in which the first match wins. Adding the same role and index twice
    // keeps the earlier callback, and an empty callback reads as 0.
    for (const Entry &e : m_entries) {
        if (e.role == role && e.index == index)
            return e.state ? e.state() : 0;
    }
    return 0;
}

QString DumpSocketStates(const SocketRegistry &registry)
{
    const QString crlf = QStringLiteral("\r\n");
    QString out = QStringLiteral("LocalSearchBusy:") +
                  (registry.localSearchBusy() ? QStringLiteral("True") : QStringLiteral("False")) +
                  crlf;
    using Role = SocketRegistry::Role;
    for (int i = 0; i < 10; ++i) {
        out += QStringLiteral("DL Socket %1 : State=%2")
                   .arg(i)
                   .arg(registry.state(Role::Download, i)) +
               crlf;
    }
    // Both listener lines carry the same label and number.
    for (int i = 0; i < 2; ++i) {
        out +=
            QStringLiteral("LSock1    10 : State=%1").arg(registry.state(Role::Listener, i)) + crlf;
    }
    for (int i = 0; i < 10; ++i) {
        out +=
            QStringLiteral("UL Socket %1 : State=%2").arg(i).arg(registry.state(Role::Upload, i)) +
            crlf;
    }
    out += crlf + crlf + QStringLiteral("Client-2-Hub Inward Comms Buffer:") + crlf;
    const QByteArray head = registry.hubBuffer().left(128);
    // Each byte becomes two upper-case hex digits and a space, so 0x0a shows as "0A ".
    for (char c : head)
        out += QStringLiteral("%1 ").arg(static_cast<quint8>(c), 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

} // namespace qz
