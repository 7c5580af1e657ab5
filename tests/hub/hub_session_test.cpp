/*
 * Runs HubSession against ScriptedHub over real loopback connections, moving time with the
 * fixture's tick. It checks the bytes sent at login, at logout, in replies and in updates. It also
 * checks the reconnect countdown, the backup hub and default-hub failover, and the status line and
 * alert texts when a connect fails, in English or in set words. Redirects, the connect dialog, hub
 * links and how the hub's answers decide a nickname change are covered too.
 */
#include "hub_session_fixture.h"

#include "protocol/client_to_hub.h"
#include "protocol/hub_to_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace qz;
using namespace qz::test;
namespace toClient = qz::hub::toClient;

namespace {

using HubSessionTest = SessionFixture;

// Operator credentials are sent, before everything else, only when the box is ticked and the
// credentials are not empty; the rest of the sequence is the same in all three cases.
TEST_F(HubSessionTest, LoginSequenceBytesInOrder)
{
    struct Case
    {
        bool asOperator;
        QString credentials;
        QByteArray operatorBytes;
    };
    const Case cases[] = {
        {false, QStringLiteral("bosssecret"), {}},
        {true, QStringLiteral("bosssecret"), bytes({31, 1, 10}) + "bosssecret"},
        {true, QString(), {}}, // ticked but empty: no operator login
    };
    for (const Case &c : cases) {
        ScriptedHub hub;
        settings.set<SettingKey::USERCONS>(3);
        settings.set<SettingKey::USERICON>(7);
        settings.set<SettingKey::PASSCONN>(true);
        settings.set<SettingKey::MAXSLOTS>(4);
        events.shareMegabytes = 0x01020304;
        session.operatorLoginTicked = c.asOperator;
        session.operatorCredentials = c.credentials;

        // Right after connecting, the client greets with "QZH3" before the hub says anything.
        session.ConnectHubAddress(hub.address());
        ASSERT_TRUE(hub.waitForBytes(4));
        EXPECT_EQ(hub.lastReceived(), QByteArray("QZH3"));
        EXPECT_EQ(mainState.statusText(MainState::ItemStatus),
                  QStringLiteral("      Connection Established"));
        hub.received.last().clear();
        // "QZLO" from the hub makes the client send its login messages.
        hub.send("QZLO");

        // (3 + 1) x 1000 + 7 = 4007 = 0x0FA7
        const QByteArray expected = c.operatorBytes + bytes({'#', 2, 1, 2, 3, 4}) +
                                    bytes({'#', 0, 0x0F, 0xA7, 5}) + "alice" + bytes({'K', 1}) +
                                    bytes({'#', 1, 0, 4}) + bytes({'!', 1});
        // The bytes show share size 0x01020304 high byte first, the nickname after its length 5,
        // and slot count 4. When operator bytes are sent, they come before all of these.
        ASSERT_TRUE(hub.waitForBytes(expected.size()));
        EXPECT_EQ(hub.lastReceived(), expected) << c.asOperator;
        EXPECT_TRUE(session.loggedIn());
        EXPECT_TRUE(session.sessionUp());
        EXPECT_TRUE(session.autoReconnect);
        EXPECT_TRUE(events.calls.contains(QStringLiteral("loginAccepted 0")));
        // Logging out closes the connection, so the next case starts against a fresh ScriptedHub.
        session.SendLogout();
    }
}

// Logout closes the socket at once, so its state is checked before any waiting; the two bytes
// still reach the hub.
TEST_F(HubSessionTest, LogoutSendsElevenZeroAndCloses)
{
    ScriptedHub hub;
    logIn(hub);
    session.SendLogout();
    EXPECT_EQ(session.socket().state(), QAbstractSocket::UnconnectedState);
    ASSERT_TRUE(hub.waitForBytes(2));
    EXPECT_EQ(hub.lastReceived(), bytes({11, 0}));
}

TEST_F(HubSessionTest, AnswersKeepAliveTimeZoneAndProfile)
{
    ScriptedHub hub;
    logIn(hub);
    // The expected zone text is built from the fake clock's own UTC offset in minutes, so the test
    // holds in any time zone.
    const int offset = clock.now().offsetFromUtc() / 60;
    const QByteArray zone = hub::timeZoneReplyText(offset).toLatin1();

    // Keep-alive and time-zone query are sent together. The reply repeats the query's 0x12 0x34
    // and puts the text's length before the text.
    hub.send(bytes({'{', '{'}) + bytes({'Z', 9, 0x12, 0x34}));
    const QByteArray expected =
        bytes({124, 124}) + bytes({'Z', 10, 0x12, 0x34, int(zone.size())}) + zone;
    ASSERT_TRUE(hub.waitForBytes(expected.size()));
    EXPECT_EQ(hub.lastReceived(), expected);
    hub.received.last().clear();

    // Profile requests: hidden unless the user allows it.
    hub.send(bytes({']', ']', 0, 9}));
    // With PROFILEF off, the client answers with this fixed refusal text in place of a profile.
    // The 8 bytes before it repeat the asked-for user and give a four-byte length.
    QByteArray refused = "User does not have profile enabled!";
    ASSERT_TRUE(hub.waitForBytes(8 + refused.size()));
    EXPECT_EQ(hub.lastReceived(), bytes({']', '^', 0, 9, 0, 0, 0, int(refused.size())}) + refused);
    hub.received.last().clear();

    settings.set<SettingKey::PROFILEF>(true);
    // The profile text goes out exactly as set, CR LF included: 9 bytes.
    settings.set<SettingKey::PROFILED>(QStringLiteral("Hi\r\nthere"));
    hub.send(bytes({']', ']', 0, 9}));
    ASSERT_TRUE(hub.waitForBytes(8 + 9));
    EXPECT_EQ(hub.lastReceived(), bytes({']', '^', 0, 9, 0, 0, 0, 9}) + "Hi\r\nthere");
}

TEST_F(HubSessionTest, TimeZoneTextUsesTheRealOffset)
{
    // 330 minutes are 5 h 30 min, written as 5:30; negative offsets get a minus sign.
    EXPECT_EQ(hub::timeZoneReplyText(60), QStringLiteral("Timezone: GMT+1:00"));
    EXPECT_EQ(hub::timeZoneReplyText(-300), QStringLiteral("Timezone: GMT-5:00"));
    EXPECT_EQ(hub::timeZoneReplyText(330), QStringLiteral("Timezone: GMT+5:30"));
}

TEST_F(HubSessionTest, DroppedHubCountsDownAndReconnectsToTheSameAddress)
{
    ScriptedHub hub;
    logIn(hub);
    hub.last()->close();
    ASSERT_TRUE(waitFor([&] { return !session.isConnected(); }));

    // The tick after the loss starts the 60-second countdown for try #1.
    tick(); // the loss check
    EXPECT_FALSE(session.sessionUp());
    EXPECT_EQ(mainState.HubStatusLine(), QStringLiteral("Auto-reconnect try #1 in 60 seconds..."));
    EXPECT_EQ(mainState.statusText(MainState::ItemStatus), QStringLiteral("      Not Connected."));
    tick(4);
    EXPECT_EQ(mainState.HubStatusLine(), QStringLiteral("Auto-reconnect try #1 in 59 seconds..."));
    const qsizetype connectionsBefore = hub.peers.size();
    // Traced: the loss check ran at 0 ms, and four ticks later the check at 1000 ms showed 59. The
    // 235 ticks here bring the check to 59750 ms, which still shows 1 second.
    tick(59 * 4 - 1);
    EXPECT_EQ(mainState.HubStatusLine(), QStringLiteral("Auto-reconnect try #1 in 1 seconds..."));
    // This check runs at 60000 ms and starts try #1 to the same address.
    tick(1);
    EXPECT_EQ(session.reconnectCount, 1);
    ASSERT_TRUE(waitFor([&] { return hub.peers.size() > connectionsBefore; }));
    EXPECT_EQ(session.hubAddress(), hub.address());
}

// With reconnectCount 2 and a backup address, the next loss switches hubAddress to the backup and
// counts down "Backup hub try #1".
TEST_F(HubSessionTest, ThirdAttemptGoesToTheBackupHub)
{
    ScriptedHub backup;
    session.setHubAddress(QStringLiteral("127.0.0.1:%1").arg(closedPort()));
    session.autoReconnect = true;
    session.reconnectCount = 2;
    session.backupHubAddress = backup.address();
    session.HubLost();
    EXPECT_EQ(session.hubAddress(), backup.address());
    EXPECT_EQ(mainState.HubStatusLine(), QStringLiteral("Backup hub try #1 in 60 seconds..."));
    // 241 ticks reach the check at 60000 ms.
    tick(60 * 4 + 1);
    ASSERT_TRUE(waitFor([&] { return backup.peers.size() == 1; }));
    // An attempt that connects clears the reconnect again.
    ASSERT_TRUE(waitFor([&] { return session.phase() == HubSession::Phase::Handshaking; }));
    EXPECT_FALSE(session.autoReconnect);
}

// Each case ends the chain with one alert and no wait left: 2 tries without a backup, 4 with a
// backup, and 9, the count a kick sets.
TEST_F(HubSessionTest, ReconnectChainEndsWithItsAlerts)
{
    struct Case
    {
        int count;
        QString backup;
        QString alert;
    };
    const Case cases[] = {
        {2, {}, QStringLiteral("Failed auto-reconnect, no backup hub given.")},
        {4, QStringLiteral("10.0.0.1"),
         QStringLiteral("Failed auto-reconnect and backup hub connect.")},
        {9, {}, QStringLiteral("You cannot reconnect to this hub.")},
    };
    for (const Case &c : cases) {
        alerts.alerts.clear();
        session.autoReconnect = true;
        session.reconnectCount = c.count;
        session.backupHubAddress = c.backup;
        session.HubLost();
        EXPECT_EQ(alerts.texts(), QStringList{c.alert});
        EXPECT_EQ(session.wait(), HubSession::Wait::None) << c.count;
    }
}

TEST_F(HubSessionTest, KickedSessionIsNotReconnected)
{
    ScriptedHub hub;
    logIn(hub);
    // The kick makes the dispatcher set reconnectCount to 9, so the close that follows gives the
    // cannot-reconnect alert instead of a countdown.
    hub.send(bytes({'j', 1}));
    ASSERT_TRUE(waitFor([&] { return session.reconnectCount == 9; }));
    hub.last()->close();
    ASSERT_TRUE(waitFor([&] { return !session.isConnected(); }));
    tick();
    EXPECT_EQ(alerts.texts(), (QStringList{QStringLiteral("You were kicked from the hub."),
                                           QStringLiteral("You cannot reconnect to this hub.")}));
    EXPECT_EQ(session.wait(), HubSession::Wait::None);
}

TEST_F(HubSessionTest, DisconnectDuringTheCountdownCancelsIt)
{
    // Records disconnectEnabledChanged, to show that the button is enabled during a countdown and
    // disabled by pressing it.
    QList<bool> disconnectEnabled;
    QObject::connect(&session, &HubSession::disconnectEnabledChanged, &session,
                     [&](bool on) { disconnectEnabled << on; });
    session.setHubAddress(QStringLiteral("127.0.0.1:%1").arg(closedPort()));
    session.autoReconnect = true;
    session.HubLost();
    // 8 ticks are 2 seconds into the 60-second countdown.
    tick(8);
    // The button that cancels the countdown is usable while it runs.
    ASSERT_FALSE(disconnectEnabled.isEmpty());
    EXPECT_TRUE(disconnectEnabled.last());
    session.disconnectButton();
    EXPECT_FALSE(disconnectEnabled.last());
    tick();
    EXPECT_EQ(mainState.HubStatusLine(), QStringLiteral("Auto-reconnect cancelled by user."));
    EXPECT_EQ(session.wait(), HubSession::Wait::None);
    // 400 ticks are 100 seconds, past the end of the cancelled countdown, and no try was counted.
    tick(400);
    EXPECT_EQ(session.reconnectCount, 0);
}

TEST_F(HubSessionTest, SilentHubIsLostAfterTenMinutes)
{
    ScriptedHub hub;
    logIn(hub);
    // 2400 ticks of 250 ms are 600 seconds. The 2399th tick still leaves the connection up; the
    // 2400th drops it and starts a countdown.
    tick(2399);
    EXPECT_TRUE(session.isConnected());
    tick(1);
    EXPECT_FALSE(session.isConnected());
    EXPECT_EQ(session.wait(), HubSession::Wait::Countdown);

    // Any hub traffic resets the watchdog.
    ScriptedHub again;
    logIn(again);
    // After 2000 ticks (500 s), a keep-alive from the hub sets hubIdleTicks back to 0. The 1000
    // ticks (250 s) that follow pass 600 s from login but not from the keep-alive.
    tick(2000);
    again.send(bytes({'{', '{'}));
    ASSERT_TRUE(waitFor([&] { return session.hubIdleTicks == 0; }));
    tick(1000);
    EXPECT_TRUE(session.isConnected());
}

TEST_F(HubSessionTest, HubConnectionIsProbedByTheKernelWhenSilent)
{
    // A router that forgot the connection drops the hub's keep-alives; only
    // the kernel's own probes (answered by a reset) end such a connection
    // before the ten-minute watchdog.
    ScriptedHub hub;
    logIn(hub);
    // The socket's native descriptor is read with getsockopt to see the keep-alive options
    // actually set.
    const int fd = static_cast<int>(session.socket().socketDescriptor());
    ASSERT_GE(fd, 0);
    const auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
        return value;
    };
    // With these values, a dead link is noticed after 60 s of silence plus 3 probes 10 s apart: 90
    // s in all.
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
}

