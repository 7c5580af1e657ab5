#pragma once

#include "chat/rtf_reader.h"

#include <QColor>
#include <QList>

#include <vector>

class QTextCursor;

namespace qz::chat {

// Writes the reader's runs into a text document at the cursor: bold, italic,
// underline and the colour-table colour of each run; colour 0, or an index
// the table lacks, leaves the view's own text colour. A colour too faint to
// read on `background` (the design's dark blue on a dark theme) is shown as
// its readable counterpart; no background keeps every colour.
void insertRuns(QTextCursor &cursor, const QList<RtfRun> &runs, const std::vector<Rgb> &colours,
                const QColor &background = QColor());
// The same for the characters [from, from + count) of the runs' text taken
// as one, so that a long entry can be written a slice at a time.
void insertRuns(QTextCursor &cursor, const QList<RtfRun> &runs, const std::vector<Rgb> &colours,
                qsizetype from, qsizetype count, const QColor &background = QColor());

// Laying out a word that is wider than the view costs the text layout time
// in proportion to the word's length for every line it fills, so a word of
// 64 KB took seconds. A word longer than kLongWord characters gets a break
// opportunity (a zero-width space) after each further kLongWordStep
// characters; words of ordinary text and links are left as they are.
inline constexpr qsizetype kLongWord = 256;
inline constexpr qsizetype kLongWordStep = 16;
inline constexpr char16_t kBreakOpportunity = 0x200B;
void breakLongWords(QList<RtfRun> &runs);
// The same for runs that go on from earlier ones: `word` is the length of
// the word the earlier runs ended in, and is left as these end.
void breakLongWords(QList<RtfRun> &runs, qsizetype &word);

// A paragraph of the view is laid out anew, whole, whenever it changes, so a
// long entry written a slice at a time would cost more with every slice. The
// view ends a paragraph after at most kViewParagraph characters, at a blank
// or break opportunity where it can, and marks such an end with a break
// opportunity just before it.
inline constexpr qsizetype kViewParagraph = 4096;

// The view's plain text with the break opportunities, and the paragraph ends
// they mark, taken out again, and a position in it moved to match.
QString withoutBreakOpportunities(const QString &text, qsizetype *position = nullptr);

} // namespace qz::chat
