#pragma once

#include "chat/rtf_reader.h"

#include <QList>

#include <vector>

class QTextCursor;

namespace qz::chat {

// Writes the reader's runs into a text document at the cursor: bold, italic,
// underline and the colour-table colour of each run; colour 0, or an index
// the table lacks, leaves the view's own text colour.
void insertRuns(QTextCursor &cursor, const QList<RtfRun> &runs, const std::vector<Rgb> &colours);

} // namespace qz::chat
