#pragma once

#include "share/peer_reply.h"

#include <QByteArray>
#include <QHash>
#include <QObject>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace qz {

// Takes the connections accepted on the transfer listener and lets the
// search-reply recogniser read them: a whole "QZSR" or "QZFB" is handed on,
// answered "BYE" and closed; anything else is closed. The transfer engine's
// upload pass replaces this once it exists (it runs the same recogniser
// first, checks a and b, over each upload socket's buffer).
class SearchReplyAcceptor final : public QObject
{
    Q_OBJECT
public:
    using Delivery = std::function<void(const share::PeerReply &reply, quint32 remoteAddress)>;

    SearchReplyAcceptor(QTcpServer &server, Delivery deliver, QObject *parent = nullptr);

Q_SIGNALS:
    // "Receiving Results, Please Wait..." / "Receiving browselist 40%".
    void searchWaitLabel(const QString &text);
    void browseProgress(const QString &text);

private:
    void accept();
    void readFrom(QTcpSocket *socket);

    struct Incoming
    {
        QByteArray buffer;
        bool announced = false;
    };

    QTcpServer &m_server;
    Delivery m_deliver;
    QHash<QTcpSocket *, Incoming> m_incoming;
};

} // namespace qz
