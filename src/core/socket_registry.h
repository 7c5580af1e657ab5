#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

class QTcpServer;

namespace qz {

// Socket state numbers shown by the debug dump: 0 closed, 1 open,
// 2 listening, 3 connection pending, 4 resolving host, 5 host resolved,
// 6 connecting, 7 connected, 8 closing, 9 error.
int socketStateNumber(QAbstractSocket::SocketState state, bool inError = false);
int socketStateNumber(const QAbstractSocket *socket);
int listenerStateNumber(const QTcpServer *server);

// The subsystems that own sockets register them here so that the debug
// window can show their states without knowing the engines.
class SocketRegistry
{
public:
    enum class Role { Download, Upload, Listener };
    using StateFn = std::function<int()>;

    void add(Role role, int index, StateFn state);
    // The search responder's busy flag and the head of the hub receive buffer.
    void setLocalSearchBusy(std::function<bool()> fn) { m_localSearchBusy = std::move(fn); }
    void setHubBuffer(std::function<QByteArray()> fn) { m_hubBuffer = std::move(fn); }

    // The state number of a registered socket, or 0 (closed) when none is.
    int state(Role role, int index) const;
    bool localSearchBusy() const { return m_localSearchBusy && m_localSearchBusy(); }
    QByteArray hubBuffer() const { return m_hubBuffer ? m_hubBuffer() : QByteArray(); }

private:
    struct Entry
    {
        Role role;
        int index;
        StateFn state;
    };
    QList<Entry> m_entries;
    std::function<bool()> m_localSearchBusy;
    std::function<QByteArray()> m_hubBuffer;
};

// The debug window's dump: search-responder flag, download sockets 0-9, both
// listeners, upload sockets 0-9, then the first 128 bytes of the hub buffer.
QString DumpSocketStates(const SocketRegistry &registry);

} // namespace qz
