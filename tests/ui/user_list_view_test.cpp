/*
 * Exercises the hub user list view over a UserTable filled from one built list of seven users. The
 * fixture creates settings, state, sort flag, alerts, table, a recording hub sender, the user
 * actions and the view in that order, since each later member takes earlier ones. Tests read the
 * view model's roles and the user menu's actions, and check the bytes the recording sender
 * captured and the column-width settings. They also check that a selection follows its user
 * through joins, sorts and leaves. Pictures of the list and of the avatar sheet are written only
 * when QZ_SCREENSHOT_DIR is set.
 */
#include "core/main_state.h"
#include "core/ui/readable_colour.h"
#include "hub/hub_sender.h"
#include "hub/sort_order.h"
#include "hub/ui/avatars.h"
#include "hub/ui/user_list_view.h"
#include "hub/ui/user_menu.h"
#include "hub/user_actions.h"
#include "hub/user_table.h"
#include "protocol/user_list.h"
#include "settings/settings.h"
#include "support/recording_alerts.h"
#include "support/recording_hub_sender.h"

#include <QClipboard>
#include <QDir>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace qz;

namespace {

using test::RecordingHubSender;

// Narrows the plain ints to the record's field types: number and value to 16 bits, status and
// passive to 8 bits, in the record's member order.
hub::UserRecord user(int number, int value, int status, quint32 share, int passive,
                     const QString &name)
{
    return {quint16(number), quint16(value), quint8(status), share, quint8(passive), name};
}

struct UserListViewFixture : ::testing::Test
{
    Settings settings{SettingsDefaults{}};
    MainState state;
    SortOrderFlag sortOrder;
    test::RecordingAlerts alerts;
    UserTable table{state, settings, sortOrder, &alerts};
    RecordingHubSender hub;
    UserActions actions{table, hub, &alerts};
    UserListView view{table, actions, state, settings};

    // The seven users cover statuses 0, 12, 14, 70, 76 and 78 and shares from 0 to 3 * 1048576.
    // The rank, colour and sort tests below depend on that spread.
    UserListViewFixture()
    {
        table.setLoggedIn(true);
        table.procuserlist(hub::buildUserList({
            user(3, 5012, 12, 250000, 0, QStringLiteral("HubOwner")),
            user(4, 4007, 76, 1536, 0, QStringLiteral("Moderator")),
            user(9, 3021, 0, 512, 1, QStringLiteral("alice")),
            user(11, 2033, 70, 0, 1, QStringLiteral("away_bob")),
            user(12, 5050, 14, 3 * 1048576, 0, QStringLiteral("BigSharer")),
            user(15, 4001, 78, 20480, 0, QStringLiteral("helper")),
            user(20, 3044, 0, 77, 1, QStringLiteral("carol")),
        }));
        view.resize(360, 220);
    }

    // Looks the row up by name through the table's model, so it follows whatever order the list is
    // currently sorted in.
    int rowOf(const QString &name) const { return table.model().rowOfName(name); }
    // Selecting goes through the current index on column 0 of that row.
    void select(const QString &name) { view.setCurrentIndex(view.model()->index(rowOf(name), 0)); }
};

} // namespace

TEST_F(UserListViewFixture, ShowsAvatarsColoursAndHidesTheNumberColumn)
{
    EXPECT_TRUE(view.isColumnHidden(UserListModel::NumberColumn));
    EXPECT_FALSE(view.isColumnHidden(UserListModel::ShareColumn));
    const QModelIndex owner = view.model()->index(rowOf(QStringLiteral("HubOwner")), 0);
    // HubOwner, status 12, is drawn in pure blue under the default palette.
    EXPECT_EQ(view.model()->data(owner, Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 255));
    EXPECT_FALSE(view.model()->data(owner, Qt::DecorationRole).value<QIcon>().isNull());
    // Every row, not just the owner's, must carry an avatar icon.
    for (int r = 0; r < view.model()->rowCount(); ++r)
        EXPECT_FALSE(view.model()
                         ->data(view.model()->index(r, 0), Qt::DecorationRole)
                         .value<QIcon>()
                         .isNull());

    // Written only on request, for a person to look at.
    const QString dir = qEnvironmentVariable("QZ_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        EXPECT_TRUE(view.grab().save(QDir(dir).filePath(QStringLiteral("user_list.png"))));
    }
}

