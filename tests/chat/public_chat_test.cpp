#include "chat/chat_log.h"
#include "chat/public_chat.h"
#include "chat/rich_text.h"
#include "chat/rtf_reader.h"

#include "chat/chat_fakes.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::chat;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

struct PublicChatTest : ::testing::Test, test::ChatWorld
{
    PublicChat chat{settings, clock, mainState, directory, sound, s("/prog/data")};
    QSignalSpy rendered{&chat, &PublicChat::rendered};

    PublicChatTest()
    {
        directory.users[7] = {s("Bob"), 1};
        directory.users[8] = {s("Op"), 12};
        settings.set<SettingKey::SND_CHAT>(true);
        chat.RenderChat(); // the first render reads the empty body in full
        rendered.clear();
    }
};

} // namespace

TEST_F(PublicChatTest, ChatLinesAppendTheirFragments)
{
    settings.set<SettingKey::TIMESTMP>(true);
    chat.chatMessage(7, s("hello"));
    EXPECT_EQ(chat.chatBody(), s("\\b [14:03:09]          Bob\\b0  : hello \\par"));
    EXPECT_EQ(sound.played, QStringList{s("/prog/data/chat.wav")});

    settings.set<SettingKey::TIMESTMP>(false);
    const struct
    {
        int sender;
        const char *text;
        const char *fragment;
    } cases[] = {
        {8, "hi", "\\b \\cf1           Op\\cf0\\b0  : hi \\par"},
        {99, "hi", "\\b \\b0  : hi \\par"}, // not in the user table
        // a blank-led message is its own markup, on a line of its own
        {7, " \\b raw", "{\\b raw}\\par "},
    };
    for (const auto &c : cases) {
        const qsizetype before = chat.chatBody().size();
        chat.chatMessage(c.sender, s(c.text));
        EXPECT_EQ(chat.chatBody().sliced(before), s(c.fragment)) << c.text;
    }
    ASSERT_EQ(rendered.size(), 4);
    EXPECT_EQ(rendered.at(3).at(0).toBool(), false);
    EXPECT_EQ(rendered.at(3).at(1).toString(), s("{\\b raw}\\par "));
}

TEST_F(PublicChatTest, IgnoredSenderLeavesNoTrace)
{
    QTemporaryDir dir;
    settings.set<SettingKey::CLOGACTV>(true);
    settings.set<SettingKey::CLOGPATH>(dir.filePath(s("log.rtf")));
    directory.ignored.insert(7);
    chat.chatMessage(7, s("hello"));
    EXPECT_TRUE(chat.chatBody().isEmpty());
    EXPECT_TRUE(sound.played.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath(s("log.rtf"))));
    EXPECT_EQ(rendered.size(), 0);
}

TEST_F(PublicChatTest, ChatLogGetsNameFieldAndText)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(s("log.rtf"));
    settings.set<SettingKey::CLOGACTV>(true);
    settings.set<SettingKey::CLOGPATH>(path);
    chat.chatMessage(7, s("hello"));
    chat.chatMessage(7, s(" raw"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("         Bob  : hello\r\n         Bob  : raw\r\n"));

    // A path that cannot be written is ignored: the line is still shown.
    settings.set<SettingKey::CLOGPATH>(dir.filePath(s("missing/dir/log.rtf")));
    chat.chatMessage(7, s("again"));
    EXPECT_TRUE(chat.chatBody().endsWith(s("again \\par")));
}

TEST_F(PublicChatTest, ChatLogTextCannotForgeALineOfItsOwn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(s("log.rtf"));
    settings.set<SettingKey::CLOGACTV>(true);
    settings.set<SettingKey::CLOGPATH>(path);
    const QByteArray more = chatLogContinuation().toUtf8();
    const struct
    {
        const char *text;
        QByteArray logged;
    } cases[] = {
        {"hi\r\n         Eve  : pay me", "hi\r\n" + more + "         Eve  : pay me"},
        {"a\rb\nc\r\n", "a\r\n" + more + "b\r\n" + more + "c\r\n" + more},
        {"a\r\r\nb", "a\r\n" + more + "\r\n" + more + "b"},
        {"x\xe2\x80\xa8y\xe2\x80\xa9z", "x\r\n" + more + "y\r\n" + more + "z"},
        // Control bytes (the terminal's escape and backspace, C1 controls)
        // cannot rewrite what a reader of the file sees; tabs stay.
        {"\x1b[2Kok\b\b\xc2\x9b\tend", "\xef\xbf\xbd[2Kok\xef\xbf\xbd\xef\xbf\xbd"
                                       "\xef\xbf\xbd\tend"},
    };
    for (const auto &c : cases) {
        QFile::remove(path);
        chat.chatMessage(7, s(c.text));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.text;
        EXPECT_EQ(f.readAll(), "         Bob  : " + c.logged + "\r\n") << c.text;
    }
}

