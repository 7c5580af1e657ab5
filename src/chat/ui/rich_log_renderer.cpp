#include "chat/ui/rich_log_renderer.h"

#include "chat/rich_text.h"
#include "chat/rich_text_log.h"
#include "chat/ui/rtf_document_writer.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPalette>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

namespace qz::chat {

RichLogRenderer::RichLogRenderer(QTextEdit &view, const RichTextLog &log, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_log(log)
{
    setDocumentStart(documentStart(0));
    // A new font changes the indent's width: lay everything out again.
    view.installEventFilter(this);
}

void RichLogRenderer::setDocumentStart(const QString &start)
{
    if (start == m_documentStart)
        return;
    m_documentStart = start;
    m_base = RtfReader();
    m_base.feed(start);
    m_base.finish(); // a control word at its end ends there
    m_full = true;
}

void RichLogRenderer::request(bool full)
{
    m_full = m_full || full;
    m_requested = true;
    if (m_posted)
        return;
    m_posted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_posted = false;
            if (!m_requested)
                return;
            // One slice a turn; what is left waits for the next turn.
            if (update())
                m_requested = false;
            else
                request();
        },
        Qt::QueuedConnection);
}

void RichLogRenderer::flush()
{
    if (!m_requested)
        return;
    while (!update()) {
    }
    m_requested = false;
}

bool RichLogRenderer::eventFilter(QObject *watched, QEvent *event)
{
    // A new font moves the text column; a new palette (the theme) changes
    // which colours need their readable counterpart.
    if (watched == &m_view &&
        (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) &&
        !m_shown.empty())
        request(true);
    return QObject::eventFilter(watched, event);
}

int RichLogRenderer::indentPixels() const
{
    const int columns = m_textColumn ? m_textColumn() : 0;
    if (columns <= 0)
        return 0;
    // The width of a digit stands for a character: exact in the fixed font
    // the views use, close enough in any other.
    return qRound(QFontMetricsF(m_view.font()).horizontalAdvance(u'0') * columns);
}

void RichLogRenderer::removeDropped()
{
    qsizetype gone = 0;
    while (gone < static_cast<qsizetype>(m_shown.size()) &&
           m_shown[static_cast<std::size_t>(gone)].first < m_log.firstSerial())
        ++gone;
    if (gone == 0)
        return;
    const bool all = gone == static_cast<qsizetype>(m_shown.size());
    // Removing lines at the top moves every line below: the view waits until
    // a tenth of the scrollback (in lines or in characters) has gone, so a
    // line costs the same however full the view is.
    if (!all) {
        const qint64 characters =
            m_shown[static_cast<std::size_t>(gone)].second - m_shown[0].second;
        const int lines = m_log.lineLimit();
        if (gone < std::max(1, lines / 10) &&
            characters < lines * RichTextLog::kCharactersPerLine / 10)
            return;
    }
    QTextDocument *doc = m_view.document();
    if (all) {
        doc->clear();
        m_shown.clear();
        m_removed = 0;
        return;
    }
    const qint64 upTo = m_shown[static_cast<std::size_t>(gone)].second - m_removed;
    QTextCursor c(doc);
    c.setPosition(0);
    c.setPosition(static_cast<int>(upTo), QTextCursor::KeepAnchor);
    c.removeSelectedText();
    m_removed += upTo;
    m_shown.erase(m_shown.begin(), m_shown.begin() + gone);
}

