#include "app/search_reply_acceptor.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace qz {

namespace {
const char *const kBufferProperty = "qzReplyBuffer";
const char *const kAnnouncedProperty = "qzReplyAnnounced";
} // namespace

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
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable())
            readFrom(socket);
    }
}

void SearchReplyAcceptor::readFrom(QTcpSocket *socket)
{
    QByteArray buffer = socket->property(kBufferProperty).toByteArray() + socket->readAll();
    const share::PeerReply reply = share::recognisePeerReply(buffer);
    switch (reply.status) {
    case share::PeerReply::Incomplete:
        socket->setProperty(kBufferProperty, buffer);
        if (!reply.browse && !socket->property(kAnnouncedProperty).toBool()) {
            socket->setProperty(kAnnouncedProperty, true);
            Q_EMIT searchWaitLabel(QStringLiteral("Receiving Results, Please Wait..."));
        } else if (reply.browse && buffer.size() > share::kPeerReplyHeader) {
            Q_EMIT browseProgress(QStringLiteral("Receiving browselist ") +
                                  QString::number(reply.percent) + QLatin1Char('%'));
        }
        return;
    case share::PeerReply::Handled: {
        socket->setProperty(kBufferProperty, QByteArray());
        if (reply.status == share::PeerReply::Handled && !reply.browse &&
            !socket->property(kAnnouncedProperty).toBool())
            Q_EMIT searchWaitLabel(QStringLiteral("Receiving Results, Please Wait..."));
        const quint32 address = socket->peerAddress().toIPv4Address();
        socket->write(share::kPeerReplyAnswer);
        socket->disconnectFromHost();
        m_deliver(reply, address);
        return;
    }
    case share::PeerReply::NotMine:
    case share::PeerReply::Malformed:
        socket->abort();
        socket->deleteLater();
        return;
    }
}

} // namespace qz
