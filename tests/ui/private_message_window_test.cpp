#include "chat/private_messages.h"
#include "chat/ui/desktop_notifier.h"
#include "chat/ui/private_message_window.h"

#include "chat/chat_fakes.h"

#include <QPlainTextEdit>
#include <QTest>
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
        notifier.setFallback(
            [this](const QString &title, const QString &text, const std::function<void()> &) {
                notified << title + u'|' + text;
            });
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
    EXPECT_TRUE(w->view()->toPlainText().contains(s("Alice        : yo")));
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
