#pragma once

#include <QLocalServer>
#include <QObject>

namespace qz {

// One running client per program folder. A second start hands its command
// line (a qzhub:// link) to the running client over a local socket and ends,
// as users of a URL handler expect.
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &home, QObject *parent = nullptr);

    // The local socket name for a program folder (per user and folder).
    static QString serverName(const QString &home);

    // True when a running client took the message; the caller then ends.
    bool handOff(const QString &message, int timeoutMs = 2000);
    // True when a client (with a window or without) runs on this folder;
    // it is sent nothing.
    bool isRunning(int timeoutMs = 1000) const;
    // Becomes the running client; messages from later starts arrive by signal.
    bool listen();

Q_SIGNALS:
    void messageReceived(const QString &message);

private:
    QString m_name;
    QLocalServer m_server;
};

} // namespace qz
