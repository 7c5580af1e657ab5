/*
 * Carries out the user menu's commands for the selected user. Message and browse requests leave as
 * signals; profile, kick and ban go to the hub as messages through HubSender; ignore and unignore
 * change the table's ignore list. Each bool result is sendToHub's, or false when no user is
 * selected.
 */
#include "hub/user_actions.h"

#include "hub/hub_sender.h"
#include "hub/user_colours.h"
#include "hub/user_table.h"
#include "protocol/alert_sink.h"
#include "protocol/client_to_hub.h"

namespace qz {

UserActions::UserActions(UserTable &table, HubSender &hub, AlertSink *alerts, QObject *parent)
    : QObject(parent)
    , m_table(table)
    , m_hub(hub)
    , m_alerts(alerts)
{}

bool UserActions::ownUserIsOperator() const
{
    // Without setOwnNumber() nobody counts as an operator; an own number missing from the table
    // also gives false.
    if (!m_ownNumber)
        return false;
    const UserSlot *own = m_table.findByNumber(m_ownNumber());
    return own && isChatOperator(own->status);
}

void UserActions::sendMessage(const std::optional<SelectedUser> &user)
{
    if (user)
        Q_EMIT sendMessageRequested(user->number, user->name);
}

void UserActions::browse(const std::optional<SelectedUser> &user)
{
    if (user)
        Q_EMIT browseRequested(user->number, user->name);
}

bool UserActions::viewProfile(const std::optional<SelectedUser> &user)
{
    if (!user)
        return false;
    hub::toHub::ProfileRequest m;
    // The number is cast to the message's 16-bit field.
    m.user = quint16(user->number);
    return m_hub.sendToHub(hub::build(m));
}

void UserActions::ignore(const std::optional<SelectedUser> &user)
{
    // The information line is raised only when add() returns true.
    if (user && m_table.ignoreList().add(user->number))
        raiseInformation(m_alerts, QStringLiteral("User ") + user->name +
                                       QStringLiteral(" added to ignorelist.\r\n"));
}

void UserActions::unignore(const std::optional<SelectedUser> &user)
{
    if (user)
        m_table.ignoreList().remove(user->number);
}

bool UserActions::kick(const std::optional<SelectedUser> &user)
{
    if (!user)
        return false;
    hub::toHub::Kick m;
    m.user = quint16(user->number);
    return m_hub.sendToHub(hub::build(m));
}

bool UserActions::ban(const std::optional<SelectedUser> &user)
{
    if (!user)
        return false;
    hub::toHub::Ban m;
    m.user = quint16(user->number);
    return m_hub.sendToHub(hub::build(m));
}

} // namespace qz
