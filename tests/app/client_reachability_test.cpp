// The client's use of the router: forwards only in direct mode with the
// switch on, one alert when nobody can reach it, the status bar's switch to
// passive mode, and the forwarded port in what it sends.
#include "app/client.h"

#include "hub/hub_session.h"
#include "net/reachability.h"
#include "share/search_session.h"

#include "support/fake_clock.h"
#include "support/fake_router.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace qz {
namespace {

using State = net::Reachability::State;

class ClientReachability : public ::testing::Test
{
protected:
    ClientReachability()
    {
        auto fake = std::make_unique<test::FakeRouter>();
        router = fake.get();
        ClientOptions options;
        options.home = home.path();
        options.clock = &clock;
        options.portMapper = std::move(fake);
        client = std::make_unique<Client>(std::move(options));
        client->reachability().setLocalAddresses(
            [] { return QList<QHostAddress>{QHostAddress(QStringLiteral("192.168.1.20"))}; });
    }
    // Start-up's listeners; the router answers.
    // takenOutside: the transfer port's outside port is another host's.
    void listen(bool takenOutside = false)
    {
        const quint16 port = client->transferListener().openNow(QStringLiteral("46004"));
        ASSERT_NE(port, 0);
        if (takenOutside)
            router->forwards[port] =
                test::FakeRouter::Forward{QStringLiteral("192.168.1.30"), port};
        ASSERT_NE(client->pushListener().openNow(QStringLiteral("46104")), 0);
        router->serve();
    }
    State state() { return client->reachability().state(); }
    int alertCount() { return client->alerts().log()->rowCount(); }

    QTemporaryDir home;
    test::FakeClock clock;
    test::FakeRouter *router = nullptr;
    std::unique_ptr<Client> client;
};

TEST_F(ClientReachability, ForwardsOnlyInDirectModeWithTheSwitchOn)
{
    listen();
    EXPECT_EQ(state(), State::Mapped);
    const quint16 port1 = client->transferListener().port();
    EXPECT_TRUE(router->forwardsToUs(port1, port1));

    Settings &s = client->settings();
    s.set<SettingKey::PASSCONN>(true);
    EXPECT_EQ(state(), State::Off);
    EXPECT_TRUE(router->forwards.empty()) << "passive mode needs no forwards";
    s.set<SettingKey::PASSCONN>(false);
    router->serve();
    EXPECT_EQ(state(), State::Mapped);

    client->programOptions().setMapPorts(false);
    EXPECT_EQ(state(), State::Off);
    EXPECT_TRUE(router->forwards.empty());
    // The switch is kept in qzclient.ini, on unless turned off.
    EXPECT_FALSE(ProgramOptions(home.filePath(QStringLiteral("qzclient.ini"))).mapPorts());
    EXPECT_TRUE(ProgramOptions(home.filePath(QStringLiteral("other.ini"))).mapPorts());
}

TEST_F(ClientReachability, HiddenClientIsToldOnceAndSwitchesToPassiveInOneClick)
{
    router->refuses = true;
    listen();
    EXPECT_EQ(state(), State::NotReachable);
    ASSERT_EQ(alertCount(), 1);
    EXPECT_TRUE(client->alerts().message().startsWith(
        QStringLiteral("Not reachable from outside: use passive mode\r\n")));

    for (int i = 0; i < 3; ++i) {
        clock.advanceMs(net::Reachability::kMaxRetryMs);
        client->reachability().tick();
        router->serve();
    }
    EXPECT_EQ(state(), State::NotReachable);
    EXPECT_EQ(alertCount(), 1) << "told once, not at every retry";

    client->switchToPassiveMode();
    EXPECT_TRUE(client->settings().get<SettingKey::PASSCONN>());
    EXPECT_EQ(state(), State::Off);
}

TEST_F(ClientReachability, PeersAreToldTheForwardedPort)
{
    // Another host holds the transfer port's outside port: the router gives
    // another one, and that is the port the hub passes on to searchers' peers.
    router->picksFreePort = true;
    listen(true);
    ASSERT_EQ(state(), State::Mapped);
    const quint16 reachable = client->reachability().reachableTransferPort();
    EXPECT_NE(reachable, client->transferListener().port());

    QTcpServer hub;
    ASSERT_TRUE(hub.listen(QHostAddress::LocalHost));
    client->hubSession().ConnectHubAddress(QStringLiteral("127.0.0.1:%1").arg(hub.serverPort()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.hasPendingConnections(); }, 5000));
    QTcpSocket *peer = hub.nextPendingConnection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->hubSession().isConnected(); }, 5000));
    ASSERT_TRUE(client->searchSession().SendSearchRequest(QStringLiteral("song"), 0, 9999, 0));
    QByteArray sent;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            sent += peer->readAll();
            return sent.contains("song");
        },
        5000));
    const qsizetype at = sent.indexOf(QByteArray("!\x07", 2));
    ASSERT_GE(at, 0);
    const quint16 announced = quint16(quint8(sent.at(at + 8)) << 8 | quint8(sent.at(at + 9)));
    EXPECT_EQ(announced, reachable);
}

} // namespace
} // namespace qz
