/*
 * Tests the chat pane: a view that renders the public chat's rich-text body, and an input box that
 * sends lines to a fake hub. The fixture lays both widgets out in one shown pane, puts users in
 * the fake directory and turns timestamps on, so every line starts with the fake clock's time.
 * Chat lines reach the view lazily, so most tests call flush before they check the document. The
 * tests compare the view with a full render of the body, and check colours, focus holding,
 * double-click actions, the menu, input keys and history, hanging indents with scrollback
 * trimming, and the note about lost characters.
 */
#include "chat/chat_commands.h"
#include "chat/public_chat.h"
#include "chat/rich_text.h"
#include "chat/ui/chat_input.h"
#include "chat/ui/chat_view.h"
#include "chat/ui/rtf_document_writer.h"

#include "chat/chat_fakes.h"
#include "core/ui/readable_colour.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::chat;

namespace {

// The literals include non-ASCII text, so they are read as UTF-8.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Every character of the document with its look, block breaks as "\n".
QStringList describe(const QTextDocument &doc)
{
    // Makes one entry per character so that two documents can be compared character by character.
    // A bold blue 'H' gives "H|b--|#0000ff".
    QStringList out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat cf = f.charFormat();
            // "default" marks a character with no foreground set, which keeps it apart from one
            // set explicitly to black.
            const QString look = QStringLiteral("|%1%2%3|%4")
                                     .arg(cf.fontWeight() == QFont::Bold ? u'b' : u'-')
                                     .arg(cf.fontItalic() ? u'i' : u'-')
                                     .arg(cf.fontUnderline() ? u'u' : u'-')
                                     .arg(cf.hasProperty(QTextFormat::ForegroundBrush)
                                              ? cf.foreground().color().name()
                                              : QStringLiteral("default"));
            for (QChar c : f.text())
                out << QString(c) + look;
        }
        // Every block, the last one included, ends with a break entry.
        out << s("\n");
    }
    return out;
}

// A '#' and 24 hex digits: the view treats this as a hash to search for on double-click.
const char kHash[] = "#0123456789ABCDEF01234567";

struct ChatPaneTest : ::testing::Test, test::ChatWorld
{
    // The ChatWorld base is built before these members, so its settings, clock, directory, hub and
    // alerts already exist when the chat and its widgets are built from them.
    PublicChat chat{settings, clock, mainState, directory, sound, s("/data")};
    ChatCommands commands{settings, hub, alerts, chat};
    QWidget pane;
    ChatView view{chat, mainState, &pane};
    ChatInput input{commands, directory, mainState, &pane};

    ChatPaneTest()
    {
        directory.users[7] = {s("Bob"), 1};
        directory.users[8] = {s("HubOwner"), 12};
        directory.users[9] = {s("Alice"), 1};
        // Timestamps on make every line begin with the fake clock's "[14:03:09]", which the
        // expected strings below rely on.
        settings.set<SettingKey::SND_CHAT>(false);
        settings.set<SettingKey::TIMESTMP>(true);
        pane.resize(720, 420);
        view.setGeometry(0, 0, 720, 340);
        input.setGeometry(0, 345, 720, 70);
        pane.show();
        // The pane must be exposed before layout-dependent checks such as cursorRect and line
        // positions can be trusted.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&pane));
        input.setFocus();
        mainState.setFocusedPane(MainState::ChatInputPane);
    }

    // Mixes plain lines, raw RTF control words (colour, underline, italic, par), a link, a hash,
    // and join and leave lines. The hub line's backslash and braces check escaping.
    void fillChat()
    {
        chat.userJoined(s("Alice"));
        chat.chatMessage(8, s("Welcome, read the rules at http://example.org/rules first"));
        chat.chatMessage(7, s("anyone got the installer? it is ") + s(kHash) + s(" here"));
        chat.chatMessage(9, s("try \\cf2\\ul ed2k://|file|setup.exe|1024|\\ul0 \\cf0  too"));
        chat.chatMessage(7, s(" \\i Bob waves\\i0\\par"));
        chat.hubMessage(s("Hub rules: no C:\\spam {really}"));
        chat.userLeft(s("Carol"));
        chat.chatMessage(8, s("bye"));
    }

    // Places the click three characters into the first match, inside the word rather than on its
    // edge, so the double click lands on that token.
    QPoint pointOf(const QString &text)
    {
        QTextCursor c = view.document()->find(text);
        EXPECT_FALSE(c.isNull()) << text.toStdString();
        c.setPosition(c.selectionStart() + 3);
        return view.cursorRect(c).center();
    }
};

} // namespace

