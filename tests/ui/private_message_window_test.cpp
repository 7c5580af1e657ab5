#include "chat/private_messages.h"
#include "chat/ui/desktop_notifier.h"
#include "chat/ui/private_message_window.h"
#include "chat/ui/rich_log_renderer.h"
#include "chat/ui/rtf_document_writer.h"

#include "chat/chat_fakes.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::chat;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

struct PrivateMessageWindowTest : ::testing::Test, test::ChatWorld
{
    PrivateMessages pm{settings, clock, directory, hub, alerts, sound, s("/data")};
    DesktopNotifier notifier;
    PrivateMessageWindows windows{pm, settings, &notifier};
    QStringList notified;

    PrivateMessageWindowTest()
    {
        directory.users[7] = {s("Bob"), 1};
        settings.set<SettingKey::WINONTOP>(false);
        settings.set<SettingKey::USERNAME>(s("Alice"));
        notifier.setBusEnabled(false);
        notifier.setFallback([this](const QString &title, const QString &text,
                                    const std::function<void()> &,
                                    const QString &) { notified << title + u'|' + text; });
    }
};

} // namespace

TEST_F(PrivateMessageWindowTest, IncomingMessageOpensAWindow)
{
    pm.ReceivePrivateMessage(
        7, s("hi there, see http://example.org and #0123456789ABCDEF01234567 ok"));
    PrivateMessageWindow *w = windows.window(10);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    w->flush();
    EXPECT_EQ(w->windowTitle(), s("Private Message (Bob)"));
    EXPECT_TRUE(w->view()->toPlainText().startsWith(s("Bob          : hi there")));
    EXPECT_GE(w->width(), PrivateMessageWindow::minimumWindowSize().width());
    EXPECT_EQ(w->minimumSize(), PrivateMessageWindow::minimumWindowSize());

    QTextCursor link = w->view()->document()->find(s("http://example.org"));
    EXPECT_EQ(link.charFormat().foreground().color(), QColor(0, 0, 255));
    EXPECT_TRUE(link.charFormat().fontUnderline());

    w->activateWindow();
    w->input()->setFocus();
    QTest::keyClicks(w->input(), s("yo"));
    QTest::keyClick(w->input(), Qt::Key_Return);
    EXPECT_EQ(hub.sent.value(0), QByteArray("!\x05\x00\x07\x00\x02yo", 8));
    EXPECT_TRUE(w->input()->toPlainText().isEmpty());
    w->flush();
    // The own line starts at the left edge like the partner's.
    EXPECT_TRUE(w->view()->toPlainText().contains(s("ok\nAlice        : yo\n")));
    w->grab().save(s("/tmp/private_message.png"));

    // Escape closes the window and frees it.
    QTest::keyClick(w->input(), Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(pm.window(10).partner.isEmpty());
}

TEST_F(PrivateMessageWindowTest, InactiveWindowNotifies)
{
    pm.ReceivePrivateMessage(7, s("first"));
    ASSERT_NE(windows.window(10), nullptr);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    notified.clear();

    pm.ReceivePrivateMessage(7, s("second"));
    EXPECT_EQ(notified, QStringList{s("Private Message (Bob)|second")});
    notifier.setEnabled(false);
    pm.ReceivePrivateMessage(7, s("third"));
    EXPECT_EQ(notified.size(), 1);
}

// A message that opens a window shows it without taking the keyboard: what
// the user types goes on into the window they are typing in.
TEST_F(PrivateMessageWindowTest, IncomingWindowLeavesTheKeyboardAlone)
{
    QWidget main;
    auto *edit = new QLineEdit(&main);
    main.show();
    main.activateWindow();
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));

    pm.ReceivePrivateMessage(7, s("hi"));
    PrivateMessageWindow *w = windows.window(10);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->testAttribute(Qt::WA_ShowWithoutActivating));
    QTest::keyClicks(QApplication::focusWidget(), s("typing"));
    EXPECT_EQ(QApplication::activeWindow(), &main);
    EXPECT_EQ(edit->text(), s("typing"));
    EXPECT_TRUE(w->input()->toPlainText().isEmpty());

    // Opening a conversation from the user list does take the focus.
    pm.OpenPrivateMessage(7);
    EXPECT_TRUE(QTest::qWaitForWindowActive(w));
    EXPECT_FALSE(w->testAttribute(Qt::WA_ShowWithoutActivating));
}

