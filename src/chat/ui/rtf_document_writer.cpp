#include "chat/ui/rtf_document_writer.h"

#include "core/ui/readable_colour.h"

#include <QColor>
#include <QTextCharFormat>
#include <QTextCursor>

namespace qz::chat {

void insertRuns(QTextCursor &cursor, const QList<RtfRun> &runs, const std::vector<Rgb> &colours,
                const QColor &background)
{
    for (const RtfRun &run : runs) {
        QTextCharFormat f;
        f.setFontWeight(run.format.bold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(run.format.italic);
        f.setFontUnderline(run.format.underline);
        const auto index = static_cast<std::size_t>(run.format.colour);
        if (run.format.colour > 0 && index < colours.size()) {
            const Rgb &c = colours[index];
            f.setForeground(readableColour(QColor(c.red, c.green, c.blue), background));
        }
        cursor.insertText(run.text, f);
    }
}

} // namespace qz::chat
