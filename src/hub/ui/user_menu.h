#pragma once

#include <QMenu>

namespace qz {

// The user list's context menu, in its order. Each action's object name is
// its language-file key (usermenu_...), so a language file can retitle it.
// The separator and "Play FourUp" at the end stay hidden until the game turns
// them on.
class UserMenu final : public QMenu
{
    Q_OBJECT
public:
    explicit UserMenu(QWidget *parent = nullptr);

    QAction *sendMessage() const { return m_sendMessage; }
    QAction *browseFiles() const { return m_browseFiles; }
    QAction *viewProfile() const { return m_viewProfile; }
    QAction *copyToClipboard() const { return m_copyToClipboard; }
    QAction *ignoreUser() const { return m_ignoreUser; }
    QAction *unignoreUser() const { return m_unignoreUser; }
    QAction *kickUser() const { return m_kickUser; }
    QAction *banUser() const { return m_banUser; }
    QAction *gamesSeparator() const { return m_gamesSeparator; }
    QAction *playFourUp() const { return m_playFourUp; }

private:
    QAction *m_sendMessage;
    QAction *m_browseFiles;
    QAction *m_viewProfile;
    QAction *m_copyToClipboard;
    QAction *m_ignoreUser;
    QAction *m_unignoreUser;
    QAction *m_kickUser;
    QAction *m_banUser;
    QAction *m_gamesSeparator;
    QAction *m_playFourUp;
};

} // namespace qz
