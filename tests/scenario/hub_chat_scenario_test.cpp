// Two client cores, each with its own program folder, on a real qzhub
// process: they log in, see each other, chat in public and in private, and
// an operator kicks the other one.
#include "app/client.h"
#include "chat/chat_commands.h"
#include "chat/private_messages.h"
#include "chat/public_chat.h"
#include "hub/user_actions.h"
#include "hub/user_table.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "support/real_hub.h"

#include <gtest/gtest.h>

using namespace qz;

namespace {

bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    return QTest::qWaitFor(done, ms);
}

struct User
{
    explicit User(const QString &nick) { client.settings().set<SettingKey::USERNAME>(nick); }
    QTemporaryDir home;
    Client client{{home.path()}};

    int numberOf(const QString &nick) const
    {
        const UserTable &table = const_cast<Client &>(client).userTable();
        for (int i = 0; i < kUserSlots; ++i)
            if (table.slot(i).name == nick)
                return table.slot(i).number;
        return -1;
    }
};

} // namespace

TEST(HubScenario, TwoClientsChatInPublicAndPrivateAndAnOperatorKicks)
{
    test::RealHub hub;
    ASSERT_TRUE(hub.start(QStringLiteral("boss"), QStringLiteral("s3cret"))) << qPrintable(hub.log);

    User alice(QStringLiteral("alice"));
    User bob(QStringLiteral("bob"));
    HubSession &aliceHub = alice.client.hubSession();
    aliceHub.operatorLoginTicked = true;
    aliceHub.operatorCredentials = QStringLiteral("bosss3cret");
    aliceHub.ConnectHubAddress(hub.address());
    ASSERT_TRUE(waitFor([&] { return alice.numberOf(QStringLiteral("alice")) >= 0; }));
    bob.client.hubSession().ConnectHubAddress(hub.address());

    // Both see both; the operator shows with an operator status.
    ASSERT_TRUE(waitFor([&] {
        return alice.numberOf(QStringLiteral("bob")) >= 0 &&
               bob.numberOf(QStringLiteral("alice")) >= 0;
    })) << qPrintable(hub.log);
    const int aliceNumber = bob.numberOf(QStringLiteral("alice"));
    const int bobNumber = alice.numberOf(QStringLiteral("bob"));
    EXPECT_TRUE(waitFor([&] {
        const UserSlot *slot = bob.client.userTable().findByNumber(aliceNumber);
        return slot && slot->status >= 11 && slot->status <= 13;
    }));

    // Public chat: the second sees the first's line.
    ASSERT_TRUE(alice.client.chatCommands().SendChat(QStringLiteral("hello from alice")));
    EXPECT_TRUE(waitFor([&] {
        return bob.client.publicChat().chatBody().contains(QLatin1String("hello from alice"));
    }));

    // Private message: it opens a window on the other side.
    ASSERT_TRUE(
        alice.client.privateMessages().SendPrivateMessage(bobNumber, QStringLiteral("psst")));
    EXPECT_TRUE(waitFor([&] {
        for (int slot = 0; slot < chat::PrivateMessages::kWindows; ++slot) {
            const auto &w = bob.client.privateMessages().window(slot);
            if (w.partner == QString::number(aliceNumber) &&
                w.transcript.plainText().contains(QLatin1String("psst")))
                return true;
        }
        return false;
    }));

    // The operator kicks bob: he is told and his connection ends.
    ASSERT_TRUE(alice.client.userActions().kick(SelectedUser{bobNumber, QStringLiteral("bob")}));
    EXPECT_TRUE(waitFor([&] { return !bob.client.hubSession().isConnected(); }));
    bool told = false;
    AlertLogModel *alerts = bob.client.alerts().log();
    for (int row = 0; row < alerts->rowCount(); ++row)
        told |= alerts->index(row, AlertLogModel::DescriptionColumn).data().toString() ==
                QLatin1String("You were kicked from the hub.");
    EXPECT_TRUE(told);
    EXPECT_EQ(bob.client.hubSession().reconnectCount, 9);
    EXPECT_TRUE(waitFor([&] { return alice.numberOf(QStringLiteral("bob")) < 0; }));
}

// A real hub refuses a nickname that is taken, at login and at /nick.
TEST(HubScenario, TakenNicknameIsRefusedVisiblyAndARefusedRenameKeepsTheOldOne)
{
    test::RealHub hub;
    ASSERT_TRUE(hub.start(QStringLiteral("boss"), QStringLiteral("s3cret"))) << qPrintable(hub.log);
    User alice(QStringLiteral("alice"));
    alice.client.hubSession().ConnectHubAddress(hub.address());
    ASSERT_TRUE(waitFor([&] { return alice.numberOf(QStringLiteral("alice")) >= 0; }));

    // A second "alice": the hub says why and closes; the client says so and
    // shows itself disconnected.
    User copy(QStringLiteral("alice"));
    HubSession &copyHub = copy.client.hubSession();
    copyHub.ConnectHubAddress(hub.address());
    ASSERT_TRUE(waitFor([&] { return copyHub.loggedIn(); }));
    ASSERT_TRUE(waitFor([&] {
        copyHub.CheckHubSession(); // the 250 ms tick
        return !copyHub.sessionUp() && !copyHub.isConnected();
    })) << qPrintable(hub.log);
    EXPECT_EQ(copyHub.wait(), HubSession::Wait::None); // no countdown
    EXPECT_TRUE(copy.client.alerts().message().contains(QLatin1String("already in use")))
        << qPrintable(copy.client.alerts().message());
    EXPECT_TRUE(copy.client.mainState().HubStatusLine().contains(QLatin1String("already in use")));

    // bob asks for "alice" and keeps "bob"; then asks for "carol" and gets it.
    User bob(QStringLiteral("bob"));
    bob.client.hubSession().ConnectHubAddress(hub.address());
    ASSERT_TRUE(waitFor([&] { return alice.numberOf(QStringLiteral("bob")) >= 0; }));
    const auto configHolds = [&](const QByteArray &line) {
        QFile config(bob.home.filePath(QStringLiteral("config.qzc")));
        return config.open(QIODevice::ReadOnly) && config.readAll().contains(line);
    };
    bob.client.chatCommands().SubmitChat(QStringLiteral("/nick alice"));
    ASSERT_TRUE(waitFor([&] { return !bob.client.hubSession().renamePending(); }));
    EXPECT_EQ(bob.client.settings().get<SettingKey::USERNAME>(), QStringLiteral("bob"));
    EXPECT_TRUE(configHolds("USERNAME:bob"));

    bob.client.chatCommands().SubmitChat(QStringLiteral("/nick carol"));
    ASSERT_TRUE(waitFor([&] { return alice.numberOf(QStringLiteral("carol")) >= 0; }));
    ASSERT_TRUE(waitFor([&] { return !bob.client.hubSession().renamePending(); }));
    EXPECT_EQ(bob.client.settings().get<SettingKey::USERNAME>(), QStringLiteral("carol"));
    EXPECT_TRUE(configHolds("USERNAME:carol"));
}
