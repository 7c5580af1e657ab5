#pragma once

#include "hub/ignore_list.h"
#include "hub/user_list_model.h"
#include "hub/user_slot.h"
#include "protocol/user_list.h"

#include <QByteArrayView>
#include <QObject>

#include <vector>

namespace qz {

class AlertSink;
class MainState;
class Settings;
class SortOrderFlag;

// UserTable: the hub's users while logged in, in kUserSlots slots kept without
// gaps, fed by the full user list and by join, leave and status messages, and
// shown through the user list model. Look-ups by number see only slots that
// hold a user, so a free slot (number 0) never answers for user 0.
class UserTable final : public QObject
{
    Q_OBJECT
public:
    // The join slots: a joining user takes the first free slot among these.
    static constexpr int kJoinSlots = 1001;

    UserTable(MainState &state, const Settings &settings, SortOrderFlag &sortOrder,
              AlertSink *alerts, QObject *parent = nullptr);

    // procuserlist: rebuilds the table from the payload of a full user list,
    // then redraws. A list of more than kUserSlots records fills every slot and
    // stops with "Hub Socket Error"; so does a payload that ends inside a
    // record, after storing the whole records before it. Neither redraws.
    void procuserlist(QByteArrayView payload);
    void procuserlist(const QList<hub::UserRecord> &records, bool truncated = false);

    // refreshuserlist: redraws the list from the table, the hub statistics
    // (status bar item 4) and the panel title. Does nothing while logged out,
    // so the list keeps its last rows until the next login.
    void refreshuserlist();

    // A join for a number already in the table updates that user in place;
    // otherwise the user takes the first free join slot (none free: not
    // stored). The joining user's value carries the connection type without
    // the full list's "- 1".
    void UserJoined(int number, int userValue, int status, quint32 shareMegabytes, int passive,
                    const QString &name);
    // Takes the number off the ignore list, tells userLeft, and removes the
    // user, moving the later slots down so the table stays without gaps.
    void UserLeft(int number);
    void UserStatusChanged(int number, int status);

    // On connect: empties the table, the list and the ignore list.
    void clear();

    void setLoggedIn(bool loggedIn) { m_loggedIn = loggedIn; }
    bool loggedIn() const { return m_loggedIn; }

    // The slot holding the user with this number, scanning from slot 0.
    const UserSlot *findByNumber(int number) const;
    // The user's name, or an empty text when the number is not in the table.
    QString nameOf(int number) const;
    const UserSlot &slot(int index) const { return m_slots.at(size_t(index)); }
    int userCount() const;

    IgnoreList &ignoreList() { return m_ignoreList; }
    const IgnoreList &ignoreList() const { return m_ignoreList; }
    UserListModel &model() { return m_model; }
    const UserListModel &model() const { return m_model; }
    const QString &panelTitle() const { return m_panelTitle; }

    // The full list's decoding of a user value: connection type is
    // value / 1000 - 1; the join's is value / 1000. Both take the avatar from
    // the value's last three digits.
    static int listConnectionType(int userValue) { return userValue / 1000 - 1; }
    static int joinConnectionType(int userValue) { return userValue / 1000; }
    static int avatarOf(int userValue) { return userValue % 1000; }
    // The image drawn for an avatar number: numbers past the last image show
    // the last one; 0 (or less) shows none.
    static int avatarImage(int avatar, int imageCount = kAvatarImageCount);

Q_SIGNALS:
    // For the private messages (PartnerLeft). The name is empty when the
    // user was not in the table.
    void userLeft(int number, const QString &name);
    // Emitted only while "Show User Join/Leave" is ticked; the chat writes
    // the line (and its time stamp).
    void joinLine(const QString &name);
    void leaveLine(const QString &name);
    // "Users && Chat (N users)" ("1 user"), when a redraw or a language
    // changes it.
    void panelTitleChanged(const QString &title);

private:
    int indexOf(int number) const;

    MainState &m_state;
    const Settings &m_settings;
    AlertSink *m_alerts;
    std::vector<UserSlot> m_slots;
    IgnoreList m_ignoreList;
    UserListModel m_model;
    void updatePanelTitle();

    QString m_panelTitle;
    int m_titleCount = -1; // users in the last redraw; -1 before the first
    bool m_loggedIn = false;
};

} // namespace qz
