/*
 * Entries sit in a deque with a running character count, and every append or limit change calls
 * trim. Trim drops entries from the front and advances the first serial, so the kept serials stay
 * contiguous. plainText reads each entry with its own copy of a reader that has already read the
 * document start, so one entry's look cannot carry into the next.
 */
#include "chat/rich_text_log.h"

#include "chat/rich_text.h"
#include "chat/rtf_reader.h"

#include <algorithm>

namespace qz::chat {

void RichTextLog::setLineLimit(int lines)
{
    m_lineLimit = std::max(1, lines);
    trim();
}

void RichTextLog::append(QString fragment)
{
    m_characters += fragment.size();
    m_entries.push_back(std::move(fragment));
    trim();
}

void RichTextLog::clear()
{
    m_first = endSerial();
    m_entries.clear();
    m_characters = 0;
}

void RichTextLog::trim()
{
    const auto lines = static_cast<std::size_t>(m_lineLimit);
    // With the default limit of 5000 lines, the budget is 5000 * 200 = 1,000,000 characters.
    const qsizetype budget = m_lineLimit * kCharactersPerLine;
    // The newest entry always stays, however long it is.
    while (m_entries.size() > lines || (m_characters > budget && m_entries.size() > 1)) {
        m_characters -= m_entries.front().size();
        m_entries.pop_front();
        ++m_first;
    }
}

QString RichTextLog::body() const
{
    return bodyFrom(m_first);
}

QString RichTextLog::bodyFrom(quint64 serial) const
{
    QString out;
    for (quint64 s = std::max(serial, m_first); s < endSerial(); ++s)
        out += entry(s);
    return out;
}

QString RichTextLog::plainText() const
{
    RtfReader base;
    base.feed(documentStart(0));
    base.finish();
    QString out;
    for (const QString &e : m_entries) {
        // Copying the primed reader gives each entry the document's colour table and group depth
        // without reading the start again.
        RtfReader reader = base;
        reader.feed(e);
        reader.finish();
        for (const RtfRun &run : reader.takeRuns())
            out += run.text;
    }
    return out;
}

} // namespace qz::chat