TEST_F(HubSessionTest, SocketErrorOnDefaultHubFourFailsOverToHubOne)
{
    ScriptedHub first;
    // Four default hubs: the first is a real ScriptedHub and the fourth a closed port.
    network.hubs = {first.address(), QStringLiteral("127.0.0.1:2"), QStringLiteral("127.0.0.1:3"),
                    QStringLiteral("127.0.0.1:%1").arg(closedPort())};
    session.setHubAddress(network.hubs.at(3));
    // Connecting to the fourth fails, which raises an Information alert and moves the session to
    // the first default hub.
    session.ConnectHubAddress(network.hubs.at(3));
    ASSERT_TRUE(waitFor([&] { return first.peers.size() == 1; }));
    EXPECT_EQ(alerts.alerts, (QList<QPair<int, QString>>{
                                 {AlertSink::Information,
                                  QStringLiteral("Hub #4 down, attempting first hub...")}}));
    EXPECT_EQ(session.hubAddress(), first.address());
    // The failover attempt is not taken for a lost session while it connects.
    tick();
    ASSERT_TRUE(waitFor([&] { return session.isConnected(); }));
}

// Four closed default hubs refuse in turn. The first three move on to the next hub, and the fourth
// ends the chain with the ordinary connect-failure text.
TEST_F(HubSessionTest, FailoverChainStopsAfterOneRound)
{
    network.hubs.clear();
    // Four different ports: the system may hand out a free port twice.
    while (network.hubs.size() < 4) {
        const QString address = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        if (!network.hubs.contains(address))
            network.hubs << address;
    }
    session.setHubAddress(network.hubs.at(0));
    session.ConnectHubAddress(network.hubs.at(0));
    ASSERT_TRUE(waitFor([&] { return alerts.alerts.size() == 4; }));
    // The 100 ms pause gives any fifth alert time to appear; none may.
    QTest::qWait(100);
    EXPECT_EQ(alerts.texts(),
              (QStringList{QStringLiteral("Hub #1 down, attempting next hub..."),
                           QStringLiteral("Hub #2 down, attempting next hub..."),
                           QStringLiteral("Hub #3 down, attempting next hub..."),
                           QStringLiteral("Could not connect to ") + network.hubs.at(3) +
                               QStringLiteral(": nothing answers there (connection refused).")}));
    EXPECT_TRUE(session.sessionUp()); // so that the next tick runs the loss handling
    tick();
    EXPECT_FALSE(session.sessionUp());
}

