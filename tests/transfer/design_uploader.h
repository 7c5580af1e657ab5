#pragma once

#include "protocol/peer_extension.h"
#include "protocol/peer_protocol.h"
#include "transfer/peer_address.h"

#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace qz::test {

// An uploader that behaves exactly as the design's: its pass reads at most
// one message of each kind from the buffer, keeps a single pending offset
// (1 meaning none), and with throttling sends that offset's block only when
// the interval since the last block has passed, so that a newer request
// replaces one not yet served. Its pass runs on a zero timer (each turn of the event loop) and
// after every arrival; its own clock moves 50 ms per pass.
struct DesignUploader
{
    // `throttlePasses`: passes between two blocks; 0 for no throttling.
    DesignUploader(QHash<QByteArray, QByteArray> shared, int throttlePasses)
        : files(std::move(shared))
        , intervalMs(throttlePasses * 50)
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            sock = server.nextPendingConnection();
            ++connections;
            buffer.clear();
            serving = false;
            pending = 1;
            QObject::connect(sock, &QTcpSocket::readyRead, &server, [this] {
                buffer += sock->readAll();
                pass();
            });
        });
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, &server, [this] {
            nowMs += 50;
            pass();
        });
        timer.start();
    }

    QString source() const
    {
        return transfer::encodePeerAddressCode(0x7F000001) + QLatin1Char(':') +
               QString::number(server.serverPort());
    }

    void pass()
    {
        if (!sock)
            return;
        if (intervalMs > 0 && serving && pending != 1 && nowMs >= nextSendMs)
            sendBlock();
        if (!sock || sock->state() != QAbstractSocket::ConnectedState || buffer.size() <= 1)
            return;
        if (buffer.startsWith("QZXF") || buffer.startsWith("QZXZ")) {
            buffer.remove(0, 4);
            sock->write("QZOK");
        }
        if (buffer.startsWith("\x50\xDC") && buffer.size() >= 3) {
            const int n = static_cast<quint8>(buffer.at(2));
            if (buffer.size() < n + 3)
                return;
            buffer.remove(0, n + 3);
            sock->write(peer::nicknameReply("Design"));
            if (!treeReply.isEmpty())
                sock->write(peer::ext::sign());
        }
        if (buffer.startsWith("\x58\x01")) {
            // Only one of ours (it sent the sign) is asked this.
            if (buffer.size() < 26)
                return;
            buffer.remove(0, 26);
            ++treeRequests;
            sock->write(treeReply);
        }
        if (buffer.startsWith("\x50\x01")) {
            if (buffer.size() < 26)
                return;
            const QByteArray id = buffer.mid(2, 24);
            buffer.remove(0, 26);
            if (!files.contains(id)) {
                sock->write("PB");
                sock->disconnectFromHost();
                return;
            }
            file = files.value(id);
            serving = true;
            sock->write("P2");
        }
        if (buffer.startsWith("\x5A\x01")) {
            if (buffer.size() < 6)
                return;
            const quint32 offset = (quint32(quint8(buffer.at(2))) << 24) |
                                   (quint32(quint8(buffer.at(3))) << 16) |
                                   (quint32(quint8(buffer.at(4))) << 8) | quint8(buffer.at(5));
            buffer.remove(0, 6);
            if (!serving) {
                sock->disconnectFromHost();
                return;
            }
            if (pending != 1)
                ++overwritten; // the older request is lost
            pending = offset;
            if (intervalMs == 0)
                sendBlock();
            if (!sock)
                return;
        }
        if (buffer.startsWith("ZZ")) {
            buffer.clear();
            serving = false;
            gotEnd = true;
            sock->disconnectFromHost();
        }
    }

    void sendBlock()
    {
        const quint32 o = pending;
        nextSendMs = nowMs + intervalMs;
        pending = 1;
        if (file.size() < o)
            return; // "Request beyond end of file sent!!": nothing goes out
        const auto n = static_cast<quint32>(std::min<qint64>(peer::kBlockSize, file.size() - o));
        ++blocksSent;
        sentBytes += n;
        sock->write(peer::dataBlockHeader(o, n) + file.mid(o, n));
        if (blocksSent == dieAfterBlocks) {
            // The uploader's program goes away: the connection breaks.
            sock->flush();
            sock->abort();
            sock = nullptr;
            server.close();
        }
    }

    // Not empty: the uploader is one of ours. It sends the sign after its
    // nickname reply and answers a tree request with these bytes.
    QByteArray treeReply;
    int treeRequests = 0;
    QHash<QByteArray, QByteArray> files; // file id text -> content
    qint64 intervalMs = 0;
    QTcpServer server;
    QTcpSocket *sock = nullptr;
    QTimer timer;
    QByteArray buffer;
    QByteArray file;
    bool serving = false;
    quint32 pending = 1;
    qint64 nowMs = 0;
    qint64 nextSendMs = 0;
    int overwritten = 0;
    int blocksSent = 0;
    int dieAfterBlocks = -1; // the connection breaks after this many blocks
    qint64 sentBytes = 0;
    int connections = 0;
    bool gotEnd = false;
};

} // namespace qz::test