// The names' colours were chosen for a white list: on a dark one each name
// is readable, and on white each keeps the design's colour.
TEST_F(UserListViewFixture, NamesAreReadableOnADarkList)
{
    // Collects the Name column's foreground colour row by row, so the light and dark passes can be
    // compared index for index.
    const auto nameColours = [this] {
        QList<QColor> out;
        for (int row = 0; row < view.model()->rowCount(); ++row)
            out << view.model()
                       ->index(row, UserListModel::NameColumn)
                       .data(Qt::ForegroundRole)
                       .value<QColor>();
        return out;
    };
    // A white base is set first to get the design colours, which include plain black.
    QPalette light = view.palette();
    light.setColor(QPalette::Base, Qt::white);
    view.setPalette(light);
    const QList<QColor> design = nameColours();
    EXPECT_TRUE(design.contains(QColor(0, 0, 0)));

    // Against this near-black base every name must reach a contrast ratio of at least 4.5; black
    // would not.
    QPalette dark = view.palette();
    const QColor base(30, 30, 32);
    dark.setColor(QPalette::Base, base);
    view.setPalette(dark);
    const QList<QColor> shown = nameColours();
    ASSERT_EQ(shown.size(), design.size());
    for (int row = 0; row < shown.size(); ++row)
        EXPECT_GE(contrastRatio(shown[row], base), 4.5)
            << row << " " << design[row].name().toStdString();
}

TEST_F(UserListViewFixture, ColumnWidthsComeFromAndGoBackToTheSettings)
{
    // The second view reads widths when built: 1500 stored units give a 100-pixel Share column,
    // i.e. 15 units per pixel.
    settings.setValue(SettingKey::LISTUSR2, 1500.0);
    UserListView second{table, actions, state, settings};
    EXPECT_EQ(second.columnWidth(UserListModel::ShareColumn), 100);
    // Setting Mode to 70 pixels writes 70 * 15 = 1050 to LISTUSR4 and leaves LISTUSR5 untouched at
    // 0.
    second.setColumnWidth(UserListModel::ModeColumn, 70);
    EXPECT_EQ(settings.get<SettingKey::LISTUSR4>(), 1050.0);
    EXPECT_EQ(settings.get<SettingKey::LISTUSR5>(), 0.0);
}

TEST(UserAvatars, FiftySevenDifferentPicturesAndNoneOutside)
{
    QSet<QByteArray> seen;
    // Each picture's raw pixel bytes go into a set, so the final size equals the count only if no
    // two pictures are identical.
    for (int i = 1; i <= kAvatarImageCount; ++i) {
        const QImage img = avatarPixmap(i, 32).toImage();
        ASSERT_FALSE(img.isNull()) << i;
        seen.insert(QByteArray(reinterpret_cast<const char *>(img.constBits()), img.sizeInBytes()));
    }
    EXPECT_EQ(seen.size(), kAvatarImageCount);

    const QString dir = qEnvironmentVariable("QZ_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        // The sheet is a grid of 19 by 3 cells, each 36 pixels. Picture i goes to column (i-1)%19
        // and row (i-1)/19 with a 2-pixel inset, so i = 20 lands at (2, 38).
        QPixmap sheet(19 * 36, 3 * 36);
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        for (int i = 1; i <= kAvatarImageCount; ++i)
            p.drawPixmap((i - 1) % 19 * 36 + 2, (i - 1) / 19 * 36 + 2, avatarPixmap(i, 32));
        p.end();
        EXPECT_TRUE(sheet.save(QDir(dir).filePath(QStringLiteral("avatars.png"))));
    }
    // Indices 0 and one past the count fall outside the range and give a null pixmap and icon.
    EXPECT_TRUE(avatarPixmap(0, 32).isNull());
    EXPECT_TRUE(avatarIcon(kAvatarImageCount + 1).isNull());
}