// A connect the user starts that never reaches a hub says so and why, on the
// status line and in the alerts, and the status line keeps saying it once the
// loss check has run.
TEST_F(HubSessionTest, FailedConnectSaysWhyOnTheStatusLineAndInTheAlerts)
{
    struct Case
    {
        const char *what;
        // start runs one of the two user-started connect paths, the dialog or the hub list, with
        // the case's address.
        std::function<void(const QString &)> start;
        QString address;
        QString reason;
    };
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    const Case cases[] = {
        {"dialog, nothing listens",
         [this](const QString &a) {
             const HubAddress split = HubAddress::split(a);
             session.dialogConnect({split.host, split.port, false, {}, {}});
         },
         closed, QStringLiteral("nothing answers there (connection refused).")},
        {"hub list, nothing listens",
         [this](const QString &a) { session.hubListActivated(a, false); }, closed,
         QStringLiteral("nothing answers there (connection refused).")},
        {"hub list, no such port", [this](const QString &a) { session.hubListActivated(a, false); },
         QStringLiteral("127.0.0.1:70000"),
         QStringLiteral("the address is not valid or cannot be resolved.")},
    };
    for (const Case &c : cases) {
        alerts.alerts.clear();
        // The alert and the status line carry the same text: the lead-in, the address as given,
        // and the reason with its period. Port 70000 is above 65535, so it fails as an invalid
        // address rather than as a refusal.
        const QString expected =
            QStringLiteral("Could not connect to ") + c.address + QStringLiteral(": ") + c.reason;
        c.start(c.address);
        ASSERT_TRUE(waitFor([&] { return !alerts.alerts.isEmpty(); })) << c.what;
        EXPECT_EQ(alerts.texts(), QStringList{expected}) << c.what;
        EXPECT_EQ(mainState.HubStatusLine(), expected) << c.what;
        // After the loss check, the status line keeps the failure text, shows "Not Connected." as
        // item status, and no countdown starts.
        tick();
        EXPECT_EQ(mainState.HubStatusLine(), expected) << c.what;
        EXPECT_EQ(mainState.statusText(MainState::ItemStatus),
                  QStringLiteral("      Not Connected."))
            << c.what;
        EXPECT_EQ(session.wait(), HubSession::Wait::None) << c.what;
    }
}

