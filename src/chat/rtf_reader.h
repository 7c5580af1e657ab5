#pragma once

#include "chat/rich_text.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <vector>

namespace qz::chat {

// How a run of text looks. Colour 0 is the view's own text colour.
struct RtfFormat
{
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int colour = 0;
    friend bool operator==(const RtfFormat &, const RtfFormat &) = default;
};

// Text of one look; "\n" is a paragraph break ("\par"), U+2028 a line break
// inside the paragraph ("\line").
struct RtfRun
{
    QString text;
    RtfFormat format;
    friend bool operator==(const RtfRun &, const RtfRun &) = default;
};

// Reads the RTF subset the views show: groups, bold, italic, underline,
// colour by index, the colour table, paragraph and line breaks, tabs, "\'hh"
// code-page escapes and "\uN" with its fallback characters. Every other
// control word is ignored; the font table, style sheet, pictures, objects,
// fields and every "\*" group are skipped unread, and nothing is ever loaded.
//
// The reader is a streaming state machine: feeding a text in any number of
// pieces gives exactly the runs of feeding it at once, so a view can append
// what was added instead of reading the whole body again. A closing brace
// that would end the outermost group is ignored, so text inside the body can
// never end the document early.
// Whether the reader shows a character as text (tab included, every line
// break and control character not).
bool isShownCharacter(QChar c);

class RtfReader
{
public:
    RtfReader();

    void feed(QStringView text);
    // The end of the input: a control word still open is ended.
    void finish();

    // Runs produced since the last take, adjacent runs of one look merged.
    QList<RtfRun> takeRuns();
    const QList<RtfRun> &runs() const { return m_runs; }
    // The colour table from the first "\colortbl"; entry 0 stands for the
    // default colour. Entries are never changed once read.
    const std::vector<Rgb> &colours() const { return m_colours; }

    // The whole input at once.
    static QList<RtfRun> read(QStringView text, std::vector<Rgb> *colours = nullptr);

private:
    enum class State : quint8 { Text, Escape, Word, Param, Hex };
    enum class Destination : quint8 { Text, Skip, ColourTable };
    struct Group
    {
        RtfFormat format;
        int unicodeSkip = 1; // \ucN: fallback characters after each \uN
        Destination destination = Destination::Text;
    };

    void put(QChar c);
    void endWord();
    void endHex();
    void emitChar(QChar c);
    void emitBreak(QChar lineBreak);
    bool swallowFallback();
    void openGroup();
    void closeGroup();
    Group &top() { return m_groups.back(); }

    State m_state = State::Text;
    QString m_word;
    bool m_negative = false;
    bool m_hasParam = false;
    qint64 m_param = 0;
    int m_hex = 0;
    int m_hexDigits = 0;
    int m_fallbackLeft = 0;
    bool m_groupStart = false; // no token yet in the newest group
    std::vector<Group> m_groups;
    int m_uncountedDepth = 0; // groups nested deeper than we keep state for
    bool m_colourTableRead = false;
    Rgb m_colour;
    std::vector<Rgb> m_colours;
    QList<RtfRun> m_runs;
};

} // namespace qz::chat
