/*
 * Exercises ChatCommands, which turns what the user types into hub frames, local commands,
 * settings changes and signals, together with the NickCompleter used for tab completion. Each test
 * builds a PublicChat and ChatCommands over the fake world from chat_fakes.h. It submits text
 * through SubmitChat (the Enter path) or reducedSubmit. Then it inspects the frames kept by the
 * recording hub, the alerts, the settings, the chat body and the signal spies. SubmitChat's return
 * value is what stays in the input box: empty once the text has been handled.
 */
#include "chat/chat_commands.h"
#include "chat/public_chat.h"
#include "chat/rich_text.h"

#include "chat/chat_fakes.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::chat;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

QByteArray chatBytes(const QByteArray &text)
{
    QByteArray out("!\x04", 2);
    out += char(text.size() >> 8);
    out += char(text.size() & 0xFF);
    return out + text;
}

struct ChatCommandsTest : ::testing::Test, test::ChatWorld
{
    // Built after ChatWorld's members, which it uses. commands in turn needs chat, so the
    // declaration order here matters.
    PublicChat chat{settings, clock, mainState, directory, sound, s("/data")};
    ChatCommands commands{settings, hub, alerts, chat};
    QSignalSpy userInfo{&commands, &ChatCommands::userInfoUpdateRequested};
    QSignalSpy saved{&commands, &ChatCommands::saveSettingsRequested};
    QSignalSpy mixle{&commands, &ChatCommands::mixleRequested};
    QSignalSpy fourUp{&commands, &ChatCommands::fourUpEnabled};
};

} // namespace

TEST_F(ChatCommandsTest, SendChatBytes)
{
    EXPECT_EQ(commands.SubmitChat(s("hi")), QString());
    ASSERT_EQ(hub.sent.size(), 1);
    // hi has length 2, so the length bytes read 0x00 0x02 before h and i.
    EXPECT_EQ(hub.sent[0], QByteArray("\x21\x04\x00\x02\x68\x69", 6));
}

TEST_F(ChatCommandsTest, WebAddressesAndLengthLimit)
{
    commands.SubmitChat(s("www.x"));
    commands.SubmitChat(s("see www.x"));
    EXPECT_EQ(hub.sent.value(0), chatBytes("http://www.x"));
    EXPECT_EQ(hub.sent.value(1), chatBytes("see http://www.x"));
    // History index 0 is the newest entry. The lone address is stored rewritten, while the message
    // with text before it is stored as typed.
    EXPECT_EQ(commands.chatHistory()[1], s("http://www.x"));
    EXPECT_EQ(commands.chatHistory()[0], s("see www.x"));

    hub.sent.clear();
    // 16284 characters is the largest message that goes out; its frame is the four header bytes
    // plus the text.
    const QString longest(16284, u'a');
    commands.SubmitChat(longest);
    ASSERT_EQ(hub.sent.size(), 1);
    EXPECT_EQ(hub.sent[0].size(), 4 + 16284);
    EXPECT_EQ(commands.SubmitChat(longest + u'a'), QString()); // lost from the box ...
    EXPECT_EQ(commands.chatHistory()[0], longest + u'a');      // ... but kept in the history
    EXPECT_EQ(hub.sent.size(), 1);
    // The oversized text raises one alert at level 1 naming the limit.
    EXPECT_EQ(
        alerts.alerts.value(0),
        qMakePair(1, s("Chat entered was too large to send to the hub. (Maximum size 16KB)")));
}

TEST_F(ChatCommandsTest, NotConnectedKeepsTheText)
{
    hub.connected = false;
    EXPECT_EQ(commands.SubmitChat(s("hi")), s("hi"));
    // Nothing is pushed when Enter fails, so the newest history slot stays empty.
    EXPECT_TRUE(commands.chatHistory()[0].isEmpty());
    EXPECT_EQ(commands.SubmitChat(QString()), QString());
    // The reduced path records the text even then.
    EXPECT_EQ(commands.reducedSubmit(s("yo\r\n")), s("yo"));
    EXPECT_EQ(commands.chatHistory()[0], s("yo"));
    EXPECT_TRUE(hub.sent.isEmpty());
}

