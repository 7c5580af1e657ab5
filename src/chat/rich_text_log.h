#pragma once

#include <QString>

#include <deque>

namespace qz::chat {

// What a rich-text view shows, kept as a list of entries (a chat line, a
// notice, one private message ...), each a body fragment that leaves the
// reader as it found it. A view reads each entry on its own and appends it,
// so a new entry costs the same after ten entries as after ten thousand.
//
// The log keeps a scrollback: beyond the line limit, or beyond the
// characters that limit allows on average, the oldest entries are dropped.
// Entries are numbered for good (a serial that never repeats), so a view
// that follows the log knows which of its lines are gone and which are new.
class RichTextLog
{
public:
    static constexpr int kDefaultLineLimit = 5000;
    // Characters kept for each line of the limit, on average: a few huge
    // entries drop old ones sooner, so memory stays bounded.
    static constexpr qsizetype kCharactersPerLine = 200;

    void setLineLimit(int lines);
    int lineLimit() const { return m_lineLimit; }

    void append(QString fragment);
    // Drops every entry; serials go on from where they were.
    void clear();

    // Serials of the entries kept: [firstSerial, endSerial).
    quint64 firstSerial() const { return m_first; }
    quint64 endSerial() const { return m_first + m_entries.size(); }
    const QString &entry(quint64 serial) const { return m_entries.at(serial - m_first); }
    qsizetype size() const { return static_cast<qsizetype>(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    qsizetype characters() const { return m_characters; }

    // Every entry kept, joined: the body as one text.
    QString body() const;
    // The entries from `serial` on (those still kept), joined.
    QString bodyFrom(quint64 serial) const;
    // What a view shows as plain text: paragraphs end with "\n", lines
    // inside a paragraph with U+2028.
    QString plainText() const;

private:
    void trim();

    std::deque<QString> m_entries;
    quint64 m_first = 0;
    qsizetype m_characters = 0;
    int m_lineLimit = kDefaultLineLimit;
};

} // namespace qz::chat
