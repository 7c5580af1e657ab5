#pragma once

#include "hub/user_actions.h"

#include <QTreeView>

#include <optional>

namespace qz {

class MainState;
class Settings;
class UserMenu;
class UserTable;

// The user list: avatar and coloured name, share, connection and mode, with
// the user number in a hidden fifth column. A header click sorts through the
// model (the switch shared with the favourites); a redraw keeps the selected
// name selected; focus moves the focus outline here; a right-button release
// opens the user menu and a double click asks for a private message.
// Drop-in for the users-and-chat panel's list (object name "userList").
class UserListView final : public QTreeView
{
    Q_OBJECT
public:
    // Column widths come from and go back to LISTUSR1-LISTUSR5 (layout units;
    // 0 keeps the view's own width).
    UserListView(UserTable &table, UserActions &actions, MainState &state, Settings &settings,
                 QWidget *parent = nullptr);

    // The selected row's number (hidden column) and name.
    std::optional<SelectedUser> selectedUser() const;
    // The keyboard modifiers of the last mouse-button release on the list:
    // the private messages read them on a double click (Alt kicks, Ctrl+Alt
    // bans).
    Qt::KeyboardModifiers lastReleaseModifiers() const { return m_lastReleaseModifiers; }
    UserMenu *userMenu() const { return m_menu; }
    // Readies the menu before it opens (kick and ban for operators only).
    void updateMenu();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void copySelectedName();
    // Until the user sets a column width, the columns share the list's width,
    // so that none is cut off in the narrow pane.
    void fitColumns();

    UserTable &m_table;
    UserActions &m_actions;
    MainState &m_state;
    UserMenu *m_menu;
    QString m_rememberedName;
    Qt::KeyboardModifiers m_lastReleaseModifiers = Qt::NoModifier;
    bool m_fitColumns = true;
    bool m_fitting = false;
};

} // namespace qz