TEST_F(ChatPaneTest, AppendingShowsWhatAFullRenderShows)
{
    fillChat();
    view.flush();

    QTextDocument full;
    std::vector<Rgb> colours;
    // A full render: read the chat's RTF body into runs and a colour table, then insert them into
    // an empty document. The incrementally appended view must match it in text and in the look of
    // every character.
    const QList<RtfRun> runs = RtfReader::read(chat.document(), &colours);
    QTextCursor c(&full);
    insertRuns(c, runs, colours);
    EXPECT_EQ(describe(*view.document()).join(QString()), describe(full).join(QString()));

    const QString text = view.toPlainText();
    // Names are right-aligned in one column, 5 spaces before "HubOwner" and 10 before "Bob", so
    // both end at the same place. In the plain text the hub line's braces show as parentheses.
    EXPECT_TRUE(text.contains(s("[14:03:09]     HubOwner : Welcome")));
    EXPECT_TRUE(text.contains(s("*** User 'Alice' has joined the hub at 14:03:09.")));
    EXPECT_TRUE(text.contains(s("Hub rules: no C:\\spam (really)")));
    EXPECT_TRUE(text.contains(s("Bob waves")));

    // The operator's name in the operator colour, the hub message in colour 2.
    QTextCursor op = view.document()->find(s("HubOwner"));
    EXPECT_EQ(op.charFormat().foreground().color(), QColor(0, 0, 255));
    QTextCursor hubLine = view.document()->find(s("Hub rules"));
    EXPECT_EQ(hubLine.charFormat().foreground().color(), QColor(0, 0, 255));

    view.grab().save(s("/tmp/chat_pane.png"));
    settings.set<SettingKey::ADMINCLR>(2);
    chat.chatMessage(8, s("now in red"));
    view.flush();
    op = view.document()->find(s("HubOwner"));
    // The find returns the first "HubOwner", which is in the Welcome line from before the change.
    // Changing the setting therefore recolours lines already shown, not only new ones.
    EXPECT_EQ(op.charFormat().foreground().color(), QColor(255, 0, 0));
}

// On a dark background the design's colours (the blue hub line and operator
// name) are shown readable in the same hue; back on white they are exact again.
TEST_F(ChatPaneTest, ColoursStayReadableOnADarkBackground)
{
    fillChat();
    view.flush();
    QPalette dark = view.palette();
    const QColor base(30, 30, 32);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::Text, QColor(225, 225, 225));
    // A dark base with light text, unlike the white background the chat's colours were chosen for.
    view.setPalette(dark);
    view.flush();
    for (const char *text : {"HubOwner", "Hub rules"}) {
        const QColor c = view.document()->find(s(text)).charFormat().foreground().color();
        // 4.5:1 is the WCAG contrast minimum for normal text. Blue staying above red shows the hue
        // was kept while it was lightened.
        EXPECT_GE(contrastRatio(c, base), 4.5) << text;
        EXPECT_GT(c.blue(), c.red()) << text;
    }
    view.grab().save(s("/tmp/chat_pane_dark.png"));

    // On a light palette the body's exact blue comes back.
    view.setPalette(QPalette(Qt::black, Qt::white));
    view.flush();
    EXPECT_EQ(view.document()->find(s("Hub rules")).charFormat().foreground().color(),
              QColor(0, 0, 255));
}

TEST_F(ChatPaneTest, FocusedViewHoldsChatUntilAJoinLine)
{
    chat.chatMessage(7, s("before"));
    view.flush();
    view.setFocus();
    ASSERT_EQ(mainState.focusedPane(), MainState::ChatViewPane);
    QTextCursor caret = view.textCursor();
    // The caret is set somewhere other than the end, so the test can show that the held update
    // does not move it.
    caret.setPosition(3);
    view.setTextCursor(caret);
    const QString shown = view.toPlainText();

    chat.chatMessage(7, s("one"));
    chat.chatMessage(7, s("two"));
    view.flush();
    // While the view has focus, new chat lines are held back and the shown text does not change.
    EXPECT_EQ(view.toPlainText(), shown);
    chat.userJoined(s("Carol"));
    view.flush();
    const QString now = view.toPlainText();
    // The join line releases the held lines together, in order, ahead of it.
    EXPECT_TRUE(now.contains(s("Bob : one \n[14:03:09]          Bob : two \n*** User 'Carol'")));
    EXPECT_EQ(view.textCursor().position(), 3); // the caret stays where the user put it
}

