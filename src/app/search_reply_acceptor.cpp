/*
 * Accepts connections from the transfer listener and buffers each socket's bytes. After every read
 * it asks the peer-reply recogniser whether the buffer holds a whole reply. A complete reply is
 * answered, the connection is closed, and the reply goes to the delivery callback with the peer's
 * IPv4 address. Foreign or malformed data aborts the connection. Per-socket state lives in
 * m_incoming from accept until the reply ends or the peer disconnects.
 */
#include "app/search_reply_acceptor.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace qz {

SearchReplyAcceptor::SearchReplyAcceptor(QTcpServer &server, Delivery deliver, QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_deliver(std::move(deliver))
{
    connect(&m_server, &QTcpServer::newConnection, this, &SearchReplyAcceptor::accept);
}

void SearchReplyAcceptor::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Parenting each socket to the acceptor ties its lifetime to the acceptor even if no
        // disconnect ever arrives.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_incoming.remove(socket);
            socket->deleteLater();
        });
        m_incoming.insert(socket, {});
        // Bytes can already be queued before readyRead is connected, so they are read at once.
        if (socket->bytesAvailable())
            readFrom(socket);
    }
}

void SearchReplyAcceptor::readFrom(QTcpSocket *socket)
{
    auto it = m_incoming.find(socket);
    // A socket whose reply has already finished or failed is ignored.
    if (it == m_incoming.end())
        return;
    Incoming &in = *it;
    in.buffer += socket->readAll(); // appended in place: a long list arrives in linear time
    const share::PeerReply reply = share::recognisePeerReply(in.buffer);
    switch (reply.status) {
    case share::PeerReply::Incomplete:
        // The search wait label goes out once per connection. Browse progress is emitted on every
        // read once more than the header has arrived.
        if (!reply.browse && !in.announced) {
            in.announced = true;
            Q_EMIT searchWaitLabel(QStringLiteral("Receiving Results, Please Wait..."));
        } else if (reply.browse && in.buffer.size() > share::kPeerReplyHeader) {
            Q_EMIT browseProgress(QStringLiteral("Receiving browselist ") +
                                  QString::number(reply.percent) + QLatin1Char('%'));
        }
        return;
    case share::PeerReply::Handled: {
        if (!reply.browse && !in.announced)
            Q_EMIT searchWaitLabel(QStringLiteral("Receiving Results, Please Wait..."));
        // The entry is erased before answering, so any later readyRead on this socket returns
        // early. The disconnected handler frees the socket afterwards.
        m_incoming.erase(it);
        const quint32 address = socket->peerAddress().toIPv4Address();
        socket->write(share::kPeerReplyAnswer);
        socket->disconnectFromHost();
        m_deliver(reply, address);
        return;
    }
    case share::PeerReply::NotMine:
    case share::PeerReply::Malformed:
        m_incoming.erase(it);
        socket->abort();
        socket->deleteLater();
        return;
    }
}

} // namespace qz