// A language's words make the failure texts, on the status line and in the
// alert alike; the address and the punctuation stay as they are.
TEST_F(HubSessionTest, ConnectFailureSaysWhyInTheChosenLanguage)
{
    // Maps each English phrase, without its final period, to the words shown instead; %1 marks
    // where the address goes.
    session.setShownWords(
        {{QStringLiteral("Could not connect to %1"), QStringLiteral("Keine Verbindung zu %1")},
         {QStringLiteral("the address is not valid or cannot be resolved"),
          QStringLiteral("Adresse ungültig")},
         {QStringLiteral("nothing answers there (connection refused)"),
          QStringLiteral("abgelehnt")}});
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    const std::pair<QString, QString> cases[] = {
        {closed, QStringLiteral("abgelehnt")},
        {QStringLiteral("127.0.0.1:70000"), QStringLiteral("Adresse ungültig")}};
    for (const auto &[address, reason] : cases) {
        alerts.alerts.clear();
        // The dialog for the closed port, the hub list for the bad one.
        if (address == closed) {
            const HubAddress split = HubAddress::split(address);
            session.dialogConnect({split.host, split.port, false, {}, {}});
        } else {
            session.hubListActivated(address, false);
        }
        ASSERT_TRUE(waitFor([&] { return !alerts.alerts.isEmpty(); })) << address.toStdString();
        const QString expected =
            QStringLiteral("Keine Verbindung zu ") + address + QStringLiteral(": ") + reason + u'.';
        EXPECT_EQ(alerts.texts(), QStringList{expected});
        EXPECT_EQ(mainState.HubStatusLine(), expected);
    }
}