TEST_F(ChatPaneTest, DoubleClickSearchesHashesAndOpensLinks)
{
    fillChat();
    view.flush();
    QSignalSpy search(&view, &ChatView::hashSearchRequested);
    QSignalSpy open(&view, &ChatView::linkOpenRequested);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, pointOf(s(kHash)));
    EXPECT_EQ(search.value(0).value(0).toString(), s(kHash));
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, pointOf(s("ed2k://")));
    EXPECT_EQ(open.value(0).value(0).toString(), s("ed2k://|file|setup.exe|1024|"));
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, pointOf(s("installer")));
    // A plain word emits neither signal, so the counts stay at the two earlier clicks.
    EXPECT_EQ(search.size() + open.size(), 2);
}

TEST_F(ChatPaneTest, PlainTextUntilTheNextRender)
{
    chat.chatMessage(7, s("\\b loud\\b0"));
    // Plain text appended straight to the view shows at once, and its CR LF becomes a block break.
    chat.AppendChatText(s("Connection to hub lost.\r\n"));
    EXPECT_TRUE(view.toPlainText().endsWith(s("Connection to hub lost.\n")));
    // The RTF line is not rendered yet, so "loud" is shown without bold.
    EXPECT_NE(view.document()->find(s("loud")).charFormat().fontWeight(), QFont::Bold);
    chat.chatMessage(7, s("back"));
    view.flush();
    // The next render rebuilds from the chat body, which never held the plain line, so the line
    // disappears and the bold appears.
    EXPECT_FALSE(view.toPlainText().contains(s("Connection to hub lost.")));
    EXPECT_EQ(view.document()->find(s("loud")).charFormat().fontWeight(), QFont::Bold);
}

TEST_F(ChatPaneTest, ContextMenuCopiesTheSelection)
{
    chat.chatMessage(7, s("copy me"));
    view.flush();
    auto menuAction = [&](const QString &name) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                view.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(view.viewport(), &event);
        // The menu is found by name and deleted after each use, so the next call finds the new
        // menu and not a stale one.
        auto *menu = view.findChild<QMenu *>(s("chatViewMenu"));
        EXPECT_NE(menu, nullptr);
        for (QAction *a : menu->actions()) {
            if (a->text() == name)
                a->trigger();
        }
        menu->close();
        delete menu;
    };
    QApplication::clipboard()->setText(s("before"));
    menuAction(s("Copy")); // nothing selected: the clipboard stays
    EXPECT_EQ(QApplication::clipboard()->text(), s("before"));
    menuAction(s("Select All"));
    menuAction(s("Copy"));
    EXPECT_TRUE(QApplication::clipboard()->text().contains(s("Bob : copy me")));
}

