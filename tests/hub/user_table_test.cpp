/*
 * Checks UserTable and the UserListModel it feeds. procuserlist replaces the whole table of fixed
 * slots from a hub user list; UserJoined, UserLeft and UserStatusChanged then edit single slots.
 * Each change shows up as model rows, the panel title and a hub statistics line in MainState, and
 * joins and leaves also produce line signals. The fixture logs in before every test. Its helpers
 * read the model by display role, as a view would, and read slots directly, so a test can compare
 * what is stored with what is shown.
 */
#include "core/main_state.h"
#include "hub/sort_order.h"
#include "hub/user_table.h"
#include "protocol/user_list.h"
#include "settings/settings.h"
#include "support/recording_alerts.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace qz;

namespace {

// Narrows each field to its record width, so numbers and values must fit in 16 bits and status and
// passive flags in 8 bits.
hub::UserRecord user(int number, int value, int status, quint32 share, int passive,
                     const QString &name)
{
    return {quint16(number), quint16(value), quint8(status), share, quint8(passive), name};
}

// In a list built from these, slot i holds number 100 + i, name u<i> and share i, so tests can
// check a position by its name.
QList<hub::UserRecord> numberedUsers(int count)
{
    QList<hub::UserRecord> users;
    for (int i = 0; i < count; ++i)
        users.append(user(100 + i, 4001, 0, quint32(i), 0, QStringLiteral("u%1").arg(i)));
    return users;
}

struct UserTableFixture : ::testing::Test
{
    Settings settings{SettingsDefaults{}};
    MainState state;
    SortOrderFlag sortOrder;
    test::RecordingAlerts alerts;
    UserTable table{state, settings, sortOrder, &alerts};
    UserListModel &model = table.model();

    // Logged in by default, because a logged-out table drops joins and leaves, as
    // LoggedOutTheListKeepsItsRows shows.
    UserTableFixture() { table.setLoggedIn(true); }

    QString cell(int row, int column) const
    {
        return model.data(model.index(row, column), Qt::DisplayRole).toString();
    }
    // Reads one column in display order, top row first, as a view sees it.
    QStringList column(int c) const
    {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r)
            out << cell(r, c);
        return out;
    }
    QStringList slotNames(int count) const
    {
        QStringList out;
        for (int i = 0; i < count; ++i)
            out << table.slot(i).name;
        return out;
    }
};

} // namespace

