#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace qz::transfer {

// Bytes received on a socket and not yet worked. Consumed from the front by
// moving an offset; the storage is compacted only when the consumed part is
// the larger half, so a burst of many messages costs linear time.
class ReceiveBuffer
{
public:
    void append(const QByteArray &bytes)
    {
        if (m_head == m_data.size()) {
            m_data = bytes;
            m_head = 0;
            return;
        }
        m_data.append(bytes);
    }
    QByteArrayView view() const { return QByteArrayView(m_data).sliced(m_head); }
    qsizetype size() const { return m_data.size() - m_head; }
    bool isEmpty() const { return size() == 0; }
    void consume(qsizetype n)
    {
        m_head += std::min(n, size());
        if (m_head == m_data.size()) {
            m_data.clear();
            m_head = 0;
        } else if (m_head > 65536 && m_head * 2 > m_data.size()) {
            m_data.remove(0, m_head);
            m_head = 0;
        }
    }
    void clear()
    {
        m_data.clear();
        m_head = 0;
    }

private:
    QByteArray m_data;
    qsizetype m_head = 0;
};

} // namespace qz::transfer
