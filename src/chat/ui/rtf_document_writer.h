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

} // namespace qz::chat