TEST_F(UserTableFixture, FullListDecodesEveryFieldAndShowsTheLastSlotFirst)
{
    QSignalSpy title(&table, &UserTable::panelTitleChanged);
    table.procuserlist(hub::buildUserList({user(7, 2001, 12, 512, 0, QStringLiteral("Ann")),
                                           user(300, 5017, 0, 1024, 3, QStringLiteral("Bob"))}));

    ASSERT_EQ(table.userCount(), 2);
    const UserSlot &ann = table.slot(0);
    EXPECT_EQ(ann, (UserSlot{QStringLiteral("Ann"), 7, 1, 1, 12, 512, 0}));
    // A full list takes the thousands minus one as the connection type and the rest as the avatar.
    // So 2001 gives avatar 1 and type 1, and 5017 gives avatar 17 and type 4.
    EXPECT_EQ(table.slot(1), (UserSlot{QStringLiteral("Bob"), 300, 17, 4, 0, 1024, 3}));

    // With no sort chosen, the rows run from the last slot to the first, so Bob in slot 1 is row
    // 0.
    EXPECT_EQ(column(UserListModel::NameColumn),
              (QStringList{QStringLiteral("Bob"), QStringLiteral("Ann")}));
    // Shares are counted in MB, so 1024 shows as 1 GB.
    EXPECT_EQ(column(UserListModel::ShareColumn),
              (QStringList{QStringLiteral("1 GB"), QStringLiteral("512 MB")}));
    // Type 4 shows as T1/T3/LAN and type 1 as Dial-Up. In the mode column, passive 3 shows as
    // Passive and 0 as Direct.
    EXPECT_EQ(column(UserListModel::ConnectionColumn),
              (QStringList{QStringLiteral("T1/T3/LAN"), QStringLiteral("Dial-Up")}));
    EXPECT_EQ(column(UserListModel::ModeColumn),
              (QStringList{QStringLiteral("Passive"), QStringLiteral("Direct")}));
    EXPECT_EQ(column(UserListModel::NumberColumn),
              (QStringList{QStringLiteral("300"), QStringLiteral("7")}));
    EXPECT_EQ(model.data(model.index(0, 0), UserListModel::AvatarRole).toInt(), 17);

    // The statistics line totals every share: 512 + 1024 = 1536 MB, shown as 1.5 GB.
    EXPECT_EQ(state.statusText(MainState::ItemHubStatistics),
              QStringLiteral("      Hub Statistics: 2 user(s) sharing 1.5 GB"));
    EXPECT_EQ(table.panelTitle(), QStringLiteral("Users && Chat (2 users)"));
    // There is one title change for the whole list, not one per user.
    EXPECT_EQ(title.count(), 1);
    EXPECT_TRUE(alerts.alerts.isEmpty());

    // A new full list replaces the old one completely.
    table.procuserlist(QByteArray());
    // An empty payload decodes as zero users and clears the rows; the title keeps the plural for
    // 0.
    EXPECT_EQ(table.userCount(), 0);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(table.panelTitle(), QStringLiteral("Users && Chat (0 users)"));
}

// The panel title counts in the singular for one user, and follows a
// language chosen while the list is shown.
TEST_F(UserTableFixture, PanelTitleSaysOneUserAndFollowsTheLanguage)
{
    table.procuserlist(hub::buildUserList({user(7, 2001, 12, 512, 0, QStringLiteral("Ann"))}));
    EXPECT_EQ(table.panelTitle(), QStringLiteral("Users && Chat (1 user)"));
    QSignalSpy title(&table, &UserTable::panelTitleChanged);
    // The title is rebuilt from status words held in MainState, so each of the two word changes
    // emits a new title, which gives the count of two below.
    state.setStatusWord(MainState::WordUsersAndChat, QStringLiteral("Chat"));
    state.setStatusWord(MainState::WordUser, QStringLiteral("Benutzer"));
    EXPECT_EQ(table.panelTitle(), QStringLiteral("Chat (1 Benutzer)"));
    EXPECT_EQ(title.count(), 2);
    EXPECT_EQ(title.last().value(0).toString(), QStringLiteral("Chat (1 Benutzer)"));
}

// A language's words for the connection types and modes show in the rows;
// the rows themselves, and so the sorting, keep English.
TEST_F(UserTableFixture, RowsShowTheLanguagesConnectionWords)
{
    table.procuserlist(hub::buildUserList({user(7, 2001, 12, 512, 0, QStringLiteral("Ann"))}));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setShownWords({{QStringLiteral("Dial-Up"), QStringLiteral("Modem")},
                         {QStringLiteral("Direct"), QStringLiteral("Direkt")}});
    // One dataChanged signal covers the whole change of shown words, not one per cell.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model.data(model.index(0, UserListModel::ConnectionColumn), Qt::DisplayRole),
              QStringLiteral("Modem"));
    EXPECT_EQ(model.data(model.index(0, UserListModel::ModeColumn), Qt::DisplayRole),
              QStringLiteral("Direkt"));
    EXPECT_EQ(model.row(0).connectionText, QStringLiteral("Dial-Up"));
}

