#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace qz::server {

// The bytes a connection has received and not yet consumed. Messages are
// taken from the front by moving an offset; the consumed part is dropped
// only now and then, so a burst of many small messages costs linear time.
class InputBuffer
{
public:
    void append(QByteArrayView bytes) { m_data.append(bytes.data(), bytes.size()); }

    QByteArrayView front() const { return QByteArrayView(m_data).sliced(m_offset); }
    qsizetype size() const { return m_data.size() - m_offset; }
    bool isEmpty() const { return size() == 0; }

    void consume(qsizetype n)
    {
        m_offset += n;
        if (m_offset >= m_data.size()) {
            // Idle connections are the common case: keep nothing allocated.
            m_data.clear();
            m_offset = 0;
        } else if (m_offset >= kCompactAt && m_offset * 2 >= m_data.size()) {
            m_data.remove(0, m_offset);
            m_offset = 0;
        }
    }

private:
    static constexpr qsizetype kCompactAt = 64 * 1024;

    QByteArray m_data;
    qsizetype m_offset = 0;
};

} // namespace qz::server
