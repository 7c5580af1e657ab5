#include "core/listener.h"

#include <QTimer>

namespace qz {

Listener::Listener(QObject *parent)
    : QObject(parent)
{}

quint16 Listener::nextPort(quint32 port)
{
    // A port text beyond the range would never reach 65535 by counting up;
    // it starts over at 1024 like the wrap does.
    if (port >= 65534)
        return 1024;
    return static_cast<quint16>(port + 1);
}

quint32 Listener::portFromText(const QString &text)
{
    quint64 value = 0;
    const QString t = text.trimmed();
    for (QChar c : t) {
        if (!c.isDigit())
            break;
        value = value * 10 + static_cast<quint64>(c.digitValue());
        if (value > 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    return static_cast<quint32>(value);
}

bool Listener::tryBatch(int attempts)
{
    for (int i = 0; i < attempts; ++i, ++m_tried) {
        const quint32 port = m_next;
        if (port >= 1 && port <= 65534 &&
            m_server.listen(QHostAddress::AnyIPv4, static_cast<quint16>(port))) {
            m_port = m_server.serverPort();
            return true;
        }
        m_next = nextPort(port);
    }
    return false;
}

void Listener::OpenListener(const QString &preferredPort)
{
    m_server.close();
    m_next = portFromText(preferredPort);
    m_tried = 0;
    continueHunt(++m_generation);
}

void Listener::continueHunt(int generation)
{
    if (generation != m_generation)
        return; // a newer hunt took over
    if (tryBatch(64)) {
        Q_EMIT opened(m_port);
        return;
    }
    // Every port refused (no network at all): go on, but without spinning.
    const int delay = m_tried >= kCycle ? 1000 : 0;
    if (m_tried >= kCycle)
        m_tried = 0;
    QTimer::singleShot(delay, this, [this, generation] { continueHunt(generation); });
}

quint16 Listener::openNow(const QString &preferredPort)
{
    m_server.close();
    ++m_generation;
    m_next = portFromText(preferredPort);
    m_tried = 0;
    if (!tryBatch(kCycle))
        return 0;
    Q_EMIT opened(m_port);
    return m_port;
}

} // namespace qz