// A redirect with only a host connects to that host on port 21012, keeps the chat for the next
// login and raises an alert naming the target.
TEST_F(HubSessionTest, RedirectWithoutPortUsesTheDefaultPort)
{
    ScriptedHub hub;
    logIn(hub);
    hub.send(hub::build(toClient::Redirect{QStringLiteral("127.0.0.1")}));
    ASSERT_TRUE(
        waitFor([&] { return session.lastConnectTarget().endsWith(QLatin1String(":21012")); }));
    EXPECT_EQ(session.lastConnectTarget(), QStringLiteral("127.0.0.1:21012"));
    EXPECT_TRUE(session.keepChatOnLogin);
    EXPECT_TRUE(alerts.texts().contains(QStringLiteral("You have been redirected to: 127.0.0.1")));
}

// connectButton splits hubAddress for the dialog; an address without a port is offered with 21012.
TEST_F(HubSessionTest, ConnectButtonFillsTheDialog)
{
    QStringList shown;
    QObject::connect(&session, &HubSession::connectDialogRequested, &session,
                     [&](const QString &host, const QString &port) { shown << host << port; });
    session.setHubAddress(QStringLiteral("hub.example.org"));
    session.connectButton();
    session.setHubAddress(QStringLiteral("10.1.2.3:4111"));
    session.connectButton();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("hub.example.org"), QStringLiteral("21012"),
                                  QStringLiteral("10.1.2.3"), QStringLiteral("4111")}));
}

