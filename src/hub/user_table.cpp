/*
 * Keeps the hub's users in a fixed vector of kUserSlots slots and turns it into the rows of the
 * user list model. A full user list rebuilds every slot from slot 0, while join, leave and status
 * messages change single slots. Each of these paths ends in refreshuserlist, which builds the
 * rows, the hub statistics text and the panel title. refreshuserlist does nothing until
 * setLoggedIn(true), and the panel title is not emitted before the first redraw. Look-ups scan
 * from slot 0 and skip free slots.
 */
#include "hub/user_table.h"

#include "core/main_state.h"
#include "protocol/alert_sink.h"
#include "protocol/field_encodings.h"
#include "settings/settings.h"

#include <algorithm>

namespace qz {

namespace {

QString hubSocketError()
{
    return QStringLiteral("Hub Socket Error");
}

} // namespace

UserTable::UserTable(MainState &state, const Settings &settings, SortOrderFlag &sortOrder,
                     AlertSink *alerts, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_settings(settings)
    , m_alerts(alerts)
    , m_slots(kUserSlots)
    , m_model(sortOrder)
{
    // The admin colour is read once here and read again by the lambda below each time that setting
    // changes.
    m_model.setAdminColour(settings.get<SettingKey::ADMINCLR>());
    // A language chosen while the list is shown retitles the panel at once.
    connect(&state, &MainState::statusWordsChanged, this, &UserTable::updatePanelTitle);
    // Every setting change reaches this lambda, but only ADMINCLR is acted on.
    connect(&settings, &Settings::changed, this, [this](SettingKey key) {
        if (key == SettingKey::ADMINCLR)
            m_model.setAdminColour(m_settings.get<SettingKey::ADMINCLR>());
    });
}

int UserTable::avatarImage(int avatar, int imageCount)
{
    // With 57 images, avatar 12 draws image 12, avatar 60 draws image 57, and 0 or a negative
    // number draws none.
    if (avatar <= 0)
        return 0;
    return std::min(avatar, imageCount);
}

void UserTable::procuserlist(QByteArrayView payload)
{
    const hub::UserListParse parsed = hub::parseUserList(payload);
    // Any parse status other than Complete counts as a payload cut inside a record.
    procuserlist(parsed.users, parsed.status != ParseStatus::Complete);
}

void UserTable::procuserlist(const QList<hub::UserRecord> &records, bool truncated)
{
    // Every slot is reset first, so users of a longer earlier list do not survive past the new
    // list's end. Number 0 with an empty name is a free slot.
    for (UserSlot &s : m_slots)
        s = UserSlot{.number = 0};
    for (qsizetype k = 0; k < records.size(); ++k) {
        // Slot k does not exist once k reaches kUserSlots, so the error is raised with the first
        // kUserSlots records stored and nothing is redrawn.
        if (k == kUserSlots) {
            raiseInformation(m_alerts, hubSocketError());
            return;
        }
        const hub::UserRecord &r = records.at(k);
        UserSlot &s = m_slots[size_t(k)];
        s.name = r.name;
        s.number = r.number;
        // A user value of 3012 gives avatar 12 and, in the full list, connection type 2
        // (ISDN/128k). The same value in a join gives type 3.
        s.avatar = avatarOf(r.userValue);
        s.connectionType = listConnectionType(r.userValue);
        s.status = r.status;
        s.shareMegabytes = r.shareMegabytes;
        s.passive = r.passive;
    }
    if (truncated) {
        raiseInformation(m_alerts, hubSocketError());
        return;
    }
    refreshuserlist();
}

void UserTable::refreshuserlist()
{
    if (!m_loggedIn)
        return;
    QList<UserListModel::Row> rows;
    // A 64-bit total, because up to 2001 shares of up to 4294967295 megabytes each can overflow 32
    // bits.
    qint64 total = 0;
    // Each user goes on top of the ones before it: the last slot shows first
    // until a column click chooses an order.
    for (auto it = m_slots.crbegin(); it != m_slots.crend(); ++it) {
        const UserSlot &s = *it;
        if (s.isFree())
            continue;
        UserListModel::Row row;
        row.name = s.name;
        row.number = s.number;
        row.avatarImage = avatarImage(s.avatar);
        row.status = s.status;
        row.shareMegabytes = s.shareMegabytes;
        row.shareText = FormatMegabytes(s.shareMegabytes);
        row.connectionText = connectionTypeText(s.connectionType);
        row.modeText = s.passive != 0 ? QStringLiteral("Passive") : QStringLiteral("Direct");
        total += s.shareMegabytes;
        rows.append(std::move(row));
    }
    // The count is taken before setRows, which receives the rows by move.
    const int count = int(rows.size());
    m_model.setRows(std::move(rows));

    // The status text is six spaces, the translated statistics word, the user count, the
    // users-sharing word and the total share as formatted by FormatMegabytes.
    m_state.setStatusText(MainState::ItemHubStatistics,
                          QStringLiteral("      ") +
                              m_state.statusWord(MainState::WordHubStatistics) +
                              QStringLiteral(": ") + QString::number(count) + QLatin1Char(' ') +
                              m_state.statusWord(MainState::WordUsersSharing) + QLatin1Char(' ') +
                              FormatMegabytes(total));
    // The count is stored so that a language change can rebuild the title through updatePanelTitle
    // without a redraw.
    m_titleCount = count;
    updatePanelTitle();
}

void UserTable::updatePanelTitle()
{
    // Before the first redraw there is no count to show, so a language change emits nothing.
    if (m_titleCount < 0)
        return;
    const QString title =
        m_state.statusWord(MainState::WordUsersAndChat) + QStringLiteral(" (") +
        QString::number(m_titleCount) + u' ' +
        m_state.countedWord(m_titleCount, MainState::WordUser, MainState::WordUsers) + u')';
    // Only a changed title is emitted. A redraw after a status change, with the same count and the
    // same words, emits nothing.
    if (title != m_panelTitle) {
        m_panelTitle = title;
        Q_EMIT panelTitleChanged(m_panelTitle);
    }
}

void UserTable::UserJoined(int number, int userValue, int status, quint32 shareMegabytes,
                           int passive, const QString &name)
{
    // A known number is updated in place and gets no join line.
    int k = indexOf(number);
    if (k < 0) {
        // The join line goes out before the search, so it is sent even when no join slot turns out
        // to be free.
        if (m_settings.get<SettingKey::SHOWJOLE>())
            Q_EMIT joinLine(name);
        // Only slots 0 to kJoinSlots - 1 are searched. Higher slots receive users only from a full
        // list or by moving down in UserLeft.
        for (int i = 0; i < kJoinSlots; ++i) {
            if (m_slots[size_t(i)].isFree()) {
                k = i;
                break;
            }
        }
    }
    if (k >= 0) {
        UserSlot &s = m_slots[size_t(k)];
        s.name = name;
        s.number = number;
        s.avatar = avatarOf(userValue);
        s.connectionType = joinConnectionType(userValue);
        s.status = status;
        s.shareMegabytes = shareMegabytes;
        s.passive = passive;
    }
    // The redraw runs even when nothing was stored.
    refreshuserlist();
}

void UserTable::UserLeft(int number)
{
    // The ignore-list entry is removed even when the number is not in the table.
    m_ignoreList.remove(number);
    const int k = indexOf(number);
    const QString name = k >= 0 ? m_slots[size_t(k)].name : QString();
    // Emitted before the look-up result is checked, so the departure of an unknown number still
    // reaches the listener, with an empty name.
    Q_EMIT userLeft(number, name);
    if (k < 0)
        return;
    // The whole table moves down, the last slot included, and the last slot
    // is freed: a full table must not keep a copy of its last user.
    for (size_t i = size_t(k); i + 1 < m_slots.size(); ++i)
        m_slots[i] = std::move(m_slots[i + 1]);
    m_slots.back() = UserSlot{.number = 0};
    if (m_settings.get<SettingKey::SHOWJOLE>())
        Q_EMIT leaveLine(name);
    refreshuserlist();
}

void UserTable::UserStatusChanged(int number, int status)
{
    const int k = indexOf(number);
    // An unknown number changes nothing but still redraws.
    if (k >= 0)
        m_slots[size_t(k)].status = status;
    refreshuserlist();
}

void UserTable::clear()
{
    // No redraw follows, and the panel title keeps its last count. The model is emptied directly
    // instead.
    for (UserSlot &s : m_slots)
        s = UserSlot{.number = 0};
    m_ignoreList.clear();
    m_model.clear();
}

int UserTable::indexOf(int number) const
{
    for (int i = 0; i < kUserSlots; ++i) {
        const UserSlot &s = m_slots[size_t(i)];
        // If two slots held the same number, the lower slot wins.
        if (!s.isFree() && s.number == number)
            return i;
    }
    return -1;
}

const UserSlot *UserTable::findByNumber(int number) const
{
    const int k = indexOf(number);
    return k >= 0 ? &m_slots[size_t(k)] : nullptr;
}

QString UserTable::nameOf(int number) const
{
    const UserSlot *s = findByNumber(number);
    return s ? s->name : QString();
}

int UserTable::userCount() const
{
    // A linear count over all kUserSlots slots on every call.
    return int(std::count_if(m_slots.cbegin(), m_slots.cend(),
                             [](const UserSlot &s) { return !s.isFree(); }));
}

} // namespace qz
