// The news and game windows in the running program: the "News" button opens
// the news window and asks the hub for the thread list, "/tal" opens Mixle,
// "/torquay" shows "Play FourUp" in the user menu.
#include "app/client.h"
#include "app/ui/main_window.h"
#include "app/ui/news_games_windows.h"
#include "app/ui/shell.h"
#include "app/ui/users_chat_panel.h"
#include "chat/chat_commands.h"
#include "games/ui/mixle_window.h"
#include "hub/hub_session.h"
#include "hub/ui/user_list_view.h"
#include "hub/ui/user_menu.h"
#include "news/ui/news_window.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace qz;

TEST(NewsGamesShell, NewsButtonTalAndTorquayOpenWhatTheySay)
{
    QTemporaryDir home;
    Client client{{home.path()}};
    // Not a new user: no first-run wizard holds the main window.
    client.settings().set<SettingKey::USERNAME>(QStringLiteral("Tester"));
    ShellOptions options;
    options.registerUrlSchemes = false;
    Shell shell(client, options);
    shell.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell.window()));

    QTcpServer hub;
    ASSERT_TRUE(hub.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    client.hubSession().ConnectHubAddress(QStringLiteral("127.0.0.1:%1").arg(hub.serverPort()));
    ASSERT_TRUE(hub.waitForNewConnection(3000));
    QTcpSocket *peer = hub.nextPendingConnection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.hubSession().isConnected(); }));
    QTest::qWait(50);
    peer->readAll();

    // "News": the window shows and the list request goes out.
    QToolButton *news = shell.window().sectionButton(MainWindow::News);
    shell.window().setHubSessionUp(true);
    ASSERT_TRUE(news->isEnabled());
    QTest::mouseClick(news, Qt::LeftButton);
    news::NewsWindow &window = shell.newsGamesWindows().newsWindow();
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer->bytesAvailable() >= 2; }, 2000));
    EXPECT_EQ(peer->readAll(), QByteArray("/P"));

    // "/tal" and "/torquay".
    chat::ChatCommands &commands = client.chatCommands();
    commands.SubmitChat(QStringLiteral("/TAL"));
    EXPECT_TRUE(shell.newsGamesWindows().mixleWindow().isVisible());
    auto *list = qobject_cast<UserListView *>(shell.window().usersChatPanel()->userList());
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->userMenu()->playFourUp()->isVisible());
    commands.SubmitChat(QStringLiteral("/torquay"));
    EXPECT_TRUE(list->userMenu()->playFourUp()->isVisible());
    EXPECT_TRUE(list->userMenu()->gamesSeparator()->isVisible());
}