// Two identical dialog connects leave one entry in the address list. The operator name and
// password are joined without a separator: "boss" + "pw" = "bosspw".
TEST_F(HubSessionTest, DialogConnectAddsTheAddressAndKeepsOperatorCredentials)
{
    ScriptedHub hub;
    session.dialogConnect({QStringLiteral("127.0.0.1"), QString::number(hub.port()), true,
                           QStringLiteral("boss"), QStringLiteral("pw")});
    session.dialogConnect({QStringLiteral("127.0.0.1"), QString::number(hub.port()), true,
                           QStringLiteral("boss"), QStringLiteral("pw")});
    EXPECT_EQ(session.addressList(), QStringList{hub.address()});
    EXPECT_EQ(session.operatorCredentials, QStringLiteral("bosspw"));
    ASSERT_TRUE(hub.waitForBytes(4));

    // A host that cannot be used puts "Error connecting to" and the host on the status line at
    // once.
    session.dialogConnect({QStringLiteral("1x.invalid"), QStringLiteral("21012"), false, {}, {}});
    EXPECT_EQ(mainState.HubStatusLine(), QStringLiteral("Error connecting to 1x.invalid"));
}

// For a hub link, the trailing slash is dropped from the address and the status line gains a dot
// as the wait goes on. The hub list is disabled while connecting and enabled again after the wait.
TEST_F(HubSessionTest, LinkConnectWaitsASecondBeforeAndAfter)
{
    ScriptedHub hub;
    QList<bool> listEnabled;
    QObject::connect(&session, &HubSession::hubListEnabledChanged, &session,
                     [&](bool on) { listEnabled << on; });
    session.ConnectHubLink(hub.address() + QLatin1Char('/'));
    EXPECT_EQ(session.hubAddress(), hub.address());
    EXPECT_EQ(mainState.HubStatusLine(), QStringLiteral("Connecting to: 127.0.0.1 ."));
    // 5 ticks cross the first second, which adds the second dot.
    tick(5);
    EXPECT_EQ(mainState.HubStatusLine(), QStringLiteral("Connecting to: 127.0.0.1 .."));
    ASSERT_TRUE(hub.waitForBytes(4));
    tick(4);
    EXPECT_EQ(listEnabled, (QList<bool>{false, true}));
}

// Three pending changes each request one settings save, and the share change also rebuilds the
// share index. The hub gets the slot count first, then the user info with the nickname, then
// 'K',0.
TEST_F(HubSessionTest, FlushSendsPendingUpdatesInOrder)
{
    ScriptedHub hub;
    logIn(hub);
    int saves = 0;
    QObject::connect(&session, &HubSession::saveSettingsRequested, &session, [&] { ++saves; });
    settings.set<SettingKey::USERCONS>(2);
    settings.set<SettingKey::USERICON>(5);
    settings.set<SettingKey::MAXSLOTS>(6);
    session.setShareDirty();
    session.setSlotsDirty();
    settings.setUserInfoDirty(true);
    events.calls.clear();
    session.FlushPendingChanges();
    EXPECT_EQ(saves, 3);
    EXPECT_EQ(events.calls, QStringList{QStringLiteral("rebuildShareIndex")});
    // 2 x 1000 + 5 = 2005 = 0x07D5: no + 1 on the update.
    const QByteArray expected =
        bytes({'e', 1, 6}) + bytes({'#', '#', 0x07, 0xD5, 5}) + "alice" + bytes({'K', 0});
    ASSERT_TRUE(hub.waitForBytes(expected.size()));
    EXPECT_EQ(hub.lastReceived(), expected);

    // The first flush clears the pending flags, so a second one sends and saves nothing.
    session.FlushPendingChanges(); // nothing pending any more
    EXPECT_EQ(saves, 3);
}

TEST_F(HubSessionTest, UpdatesWhileNotConnectedEmptyTheBuffer)
{
    session.hubBuffer().append("partial");
    // With no connection, the update is not sent and the buffered partial bytes are discarded.
    session.SendShareSizeUpdate();
    EXPECT_TRUE(session.hubBuffer().isEmpty());
}

