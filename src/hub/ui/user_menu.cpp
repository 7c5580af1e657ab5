/*
 * Builds the user list's context menu in a fixed order, with separators after "View Profile" and
 * after "Copy To Clipboard", and keeps every action for the view to connect.
 */
#include "hub/ui/user_menu.h"

namespace qz {

namespace {

// Adds an action with its visible text and tags it with the key as its object name; the menu owns
// the action.
QAction *item(QMenu *menu, const char *key, const QString &text)
{
    QAction *a = menu->addAction(text);
    a->setObjectName(QLatin1String(key));
    return a;
}

} // namespace

UserMenu::UserMenu(QWidget *parent)
    : QMenu(parent)
{
    setObjectName(QStringLiteral("userMenu"));
    m_sendMessage = item(this, "usermenu_sendmessage", QStringLiteral("Send Message"));
    m_browseFiles = item(this, "usermenu_browsefiles", QStringLiteral("Browse Files"));
    m_viewProfile = item(this, "usermenu_viewprofile", QStringLiteral("View Profile"));
    addSeparator();
    m_copyToClipboard = item(this, "usermenu_copytoclipboard", QStringLiteral("Copy To Clipboard"));
    addSeparator();
    m_ignoreUser = item(this, "usermenu_ignoreuser", QStringLiteral("Ignore User"));
    m_unignoreUser = item(this, "usermenu_unignoreuser", QStringLiteral("Unignore User"));
    m_kickUser = item(this, "usermenu_kickuser", QStringLiteral("Kick Users"));
    m_banUser = item(this, "usermenu_banuser", QStringLiteral("Ban Users"));
    // The separator's action is kept so that it can be shown later together with the games entry.
    m_gamesSeparator = addSeparator();
    m_gamesSeparator->setVisible(false);
    m_playFourUp = item(this, "usermenu_playfourup", QStringLiteral("Play FourUp"));
    m_playFourUp->setVisible(false);
}

} // namespace qz
