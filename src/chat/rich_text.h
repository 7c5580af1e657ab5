#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTime>

namespace qz::chat {

// The rich-text pieces every chat, private-message and news view is made of.
// The views hold an RTF subset: a fixed document wrapper around a body that
// only grows.

// Red, green and blue of one colour-table entry.
struct Rgb
{
    int red = 0;
    int green = 0;
    int blue = 0;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};

// Colour 1 (operators' names) by ADMINCLR: 0 blue, 2 red, 3 green.
Rgb operatorColour(int adminColour);

// "{\rtf1\ansi...{\colortbl ;...}\i0 \ul0 \cf0" and the closing "}".
QString documentStart(int adminColour);
inline QString documentEnd()
{
    return QStringLiteral("}");
}
inline QString wrapDocument(const QString &body, int adminColour)
{
    return documentStart(adminColour) + body + documentEnd();
}

// "http://", "https://", ... in the order they are tried.
const QStringList &linkPrefixes();

// What a line break of the text becomes: a new paragraph, or a line inside
// the paragraph of the line it belongs to (the views indent those under the
// text column, so they never stand where a sender's name stands).
enum class LineBreaks { Paragraph, Continuation };

// Makes plain text safe inside the body: backslash, braces and line breaks.
QString escapeRichText(QStringView text, LineBreaks breaks = LineBreaks::Paragraph);
// The escaper plus the link marker: web links in colour 2 and file-hash links
// ("#" and 24 hex digits) in colour 3, both underlined.
QString FormatRichText(QStringView text, LineBreaks breaks = LineBreaks::Paragraph);

// Another user's rich text, made fit to stand inside one line of the body:
// the inline look it asks for (bold, italic, underline, colour, special
// characters) stays, every line break it makes ("\par", "\line", a
// backslash before CR or LF) becomes a continuation "\line", whatever it
// hides (pictures, objects, "\*" groups, unknown words) is left out, and
// every group it opens is closed within it. Nothing it holds can change the
// look or the reading of what follows it.
QString sealSenderText(QStringView text);

// The most a profile or an information line shows; longer text is cut and
// ends with cutMark().
constexpr qsizetype kMaxShownText = 4096;
QString cutMark();
QString cutForShow(QStringView text);

// A name for a system line: escaped, control characters left out.
QString escapeName(QStringView name);

// "14:03:09".
QString timestampText(const QTime &time);

// A user's name as the chat line shows it: 12 characters, right-aligned or
// cut, in the operators' colour when the status marks a hub operator.
bool isOperatorStatus(int status);
// Every backslash as "\u92\ ".
QString escapeBackslashes(const QString &text);
QString chatNameField(const QString &name, int status);

// The fragment each kind of line adds to the chat body. `time` is empty when
// timestamps are off.
// `text` is the sender's text as it came (sealed here).
QString chatLineFragment(const QString &nameField, QStringView text, const QString &time);
// A chat text that starts with a blank: shown without name or time, on a
// line of its own; `text` is without the blank.
QString bareLineFragment(QStringView text);
QString hubMessageFragment(QStringView text);
QString userJoinedFragment(const QString &name, const QString &time);
QString userLeftFragment(const QString &name, const QString &time);
QString informationFragment(const QString &name, const QString &text);
QString profileFragment(const QString &name, QStringView profile);
QString browseRequestFragment(const QString &name);
QString browseImpossibleFragment();
// What "/help" lists: the hub's commands and the client's own.
QString helpFragment();

// What a double-click on a word of a view asks for.
struct WordAction
{
    enum Kind { None, Search, Open };
    Kind kind = None;
    QString word;
    friend bool operator==(const WordAction &, const WordAction &) = default;
};

enum class WordRules {
    ChatView,       // the word starts after the last blank before the caret
    PrivateMessage, // ... or after a control character; only http:// opens
};

// The word under the caret in a view's plain text and what to do with it.
WordAction wordActionAt(QStringView plainText, qsizetype caret, WordRules rules);

} // namespace qz::chat
