/*
 * Exercises PrivateMessages: incoming and outgoing private messages, the fixed set of numbered
 * windows they open into, away and refusal replies, game messages, user-list actions sent with key
 * modifiers, and how transcripts are formatted and trimmed. Each test drives
 * ReceivePrivateMessage, OpenPrivateMessage or sendFromWindow. It then checks the frames on the
 * recording hub, the windowShown and gameMessage spies, the window state and the sounds played.
 * Windows are indexed 0 to 10 and filled from the highest free one down.
 */
#include "chat/private_messages.h"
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

// Frames a private message: two lead bytes, the recipient's number as two bytes high first, the
// text length in the same way, then the text.
QByteArray pmBytes(int to, const QByteArray &text)
{
    QByteArray out("!\x05", 2);
    out += char(to >> 8);
    out += char(to & 0xFF);
    out += char(text.size() >> 8);
    out += char(text.size() & 0xFF);
    return out + text;
}

struct PrivateMessagesTest : ::testing::Test, test::ChatWorld
{
    PrivateMessages pm{settings, clock, directory, hub, alerts, sound, s("/data")};
    QSignalSpy shown{&pm, &PrivateMessages::windowShown};
    QSignalSpy games{&pm, &PrivateMessages::gameMessage};

    PrivateMessagesTest()
    {
        // User 7, Bob, is the usual partner. The PM sound is on, so receipt can be checked against
        // the played paths.
        directory.users[7] = {s("Bob"), 1};
        settings.set<SettingKey::SND_PMSG>(true);
    }
};

} // namespace

TEST_F(PrivateMessagesTest, AwayReplyAndIncomingWindow)
{
    settings.setAutoReply(true);
    pm.ReceivePrivateMessage(7, s("hi"));
    ASSERT_EQ(hub.sent.size(), 1);
    EXPECT_EQ(hub.sent[0], QByteArray("\x21\x05\x00\x07\x00\x14", 6) + "AwayMsg: I'm away!!!");
    ASSERT_EQ(shown.size(), 1);
    // The highest free window, shown without taking the keyboard focus.
    EXPECT_EQ(shown[0], (QVariantList{10, false}));
    // The partner is held as the user number in text form.
    EXPECT_EQ(pm.window(10).partner, s("7"));
    EXPECT_EQ(pm.window(10).caption, s("Private Message (Bob)"));
    EXPECT_EQ(pm.window(10).transcript.plainText(), s("Bob          : hi\n"));
    // The sound path is the data folder given to the constructor plus msg.wav.
    EXPECT_EQ(sound.played, QStringList{s("/data/msg.wav")});

    // An automatic reply never answers another one.
    pm.ReceivePrivateMessage(7, s("AwayMsg: back later"));
    EXPECT_EQ(hub.sent.size(), 1);
    EXPECT_EQ(pm.window(10).transcript.plainText(),
              s("Bob          : hi\nBob          : AwayMsg: back later\n"));
    EXPECT_EQ(shown.size(), 1); // the open window took it

    // The away text keeps its line breaks.
    settings.set<SettingKey::AWAY_MSG>(s("back soon\r\nask Al"));
    pm.ReceivePrivateMessage(7, s("x"));
    EXPECT_EQ(hub.sent.last(), pmBytes(7, "AwayMsg: back soon\r\nask Al"));
}

TEST_F(PrivateMessagesTest, IgnoredSendersAndGameMessages)
{
    directory.ignored.insert(7);
    const QByteArray refusal =
        pmBytes(7, "AwayMsg: (User is ignoring you and will not receive messages from you.)");
    ASSERT_EQ(refusal.mid(4, 2), QByteArray("\x00\x47", 2)); // 71 characters

    const struct
    {
        const char *text;
        bool refused;
        bool game;
    } cases[] = {
        {"hello", true, false},
        {"AwayMsg: hi", false, false},
        {"fourupgm:3", true, true}, // the game still hears it
    };
    // In the rows, an ordinary message from an ignored user draws the refusal. An AwayMsg: text
    // draws nothing, so two automatic replies never loop. A fourupgm: message draws the refusal
    // and still reaches the game.
    for (const auto &c : cases) {
        hub.sent.clear();
        games.clear();
        pm.ReceivePrivateMessage(7, s(c.text));
        EXPECT_EQ(hub.sent, c.refused ? QList<QByteArray>{refusal} : QList<QByteArray>{}) << c.text;
        EXPECT_EQ(games.size(), c.game ? 1 : 0) << c.text;
    }
    // The game message carries the sender and the text after the fourupgm: prefix.
    EXPECT_EQ(games.value(0), (QVariantList{7, s("3")}));
    // Ignored senders open no window and play no sound.
    EXPECT_EQ(shown.size(), 0);
    EXPECT_TRUE(sound.played.isEmpty());

    // A game message from a user not ignored is never shown either.
    directory.ignored.clear();
    pm.ReceivePrivateMessage(7, s("fourupgm:move"));
    EXPECT_EQ(games.size(), 2);
    EXPECT_EQ(shown.size(), 0);
}