TEST_F(UserTableFixture, BadFullListsStoreWhatFitsAndRaiseHubSocketErrorWithoutRedraw)
{
    struct Case
    {
        const char *what;
        QByteArray payload;
        int stored;
    };
    // Cutting four bytes from the end of a three-record list leaves the third record incomplete,
    // so only two records decode.
    const QByteArray twoAndAHalf = hub::buildUserList(numberedUsers(3)).chopped(4);
    const Case cases[] = {
        {"more records than slots", hub::buildUserList(numberedUsers(kUserSlots + 5)), kUserSlots},
        {"payload ends inside a record", twoAndAHalf, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        alerts.alerts.clear();
        // A one-user list comes first, so each case can show that a bad list leaves that row on
        // screen.
        table.procuserlist(hub::buildUserList({user(1, 4001, 0, 0, 0, QStringLiteral("old"))}));
        table.procuserlist(c.payload);
        EXPECT_EQ(table.userCount(), c.stored);
        // c.stored - 1 is the last filled slot, and it holds the last good record: u<kUserSlots -
        // 1> when the table overflows, and u1 when the payload is cut short.
        EXPECT_EQ(table.slot(c.stored - 1).name, QStringLiteral("u%1").arg(c.stored - 1));
        EXPECT_EQ(alerts.alerts,
                  (QList<QPair<int, QString>>{{1, QStringLiteral("Hub Socket Error")}}));
        // The slots took the new records but the model was not redrawn, so its only row is still
        // the old user.
        EXPECT_EQ(column(UserListModel::NameColumn), QStringList{QStringLiteral("old")});
    }
    // Exactly a full table is no error.
    alerts.alerts.clear();
    table.procuserlist(hub::buildUserList(numberedUsers(kUserSlots)));
    EXPECT_EQ(model.rowCount(), kUserSlots);
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST_F(UserTableFixture, LoggedOutTheListKeepsItsRows)
{
    table.procuserlist(hub::buildUserList(numberedUsers(3)));
    // Once logged out, the leave and join below are ignored: the three users stay, nobody is added
    // and the title keeps its count.
    table.setLoggedIn(false);
    table.UserLeft(100);
    table.UserJoined(9, 4001, 0, 0, 0, QStringLiteral("late"));
    EXPECT_EQ(table.userCount(), 3);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(table.panelTitle(), QStringLiteral("Users && Chat (3 users)"));
}

TEST_F(UserTableFixture, JoinAddsOrUpdatesInPlace)
{
    QSignalSpy joins(&table, &UserTable::joinLine);
    // Three users fill slots 0 to 2, so slot 3 is the first free one.
    table.procuserlist(hub::buildUserList(numberedUsers(3)));

    // A new user takes the first free slot; the join's value is type x 1000.
    table.UserJoined(500, 3005, 76, 2048, 1, QStringLiteral("New"));
    EXPECT_EQ(table.slot(3), (UserSlot{QStringLiteral("New"), 500, 5, 3, 76, 2048, 1}));
    ASSERT_EQ(joins.count(), 1);
    // The join line gets the new user's name as its first argument.
    EXPECT_EQ(joins.at(0).at(0).toString(), QStringLiteral("New"));

    // A join for a number in the table updates its slot and writes no line.
    table.UserJoined(101, 1002, 12, 7, 0, QStringLiteral("renamed"));
    // Number 101 already sits in slot 1 as u1, so its fields are overwritten there. The value 1002
    // splits into avatar 2 and type 1, and the count stays at 4.
    EXPECT_EQ(table.slot(1), (UserSlot{QStringLiteral("renamed"), 101, 2, 1, 12, 7, 0}));
    EXPECT_EQ(table.userCount(), 4);
    EXPECT_EQ(joins.count(), 1);
    EXPECT_EQ(model.rowCount(), 4);
    // rowOfName finds the row wherever the display order has put it.
    EXPECT_EQ(cell(model.rowOfName(QStringLiteral("renamed")), UserListModel::ConnectionColumn),
              QStringLiteral("Dial-Up"));

    // "Show User Join/Leave" off: stored, no line.
    settings.set<SettingKey::SHOWJOLE>(false);
    table.UserJoined(501, 4001, 0, 0, 0, QStringLiteral("Quiet"));
    EXPECT_EQ(table.nameOf(501), QStringLiteral("Quiet"));
    EXPECT_EQ(joins.count(), 1);
}

TEST_F(UserTableFixture, JoinFindsNoFreeJoinSlotAndStoresNothing)
{
    // A join takes a free slot only among the first kJoinSlots. Once those are filled, the new
    // user is dropped even though later slots are free.
    table.procuserlist(hub::buildUserList(numberedUsers(UserTable::kJoinSlots)));
    table.UserJoined(9999, 4001, 0, 0, 0, QStringLiteral("NoRoom"));
    EXPECT_EQ(table.findByNumber(9999), nullptr);
    EXPECT_EQ(table.userCount(), UserTable::kJoinSlots);

    // A rejoin of a user beyond the join slots updates it rather than adding a copy.
    table.procuserlist(hub::buildUserList(numberedUsers(1500)));
    // Number 100 + 1400 sits in slot 1400. Lookup by number covers the whole table, so the status
    // changes in place and the count stays at 1500.
    table.UserJoined(100 + 1400, 4001, 12, 0, 0, QStringLiteral("u1400"));
    EXPECT_EQ(table.userCount(), 1500);
    EXPECT_EQ(table.slot(1400).status, 12);
}

TEST_F(UserTableFixture, LeaveClosesTheGapAndTellsWhoLeft)
{
    QSignalSpy left(&table, &UserTable::userLeft);
    QSignalSpy leaves(&table, &UserTable::leaveLine);
    table.procuserlist(hub::buildUserList(numberedUsers(10)));
    // Number 105 is stored and number 1 is not; the leave removes only the leaving user's ignore
    // entry.
    table.ignoreList().add(105);
    table.ignoreList().add(1);

    table.UserLeft(105);
    // Every slot after the one that left moves down by one, so users stay packed and the last used
    // slot is cleared to an empty name.
    EXPECT_EQ(
        slotNames(10),
        (QStringList{QStringLiteral("u0"), QStringLiteral("u1"), QStringLiteral("u2"),
                     QStringLiteral("u3"), QStringLiteral("u4"), QStringLiteral("u6"),
                     QStringLiteral("u7"), QStringLiteral("u8"), QStringLiteral("u9"), QString()}));
    EXPECT_EQ(table.ignoreList().text(), QStringLiteral("[1]"));
    ASSERT_EQ(left.count(), 1);
    // The name is read before the slot is cleared.
    EXPECT_EQ(left.at(0), (QList<QVariant>{105, QStringLiteral("u5")}));
    EXPECT_EQ(leaves.count(), 1);
    EXPECT_EQ(model.rowCount(), 9);

    // An unknown number still reaches the private messages, with no name.
    table.UserLeft(4242);
    ASSERT_EQ(left.count(), 2);
    EXPECT_EQ(left.at(1), (QList<QVariant>{4242, QString()}));
    // An unknown number writes no leave line.
    EXPECT_EQ(leaves.count(), 1);
}

TEST_F(UserTableFixture, LeaveFromAFullTableFreesTheLastSlot)
{
    table.procuserlist(hub::buildUserList(numberedUsers(kUserSlots)));
    const int last = 100 + kUserSlots - 1;
    // Removing slot 0 shifts every later user down, so the last slot is freed and its user now
    // sits in slot kUserSlots - 2.
    table.UserLeft(100);
    EXPECT_TRUE(table.slot(kUserSlots - 1).isFree());
    EXPECT_EQ(table.slot(kUserSlots - 2).number, last);
    EXPECT_EQ(model.rowCount(), kUserSlots - 1);
    // The user in the last slot can leave too.
    table.procuserlist(hub::buildUserList(numberedUsers(kUserSlots)));
    // There is nothing after the last slot to shift down; the count still drops by one.
    table.UserLeft(last);
    EXPECT_EQ(table.userCount(), kUserSlots - 1);
}

TEST_F(UserTableFixture, FreeSlotsNeverAnswerForAUserNumber)
{
    // Free slots hold number 0 after a full list; user 0 is not among them.
    table.procuserlist(hub::buildUserList({user(5, 4001, 0, 0, 0, QStringLiteral("five"))}));
    QSignalSpy left(&table, &UserTable::userLeft);
    // Number lookups skip free slots, so 0 finds nobody. The status change below misses free slot
    // 1, the leave signal carries an empty name and the count stays at 1.
    EXPECT_EQ(table.findByNumber(0), nullptr);
    EXPECT_EQ(table.nameOf(0), QString());
    table.UserStatusChanged(0, 12);
    table.UserLeft(0);
    EXPECT_EQ(left.at(0).at(1).toString(), QString());
    EXPECT_EQ(table.userCount(), 1);
    EXPECT_EQ(table.slot(1).status, 0);
}

TEST_F(UserTableFixture, StatusChangeRecoloursTheName)
{
    table.procuserlist(hub::buildUserList({user(5, 4001, 0, 0, 0, QStringLiteral("op"))}));
    const auto colour = [&] {
        return model.data(model.index(0, 0), UserListModel::NameColourRole).toUInt();
    };
    // Status 0 gives black, and status 12 gives blue while the admin colour is 0.
    EXPECT_EQ(colour(), rgb(0, 0, 0));
    table.UserStatusChanged(5, 12);
    EXPECT_EQ(table.findByNumber(5)->status, 12);
    EXPECT_EQ(colour(), rgb(0, 0, 255));

    QSignalSpy redraw(&model, &QAbstractItemModel::dataChanged);
    // Changing ADMINCLR redraws the rows with one dataChanged signal, and status 12 turns red
    // under colour 2.
    settings.set<SettingKey::ADMINCLR>(2);
    EXPECT_EQ(redraw.count(), 1);
    EXPECT_EQ(colour(), rgb(255, 0, 0));
}

TEST(UserNameColour, ByStatusAndAdminColour)
{
    struct Case
    {
        int status;
        int adminColour;
        Rgb expected;
    };
    // Statuses 11 to 13 and 75 to 77 follow the admin colour (0 blue, 2 red, 3 green), with the
    // second band in lighter shades. For the colours tried, 64 to 74 show grey, 14 to 17 dark blue
    // and 78 to 81 a lighter blue. Statuses 10, 18, 63, 82 and 255 are black.
    const Case cases[] = {
        {12, 0, rgb(0, 0, 255)},     {11, 2, rgb(255, 0, 0)},     {13, 3, rgb(0, 180, 0)},
        {76, 0, rgb(127, 127, 255)}, {75, 2, rgb(255, 180, 180)}, {77, 3, rgb(127, 255, 127)},
        {70, 2, rgb(180, 180, 180)}, {64, 0, rgb(180, 180, 180)}, {74, 0, rgb(180, 180, 180)},
        {14, 2, rgb(0, 0, 150)},     {17, 0, rgb(0, 0, 150)},     {78, 3, rgb(100, 100, 200)},
        {81, 0, rgb(100, 100, 200)}, {10, 0, rgb(0, 0, 0)},       {18, 0, rgb(0, 0, 0)},
        {63, 0, rgb(0, 0, 0)},       {82, 2, rgb(0, 0, 0)},       {255, 3, rgb(0, 0, 0)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(userNameColour(c.status, c.adminColour), c.expected)
            << "status " << c.status << " colour " << c.adminColour;
}

TEST(UserAvatarImage, NumbersPastTheLastImageShowTheLast)
{
    struct Case
    {
        int avatar;
        int images;
        int expected;
    };
    // avatarImage caps the number at the image count: 58 and 999 with 57 images give 57, and 50
    // with 30 images gives 30. The values 1, 57 and 0 pass through unchanged.
    const Case cases[] = {{50, 30, 30}, {1, 57, 1},    {57, 57, 57},
                          {58, 57, 57}, {999, 57, 57}, {0, 57, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(UserTable::avatarImage(c.avatar, c.images), c.expected) << c.avatar;
}

TEST_F(UserTableFixture, ShareColumnSortsBySizeAcrossUnitsAndKeepsItsTexts)
{
    table.procuserlist(hub::buildUserList({
        user(1, 4001, 0, 1536, 0, QStringLiteral("gb")),
        user(2, 4001, 0, 512, 0, QStringLiteral("mb")),
        user(3, 4001, 0, 3 * 1048576, 0, QStringLiteral("tb")),
        user(4, 4001, 0, 1537, 0, QStringLiteral("gb2")),
        user(5, 4001, 0, 0, 0, QStringLiteral("none")),
    }));
    // A click sorts by share size, not by the shown text. 1536 and 1537 MB both show as 1.5 GB yet
    // keep their size order, and 3 * 1048576 MB, shown as 3 TB, comes last.
    model.columnClicked(UserListModel::ShareColumn);
    EXPECT_EQ(column(UserListModel::NameColumn),
              (QStringList{QStringLiteral("none"), QStringLiteral("mb"), QStringLiteral("gb"),
                           QStringLiteral("gb2"), QStringLiteral("tb")}));
    EXPECT_EQ(
        column(UserListModel::ShareColumn),
        (QStringList{QStringLiteral("0 MB"), QStringLiteral("512 MB"), QStringLiteral("1.5 GB"),
                     QStringLiteral("1.5 GB"), QStringLiteral("3 TB")}));

    // The next click anywhere, here in the favourites, flips the shared switch.
    sortOrder.flip();
    // Clicks alternate the order through the shared flag, so the flip in between makes this click
    // ascending again.
    model.columnClicked(UserListModel::ShareColumn);
    EXPECT_EQ(model.sortOrder(), Qt::AscendingOrder);
    model.columnClicked(UserListModel::ShareColumn);
    EXPECT_EQ(model.sortOrder(), Qt::DescendingOrder);
    EXPECT_EQ(column(UserListModel::NameColumn).first(), QStringLiteral("tb"));

    // A redraw keeps the chosen order.
    table.UserJoined(6, 4001, 0, 4 * 1048576, 0, QStringLiteral("bigger"));
    // The join redraws the rows in descending share order, so the new, larger share comes first.
    EXPECT_EQ(column(UserListModel::NameColumn).first(), QStringLiteral("bigger"));
}

TEST_F(UserTableFixture, TextColumnsSortIgnoringCase)
{
    table.procuserlist(hub::buildUserList({user(1, 4001, 0, 0, 0, QStringLiteral("bob")),
                                           user(2, 4001, 0, 0, 0, QStringLiteral("Carl")),
                                           user(3, 4001, 0, 0, 0, QStringLiteral("al"))}));
    // Names compare without regard to case, so Carl sorts after bob; the second click reverses the
    // order.
    model.columnClicked(UserListModel::NameColumn);
    EXPECT_EQ(column(UserListModel::NameColumn),
              (QStringList{QStringLiteral("al"), QStringLiteral("bob"), QStringLiteral("Carl")}));
    model.columnClicked(UserListModel::NameColumn);
    EXPECT_EQ(column(UserListModel::NameColumn),
              (QStringList{QStringLiteral("Carl"), QStringLiteral("bob"), QStringLiteral("al")}));
}

TEST_F(UserTableFixture, ClearOnConnectEmptiesTableListAndIgnoreList)
{
    table.procuserlist(hub::buildUserList(numberedUsers(4)));
    table.ignoreList().add(101);
    // clear empties the slots, the rows and the ignore list together, so nameOf finds nobody
    // afterwards.
    table.clear();
    EXPECT_EQ(table.userCount(), 0);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(table.ignoreList().text(), QString());
    EXPECT_EQ(table.nameOf(101), QString());
}
