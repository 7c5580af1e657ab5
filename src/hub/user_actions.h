#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace qz {

class AlertSink;
class HubSender;
class UserTable;

// The row picked in the user list: its user number (the hidden column) and
// its name.
struct SelectedUser
{
    int number = 0;
    QString name;
};

// What the user menu and the list's double click do. Every action takes the
// selected row; with no selection an action sends nothing and changes nothing.
// The client sends kick and ban for any user without checking its own rank:
// the hub decides. The menu only greys them for a user who is no operator.
class UserActions final : public QObject
{
    Q_OBJECT
public:
    UserActions(UserTable &table, HubSender &hub, AlertSink *alerts, QObject *parent = nullptr);

    // "Send Message" and double click: the private messages open the window.
    void sendMessage(const std::optional<SelectedUser> &user);
    // "Browse Files".
    void browse(const std::optional<SelectedUser> &user);
    // "View Profile": "]", 92, user number. The answer comes back as chat.
    bool viewProfile(const std::optional<SelectedUser> &user);
    // "Ignore User": adds the number once and says so once.
    void ignore(const std::optional<SelectedUser> &user);
    // "Unignore User": silent.
    void unignore(const std::optional<SelectedUser> &user);
    // "Kick Users" ("#", 10) and "Ban Users" ("#", 11).
    bool kick(const std::optional<SelectedUser> &user);
    bool ban(const std::optional<SelectedUser> &user);

    // Our own number on the hub, so the menu can tell whether we are an
    // operator (status 11-19 or 75-79 in the user list).
    void setOwnNumber(std::function<int()> ownNumber) { m_ownNumber = std::move(ownNumber); }
    bool ownUserIsOperator() const;

Q_SIGNALS:
    void sendMessageRequested(int number, const QString &name);
    void browseRequested(int number, const QString &name);

private:
    UserTable &m_table;
    HubSender &m_hub;
    AlertSink *m_alerts;
    std::function<int()> m_ownNumber;
};

} // namespace qz
