/*
 * Runs a real tracker on a loopback port with a hubs file and has a raw socket announce a second
 * hub. The client's TrackerClient then fetches the list into a HubListModel. The expected rows
 * join both ends: the file's UTF-8 text, the announced hub's empty host filled with the peer's
 * address, and users shown as users/maximum.
 */
#include "tracker/tracker_server.h"

#include "core/main_state.h"
#include "desktop/host_resolver.h"
#include "hub/hub_list.h"
#include "hub/tracker_client.h"
#include "protocol/tracker_protocol.h"
#include "support/recording_alerts.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace qz;

namespace {

// The client's list exchange against the tracker, with one hub from the
// hubs file and one that announced itself.
TEST(TrackerEndToEnd, TheClientListsTheTrackersHubs)
{
    QTemporaryDir dir;
    const QString hubsPath = dir.filePath(QStringLiteral("hubs.txt"));
    {
        QFile f(hubsPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hub.example:2000|Caf\xC3\xA9|Coffee \xC2\xA6 chat|3|40\n");
    }
    server::TrackerConfig config;
    config.port = 0;
    config.listenAddress = QStringLiteral("127.0.0.1");
    config.hubsFile = hubsPath;
    server::TrackerServer tracker(config, server::Log([](const QString &) {}));
    ASSERT_TRUE(tracker.start());

    QTcpSocket hub;
    QByteArray ack;
    // The tracker answers an announce with an acknowledgement, collected here as it arrives.
    QObject::connect(&hub, &QTcpSocket::readyRead, &hub, [&] { ack += hub.readAll(); });
    hub.connectToHost(QHostAddress::LocalHost, tracker.port());
    ASSERT_TRUE(hub.waitForConnected(5000));
    tracker::toTracker::Announce announce;
    announce.name = QStringLiteral("Local");
    announce.description = QStringLiteral("On this machine");
    // No host is given, so the tracker lists the hub under the address it connects from,
    // 127.0.0.1.
    announce.address = QStringLiteral(":21012");
    announce.users = 5;
    announce.maxUsers = 50;
    hub.write(tracker::build(announce));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ack == "QZAK"; }, 5000));

    MainState mainState;
    test::RecordingAlerts alerts;
    HostResolver resolver;
    HubListModel hubList(nullptr, &mainState);
    TrackerClient client(hubList, alerts, mainState, resolver, nullptr, QString());
    client.List(QStringLiteral("127.0.0.1:") + QString::number(tracker.port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hubList.rowCount() == 2; }, 5000));
    // The file's hub comes first. Rows hold name, description, users/maximum and address.
    EXPECT_EQ(hubList.row(0),
              (HubListModel::Row{QStringLiteral("Caf\u00E9"), QStringLiteral("Coffee | chat"),
                                 QStringLiteral("3/40"), QStringLiteral("hub.example:2000")}));
    EXPECT_EQ(hubList.row(1),
              (HubListModel::Row{QStringLiteral("Local"), QStringLiteral("On this machine"),
                                 QStringLiteral("5/50"), QStringLiteral("127.0.0.1:21012")}));
    EXPECT_EQ(mainState.HubStatusLine(), QStringLiteral("2 hub(s) listed."));
    // Once the exchange is over, the tracker holds no connection.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tracker.connectionCount() == 0; }, 5000));
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

} // namespace
