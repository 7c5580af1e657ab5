#include "chat/rich_text.h"
#include "chat/rtf_reader.h"

#include <gtest/gtest.h>

using namespace qz::chat;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// One entry per character: the character and its look, so that runs split
// differently still compare equal.
QList<RtfRun> perCharacter(const QList<RtfRun> &runs)
{
    QList<RtfRun> out;
    for (const RtfRun &r : runs) {
        for (QChar c : r.text)
            out.append(RtfRun{QString(c), r.format});
    }
    return out;
}

QList<RtfRun> readBody(const QString &body)
{
    return RtfReader::read(wrapDocument(body, 0));
}

RtfFormat fmt(bool b, bool i, bool u, int colour)
{
    return RtfFormat{b, i, u, colour};
}

} // namespace

TEST(RtfReader, ReadsEveryConstructOfTheSubset)
{
    const struct
    {
        const char *body;
        QList<RtfRun> runs;
    } cases[] = {
        {"plain", {{s("plain"), {}}}},
        {"\\b bold\\b0  x", {{s("bold"), fmt(true, false, false, 0)}, {s(" x"), {}}}},
        {"\\i it\\i0 \\ul u\\ul0 \\ul v\\ulnone w",
         {{s("it"), fmt(false, true, false, 0)},
          {s("u"), fmt(false, false, true, 0)},
          {s("v"), fmt(false, false, true, 0)},
          {s("w"), {}}}},
        {"\\cf2 blue\\cf0 x", {{s("blue"), fmt(false, false, false, 2)}, {s("x"), {}}}},
        {"a\\par b\\line c\\tab d", {{s("a\nb\u2028c\td"), {}}}},
        // escapes: unicode with its fallback, code page, literal symbols
        {"C:\\u92\\ dir \\u123\\ x\\u125\\ ", {{s("C:\\dir {x}"), {}}}},
        {"\\u8364?euro \\u-4064?", {{s("\u20ACeuro \uF020"), {}}}},
        {"\\uc2\\u8364xyz", {{s("\u20ACz"), {}}}},
        {"\\'80\\'e9\\\\\\{\\}", {{s("\u20AC\u00E9\\{}"), {}}}},
        // groups keep their look to themselves
        {"{\\b in}out", {{s("in"), fmt(true, false, false, 0)}, {s("out"), {}}}},
        {"\\plain\\b\\i\\ul\\cf3 x\\plain y", {{s("x"), fmt(true, true, true, 3)}, {s("y"), {}}}},
        // skipped destinations, unknown words, raw line breaks
        {"{\\*\\foo hidden}{\\pict abc}{\\object o}{\\field f}{\\fonttbl t}a\\zzz b\r\nc",
         {{s("abc"), {}}}},
        // a brace in the body cannot end the document early
        {"a}}}b", {{s("ab"), {}}}},
        {"\\bullet\\emdash", {{s("\u2022\u2014"), {}}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(perCharacter(readBody(s(c.body))), perCharacter(c.runs)) << c.body;
}

TEST(RtfReader, ColourTableOfTheWrapper)
{
    std::vector<Rgb> colours;
    RtfReader::read(wrapDocument(s("x"), 3), &colours);
    const std::vector<Rgb> want = {{0, 0, 0}, {0, 180, 0}, {0, 0, 255}, {0, 127, 0}, {0, 0, 0}};
    EXPECT_EQ(colours, want);
    // A later table in the body changes nothing.
    RtfReader::read(wrapDocument(s("{\\colortbl ;\\red9\\green9\\blue9;}"), 3), &colours);
    EXPECT_EQ(colours, want);
}

TEST(RtfReader, AnySplitOfTheInputReadsTheSame)
{
    const QString doc =
        wrapDocument(s("\\b [14:03:09]          Bob\\b0  : hi \\cf2\\ul http://a\\ul0 \\cf0  \\par"
                       "\\cf2\\par C:\\u92\\ dir\\cf0\\par \\par {\\*\\x y}\\'e9\\u8364?z\\b1\\par"
                       "\\parabc{\\i i}\\uc0\\u65"),
                     2);
    const QList<RtfRun> whole = perCharacter(RtfReader::read(doc));
    for (qsizetype cut = 0; cut <= doc.size(); ++cut) {
        RtfReader reader;
        reader.feed(QStringView(doc).first(cut));
        QList<RtfRun> runs = reader.takeRuns();
        reader.feed(QStringView(doc).sliced(cut));
        reader.finish();
        runs += reader.takeRuns();
        ASSERT_EQ(perCharacter(runs), whole) << "cut at " << cut;
    }
}

TEST(RtfReader, HostileInputStaysBounded)
{
    QString deep =
        wrapDocument(QString(100000, u'{') + s("\\b x") + QString(100000, u'}') + s("y"), 0);
    const QList<RtfRun> runs = RtfReader::read(deep);
    EXPECT_EQ(perCharacter(runs),
              perCharacter({{s("x"), fmt(true, false, false, 0)}, {s("y"), {}}}));

    const struct
    {
        const char *body;
        const char *text;
    } cases[] = {
        {"\\u0 a\\u7 b\\'00c\\'1b", "c"}, // control characters are dropped; fallback eaten
        // separators, C1 controls and the document's own markers are no text
        {"\\u8232?a\\u8233?b\\u133?c\\u-1?d\\u-560?e\\u65532?f\\u-2?g", "abcdefg"},
        {"\\u55296?x", "x"},                 // a lone surrogate half
        {"\\u99999999999999999999 ?z", "z"}, // out of range, parameter saturates
        {"\\bin5 abcde", "abcde"},           // binary data is not honoured
        {"\\aVeryLongControlWordThatGoesOnAndOnAndOnBeyondAnyLimit z", "z"},
        {"\\'zz", "zz"},
        {"\\", "}"}, // the wrapper's closing brace becomes a literal
    };
    for (const auto &c : cases) {
        QString text;
        for (const RtfRun &r : readBody(s(c.body)))
            text += r.text;
        EXPECT_EQ(text, s(c.text)) << c.body;
    }
}