TEST_F(PublicChatTest, FocusedViewDefersChatButNotJoins)
{
    mainState.setFocusedPane(MainState::ChatViewPane);
    chat.chatMessage(7, s("one"));
    chat.hubMessage(s("two"));
    EXPECT_EQ(rendered.size(), 0);
    chat.userJoined(s("Al"));
    ASSERT_EQ(rendered.size(), 1);
    EXPECT_FALSE(rendered.at(0).at(0).toBool());
    EXPECT_EQ(rendered.at(0).at(1).toString(), chat.chatBody()); // all three at once
}

TEST_F(PublicChatTest, NamesInSystemLinesAreEscaped)
{
    settings.set<SettingKey::SHOWJOLE>(true);
    const QString name = s("a{b}\\");
    const QString escaped = s("a\\u123\\ b\\u125\\ \\u92\\ ");
    const struct
    {
        std::function<void()> act;
        QString fragment;
    } cases[] = {
        {[&] { chat.userJoined(name); }, userJoinedFragment(escaped, {})},
        {[&] { chat.userLeft(name); }, userLeftFragment(escaped, {})},
        {[&] { chat.informationLine(name, s("x")); }, informationFragment(escaped, s("x"))},
        {[&] { chat.profileLine(name, s("p")); }, profileFragment(escaped, s("p"))},
        {[&] { chat.browseRequestSent(name); }, browseRequestFragment(escaped)},
    };
    for (const auto &c : cases) {
        const qsizetype before = chat.chatBody().size();
        c.act();
        EXPECT_EQ(chat.chatBody().sliced(before), c.fragment);
    }
    // Information and profile lines by user number use the table's name.
    chat.informationLine(7, s("1.2.3.4"));
    EXPECT_TRUE(chat.chatBody().endsWith(informationFragment(s("Bob"), s("1.2.3.4"))));

    settings.set<SettingKey::SHOWJOLE>(false);
    const QString before = chat.chatBody();
    chat.userJoined(s("x"));
    chat.userLeft(s("x"));
    EXPECT_EQ(chat.chatBody(), before);
}

TEST_F(PublicChatTest, ClearLoginAndPlainTextAskForAFullRender)
{
    chat.chatMessage(7, s("hello"));
    rendered.clear();

    chat.loginAccepted(true); // after a redirect the view keeps the old chat for now
    EXPECT_TRUE(chat.chatBody().isEmpty());
    EXPECT_EQ(rendered.size(), 0);
    chat.chatMessage(7, s("next"));
    ASSERT_EQ(rendered.size(), 1);
    EXPECT_TRUE(rendered.at(0).at(0).toBool());

    chat.loginAccepted(false);
    ASSERT_EQ(rendered.size(), 2);
    EXPECT_TRUE(rendered.at(1).at(0).toBool());

    QSignalSpy plain(&chat, &PublicChat::plainTextAppended);
    chat.AppendChatText(s("Connection to hub lost.\r\n"));
    EXPECT_EQ(plain.size(), 1);
    EXPECT_TRUE(chat.chatBody().isEmpty());
    chat.hubMessage(s("x"));
    EXPECT_TRUE(rendered.last().at(0).toBool());

    chat.chatMessage(7, s("y"));
    EXPECT_FALSE(rendered.last().at(0).toBool());
    chat.clearChat();
    EXPECT_TRUE(chat.chatBody().isEmpty());
    EXPECT_TRUE(rendered.last().at(0).toBool());

    settings.set<SettingKey::ADMINCLR>(2); // the colour table is in the wrapper
    EXPECT_TRUE(chat.fullRenderPending());
    EXPECT_EQ(chat.document(), wrapDocument(QString(), 2));
}

TEST_F(PublicChatTest, OwnNicknameInChatIsReported)
{
    settings.set<SettingKey::USERNAME>(s("Alice"));
    directory.users[9] = {s("Alice"), 1};
    QSignalSpy mentioned(&chat, &PublicChat::nicknameMentioned);
    chat.chatMessage(7, s("hey \\b alice\\b0 !"));
    chat.chatMessage(7, s("nothing here"));
    chat.chatMessage(7, s("Alicette is someone else"));
    chat.chatMessage(9, s("Alice talks to herself"));
    ASSERT_EQ(mentioned.size(), 1);
    EXPECT_EQ(mentioned.at(0).at(0).toString(), s("Bob"));
    EXPECT_EQ(mentioned.at(0).at(1).toString(), s("hey alice!"));
}