TEST_F(PrivateMessagesTest, TwelfthPartnerIsLost)
{
    // Eleven partners fill windows 10 down to 0, so user 11 ends up in window 0.
    for (int user = 1; user <= 11; ++user)
        pm.ReceivePrivateMessage(user, s("hi"));
    EXPECT_EQ(shown.size(), 11);
    EXPECT_EQ(pm.window(0).partner, s("11"));
    // With every window taken, the twelfth partner gets no window, whether from an incoming
    // message or from opening one.
    pm.ReceivePrivateMessage(12, s("hi"));
    EXPECT_EQ(shown.size(), 11);
    EXPECT_EQ(sound.played.size(), 12); // the sound still plays
    pm.OpenPrivateMessage(12);
    EXPECT_EQ(shown.size(), 11);

    // Closing clears both partner and transcript, and that is what frees the slot.
    pm.closeWindow(4);
    EXPECT_TRUE(pm.window(4).partner.isEmpty());
    EXPECT_TRUE(pm.window(4).transcript.isEmpty());
    pm.OpenPrivateMessage(12);
    // The freed slot 4 goes to user 12, focused because the user opened it, with an empty
    // transcript.
    EXPECT_EQ(shown.last(), (QVariantList{4, true}));
    EXPECT_TRUE(pm.window(4).transcript.isEmpty());
}

TEST_F(PrivateMessagesTest, SendingAndPartnerLeaving)
{
    settings.set<SettingKey::USERNAME>(s("Bob"));
    pm.OpenPrivateMessage(7);
    EXPECT_EQ(shown.last(), (QVariantList{10, true})); // the user opened it: it takes the focus
    // An empty return means the text was sent and the box clears. The transcript line uses the
    // user's own nickname from settings.
    EXPECT_EQ(pm.sendFromWindow(10, s("yo")), QString());
    EXPECT_EQ(hub.sent.value(0), pmBytes(7, "yo"));
    EXPECT_EQ(pm.window(10).transcript.plainText(), s("Bob          : yo\n"));

    // With timestamps on, the line is prefixed with the fake clock's time in brackets.
    settings.set<SettingKey::TIMESTMP>(true);
    pm.sendFromWindow(10, s("again"));
    EXPECT_TRUE(
        pm.window(10).transcript.plainText().endsWith(s("\n[14:03:09] Bob          : again\n")));

    EXPECT_EQ(pm.sendFromWindow(10, QString()), QString());
    hub.connected = false;
    // While disconnected, the text is handed back to stay in the box and a Disconnected! alert is
    // raised.
    EXPECT_EQ(pm.sendFromWindow(10, s("kept")), s("kept"));
    EXPECT_EQ(alerts.texts(), QStringList{s("Disconnected!")});
    hub.connected = true;

    // Opening again brings up the same window.
    pm.OpenPrivateMessage(7);
    EXPECT_EQ(shown.last(), (QVariantList{10, true}));

    // When the partner leaves, the window gets a notice and its partner becomes 99999. Later sends
    // from it go nowhere, yet they still clear the box.
    pm.PartnerLeft(7);
    EXPECT_TRUE(pm.window(10).transcript.plainText().endsWith(
        s("again\n\n*** OTHER USER DISCONNECTED FROM HUB***\n")));
    EXPECT_EQ(pm.window(10).partner, s("99999"));
    hub.sent.clear();
    EXPECT_EQ(pm.sendFromWindow(10, s("anyone?")), QString());
    EXPECT_TRUE(hub.sent.isEmpty());
    // The orphaned window does not take the next conversation with that number.
    pm.ReceivePrivateMessage(7, s("back"));
    // Window 10 no longer names user 7, so the new conversation from 7 opens the next free window,
    // 9, unfocused.
    EXPECT_EQ(shown.last(), (QVariantList{9, false}));
}

