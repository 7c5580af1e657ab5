#pragma once

#include <QObject>

namespace qz {

class Client;
class MainWindow;
class UserListView;
namespace news {
class NewsWindow;
}
namespace games {
class FourUpWindow;
class MixleWindow;
} // namespace games

// The news window and the two game windows, and what opens them: the "News"
// section button, "/tal", "/torquay" and the user menu's "Play FourUp".
class NewsGamesWindows final : public QObject
{
    Q_OBJECT
public:
    // `userList` may be null (no "Play FourUp" then).
    NewsGamesWindows(Client &client, MainWindow &window, UserListView *userList,
                     QObject *parent = nullptr);
    ~NewsGamesWindows() override;

    news::NewsWindow &newsWindow() { return *m_news; }
    games::FourUpWindow &fourUpWindow() { return *m_fourUp; }
    games::MixleWindow &mixleWindow() { return *m_mixle; }

    // The "News" button: shows the window and asks for the thread list.
    void openNews();

Q_SIGNALS:
    // A file-hash link double-clicked in a news thread.
    void hashSearchRequested(const QString &hashLink);

private:
    Client &m_client;
    news::NewsWindow *m_news;
    games::FourUpWindow *m_fourUp;
    games::MixleWindow *m_mixle;
};

} // namespace qz