bool RichLogRenderer::update()
{
    QTextDocument *doc = m_view.document();
    if (m_full) {
        m_full = false;
        doc->clear();
        m_shown.clear();
        m_removed = 0;
        m_nextSerial = m_log.firstSerial();
        m_reading = false;
        m_partSize = m_partDone = 0;
    } else {
        removeDropped();
    }
    // Entries dropped before they were ever shown are skipped; so is the
    // rest of one dropped while it was being written.
    if ((m_reading || m_partDone < m_partSize) &&
        (m_shown.empty() || m_shown.back().first < m_log.firstSerial())) {
        m_reading = false;
        m_partSize = m_partDone = 0;
    }
    m_nextSerial = std::max(m_nextSerial, m_log.firstSerial());

    QTextCursor c(doc);
    c.movePosition(QTextCursor::End);
    const int start = c.position();
    // Where the paragraphs that go on from the one before start.
    std::vector<int> goesOn;
    const QTextBlock last = doc->lastBlock();
    qsizetype paragraph = last.length() - 1; // characters in the last paragraph
    if (last.position() >= 2 &&
        doc->characterAt(last.position() - 2).unicode() == kBreakOpportunity)
        goesOn.push_back(last.position());
    const QColor background = m_view.palette().color(QPalette::Base);
    // One change for the document, laid out once: every insert made on its
    // own would walk the layout of the whole document again.
    c.beginEditBlock();
    // Reading an entry and writing what was read both count against the slice.
    qsizetype budget = kSliceCharacters;
    while (budget > 0) {
        if (m_partDone >= m_partSize) {
            if (!m_reading) {
                if (m_nextSerial >= m_log.endSerial())
                    break;
                m_shown.emplace_back(m_nextSerial, c.position() + m_removed);
                m_reader = m_base;
                m_entry = m_log.entry(m_nextSerial);
                ++m_nextSerial;
                m_fed = 0;
                m_word = 0;
                m_reading = true;
            }
            // Reading costs less than laying out: half a slice is read at a
            // time and counts half.
            const qsizetype feed = std::min(kSliceCharacters / 2, m_entry.size() - m_fed);
            m_reader.feed(QStringView(m_entry).sliced(m_fed, feed));
            m_fed += feed;
            // An entry costs a little even when it holds no text.
            budget -= std::max<qsizetype>(feed / 2, 1);
            if (m_fed >= m_entry.size()) {
                m_reader.finish();
                m_reading = false;
                m_entry.clear();
            }
            m_partRuns = m_reader.takeRuns();
            breakLongWords(m_partRuns, m_word);
            m_partColours = m_reader.colours();
            m_partDone = 0;
            m_partText.clear();
            for (const RtfRun &run : std::as_const(m_partRuns))
                m_partText += run.text;
            m_partSize = m_partText.size();
            continue;
        }
        // Never more than the view's paragraph has room for.
        qsizetype take = std::min(
            {budget, m_partSize - m_partDone, std::max<qsizetype>(kViewParagraph - paragraph, 0)});
        const QStringView chunk = QStringView(m_partText).sliced(m_partDone, take);
        const qsizetype lastEnd = chunk.lastIndexOf(u'\n');
        const bool full = lastEnd < 0 && paragraph + take >= kViewParagraph;
        if (full) {
            // The paragraph ends after the last blank or break opportunity;
            // a word is never longer than the distance between those.
            for (qsizetype i = take - 1;
                 i >= std::max<qsizetype>(0, take - kLongWord - kLongWordStep); --i) {
                if (chunk[i].isSpace() || chunk[i].unicode() == kBreakOpportunity) {
                    take = i + 1;
                    break;
                }
            }
        }
        insertRuns(c, m_partRuns, m_partColours, m_partDone, take, background);
        m_partDone += take;
        budget -= take;
        if (full) {
            c.insertText(QString(QChar(kBreakOpportunity)));
            c.insertBlock();
            goesOn.push_back(c.position());
            paragraph = 0;
            budget -= 2;
        } else {
            paragraph = lastEnd < 0 ? paragraph + take : take - lastEnd - 1;
        }
    }
    const bool done = !m_reading && m_partDone >= m_partSize && m_nextSerial >= m_log.endSerial();

    const int indent = indentPixels();
    QTextBlockFormat hanging;
    hanging.setLeftMargin(indent);
    hanging.setTextIndent(-indent);
    // A text in a right-to-left script cannot turn a line round so that it
    // starts where the names stand.
    hanging.setLayoutDirection(Qt::LeftToRight);
    QTextCursor range(doc);
    range.setPosition(start);
    range.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    range.mergeBlockFormat(hanging);
    // A paragraph that goes on from the one before is all under the text
    // column.
    QTextBlockFormat under = hanging;
    under.setTextIndent(0);
    for (const int at : goesOn) {
        QTextCursor block(doc);
        block.setPosition(at);
        block.mergeBlockFormat(under);
    }
    c.endEditBlock();

    if (!m_followEnd || m_followEnd()) {
        QTextCursor end = m_view.textCursor();
        end.movePosition(QTextCursor::End);
        m_view.setTextCursor(end);
        m_view.ensureCursorVisible();
    }
    return done;
}

} // namespace qz::chat