TEST_F(UserListViewFixture, RedrawKeepsTheSelectedNameSelected)
{
    select(QStringLiteral("alice"));
    // A join rebuilds the rows, but the selection stays on alice, number 9.
    table.UserJoined(30, 4001, 0, 1, 0, QStringLiteral("newcomer"));
    ASSERT_TRUE(view.selectedUser().has_value());
    EXPECT_EQ(view.selectedUser()->name, QStringLiteral("alice"));
    EXPECT_EQ(view.selectedUser()->number, 9);

    // A header click sorts and the selection follows its row.
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy clicked(view.header(), &QHeaderView::sectionClicked);
    // The click lands 5 pixels inside the Share header section, which sorts by that column.
    QTest::mouseClick(view.header()->viewport(), Qt::LeftButton, {},
                      QPoint(view.header()->sectionViewportPosition(UserListModel::ShareColumn) + 5,
                             view.header()->height() / 2));
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(table.model().sortColumn(), UserListModel::ShareColumn);
    EXPECT_EQ(view.header()->sortIndicatorOrder(), Qt::AscendingOrder);
    // Ascending share puts away_bob, who shares 0, in the first row, while the selection still
    // reports alice.
    EXPECT_EQ(view.model()->index(0, 0).data().toString(), QStringLiteral("away_bob"));
    EXPECT_EQ(view.selectedUser()->name, QStringLiteral("alice"));

    // The leaver's row goes; no row is selected in its place.
    table.UserLeft(9);
    EXPECT_FALSE(view.selectedUser().has_value());
}

TEST_F(UserListViewFixture, MenuItemsInOrderActOnTheSelectedUser)
{
    QStringList texts;
    // Separators are listed as "-" and actions that are not visible get a " (hidden)" suffix, so
    // order and visibility are checked together.
    for (QAction *a : view.userMenu()->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text()) +
                     (a->isVisible() ? QString() : QStringLiteral(" (hidden)"));
    EXPECT_EQ(texts,
              (QStringList{QStringLiteral("Send Message"), QStringLiteral("Browse Files"),
                           QStringLiteral("View Profile"), QStringLiteral("-"),
                           QStringLiteral("Copy To Clipboard"), QStringLiteral("-"),
                           QStringLiteral("Ignore User"), QStringLiteral("Unignore User"),
                           QStringLiteral("Kick Users"), QStringLiteral("Ban Users"),
                           QStringLiteral("- (hidden)"), QStringLiteral("Play FourUp (hidden)")}));

    // Kick and ban are greyed unless our own entry in the list has an
    // operator's status.
    struct Rank
    {
        int ownNumber;
        bool operatorTools;
    };
    // Own number 0 matches no user. Numbers 9 and 11 (statuses 0 and 70) grey the tools, while 4,
    // 15 and 3 (statuses 76, 78 and 12) enable them.
    const Rank ranks[] = {{0, false}, {9, false}, {11, false}, {4, true}, {15, true}, {3, true}};
    for (const Rank &r : ranks) {
        // Own number is supplied as a callable, and updateMenu must run after each change for the
        // enabled state to follow.
        actions.setOwnNumber([n = r.ownNumber] { return n; });
        view.updateMenu();
        EXPECT_EQ(view.userMenu()->kickUser()->isEnabled(), r.operatorTools) << r.ownNumber;
        EXPECT_EQ(view.userMenu()->banUser()->isEnabled(), r.operatorTools) << r.ownNumber;
    }

    // Nothing selected: nothing sent.
    view.userMenu()->kickUser()->trigger();
    EXPECT_TRUE(hub.sent.isEmpty());

    select(QStringLiteral("carol"));
    view.userMenu()->viewProfile()->trigger();
    view.userMenu()->banUser()->trigger();
    // View Profile and Ban each send one 4-byte message for carol, in trigger order.
    EXPECT_EQ(hub.sent,
              (QList<QByteArray>{QByteArray("]\\\x00\x14", 4), QByteArray("#\x0b\x00\x14", 4)}));
    view.userMenu()->copyToClipboard()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("carol"));
    view.userMenu()->ignoreUser()->trigger();
    // Ignoring works by carol's user number, 20, not by her name.
    EXPECT_TRUE(table.ignoreList().isIgnored(20));
}

