/*
 * Writes a reader's formatted runs into a text document and prepares run text for layout. formatOf
 * turns one run's bold, italic, underline and colour-table index into a character format, and both
 * insertRuns overloads write through it; the second writes only a window of the runs' joined text,
 * so an entry can be written slice by slice. breakLongWords adds zero-width break opportunities to
 * overlong words and carries the word length across runs through its out-parameter.
 * withoutBreakOpportunities strips those marks from the view's plain text and moves a caller's
 * position to match.
 */
#include "chat/ui/rtf_document_writer.h"

#include "core/ui/readable_colour.h"

#include <QColor>
#include <QTextCharFormat>
#include <QTextCursor>

namespace qz::chat {

namespace {

QTextCharFormat formatOf(const RtfRun &run, const std::vector<Rgb> &colours,
                         const QColor &background)
{
    QTextCharFormat f;
    f.setFontWeight(run.format.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(run.format.italic);
    f.setFontUnderline(run.format.underline);
    const auto index = static_cast<std::size_t>(run.format.colour);
    // The index must be at least 1 and inside the table; with a table of three colours only 1 and
    // 2 set a foreground.
    if (run.format.colour > 0 && index < colours.size()) {
        const Rgb &c = colours[index];
        f.setForeground(readableColour(QColor(c.red, c.green, c.blue), background));
    }
    return f;
}

bool endsWord(QChar c)
{
    return c.isSpace() || c.unicode() == kBreakOpportunity;
}

} // namespace

void insertRuns(QTextCursor &cursor, const QList<RtfRun> &runs, const std::vector<Rgb> &colours,
                const QColor &background)
{
    for (const RtfRun &run : runs)
        cursor.insertText(run.text, formatOf(run, colours, background));
}

void insertRuns(QTextCursor &cursor, const QList<RtfRun> &runs, const std::vector<Rgb> &colours,
                qsizetype from, qsizetype count, const QColor &background)
{
    // Example: runs "abc" and "defg" with from 2 and count 3 write "c" from the first run, then
    // "de" from the second.
    qsizetype at = 0; // where the current run starts in the whole text
    for (const RtfRun &run : runs) {
        const qsizetype end = at + run.text.size();
        // Checked at the top of each run, so the loop stops as soon as the window is written; runs
        // that end at or before `from` are skipped.
        if (count <= 0)
            return;
        if (end > from) {
            const qsizetype start = std::max(from, at) - at;
            const qsizetype take = std::min(count, run.text.size() - start);
            cursor.insertText(run.text.mid(start, take), formatOf(run, colours, background));
            from += take;
            count -= take;
        }
        at = end;
    }
}

void breakLongWords(QList<RtfRun> &runs)
{
    qsizetype word = 0;
    breakLongWords(runs, word);
}

void breakLongWords(QList<RtfRun> &runs, qsizetype &word)
{
    // `word`: characters of the word so far, across runs.
    for (RtfRun &run : runs) {
        // A first scan, without copying, finds whether this run takes any word past kLongWord;
        // when none does, it only carries the running word length on to the next run.
        bool long_ = false;
        qsizetype w = word;
        for (QChar c : run.text) {
            w = endsWord(c) ? 0 : w + 1;
            if (w > kLongWord) {
                long_ = true;
                break;
            }
        }
        if (!long_) {
            word = w;
            continue;
        }
        // The rewrite starts again from the incoming `word`, because the scan counted on a copy
        // and may have stopped early. Each kLongWordStep characters need at most one extra, which
        // the reserve allows for.
        QString out;
        out.reserve(run.text.size() + run.text.size() / kLongWordStep + 1);
        for (QChar c : std::as_const(run.text)) {
            // A break opportunity already in the text also ends a word, so text that has already
            // been through this call gets no second set of marks.
            if (endsWord(c)) {
                word = 0;
            } else {
                // Marks go before the character with a word count of 256, 272, 288 and so on, so a
                // 300-character word gets three.
                if (word >= kLongWord && (word - kLongWord) % kLongWordStep == 0)
                    out += QChar(kBreakOpportunity);
                ++word;
            }
            out += c;
        }
        run.text = std::move(out);
    }
}

QString withoutBreakOpportunities(const QString &text, qsizetype *position)
{
    // Text with no marks comes back as it is, and the position is left alone.
    if (!text.contains(QChar(kBreakOpportunity)))
        return text;
    const qsizetype at = position ? *position : 0;
    qsizetype moved = 0;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].unicode() != kBreakOpportunity) {
            out += text[i];
            continue;
        }
        // A paragraph end the view made goes with the opportunity before it.
        qsizetype n = 1;
        if (i + 1 < text.size() &&
            (text[i + 1] == u'\n' || text[i + 1] == QChar::ParagraphSeparator))
            n = 2;
        // Only removed characters before the position move it. With "ab", a mark, a newline, then
        // "cd", a position of 4 becomes 2, and a position of 3 also becomes 2.
        if (i < at)
            moved += std::min(n, at - i);
        i += n - 1;
    }
    if (position)
        *position -= moved;
    return out;
}

} // namespace qz::chat
