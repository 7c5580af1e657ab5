#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace qz {

// The bytes received from the hub and not yet handled. Messages are consumed
// from the front by moving an offset; the consumed bytes are dropped only
// when they make up half the storage, so a burst of small messages costs
// linear time however long it is.
class HubBuffer
{
public:
    QByteArrayView front() const { return QByteArrayView(m_bytes).sliced(m_offset); }
    qsizetype size() const { return m_bytes.size() - m_offset; }
    bool isEmpty() const { return size() == 0; }

    void append(const QByteArray &bytes)
    {
        if (m_skip > 0) {
            // The rest of a message being skipped is dropped as it arrives.
            const qint64 drop = qMin<qint64>(m_skip, bytes.size());
            m_skip -= drop;
            if (drop == bytes.size())
                return;
            append(bytes.sliced(drop));
            return;
        }
        if (m_offset > 0 && m_offset >= m_bytes.size() / 2) {
            m_bytes.remove(0, m_offset);
            m_offset = 0;
        }
        m_bytes.append(bytes);
    }
    // Drops `count` bytes from the front (all of them when fewer are held).
    void consume(qsizetype count)
    {
        m_offset += qMin(count, size());
        if (m_offset == m_bytes.size()) {
            m_bytes.clear();
            m_offset = 0;
        }
    }
    // Drops `count` bytes from the front, also those that have not arrived
    // yet: a message not wanted is never held whole.
    void skip(qint64 count)
    {
        const qsizetype now = static_cast<qsizetype>(qMin<qint64>(count, size()));
        m_skip = count - now;
        consume(now);
    }
    qint64 skipping() const { return m_skip; }
    void clear()
    {
        m_bytes.clear();
        m_offset = 0;
        m_skip = 0;
    }
    QByteArray toByteArray() const { return front().toByteArray(); }

private:
    QByteArray m_bytes;
    qsizetype m_offset = 0;
    qint64 m_skip = 0;
};

} // namespace qz