TEST_F(ChatCommandsTest, Commands)
{
    // Each row starts from nickname Unnamed and icon 1, so the expected values show only what that
    // one input changed.
    const struct
    {
        const char *input;
        const char *nickname;
        int avatar;
        const char *alert;
        bool sent;
    } cases[] = {
        {"/NICK Bob", "Bob", 1, nullptr, false},
        {"/nickBob", "ob", 1, nullptr, false},
        {"/nick", "Unnamed", 1, "Nickname entered was too short.", false},
        {"/nick ", "Unnamed", 1, "Nickname entered was too short.", false},
        {"/icon 99", "Unnamed", 57, nullptr, false},
        {"/icon 0", "Unnamed", 1, nullptr, false},
        {"/icon 1 2", "Unnamed", 12, nullptr, false},
        {"/icon 99999999999999999999", "Unnamed", 57, nullptr, false},
        {"/icon abc", "Unnamed", 1, nullptr, false}, // not a number: ignored
        {"/tal now", "Unnamed", 1, nullptr, true},
        {"/me waves", "Unnamed", 1, nullptr, true},
        {"/help me", "Unnamed", 1, nullptr, true},
    };
    // The rows show how input is parsed. The command word matches in any case. /nickBob yields ob
    // because one character after /nick is skipped. An empty name raises the too-short alert and
    // changes nothing. /icon clamps to the range 1 to 57, even for a number too long for any
    // integer. It reads 1 2 as 12 and ignores text with no number. /tal, /me and /help followed by
    // text go to the hub.
    for (const auto &c : cases) {
        settings.set<SettingKey::USERNAME>(s("Unnamed"));
        settings.set<SettingKey::USERICON>(1);
        hub.sent.clear();
        alerts.alerts.clear();
        EXPECT_EQ(commands.SubmitChat(s(c.input)), QString());
        EXPECT_EQ(settings.get<SettingKey::USERNAME>(), s(c.nickname)) << c.input;
        EXPECT_EQ(settings.get<SettingKey::USERICON>(), c.avatar) << c.input;
        EXPECT_EQ(alerts.texts(), c.alert ? QStringList{s(c.alert)} : QStringList()) << c.input;
        EXPECT_EQ(hub.sent.size(), c.sent ? 1 : 0) << c.input;
    }
    // Counted over the whole table: Bob and ob each emit a user-info update, and so do the four
    // /icon inputs that carried a number, /icon 0 included.
    EXPECT_EQ(userInfo.size(), 2 + 4); // two nicknames, four avatars
    EXPECT_EQ(saved.size(), 4);        // only "/icon" saves on Enter

    // /TAL with nothing after it is handled locally and emits mixleRequested, unlike /tal now
    // above.
    commands.SubmitChat(s("/TAL"));
    EXPECT_EQ(mixle.size(), 1);
    alerts.alerts.clear();
    // /torquay acts even with text after it, enabling FourUp and reporting it with a level 1
    // alert.
    commands.SubmitChat(s("/torquay please"));
    EXPECT_EQ(fourUp.size(), 1);
    EXPECT_EQ(alerts.alerts.value(0), qMakePair(1, s("FourUp now enabled.")));
}

TEST_F(ChatCommandsTest, HelpAndClearStayLocal)
{
    // Each /help or /commands appends one more copy of the help fragment to the chat body. /CLS
    // and /clear empty it in either case, and none of these reach the hub.
    commands.SubmitChat(s("/help"));
    EXPECT_EQ(chat.chatBody(), helpFragment());
    commands.SubmitChat(s("/commands"));
    EXPECT_EQ(chat.chatBody(), helpFragment() + helpFragment());
    commands.SubmitChat(s("/CLS"));
    EXPECT_TRUE(chat.chatBody().isEmpty());
    commands.SubmitChat(s("/help"));
    commands.SubmitChat(s("/clear"));
    EXPECT_TRUE(chat.chatBody().isEmpty());
    EXPECT_TRUE(hub.sent.isEmpty());
}

// A user finds every command the chat box acts on itself by typing "/help".
TEST_F(ChatCommandsTest, HelpNamesEveryLocalCommand)
{
    commands.SubmitChat(s("/help"));
    // A space must follow each command, so a longer word that starts the same way does not count
    // as a listing.
    for (const char *command : {"/nick", "/clear", "/cls", "/icon", "/torquay", "/tal"})
        EXPECT_TRUE(chat.chatBody().contains(s(command) + u' ')) << command;
}