// A hub that refuses the login says why and closes: the client must end up
// plainly disconnected, with the reason where the user can see it. A hub
// message after the user list is ordinary chat and raises nothing.
TEST_F(HubSessionTest, HubClosingAfterItsMessageLeavesTheClientDisconnected)
{
    struct Case
    {
        bool listFirst;
        QString message;
        bool alerted;
    };
    const Case cases[] = {
        {false, QStringLiteral("You have been refused: the nickname alice is already in use."),
         true},
        {false, QStringLiteral("Too many users connected."), true},
        {true, QStringLiteral("Welcome, alice."), false},
    };
    for (const Case &c : cases) {
        ScriptedHub hub;
        QList<bool> disconnectEnabled;
        const auto watch = QObject::connect(&session, &HubSession::disconnectEnabledChanged,
                                            &session, [&](bool on) { disconnectEnabled << on; });
        alerts.alerts.clear();
        logIn(hub);
        // Only the third case gets a user list before the hub message; its text is expected to
        // stay out of the alerts and the status line.
        if (c.listFirst)
            hub.send(hub::build(toClient::FullUserList{3, QByteArray(1, 0)}));
        hub.send(hub::build(toClient::HubMessage{c.message}));
        hub.last()->close();
        ASSERT_TRUE(waitFor([&] { return !session.isConnected(); }));
        session.autoReconnect = false; // the welcome case would count down otherwise
        tick();
        // The lambda refers to this iteration's local list, so it is disconnected before that list
        // goes out of scope.
        QObject::disconnect(watch);

        EXPECT_FALSE(session.sessionUp()) << c.message.toStdString();
        ASSERT_FALSE(disconnectEnabled.isEmpty());
        EXPECT_FALSE(disconnectEnabled.last()) << c.message.toStdString();
        EXPECT_TRUE(mainState.HubStatusLine().startsWith(QLatin1String("Not Connected")))
            << mainState.HubStatusLine().toStdString();
        EXPECT_EQ(alerts.texts().contains(c.message), c.alerted) << c.message.toStdString();
        EXPECT_EQ(mainState.HubStatusLine().contains(c.message), c.alerted)
            << c.message.toStdString();
    }
}

// /nick asks the hub; its answer decides which nickname is kept.
TEST_F(HubSessionTest, RefusedNicknameChangeKeepsThePreviousNickname)
{
    ScriptedHub hub;
    int saves = 0;
    QObject::connect(&session, &HubSession::saveSettingsRequested, &session, [&] { ++saves; });
    logIn(hub);
    // The user list with own id 7 is what lets the later UserJoined for id 7 count as the own
    // user.
    hub.send(hub::build(toClient::FullUserList{7, QByteArray(1, 0)}));
    ASSERT_TRUE(waitFor([&] { return session.userListReceived; }));

    settings.set<SettingKey::USERNAME>(QStringLiteral("bob"));
    // New user info sent while logged in marks a rename as pending instead of taking the name at
    // once.
    session.SendUserInfoUpdate();
    EXPECT_TRUE(session.renamePending());
    hub.send(
        hub::build(toClient::HubMessage{QStringLiteral("The nickname bob is already in use.")}));
    ASSERT_TRUE(waitFor([&] { return !session.renamePending(); }));
    // The refusal message sets USERNAME back to alice and requests one save.
    EXPECT_EQ(settings.get<SettingKey::USERNAME>(), QStringLiteral("alice"));
    EXPECT_EQ(saves, 1);

    // Accepted: the hub announces the own user under the new name.
    settings.set<SettingKey::USERNAME>(QStringLiteral("carol"));
    session.SendUserInfoUpdate();
    // A UserJoined for own id 7 with the name carol confirms the change.
    hub.send(hub::build(toClient::UserJoined{7, 1001, 0, 0, 0, QStringLiteral("carol")}));
    ASSERT_TRUE(waitFor([&] { return !session.renamePending(); }));
    // Once the rename is settled, a hub message that mentions the nickname changes nothing.
    hub.send(hub::build(toClient::HubMessage{QStringLiteral("Your nickname is lovely.")}));
    ASSERT_TRUE(
        waitFor([&] { return events.calls.last().startsWith(QLatin1String("hubMessage")); }));
    EXPECT_EQ(settings.get<SettingKey::USERNAME>(), QStringLiteral("carol"));
    EXPECT_EQ(saves, 2);
}

