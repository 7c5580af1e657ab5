#include "chat/public_chat.h"
#include "chat/rich_text.h"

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
        {7, " \\b raw", "\\b raw"},         // a blank-led message is its own markup
    };
    for (const auto &c : cases) {
        const qsizetype before = chat.chatBody().size();
        chat.chatMessage(c.sender, s(c.text));
        EXPECT_EQ(chat.chatBody().sliced(before), s(c.fragment)) << c.text;
    }
    ASSERT_EQ(rendered.size(), 4);
    EXPECT_EQ(rendered.at(3).at(0).toBool(), false);
    EXPECT_EQ(rendered.at(3).at(1).toString(), s("\\b raw"));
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
