/*
 * Derives one local socket name per user and program folder. A start either becomes the listening
 * client or passes one line to the client already listening. listen() answers every complete line
 * with a single + before signalling it. handOff() counts the hand-off as taken only when that byte
 * comes back, so both sides depend on newline framing and that reply byte.
 */
#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

#include <unistd.h>

namespace qz {

SingleInstance::SingleInstance(const QString &home, QObject *parent)
    : QObject(parent)
    , m_name(serverName(home))
{}

QString SingleInstance::serverName(const QString &home)
{
    // The absolute path's SHA-1 in hex is cut to 16 characters, giving names like
    // qzclient-1000-<16 hex digits> for user id 1000.
    const QByteArray hash =
        QCryptographicHash::hash(QDir(home).absolutePath().toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    return QStringLiteral("qzclient-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

bool SingleInstance::handOff(const QString &message, int timeoutMs)
{
    // Runs before the event loop starts, so waiting here freezes nothing.
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(message.toUtf8() + '\n');
    // Each of the three waits has its own timeout, so a slow client can hold this up to three
    // times timeoutMs.
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running client answers with one byte once it has the message.
    return socket.waitForReadyRead(timeoutMs) && socket.read(1) == "+";
}

bool SingleInstance::isRunning(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    const bool running = socket.waitForConnected(timeoutMs);
    // Connecting is the whole test. Aborting sends no line, so the running client emits nothing.
    socket.abort();
    return running;
}

bool SingleInstance::listen()
{
    // UserAccessOption limits the socket to the current user.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_name)) {
        // A server left behind by a crashed client.
        QLocalServer::removeServer(m_name);
        if (!m_server.listen(m_name))
            return false;
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *s = m_server.nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                // A partial line stays buffered until more data arrives.
                if (!s->canReadLine()) {
                    if (s->bytesAvailable() > 8192)
                        s->abort(); // a link is a short line
                    return;
                }
                // Trimming drops the newline and any surrounding spaces before the message is
                // signalled.
                const QString message = QString::fromUtf8(s->readLine()).trimmed();
                // The + is written before the signal, so the sender's wait ends whatever the
                // handler then does.
                s->write("+");
                s->flush();
                Q_EMIT messageReceived(message);
            });
        }
    });
    return true;
}

} // namespace qz