TEST_F(HubSessionTest, AutomaticReconnectToADefaultHubNeverFailsOver)
{
    network.hubs.clear();
    for (int i = 0; i < 4; ++i)
        network.hubs << QStringLiteral("127.0.0.1:%1").arg(closedPort());
    // Four closed default hubs; the session starts at the second and reconnects automatically.
    session.setHubAddress(network.hubs.at(1));
    session.autoReconnect = true;
    session.HubLost();
    tick(60 * 4 + 1);
    ASSERT_TRUE(waitFor([&] { return session.sessionUp(); })); // the refused reconnect
    QTest::qWait(50);
    // The tick after the refusal starts countdown try #2 to the same address, with no failover
    // alerts.
    tick();
    EXPECT_EQ(alerts.texts(), QStringList());
    EXPECT_EQ(session.hubAddress(), network.hubs.at(1));
    EXPECT_EQ(mainState.HubStatusLine(), QStringLiteral("Auto-reconnect try #2 in 60 seconds..."));

    // The user's own connect to the same default hub does fail over.
    session.disconnectButton();
    // The user's own dialog connect to the same hub does move on to the next default hub after the
    // refusal.
    const HubAddress second = HubAddress::split(network.hubs.at(1));
    session.dialogConnect({second.host, second.port, false, {}, {}});
    ASSERT_TRUE(waitFor([&] { return !alerts.alerts.isEmpty(); }));
    EXPECT_EQ(alerts.texts().value(0), QStringLiteral("Hub #2 down, attempting next hub..."));
}

// A link given while logged in sends the logout bytes 11,0 to the current hub, then connects to
// the linked one after the wait.
TEST_F(HubSessionTest, LinkWhileConnectedLogsOutAndConnectsToTheLink)
{
    ScriptedHub current;
    ScriptedHub linked;
    logIn(current);
    QList<bool> listEnabled;
    QObject::connect(&session, &HubSession::hubListEnabledChanged, &session,
                     [&](bool on) { listEnabled << on; });
    session.ConnectHubLink(linked.address() + QLatin1Char('/'));
    ASSERT_TRUE(current.waitForBytes(2));
    EXPECT_EQ(current.lastReceived(), bytes({11, 0}));
    // 5 ticks take the clock just past the one-second wait before the link connect.
    tick(5);
    ASSERT_TRUE(linked.waitForBytes(4));
    EXPECT_EQ(linked.lastReceived(), QByteArray("QZH3"));
    tick(4);
    EXPECT_EQ(listEnabled, (QList<bool>{false, true}));
    EXPECT_EQ(session.wait(), HubSession::Wait::None);
    EXPECT_EQ(session.hubAddress(), linked.address());
}

// The automatic reconnect reports connectionRestored instead of loginAccepted, so the chat is
// kept.
TEST_F(HubSessionTest, AutomaticReconnectToTheSameHubKeepsTheChat)
{
    ScriptedHub hub;
    logIn(hub);
    events.calls.clear();
    hub.last()->close();
    ASSERT_TRUE(waitFor([&] { return !session.isConnected(); }));
    // 242 ticks cover the loss check, the full countdown to the check at 60000 ms, and one more
    // tick.
    tick(60 * 4 + 2);
    ASSERT_TRUE(hub.waitForBytes(4));
    hub.send("QZLO");
    ASSERT_TRUE(
        waitFor([&] { return events.calls.contains(QStringLiteral("connectionRestored")); }));
    EXPECT_FALSE(events.calls.contains(QStringLiteral("loginAccepted 0")));

    // A connect the user starts begins with an empty chat.
    events.calls.clear();
    session.ConnectHubAddress(hub.address());
    // Three connections so far: the first login, the automatic reconnect and this one.
    ASSERT_TRUE(waitFor([&] { return hub.peers.size() == 3; }));
    ASSERT_TRUE(hub.waitForBytes(4));
    hub.send("QZLO");
    ASSERT_TRUE(waitFor([&] { return events.calls.contains(QStringLiteral("loginAccepted 0")); }));
}

// The dialog's host name is resolved, and the dotted address is sent back through
// dialogHostResolved.
TEST_F(HubSessionTest, DialogHostNameIsWrittenBackResolved)
{
    ScriptedHub hub;
    QStringList resolved;
    QObject::connect(&session, &HubSession::dialogHostResolved, &session,
                     [&](const QString &dotted) { resolved << dotted; });
    session.dialogConnect(
        {QStringLiteral("localhost"), QString::number(hub.port()), false, {}, {}});
    ASSERT_TRUE(hub.waitForBytes(4));
    EXPECT_EQ(resolved, QStringList{QStringLiteral("127.0.0.1")});
}

} // namespace
