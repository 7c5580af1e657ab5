/*
 * Checks UserActions, the user-menu commands that work on an optional selected user taken from a
 * UserTable. Each command either sends a short byte message through the hub sender, edits the
 * table's ignore list and raises an alert, or emits a signal with the user's number and name for
 * another part of the program. With no selected user, each command does nothing. The fixture
 * builds this chain from default settings, so every test starts with an empty table, ignore list,
 * send log and alert log.
 */
#include "core/main_state.h"
#include "hub/hub_sender.h"
#include "hub/sort_order.h"
#include "hub/user_actions.h"
#include "hub/user_table.h"
#include "settings/settings.h"
#include "support/recording_alerts.h"
#include "support/recording_hub_sender.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace qz;

namespace {

using test::RecordingHubSender;

// Members are built in declaration order, and the initialisers depend on it: the table takes the
// state, settings, sort flag and alerts declared above it, and the actions take the table and the
// hub.
struct UserActionsFixture : ::testing::Test
{
    Settings settings{SettingsDefaults{}};
    MainState state;
    SortOrderFlag sortOrder;
    test::RecordingAlerts alerts;
    UserTable table{state, settings, sortOrder, &alerts};
    RecordingHubSender hub;
    UserActions actions{table, hub, &alerts};
};

} // namespace

TEST_F(UserActionsFixture, MenuActionsSendTheirBytes)
{
    struct Case
    {
        const char *what;
        bool (UserActions::*action)(const std::optional<SelectedUser> &);
        int number;
        QByteArray bytes;
    };
    // In each expected message the last two bytes are the user number, high byte first: 300 is
    // 0x01 0x2C, 7 is 0x00 0x07 and 65535 is 0xFF 0xFF.
    const Case cases[] = {
        {"view profile", &UserActions::viewProfile, 300, QByteArray("]\\\x01\x2c", 4)},
        {"kick", &UserActions::kick, 7, QByteArray("#\x0a\x00\x07", 4)},
        {"ban", &UserActions::ban, 65535, QByteArray("#\x0b\xff\xff", 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hub.sent.clear();
        EXPECT_TRUE((actions.*c.action)(SelectedUser{c.number, QStringLiteral("x")}));
        EXPECT_EQ(hub.sent, QList<QByteArray>{c.bytes});
        // No selected row: nothing is sent.
        EXPECT_FALSE((actions.*c.action)(std::nullopt));
        // The log still holds only the message for the selected user, so the empty selection added
        // none.
        EXPECT_EQ(hub.sent.size(), 1);
    }
}

TEST_F(UserActionsFixture, IgnoreTwiceSaysSoOnceAndUnignoreIsSilent)
{
    QSignalSpy changed(&table.ignoreList(), &IgnoreList::changed);
    const SelectedUser bob{12, QStringLiteral("Bob")};
    actions.ignore(bob);
    // The repeat changes nothing: there is no second entry, alert or changed signal, so the spy
    // counts two signals for two different users.
    actions.ignore(bob);
    actions.ignore(SelectedUser{1, QStringLiteral("One")});
    // Entries keep the order in which they were added, with each number inside brackets.
    EXPECT_EQ(table.ignoreList().text(), QStringLiteral("[12][1]"));
    EXPECT_EQ(alerts.alerts, (QList<QPair<int, QString>>{
                                 {1, QStringLiteral("User Bob added to ignorelist.\r\n")},
                                 {1, QStringLiteral("User One added to ignorelist.\r\n")}}));
    EXPECT_EQ(changed.count(), 2);

    actions.unignore(bob);
    actions.unignore(std::nullopt);
    actions.ignore(std::nullopt);
    EXPECT_EQ(table.ignoreList().text(), QStringLiteral("[1]"));
    EXPECT_FALSE(table.ignoreList().isIgnored(12));
    EXPECT_TRUE(table.ignoreList().isIgnored(1));
    // Unignoring raises no alert, and the missing selections neither add nor remove anything, so
    // only the two alerts from above remain.
    EXPECT_EQ(alerts.alerts.size(), 2);
    EXPECT_TRUE(hub.sent.isEmpty());
}

// The brackets make matching whole-number only: 1, 2 and 40 are not found inside [12] or [400].
// Removing 40, which was never added, leaves [400] intact.
TEST(IgnoreList, MatchesWholeBracketedNumbersOnly)
{
    IgnoreList list;
    list.add(12);
    list.add(400);
    EXPECT_FALSE(list.isIgnored(1));
    EXPECT_FALSE(list.isIgnored(2));
    EXPECT_FALSE(list.isIgnored(40));
    EXPECT_TRUE(list.isIgnored(12));
    EXPECT_TRUE(list.isIgnored(400));
    list.remove(40);
    EXPECT_EQ(list.text(), QStringLiteral("[12][400]"));
}

TEST_F(UserActionsFixture, LaterSubsystemsGetTheSelectedUser)
{
    QSignalSpy message(&actions, &UserActions::sendMessageRequested);
    QSignalSpy browse(&actions, &UserActions::browseRequested);
    actions.sendMessage(SelectedUser{9, QStringLiteral("Ann")});
    actions.browse(SelectedUser{10, QStringLiteral("Bob")});
    actions.sendMessage(std::nullopt);
    actions.browse(std::nullopt);
    // Only the two calls that have a user emit a signal, and each signal's arguments are the
    // number, then the name.
    ASSERT_EQ(message.count(), 1);
    EXPECT_EQ(message.at(0), (QList<QVariant>{9, QStringLiteral("Ann")}));
    ASSERT_EQ(browse.count(), 1);
    EXPECT_EQ(browse.at(0), (QList<QVariant>{10, QStringLiteral("Bob")}));
}
