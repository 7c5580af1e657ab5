/*
 * Creates the news window and the two game windows, then wires what opens them. The main window's
 * News button opens the news window, the chat commands' mixle request opens the mixle window, and
 * the fourUpEnabled signal reveals "Play FourUp" in the user list menu. News links go to the
 * desktop's default handler, and hash links are passed on through this object's
 * hashSearchRequested signal. The destructor deletes all three windows.
 */
#include "app/ui/news_games_windows.h"

#include "app/client.h"
#include "app/ui/main_window.h"
#include "chat/chat_commands.h"
#include "desktop/ui/desktop_opener.h"
#include "games/four_up.h"
#include "games/mixle.h"
#include "games/ui/four_up_window.h"
#include "games/ui/mixle_window.h"
#include "hub/ui/user_list_view.h"
#include "hub/ui/user_menu.h"
#include "news/news_board.h"
#include "news/ui/news_window.h"

namespace qz {

NewsGamesWindows::NewsGamesWindows(Client &client, MainWindow &window, UserListView *userList,
                                   QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_news(new news::NewsWindow(client.newsBoard(), client.settings()))
    , m_fourUp(new games::FourUpWindow(client.fourUp()))
    , m_mixle(new games::MixleWindow(client.mixle()))
{
    // Only the News section is handled here; the other sections are handled by the shell's own
    // sectionClicked connections.
    connect(&window, &MainWindow::sectionClicked, this, [this](int section) {
        if (section == MainWindow::News)
            openNews();
    });
    AlertSink *alerts = &client.alerts();
    connect(m_news, &news::NewsWindow::linkOpenRequested, this,
            [alerts](const QString &link) { OpenWithDefaultHandler(link, alerts); });
    // A signal-to-signal connection passes the hash link on unchanged.
    connect(m_news, &news::NewsWindow::hashSearchRequested, this,
            &NewsGamesWindows::hashSearchRequested);

    connect(&client.chatCommands(), &chat::ChatCommands::mixleRequested, this, [this] {
        // Raising and activating as well as showing brings the window to the front even when it is
        // already open.
        m_mixle->show();
        m_mixle->raise();
        m_mixle->activateWindow();
    });
    if (userList) {
        UserMenu *menu = userList->userMenu();
        // The separator and the menu entry become visible only when fourUpEnabled fires; nothing
        // here hides them again.
        connect(&client.chatCommands(), &chat::ChatCommands::fourUpEnabled, this, [menu] {
            menu->gamesSeparator()->setVisible(true);
            menu->playFourUp()->setVisible(true);
        });
        games::FourUp *game = &client.fourUp();
        connect(menu->playFourUp(), &QAction::triggered, this, [userList, game] {
            // With no user selected, nothing is sent; otherwise the challenge goes to the selected
            // user's number.
            if (const auto user = userList->selectedUser())
                game->challenge(user->number);
        });
    }
}

NewsGamesWindows::~NewsGamesWindows()
{
    delete m_mixle;
    delete m_fourUp;
    delete m_news;
}

void NewsGamesWindows::openNews()
{
    m_news->show();
    m_news->raise();
    m_news->activateWindow();
    // Each opening asks the board for the news list again.
    m_client.newsBoard().RequestNewsList();
}

} // namespace qz
