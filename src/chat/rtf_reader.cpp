#include "chat/rtf_reader.h"

#include "protocol/cp1252.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace qz::chat {

namespace {

// Deeper groups are still counted, so that their braces balance, but share
// the state of the deepest kept one: hostile input cannot grow the stack.
constexpr std::size_t kMaxKeptGroups = 128;
// Letters past 32 are still consumed as part of the word but not stored, so an overlong word
// matches only by its first 32 letters.
constexpr qsizetype kMaxWordLength = 32;
// Digits accumulate under this cap, so the parameter cannot overflow: "\cf99999999999" reads as
// 1,000,000,000 before any clamping.
constexpr qint64 kMaxParam = 1'000'000'000;

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// A return of -1 ends a "\'" escape early.
int hexValue(QChar c)
{
    if (isDigit(c))
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// Destinations whose content is never shown.
bool isSkippedDestination(const QString &word)
{
    // These words are tested only when one is the first token of a group nested inside the
    // document.
    static constexpr std::array<std::u16string_view, 22> kSkipped = {
        u"fonttbl", u"filetbl", u"stylesheet", u"listtable", u"listoverridetable", u"info",
        u"pict",    u"object",  u"objdata",    u"field",     u"fldinst",           u"header",
        u"footer",  u"headerl", u"headerr",    u"footerl",   u"footerr",           u"footnote",
        u"revtbl",  u"rsidtbl", u"xmlnstbl",   u"themedata"};
    return std::any_of(kSkipped.begin(), kSkipped.end(),
                       [&](std::u16string_view s) { return QStringView(s) == word; });
}

QChar namedCharacter(const QString &word)
{
    struct Named
    {
        std::u16string_view word;
        char16_t c;
    };
    static constexpr std::array<Named, 8> kNamed = {{{u"emdash", 0x2014},
                                                     {u"endash", 0x2013},
                                                     {u"bullet", 0x2022},
                                                     {u"lquote", 0x2018},
                                                     {u"rquote", 0x2019},
                                                     {u"ldblquote", 0x201C},
                                                     {u"rdblquote", 0x201D},
                                                     {u"emspace", 0x2003}}};
    for (const Named &n : kNamed) {
        if (QStringView(n.word) == word)
            return QChar(n.c);
    }
    // A null character tells endWord that the word names no character.
    return QChar();
}

} // namespace

bool isShownCharacter(QChar c)
{
    const char16_t u = c.unicode();
    // Control characters (C0 and C1), lone surrogate halves, the line and
    // paragraph separators (only "\line" and "\par" break a line), the
    // object marker, the zero-width space the chat views use as their own
    // break opportunity and the non-characters the text document keeps for
    // itself are never shown as text.
    if (u < 32)
        return u == u'\t';
    if (u >= 0x7F && u <= 0x9F)
        return false;
    if (c.isSurrogate() || u == 0x2028 || u == 0x2029 || u == 0xFFFC || u == 0x200B)
        return false;
    return !(u >= 0xFDD0 && u <= 0xFDEF) && u != 0xFFFE && u != 0xFFFF;
}

RtfReader::RtfReader()
{
    // The base group is never popped, so top() always has a group to return.
    m_groups.push_back(Group{});
}

void RtfReader::feed(QStringView text)
{
    for (QChar c : text)
        put(c);
}

void RtfReader::finish()
{
    switch (m_state) {
    case State::Word:
    case State::Param:
        endWord();
        break;
    case State::Hex:
        endHex();
        break;
    case State::Text:
    case State::Escape:
        break;
    }
    // A lone trailing backslash is dropped here, and feeding after finish starts again in the text
    // state.
    m_state = State::Text;
}

QList<RtfRun> RtfReader::takeRuns()
{
    QList<RtfRun> out;
    // Swapping leaves m_runs empty, so the next character starts a new run even if its look
    // matches the last run taken.
    out.swap(m_runs);
    return out;
}

QList<RtfRun> RtfReader::read(QStringView text, std::vector<Rgb> *colours)
{
    RtfReader reader;
    reader.feed(text);
    reader.finish();
    if (colours)
        *colours = reader.colours();
    return reader.takeRuns();
}

void RtfReader::put(QChar c)
{
    switch (m_state) {
    case State::Text:
        if (c == u'\\') {
            m_state = State::Escape;
        } else if (c == u'{') {
            openGroup();
        } else if (c == u'}') {
            closeGroup();
        } else if (c != u'\r' && c != u'\n') { // raw line breaks are not text
            // Any shown character ends the chance for this group to become a destination; raw CR
            // and LF do neither this nor use up fallback characters.
            m_groupStart = false;
            if (!swallowFallback())
                emitChar(c);
        }
        return;

    case State::Escape:
        if (isAsciiLetter(c)) {
            m_word = c;
            m_hasParam = false;
            m_negative = false;
            m_param = 0;
            m_state = State::Word;
            return;
        }
        m_state = State::Text;
        if (c == u'\'') {
            m_hex = 0;
            m_hexDigits = 0;
            m_state = State::Hex;
            return;
        }
        if (c == u'*') {
            // "\*" skips a group only as its first token, only at depth three or more, and only
            // while state is kept for that depth; elsewhere it is ignored.
            if (m_groupStart && m_groups.size() > 2 && m_uncountedDepth == 0)
                top().destination = Destination::Skip;
            m_groupStart = false;
            return;
        }
        m_groupStart = false;
        if (swallowFallback())
            return;
        if (c == u'\\' || c == u'{' || c == u'}')
            emitChar(c);
        else if (c == u'~')
            emitChar(QChar(0x00A0));
        else if (c == u'_')
            emitChar(u'-');
        else if (c == u'\n' || c == u'\r')
            emitBreak(u'\n');
        // Any other control symbol ("\-", "\|", "\ ", ...) shows nothing.
        return;

    case State::Word:
        if (isAsciiLetter(c)) {
            if (m_word.size() < kMaxWordLength)
                m_word += c;
            return;
        }
        if (c == u'-' || isDigit(c)) {
            m_hasParam = true;
            m_negative = c == u'-';
            m_param = m_negative ? 0 : c.unicode() - u'0';
            m_state = State::Param;
            return;
        }
        endWord();
        m_state = State::Text;
        if (c != u' ') // a blank ends the word and is consumed with it
            put(c);
        return;

    case State::Param:
        if (isDigit(c)) {
            m_param = std::min(kMaxParam, m_param * 10 + (c.unicode() - u'0'));
            return;
        }
        endWord();
        m_state = State::Text;
        if (c != u' ')
            put(c);
        return;

    case State::Hex: {
        const int v = hexValue(c);
        // Two digits end the escape at once. A non-hex character ends it after fewer digits and is
        // then read as text, so in "\'4x" the value 4 is emitted and then x.
        if (v >= 0 && m_hexDigits < 2) {
            m_hex = m_hex * 16 + v;
            if (++m_hexDigits == 2) {
                endHex();
                m_state = State::Text;
            }
            return;
        }
        // With no digits at all, endHex emits nothing, so "\'" followed by a non-hex character
        // shows only that character.
        endHex();
        m_state = State::Text;
        put(c);
        return;
    }
    }
}

bool RtfReader::swallowFallback()
{
    if (m_fallbackLeft <= 0)
        return false;
    --m_fallbackLeft;
    return true;
}

void RtfReader::endHex()
{
    if (m_hexDigits == 0)
        return;
    m_groupStart = false;
    if (swallowFallback())
        return;
    // The value has at most two hex digits, so it fits one byte, and the first character of its
    // code-page decoding is emitted.
    const char byte = static_cast<char>(m_hex);
    emitChar(cp1252::decode(QByteArrayView(&byte, 1)).at(0));
}

void RtfReader::endWord()
{
    // The flag is read before it is cleared, because only a group's first token may name a
    // destination.
    const bool groupStart = m_groupStart;
    m_groupStart = false;
    const qint64 param = m_negative ? -m_param : m_param;
    if (swallowFallback())
        return;
    Group &g = top();
    // Inside a skipped group every word is ignored, including \colortbl and formatting.
    if (g.destination == Destination::Skip)
        return;

    // Only a group inside the document can become a destination; the body
    // can never turn off the document itself.
    if (groupStart && m_groups.size() > 2 && m_uncountedDepth == 0) {
        if (isSkippedDestination(m_word)) {
            g.destination = Destination::Skip;
            return;
        }
        if (m_word == u"colortbl") {
            // A second colour table is skipped, so the entries read from the first are never
            // replaced.
            g.destination = m_colourTableRead ? Destination::Skip : Destination::ColourTable;
            m_colourTableRead = true;
            m_colour = {};
            return;
        }
    }

    if (g.destination == Destination::ColourTable) {
        // Components are clamped, so "\red300" stores 255 and "\red-5" stores 0.
        const int v = static_cast<int>(std::clamp<qint64>(param, 0, 255));
        if (m_word == u"red")
            m_colour.red = v;
        else if (m_word == u"green")
            m_colour.green = v;
        else if (m_word == u"blue")
            m_colour.blue = v;
        return;
    }

    // A bare word or any nonzero parameter turns the look on: "\b0" turns bold off and "\b2" turns
    // it on.
    const bool on = !m_hasParam || param != 0;
    if (m_word == u"b") {
        g.format.bold = on;
    } else if (m_word == u"i") {
        g.format.italic = on;
    } else if (m_word == u"ul") {
        g.format.underline = on;
    } else if (m_word == u"ulnone") {
        g.format.underline = false;
    } else if (m_word == u"cf") {
        // "\cf" without a parameter gives colour 0, the view's own text colour.
        g.format.colour = static_cast<int>(std::clamp<qint64>(param, 0, 0xFFFF));
    } else if (m_word == u"plain") {
        g.format = RtfFormat{};
    } else if (m_word == u"par") {
        emitBreak(u'\n');
    } else if (m_word == u"line") {
        emitBreak(QChar::LineSeparator);
    } else if (m_word == u"tab") {
        emitChar(u'\t');
    } else if (m_word == u"uc") {
        g.unicodeSkip = static_cast<int>(std::clamp<qint64>(param, 0, 16));
    } else if (m_word == u"u") {
        if (!m_hasParam)
            return;
        const qint64 code = param < 0 ? param + 65536 : param;
        if (code >= 0 && code <= 0xFFFF)
            emitChar(QChar(static_cast<char16_t>(code)));
        // The fallback count is set even when the code is out of range, so the fallback text is
        // still dropped.
        m_fallbackLeft = g.unicodeSkip;
    } else if (const QChar named = namedCharacter(m_word); !named.isNull()) {
        emitChar(named);
    }
    // Every other control word is ignored.
}

void RtfReader::emitChar(QChar c)
{
    const Group &g = top();
    // In the colour table only semicolons matter: each stores the components read so far and
    // resets them, so the leading ";" yields a default entry 0.
    if (g.destination == Destination::ColourTable) {
        if (c == u';') {
            m_colours.push_back(m_colour);
            m_colour = {};
        }
        return;
    }
    if (g.destination != Destination::Text)
        return;
    if (!isShownCharacter(c))
        return;
    // A new run starts only when the look changes, which merges adjacent characters of one format.
    if (m_runs.isEmpty() || m_runs.last().format != g.format)
        m_runs.append(RtfRun{QString(), g.format});
    m_runs.last().text += c;
}

void RtfReader::emitBreak(QChar lineBreak)
{
    // Breaks skip isShownCharacter, which rejects "\n" and U+2028, and they are dropped outside
    // text destinations, colour tables included.
    const Group &g = top();
    if (g.destination != Destination::Text)
        return;
    if (m_runs.isEmpty() || m_runs.last().format != g.format)
        m_runs.append(RtfRun{QString(), g.format});
    m_runs.last().text += lineBreak;
}

void RtfReader::openGroup()
{
    m_fallbackLeft = 0;
    m_groupStart = true;
    // Once 128 groups are kept, or while already uncounted, only the counter grows and top() stays
    // the deepest kept group.
    if (m_groups.size() >= kMaxKeptGroups || m_uncountedDepth > 0) {
        ++m_uncountedDepth;
        return;
    }
    Group g = top();
    if (g.destination == Destination::ColourTable)
        g.destination = Destination::Skip;
    m_groups.push_back(g);
}

void RtfReader::closeGroup()
{
    m_fallbackLeft = 0;
    m_groupStart = false;
    // Uncounted groups close first, so braces balance without touching the kept stack.
    if (m_uncountedDepth > 0) {
        --m_uncountedDepth;
        return;
    }
    // The outermost group closes only at the end of the document.
    if (m_groups.size() <= 2)
        return;
    m_groups.pop_back();
}

} // namespace qz::chat