TEST_F(UserListViewFixture, DoubleClickAsksForAPrivateMessageAndFocusMovesTheOutline)
{
    QSignalSpy message(&actions, &UserActions::sendMessageRequested);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QRect rect = view.visualRect(view.model()->index(rowOf(QStringLiteral("helper")), 0));
    // Alt is held on both click and double-click; the request carries the user's number and name.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::AltModifier, rect.center());
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::AltModifier, rect.center());
    ASSERT_EQ(message.count(), 1);
    EXPECT_EQ(message.at(0), (QList<QVariant>{15, QStringLiteral("helper")}));
    EXPECT_EQ(view.lastReleaseModifiers(), Qt::AltModifier);

    // A right-button release picks the row under the pointer and opens the menu.
    const QRect carol = view.visualRect(view.model()->index(rowOf(QStringLiteral("carol")), 0));
    // The right-button release alone selects carol and opens the menu; modifiers are recorded as
    // none.
    QTest::mouseClick(view.viewport(), Qt::RightButton, {}, carol.center());
    EXPECT_TRUE(view.userMenu()->isVisible());
    EXPECT_EQ(view.selectedUser()->name, QStringLiteral("carol"));
    EXPECT_EQ(view.lastReleaseModifiers(), Qt::NoModifier);
    view.userMenu()->hide();

    // Focus starts on the chat input, so the FocusIn event is what moves it to the user list.
    state.setFocusedPane(MainState::ChatInputPane);
    QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(&view, &focusIn);
    EXPECT_EQ(state.focusedPane(), MainState::UserListPane);
}

// In the narrow pane beside the chat no column is cut off; once the user
// sets a width, the widths are the user's.
TEST_F(UserListViewFixture, ColumnsFitTheListUntilTheUserSetsAWidth)
{
    const auto columnsWidth = [this] {
        int sum = 0;
        // Only visible columns count, so the hidden Number column is left out of the total.
        for (int c = 0; c < UserListModel::kColumns; ++c)
            if (!view.isColumnHidden(c))
                sum += view.columnWidth(c);
        return sum;
    };
    // At 212 pixels wide, all columns fit and Name still gets more room than Mode.
    view.resize(212, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_LE(columnsWidth(), view.viewport()->width());
    EXPECT_GT(view.columnWidth(UserListModel::NameColumn),
              view.columnWidth(UserListModel::ModeColumn));

    view.resize(400, 300);
    EXPECT_LE(columnsWidth(), view.viewport()->width());
    // At 400 pixels the columns widen past 300 in total rather than keeping their narrow sizes.
    EXPECT_GT(columnsWidth(), 300);
    // Fitting is not the user's choice: nothing is stored.
    for (SettingKey key :
         {SettingKey::LISTUSR1, SettingKey::LISTUSR2, SettingKey::LISTUSR3, SettingKey::LISTUSR4})
        EXPECT_EQ(std::get<double>(settings.value(key)), 0.0);

    // An explicit width is the user's: it survives the later resize and is stored as 150 * 15 =
    // 2250.
    view.setColumnWidth(UserListModel::NameColumn, 150);
    view.resize(250, 300);
    EXPECT_EQ(view.columnWidth(UserListModel::NameColumn), 150);
    EXPECT_EQ(settings.get<SettingKey::LISTUSR1>(), 150.0 * 15);
}