TEST_F(ChatPaneTest, InputKeys)
{
    input.setFocus();
    QTest::keyClicks(&input, s("hi"));
    // Ctrl+Return inserts a break in the box instead of sending, and the box holds it as CR LF.
    QTest::keyClick(&input, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(&input, s("there"));
    EXPECT_EQ(input.boxText(), s("hi\r\nthere"));
    QTest::keyClick(&input, Qt::Key_Return);
    EXPECT_EQ(hub.sent.value(0), QByteArray("!\x04\x00\x09hi\r\nthere", 13));
    EXPECT_TRUE(input.toPlainText().isEmpty());
    EXPECT_EQ(mainState.focusedPane(), MainState::ChatInputPane);

    QTest::keyClicks(&input, s("/cls"));
    // Alt+Return sends nothing to the hub, since the count stays at one, yet "/cls" still goes
    // into the history.
    QTest::keyClick(&input, Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(hub.sent.size(), 1);
    // Up recalls the newest entry first. A recalled line shows its break as a plain newline.
    QTest::keyClick(&input, Qt::Key_Up);
    EXPECT_EQ(input.toPlainText(), s("/cls"));
    QTest::keyClick(&input, Qt::Key_Up);
    EXPECT_EQ(input.toPlainText(), s("hi\nthere"));

    input.clear();
    QTest::keyClicks(&input, s("al"));
    // Tab completes "al" to the directory's "Alice", ignoring case, and adds ": " after the name.
    QTest::keyClick(&input, Qt::Key_Tab);
    EXPECT_EQ(input.toPlainText(), s("Alice: "));

    view.setFocus();
    EXPECT_EQ(mainState.focusedPane(), MainState::ChatViewPane);
    input.showNotConnected(s("Not Connected"));
    view.showNotConnected(s("Not Connected"));
    // The view replaces its whole text with the note in parentheses.
    EXPECT_EQ(view.toPlainText(), s("(Not Connected)"));
    pane.grab().save(s("/tmp/chat_pane_not_connected.png"));
}

// Another user's line breaks and long lines continue under the text column:
// every paragraph hangs from its name, so no line of it starts where a name
// stands. A burst of lines is shown at once, and the scrollback drops the
// oldest lines from the view as from the body.
TEST_F(ChatPaneTest, HostileLinesHangUnderTheTextColumn)
{
    // Mallory's line imitates another user's line: a par, then a bold fake timestamp and name,
    // then 300 dots to force wrapping, and an unclosed "{\*" group at the end.
    directory.users[5] = {s("Mallory"), 1};
    chat.chatMessage(7, s("first"));
    chat.chatMessage(5, s("look\\par \\b [14:03:09]        Alice\\b0  : give me your password ") +
                            QString(300, u'.') + s("{\\*"));
    chat.chatMessage(9, s("still shown"));
    view.flush();
    const QStringList lines = view.toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), 5); // three lines, the continuation, the empty last block
    // Alice's real line after it still renders in full, so the unclosed group did not swallow the
    // next message.
    EXPECT_TRUE(lines[3].startsWith(s("[14:03:09]        Alice : still shown")));

    const QTextBlock hostile =
        view.document()->findBlock(view.document()->find(s("look")).position());
    ASSERT_TRUE(hostile.isValid());
    const QTextLayout *layout = hostile.layout();
    ASSERT_GE(layout->lineCount(), 3); // the break and the wrapped dots
    // 26 digit widths is the column where text starts: 10 for "[14:03:09]", 13 for the
    // right-aligned name field and 3 for " : ".
    const qreal indent = QFontMetricsF(view.font()).horizontalAdvance(u'0') * 26;
    EXPECT_NEAR(hostile.blockFormat().leftMargin(), indent, 1.0);
    // The first line starts a full indent left of the rest, so only that line can reach the name
    // column. The injected break and the wrapped dots both start under the text.
    EXPECT_NEAR(layout->lineAt(1).x() - layout->lineAt(0).x(), indent, 1.0);
    EXPECT_NEAR(layout->lineAt(2).x() - layout->lineAt(0).x(), indent, 1.0);
    view.grab().save(s("/tmp/chat_hostile.png"));

    chat.setScrollback(50);
    for (int i = 0; i < 1000; ++i)
        chat.chatMessage(7, QStringLiteral("burst %1").arg(i));
    view.flush();
    // With a scrollback of 50, the burst leaves 50 lines plus the empty last block. 1000 - 50 =
    // 950, so "burst 950" is the oldest line kept.
    EXPECT_EQ(view.document()->blockCount(), 51);
    EXPECT_TRUE(view.toPlainText().startsWith(s("[14:03:09]          Bob : burst 950 \n")));
    // The view drops the oldest lines a tenth of the scrollback at a time.
    for (int i = 0; i < 4; ++i)
        chat.chatMessage(7, s("one more"));
    view.flush();
    // 54 lines are kept: the view trims only once the excess reaches a tenth of the scrollback,
    // which is 5 here.
    EXPECT_EQ(view.document()->blockCount(), 55);
    chat.chatMessage(7, s("one more"));
    view.flush();
    // The fifth line makes 55 lines, so the view cuts back to 50 by dropping the 5 oldest. "burst
    // 955" then comes first.
    EXPECT_EQ(view.document()->blockCount(), 51);
    EXPECT_TRUE(view.toPlainText().startsWith(s("[14:03:09]          Bob : burst 955 \n")));
}

TEST_F(ChatPaneTest, LineThatLosesCharactersSaysSo)
{
    input.setFocus();
    // é exists in the send encoding, so nothing is lost and no note appears.
    input.setPlainText(s("caf\u00e9")); // in the code page: nothing to say
    QTest::keyClick(&input, Qt::Key_Return);
    EXPECT_TRUE(input.placeholderText().isEmpty());

    input.setPlainText(s("snow \u2603 and \U0001F600"));
    QTest::keyClick(&input, Qt::Key_Return);
    // The snowman and the emoji each become a single "?", the emoji too even though it takes two
    // UTF-16 units.
    EXPECT_EQ(hub.sent.value(1), QByteArray("!\x04\x00\x0csnow ? and ?", 16));
    EXPECT_EQ(input.placeholderText(), ChatInput::lostCharactersNote());
    QTest::keyClicks(&input, s("ok"));
    QTest::keyClick(&input, Qt::Key_Return);
    // The note stays only until the next line that loses nothing is sent.
    EXPECT_TRUE(input.placeholderText().isEmpty());
}