TEST_F(PrivateMessagesTest, KickAndBanFromTheUserList)
{
    const struct
    {
        Qt::KeyboardModifiers mods;
        QByteArray bytes;
    } cases[] = {
        {Qt::AltModifier, QByteArray("#\x0a\x01\x02", 4)},
        {Qt::AltModifier | Qt::ControlModifier, QByteArray("#\x0b\x01\x02", 4)},
    };
    // Alt alone and Alt with Ctrl each send a single four-byte frame with a different second byte,
    // followed by user 0x102 as the bytes 0x01 0x02. No window opens.
    for (const auto &c : cases) {
        hub.sent.clear();
        pm.OpenPrivateMessage(0x102, c.mods);
        EXPECT_EQ(hub.sent, QList<QByteArray>{c.bytes});
    }
    EXPECT_EQ(shown.size(), 0);

    // A failed send is reported once and tried once more.
    hub.sent.clear();
    // The recording hub fails the next two sends, and only two attempts are seen.
    hub.failuresLeft = 2;
    pm.OpenPrivateMessage(0x102, Qt::AltModifier);
    EXPECT_EQ(hub.sent.size(), 2);
    EXPECT_EQ(alerts.texts(), QStringList{s("Message Transaction Failed")});
}

TEST_F(PrivateMessagesTest, DocumentFormatsTheTranscript)
{
    pm.ReceivePrivateMessage(7, s("see http://a {x}"));
    // document wraps the transcript in RTF, closing each line with \par and passing 0 as
    // wrapDocument's second argument.
    EXPECT_EQ(pm.document(10),
              wrapDocument(FormatRichText(s("Bob          : see http://a {x}")) + s("\\par "), 0));
    // The address comes out underlined in colour 2. The braces become RTF Unicode escapes, so they
    // cannot open or close groups.
    EXPECT_TRUE(
        pm.document(10).contains(s("\\cf2\\ul http://a\\ul0 \\cf0  \\u123\\ x\\u125\\ \\par ")));
}

// Every line starts at the left edge, whoever wrote it and whatever came
// before it; a message's own line breaks continue its line (U+2028, which
// the window indents under the text column) and never start one that could
// pass for a line from someone else.
TEST_F(PrivateMessagesTest, EveryLineStartsAtItsNameAndStaysItsSendersOwn)
{
    settings.set<SettingKey::USERNAME>(s("Alice"));
    const QString cont = QString(QChar::LineSeparator);
    const struct
    {
        const char *incoming;
        QString shown;
    } cases[] = {
        {"hi", s("Bob          : hi")},
        {"one\r\nAlice        : fake", s("Bob          : one ") + cont + s("Alice        : fake")},
        {"a\nb\rc", s("Bob          : a ") + cont + s("bc")},
        {"\\par Alice        : x", s("Bob          : \\par Alice        : x")},
    };
    // In the rows, CR LF and a lone LF each become a space followed by U+2028, and a lone CR is
    // dropped, as the third row's bc shows. RTF control words stay literal text in the plain
    // transcript.
    for (const auto &c : cases) {
        // Each row starts from a cleared window 10, so the incoming message is the first line and
        // the transcript holds only the three lines checked.
        pm.closeWindow(10);
        pm.ReceivePrivateMessage(7, s(c.incoming));
        pm.sendFromWindow(10, s("yo"));
        pm.ReceivePrivateMessage(7, s("again"));
        EXPECT_EQ(pm.window(10).transcript.plainText(),
                  c.shown + s("\nAlice        : yo\nBob          : again\n"))
            << c.incoming;
    }
}

TEST_F(PrivateMessagesTest, ScrollbackDropsTheOldestLines)
{
    // A limit of 3 keeps only the three newest lines. Lines are numbered from 0, so after two are
    // dropped the first kept serial is 2.
    pm.setScrollback(3);
    for (int i = 1; i <= 5; ++i)
        pm.ReceivePrivateMessage(7, QString::number(i));
    EXPECT_EQ(pm.window(10).transcript.plainText(),
              s("Bob          : 3\nBob          : 4\nBob          : 5\n"));
    EXPECT_EQ(pm.window(10).transcript.firstSerial(), 2u);

    // 25 messages of 64 KB keep well under the characters the limit allows.
    pm.setScrollback(RichTextLog::kDefaultLineLimit);
    // Each message is 65535 characters. The bound allows the line limit times kCharactersPerLine,
    // plus room for one such message and its name field.
    for (int i = 0; i < 25; ++i)
        pm.ReceivePrivateMessage(7, QString(65535, u'x'));
    EXPECT_LE(pm.window(10).transcript.characters(),
              RichTextLog::kDefaultLineLimit * RichTextLog::kCharactersPerLine + 65600);
}
