#pragma once

#include <QObject>
#include <QTcpServer>

namespace qz {

// A listening socket that hunts for a free port: when the preferred port
// cannot be bound, the next one is tried, 65534 wraps to 1024, and 65535 is
// never tried. The hunt runs in small batches between events, so a long run
// of busy ports never freezes the window.
class Listener final : public QObject
{
    Q_OBJECT
public:
    explicit Listener(QObject *parent = nullptr);

    // Starts the hunt at the numeric value of the preferred port's text.
    // opened() reports the port finally bound.
    void OpenListener(const QString &preferredPort);
    // The same, all at once, trying every port at most once; 0 when none
    // could be bound.
    quint16 openNow(const QString &preferredPort);

    QTcpServer *server() { return &m_server; }
    quint16 port() const { return m_port; }
    bool isListening() const { return m_server.isListening(); }

    // The port tried after a failed one.
    static quint16 nextPort(quint32 port);
    // The numeric value of a port text ("40004", "40004 ", "40004abc" all 40004).
    static quint32 portFromText(const QString &text);

Q_SIGNALS:
    void opened(quint16 port);

private:
    bool tryBatch(int attempts);
    void continueHunt(int generation);

    static constexpr int kCycle = 65534 - 1024 + 1; // every port of the hunt once

    QTcpServer m_server;
    quint32 m_next = 0;
    quint16 m_port = 0;
    int m_generation = 0;
    int m_tried = 0;
};

} // namespace qz