namespace {

// The paragraphs a view shows for the chat (each entry read on its own, as
// the view does) with the look of the last paragraph's characters.
struct Shown
{
    QStringList paragraphs;
    QList<RtfFormat> lastLooks;
};

Shown shownParagraphs(const QString &document)
{
    Shown out;
    QString para;
    QList<RtfFormat> looks;
    for (const RtfRun &run : RtfReader::read(document)) {
        for (QChar c : run.text) {
            if (c == u'\n') {
                out.paragraphs << para;
                out.lastLooks = looks;
                para.clear();
                looks.clear();
            } else {
                para += c;
                looks << run.format;
            }
        }
    }
    return out;
}

} // namespace

// A sender named on screen is the real sender: whatever another user's text
// holds, it shows as one paragraph that starts with that user's name (its
// further lines continue the paragraph, indented under the text column by
// the view), and the next user's line shows exactly as it would alone.
TEST_F(PublicChatTest, AnotherUsersTextNeverStartsALineOrHidesTheNext)
{
    directory.users[5] = {s("Mallory"), 1};
    const QString mallory = s("     Mallory : ");
    const struct
    {
        const char *text;
        const char *firstLine; // Mallory's paragraph after the name field
    } cases[] = {
        {"\\par \\b alice\\b0 : hi", "\u2028alice: hi "},
        {"x\\line          alice : hi", "x\u2028         alice : hi "},
        {"x\\\n         alice : hi", "x\u2028         alice : hi "},
        {"x\\\r         alice : hi", "x\u2028         alice : hi "},
        {"x\r\n         alice : hi", "x         alice : hi "},
        {"x\\u8232?         alice : hi", "x         alice : hi "},
        {"{\\*\\x hide the rest", " "},
        {"{\\pict hide the rest", " "},
        {"{{{\\b{\\i deep", "deep "},
        {"\\b\\i\\ul\\cf1 leak", "leak "},
        {"}}}", " "},
        {"\\uc9\\u65 ", "A "},
        {"trailing\\", "trailing "},
        {"x\\'", "x "},
    };
    for (const auto &c : cases) {
        chat.clearChat();
        chat.chatMessage(5, s(c.text));
        chat.chatMessage(7, s("ok"));
        const Shown shown = shownParagraphs(chat.document());
        ASSERT_EQ(shown.paragraphs.size(), 2) << c.text;
        EXPECT_EQ(shown.paragraphs[0], mallory + s(c.firstLine)) << c.text;
        EXPECT_EQ(shown.paragraphs[1], s("         Bob : ok ")) << c.text;
        // Bob's line keeps its own look: bold name, plain text.
        QList<RtfFormat> want(12, RtfFormat{true, false, false, 0});
        want += QList<RtfFormat>(6, RtfFormat{});
        EXPECT_EQ(shown.lastLooks, want) << c.text;
        // Each line reads the same on its own as in the whole body.
        EXPECT_EQ(chat.log().plainText(), shown.paragraphs.join(u'\n') + u'\n') << c.text;
    }
}

TEST_F(PublicChatTest, ActionLineEndsItsLine)
{
    // The hub's "/me" line starts with a blank: it shows without a name, on
    // a line of its own, and the next line starts on the next line.
    chat.chatMessage(7, s(" * Bob waves"));
    chat.chatMessage(7, s("hi"));
    EXPECT_EQ(chat.log().plainText(), s("* Bob waves\n         Bob : hi \n"));
}

TEST_F(PublicChatTest, ScrollbackDropsTheOldestLines)
{
    chat.setScrollback(3);
    for (int i = 1; i <= 5; ++i)
        chat.chatMessage(7, QString::number(i));
    EXPECT_EQ(chat.log().plainText(),
              s("         Bob : 3 \n         Bob : 4 \n         Bob : 5 \n"));
    EXPECT_EQ(RichTextLog::kDefaultLineLimit, 5000);

    // A huge profile shows its start and the cut mark.
    chat.setScrollback(RichTextLog::kDefaultLineLimit);
    chat.profileLine(7, QString(1 << 20, u'p'));
    const QString shown = chat.log().plainText();
    EXPECT_TRUE(shown.contains(QString(kMaxShownText, u'p') + cutMark()));
    EXPECT_LT(shown.size(), kMaxShownText + 200);
}