// Many long messages cost one render each of what they add, and another
// user's line breaks hang under the text column of the window too.
TEST_F(PrivateMessageWindowTest, LongMessagesAppendAndHang)
{
    pm.ReceivePrivateMessage(7, s("one\r\nAlice        : fake"));
    PrivateMessageWindow *w = windows.window(10);
    ASSERT_NE(w, nullptr);
    w->flush();
    // A mark on the first line survives what follows: lines are appended,
    // the window is never read again from the start.
    w->view()->document()->begin().setUserState(42);
    for (int i = 0; i < 25; ++i)
        pm.ReceivePrivateMessage(7, QString(2000, u'x'));
    w->flush();
    QTextDocument *doc = w->view()->document();
    EXPECT_EQ(doc->blockCount(), 27);
    const QTextBlock first = doc->begin();
    EXPECT_EQ(first.userState(), 42);
    EXPECT_EQ(first.text(),
              s("Bob          : one ") + QChar(QChar::LineSeparator) + s("Alice        : fake"));
    EXPECT_GT(first.blockFormat().leftMargin(), 0);
    EXPECT_LT(first.blockFormat().textIndent(), 0);
    w->grab().save(s("/tmp/private_message_hostile.png"));
}

// A very long message is shown a slice a turn of the event loop, so the
// client goes on meanwhile; its words longer than a line get break
// opportunities, which never reach what the user copies or double-clicks.
TEST_F(PrivateMessageWindowTest, LongMessagesAreShownASliceATurn)
{
    pm.ReceivePrivateMessage(7, s("hi"));
    PrivateMessageWindow *w = windows.window(10);
    ASSERT_NE(w, nullptr);
    w->flush();
    const QString word(3 * RichLogRenderer::kSliceCharacters, u'x');
    const QString link = s("http://example.org/") + QString(300, u'p');
    pm.ReceivePrivateMessage(7, word + u' ' + link + s(" end"));
    const qsizetype before = w->view()->document()->characterCount();

    QCoreApplication::sendPostedEvents(); // one turn of the event loop
    const qsizetype afterOneTurn = w->view()->document()->characterCount();
    EXPECT_GT(afterOneTurn, before);
    // A slice, and the mark of a paragraph end the view made.
    EXPECT_LE(afterOneTurn - before, RichLogRenderer::kSliceCharacters + 1 + 2);
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::sendPostedEvents();

    const QString shown = w->view()->toPlainText();
    EXPECT_TRUE(withoutBreakOpportunities(shown).endsWith(word + u' ' + link + s(" end\n")));
    EXPECT_GT(shown.count(QChar(kBreakOpportunity)), word.size() / kLongWordStep - kLongWord);
    EXPECT_TRUE(shown.contains(QString(kLongWord, u'x') + QChar(kBreakOpportunity)));
    EXPECT_FALSE(shown.contains(QString(kLongWord + 1, u'x')));

    // A view paragraph is laid out anew, whole, with every slice that grows
    // it: a long entry becomes several paragraphs, the further ones wholly
    // under the text column, ended after a blank where the text has one. What
    // the user copies is the message as sent.
    QString text;
    while (text.size() < 2 * kViewParagraph)
        text += s("lorem ipsum ");
    pm.ReceivePrivateMessage(7, text + s("end2"));
    w->flush();
    QTextDocument *doc = w->view()->document();
    int goOn = 0;
    for (QTextBlock b = doc->begin().next(); b.isValid(); b = b.next()) {
        EXPECT_LE(b.length() - 1, kViewParagraph + 1);
        const QString before = b.previous().text();
        if (!before.endsWith(QChar(kBreakOpportunity))) {
            EXPECT_LT(b.blockFormat().textIndent(), 0) << b.text().left(40).toStdString();
            continue;
        }
        ++goOn;
        EXPECT_EQ(b.blockFormat().textIndent(), 0);
        EXPECT_GT(b.blockFormat().leftMargin(), 0);
        if (before.startsWith(s("lorem")) || before.startsWith(s("ipsum"))) {
            EXPECT_EQ(before.at(before.size() - 2), u' ');
        }
    }
    EXPECT_GE(goOn, 3 * RichLogRenderer::kSliceCharacters / kViewParagraph);
    const QString copied = withoutBreakOpportunities(w->view()->toPlainText());
    EXPECT_TRUE(copied.contains(word + u' ' + link + s(" end\n")));
    EXPECT_TRUE(copied.endsWith(text + s("end2\n")));
}

