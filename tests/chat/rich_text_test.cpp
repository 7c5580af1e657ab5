#include "chat/rich_text.h"

#include <gtest/gtest.h>

using namespace qz::chat;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

TEST(RichText, DocumentWrapperFollowsTheOperatorColour)
{
    const QString tail = s("\\red0\\green0\\blue255;\\red0\\green127\\blue0;\\red0\\green0\\blue0;}"
                           "\\i0 \\ul0 \\cf0");
    const QString head = s("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033 {\\colortbl ;");
    EXPECT_EQ(documentStart(0), head + s("\\red0\\green0\\blue255;") + tail);
    EXPECT_EQ(documentStart(2), head + s("\\red255\\green0\\blue0;") + tail);
    EXPECT_EQ(documentStart(3), head + s("\\red0\\green180\\blue0;") + tail);
    EXPECT_EQ(wrapDocument(s("x"), 0), documentStart(0) + s("x}"));
}

TEST(RichText, FormatRichText)
{
    const struct
    {
        const char *in;
        const char *out;
    } cases[] = {
        {"see http://a now", "see \\cf2\\ul http://a\\ul0 \\cf0  now"},
        {"get #0123456789ABCDEF01234567 ok",
         "get \\cf3\\ul #0123456789ABCDEF01234567\\ul0 \\cf0   ok"},
        // lower-case digits are collected in upper case
        {"#0123456789abcdef01234567x", "\\cf3\\ul #0123456789ABCDEF01234567\\ul0 \\cf0   "},
        // a brace or backslash right after the digits keeps its whole escape
        {"#0123456789ABCDEF01234567{x",
         "\\cf3\\ul #0123456789ABCDEF01234567\\ul0 \\cf0   \\u123\\ x"},
        {"#0123456789abcdef0123456", "#0123456789abcdef0123456"},       // 23 digits
        {"#0123456789abcdefg1234567 z", "#0123456789abcdefg1234567 z"}, // not all hex
        {"a{b}", "a\\u123\\ b\\u125\\ "},
        {"C:\\dir", "C:\\u92\\ dir"},
        {"one\r\ntwo", "one \\par two"},
        // a link at the very end, and one in upper case
        {"go HTTP://X", "go \\cf2\\ul HTTP://X\\ul0 \\cf0  "},
        // the link ends at a control character, which the blank replaces
        {"mailto:a\tb", "\\cf2\\ul mailto:a\\ul0 \\cf0  b"},
        // a later prefix is tried right after an earlier one's link ...
        {"http://a https://b c",
         "\\cf2\\ul http://a\\ul0 \\cf0  \\cf2\\ul https://b\\ul0 \\cf0  c"},
        // ... but not an earlier one
        {"https://a http://b", "\\cf2\\ul https://a\\ul0 \\cf0  http://b"},
        // a hash link right after a web link
        {"irc://x #0123456789ABCDEF01234567",
         "\\cf2\\ul irc://x\\ul0 \\cf0  \\cf3\\ul #0123456789ABCDEF01234567\\ul0 \\cf0   "},
        // a prefix counts anywhere, also inside a word or after a colon;
        // the longest and the shortest distance to the prefix's colon
        {"ahttp://b", "a\\cf2\\ul http://b\\ul0 \\cf0  "},
        {"x:sig2dat://q y:irc://r",
         "x:\\cf2\\ul sig2dat://q\\ul0 \\cf0  y:\\cf2\\ul irc://r\\ul0 \\cf0  "},
        {"a:b::c:irc:/ #x", "a:b::c:irc:/ #x"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatRichText(s(c.in)), s(c.out)) << c.in;
}

TEST(RichText, NameField)
{
    const struct
    {
        const char *name;
        int status;
        const char *field;
    } cases[] = {
        {"Bob", 1, "         Bob"},
        {"abcdefghijk", 1, " abcdefghijk"},
        {"abcdefghijklmno", 1, "abcdefghijkl"},
        {"Bob", 11, "\\cf1          Bob\\cf0"},
        {"Bob", 19, "\\cf1          Bob\\cf0"},
        {"Bob", 75, "\\cf1          Bob\\cf0"},
        {"Bob", 79, "\\cf1          Bob\\cf0"},
        {"Bob", 20, "         Bob"},
        {"Bob", 10, "         Bob"},
        {"a\\b", 1, "    a\\u92\\ b"},
        // a long name is cut before escaping, so no escape is ever split
        {"abcdefghij\\xyz", 1, "abcdefghij\\u92\\ x"},
        // braces are shown, never read as groups; control characters go
        {"a{b}", 1, "a\\u123\\ b\\u125\\ "},
        {"x\ny\r", 1, "          xy"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chatNameField(s(c.name), c.status), s(c.field)) << c.name;
}

TEST(RichText, Fragments)
{
    const QString bob = chatNameField(s("Bob"), 1);
    const struct
    {
        QString got;
        const char *want;
    } cases[] = {
        {chatLineFragment(bob, s("hello"), s("14:03:09")),
         "\\b [14:03:09]          Bob\\b0  : hello \\par"},
        {chatLineFragment(bob, s("hello"), QString()), "\\b          Bob\\b0  : hello \\par"},
        {hubMessageFragment(s("C:\\dir {x}\r\nnext")),
         "\\cf2\\par C:\\u92\\ dir (x)\\par next\\cf0\\par \\par "},
        {userJoinedFragment(s("Bob"), s("14:03:09")),
         "*** User 'Bob' has joined the hub at 14:03:09.\\par "},
        {userJoinedFragment(s("Bob"), QString()), "*** User 'Bob' has joined the hub.\\par "},
        {userLeftFragment(s("Bob"), s("14:03:09")),
         "*** User 'Bob' has left the hub at 14:03:09.\\par "},
        {informationFragment(s("Bob"), s("1.2.3.4")),
         "\\par \\par \\i --- User Bob = 1.2.3.4\\par \\par \\i0"},
        {profileFragment(s("Bob"), s("a\\b\r\nc")),
         "\\par \\par \\i \\b Profile for Bob: \\b0 \\line a/b\\line c\\par \\par \\i0"},
        // another user's text stays on its line and closes what it opens
        {informationFragment(s("Bob"), s("{\\b x\\par y")),
         "\\par \\par \\i --- User Bob = {\\b x\\line y}\\par \\par \\i0"},
        {chatLineFragment(bob, s("\\par hi"), QString()),
         "\\b          Bob\\b0  : \\line hi \\par"},
        {bareLineFragment(s("* Bob waves")), "* Bob waves\\par "},
        {browseRequestFragment(s("Bob")),
         "\\par \\par \\i \\b Browse files request sent to: Bob \\b0 \\par \\par \\i0"},
        {browseImpossibleFragment(),
         "\\par \\par \\i \\b Aborted - Passive to passive transfers not possible. \\b0 \\par "
         "\\par \\i0"},
        {helpFragment(),
         "\\b[QZ COMMANDS]\\b0\\par /me = actions\\par /nick [NAME] === change "
         "nickname\\par /whois [SOCKET] === retrieve IP from slot\\par /clear === "
         "clear chat\\par /cls === clear chat\\par /icon [1-57] === change avatar\\par "
         "/torquay === add Play FourUp to the user menu\\par /tal === play "
         "Mixle\\par "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, s(c.want));
    EXPECT_EQ(timestampText(QTime(9, 5, 7)), s("09:05:07"));
}

// Another user's text keeps its inline look, but everything that could
// reach past its own line is gone: breaks become continuation lines, hidden
// groups vanish, open groups close, stray closing braces and escapes that
// would eat what follows are left out.
TEST(RichText, SealSenderText)
{
    const struct
    {
        const char *in;
        const char *out;
    } cases[] = {
        {"hello", "hello"},
        {"\\par \\b alice\\b0 : hi", "\\line {\\b alice}: hi"},
        {"a\\line b\\\nc\\\rd", "a\\line b\\line c\\line d"},
        {"raw\r\nbreaks", "rawbreaks"}, // raw CR LF are not breaks in rich text
        {"{\\*\\x hidden", ""},
        {"{\\pict abc", ""},
        {"see {\\object x} this", "see  this"},
        {"a}}}b", "ab"},
        {"\\uc9\\u65 bcd", "A"},
        {"\\u8232?x\\u8233?y", "xy"},
        {"x\\", "x"},
        {"\\b\\i\\ul\\cf2 all", "{\\b\\i\\ul\\cf2 all}"},
        {"\\cf2\\ul http://a\\ul0 \\cf0  b", "{\\ul\\cf2 http://a} b"},
        {"C:\\u92\\ dir {\\\\x\\}", "C:\\\\dir \\\\x\\}"},
        {"a\\tab b", "a\\tab b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sealSenderText(s(c.in)), s(c.out)) << c.in;
    // Sealing what is sealed changes nothing.
    for (const auto &c : cases)
        EXPECT_EQ(sealSenderText(sealSenderText(s(c.in))), s(c.out)) << c.in;
}

TEST(RichText, LongProfilesAndInformationAreCut)
{
    const QString big(kMaxShownText + 10, u'p');
    const QString profile = profileFragment(s("Bob"), big);
    EXPECT_TRUE(profile.contains(QString(kMaxShownText, u'p') + cutMark() + s("\\par ")));
    EXPECT_FALSE(profile.contains(QString(kMaxShownText + 1, u'p')));
    const QString info = informationFragment(s("Bob"), big);
    EXPECT_TRUE(info.contains(QString(kMaxShownText, u'p') + cutMark() + s("\\par ")));
    EXPECT_EQ(cutForShow(QString(kMaxShownText, u'q')), QString(kMaxShownText, u'q'));
}

TEST(RichText, DoubleClickedWord)
{
    const QString hash = s("#0123456789ABCDEF01234567");
    const QString line = s("Bob : get ") + hash + s(" and ed2k://x \n");
    const struct
    {
        QString text;
        qsizetype caret;
        WordRules rules;
        WordAction want;
    } cases[] = {
        {line, line.indexOf(u'#') + 3, WordRules::ChatView, {WordAction::Search, hash}},
        {line, line.indexOf(u'e', 20) + 2, WordRules::ChatView, {WordAction::Open, s("ed2k://x")}},
        {line, 2, WordRules::ChatView, {}},            // no blank before the caret
        {line, 0, WordRules::ChatView, {}},            // the very start
        {s("x http://a"), 5, WordRules::ChatView, {}}, // nothing ends the word
        // a private-message view opens only http:// links ...
        {line, line.indexOf(u'e', 20) + 2, WordRules::PrivateMessage, {}},
        {s("x\nhttp://a b"), 4, WordRules::PrivateMessage, {WordAction::Open, s("http://a")}},
        // ... and its word also starts after a line break
        {s("x\nhttp://a b"), 4, WordRules::ChatView, {}},
        {line, line.indexOf(u'#') + 3, WordRules::PrivateMessage, {WordAction::Search, hash}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wordActionAt(c.text, c.caret, c.rules), c.want)
            << c.text.toStdString() << c.caret;
}