TEST_F(ChatCommandsTest, ReducedPathSendsWhatEnterWouldHandle)
{
    // On the reduced path these commands go to the hub verbatim as chat, with no signal and
    // nothing added to the chat body.
    for (const char *text : {"/help", "/commands", "/tal", "/torquay"}) {
        hub.sent.clear();
        EXPECT_EQ(commands.reducedSubmit(s(text)), QString());
        EXPECT_EQ(hub.sent.value(0), chatBytes(text));
    }
    EXPECT_EQ(mixle.size() + fourUp.size(), 0);
    EXPECT_TRUE(chat.chatBody().isEmpty());

    hub.sent.clear();
    // /nick alone is dropped without the too-short alert. /nick A renames, saving once and
    // emitting once, whereas Enter's /nick does not save. /cls with its line break sends nothing.
    commands.reducedSubmit(s("/nick"));
    commands.reducedSubmit(s("/nick A"));
    commands.reducedSubmit(s("/cls\r\n"));
    EXPECT_TRUE(alerts.alerts.isEmpty());
    EXPECT_EQ(settings.get<SettingKey::USERNAME>(), s("A"));
    EXPECT_EQ(saved.size(), 1);
    EXPECT_EQ(userInfo.size(), 1);
    EXPECT_TRUE(hub.sent.isEmpty());
    // Text that is only a line break leaves nothing to send and clears the box.
    EXPECT_EQ(commands.reducedSubmit(s("\r\n")), QString());
}

TEST_F(ChatCommandsTest, UpKeyWalksTheHistory)
{
    for (const char *t : {"A", "B", "C"})
        commands.SubmitChat(s(t));
    QStringList shown;
    // Recall steps back from the newest entry and stays on the oldest once it is reached, so the
    // fourth press repeats A. A new submit restarts recall at the newest entry.
    for (int i = 0; i < 4; ++i)
        shown << commands.recall();
    EXPECT_EQ(shown, (QStringList{s("C"), s("B"), s("A"), s("A")}));
    commands.SubmitChat(s("D"));
    EXPECT_EQ(commands.recall(), s("D"));

    for (int i = 0; i < 30; ++i)
        commands.pushHistory(QString::number(i));
    // After 30 pushes index 0 holds 29, so index 20 holds 29 minus 20, which is 9; anything older
    // is gone.
    EXPECT_EQ(commands.chatHistory()[20], s("9")); // 21 entries, the oldest dropped
    for (int i = 0; i < 25; ++i)
        commands.recall();
    // Recall stops at the last index, 20, however often it is pressed.
    EXPECT_EQ(commands.recallPosition(), 20);
}

TEST(NickCompleter, CompletesAndCycles)
{
    NickCompleter completer;
    const QStringList nicks = {s("bobby"), s("Alice"), s("Bob"), s("carol")};
    // The word before caret 2 is bo. Matches are compared without case, and Bob is offered before
    // bobby whatever the order of the list. At the start of the line the name gets a colon and a
    // space.
    auto r = completer.complete(s("bo"), 2, nicks);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, s("Bob: "));
    // Feeding back the completed text and caret cycles to the next match; after the last match it
    // wraps to the first.
    r = completer.complete(r->text, r->caret, nicks);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, s("bobby: "));
    r = completer.complete(r->text, r->caret, nicks);
    EXPECT_EQ(r->text, s("Bob: "));

    // reset forgets the cycle, so the next call completes a fresh word.
    completer.reset();
    r = completer.complete(s("hi al there"), 5, nicks);
    ASSERT_TRUE(r);
    // Mid-line, al is replaced by Alice plus a space and the rest of the text is left untouched,
    // hence the two spaces. The caret, at 9, sits after the added space.
    EXPECT_EQ(r->text, s("hi Alice  there"));
    EXPECT_EQ(r->caret, 9);
    // No matching nickname, or no word before the caret, gives an empty result.
    EXPECT_FALSE(completer.complete(s("hi zz"), 5, nicks));
    EXPECT_FALSE(completer.complete(s("hi "), 3, nicks));
}