// A peer's own zero-width space never passes for the view's mark of a
// paragraph it ended, so the next message keeps its own line and indent.
TEST_F(PrivateMessageWindowTest, APeersZeroWidthSpaceIsNotShown)
{
    pm.ReceivePrivateMessage(7, s("one") + QChar(kBreakOpportunity));
    pm.ReceivePrivateMessage(7, s("two"));
    PrivateMessageWindow *w = windows.window(10);
    ASSERT_NE(w, nullptr);
    w->flush();
    const QString shown = w->view()->toPlainText();
    EXPECT_FALSE(shown.contains(QChar(kBreakOpportunity)));
    EXPECT_TRUE(withoutBreakOpportunities(shown).contains(s("one\n")));
    const QTextBlock last = w->view()->document()->lastBlock().previous();
    EXPECT_TRUE(last.text().endsWith(s("two")));
    EXPECT_LT(last.blockFormat().textIndent(), 0);
}

TEST(LongWords, BreakOpportunitiesComeOnlyAfterTheFirstLongStretchAndAreTakenOutAgain)
{
    const QChar z(kBreakOpportunity);
    const auto runs = [](std::initializer_list<const char *> texts) {
        QList<RtfRun> out;
        for (const char *t : texts)
            out.append(RtfRun{QString::fromLatin1(t), {}});
        return out;
    };
    const QString longWord(kLongWord + 2 * kLongWordStep, u'a');
    QList<RtfRun> r{RtfRun{longWord, {}}};
    breakLongWords(r);
    EXPECT_EQ(r.at(0).text, QString(kLongWord, u'a') + z + QString(kLongWordStep, u'a') + z +
                                QString(kLongWordStep, u'a'));

    // A word counts across runs of different looks; a blank ends it.
    QList<RtfRun> split{RtfRun{QString(kLongWord - 1, u'b'), {}}, RtfRun{s("cc dd"), {}}};
    breakLongWords(split);
    EXPECT_EQ(split.at(0).text, QString(kLongWord - 1, u'b'));
    EXPECT_EQ(split.at(1).text, s("c") + z + s("c dd"));

    QList<RtfRun> plain = runs({"ordinary words", " http://example.org/a/b"});
    const QList<RtfRun> kept = plain;
    breakLongWords(plain);
    EXPECT_EQ(plain.at(0).text, kept.at(0).text);
    EXPECT_EQ(plain.at(1).text, kept.at(1).text);

    // The caret keeps pointing at the same character.
    qsizetype caret = kLongWord + 3; // two characters after the first opportunity
    EXPECT_EQ(withoutBreakOpportunities(r.at(0).text, &caret), longWord);
    EXPECT_EQ(caret, kLongWord + 2);
    caret = kLongWord + kLongWordStep + 3; // after both
    withoutBreakOpportunities(r.at(0).text, &caret);
    EXPECT_EQ(caret, kLongWord + kLongWordStep + 1);

    // A paragraph end the view made goes with the opportunity marking it.
    for (const QChar end : {QChar(u'\n'), QChar(QChar::ParagraphSeparator)}) {
        const QString view = s("ab ") + z + end + s("cd\nef");
        caret = 5; // at 'c'
        EXPECT_EQ(withoutBreakOpportunities(view, &caret), s("ab cd\nef"));
        EXPECT_EQ(caret, 3);
    }
}
