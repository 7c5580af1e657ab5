// The hub's announce to a tracker: the "QZHA" message with the live user
// count, ended by the tracker's "QZAK".

#include "hub/tracker_announcer.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

using namespace qz::server;

TEST(TrackerAnnouncerTest, AnnouncesTheLiveUserCountAndTakesTheAcknowledgement)
{
    QTcpServer tracker;
    ASSERT_TRUE(tracker.listen(QHostAddress::LocalHost));
    HubConfig config;
    config.name = QStringLiteral("Hub");
    config.description = QStringLiteral("d");
    config.maxUsers = 300;
    config.tracker = QStringLiteral("127.0.0.1:%1").arg(tracker.serverPort());
    int users = 7;
    QStringList log;
    TrackerAnnouncer announcer(config, 21012, Log([&](const QString &l) { log << l; }),
                               [&] { return users; });
    QSignalSpy acknowledged(&announcer, &TrackerAnnouncer::acknowledged);

    QByteArray expected = QByteArray("QZHA") + '\x03' + "Hub" + QByteArray("\x00\x01", 2) + "d" +
                          '\x06' + ":21012" + QByteArray("\x00\x00\x00\x07", 4) +
                          QByteArray("\x00\x00\x01\x2C", 4);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        announcer.announceNow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return tracker.hasPendingConnections(); }, 5000));
        QTcpSocket *hub = tracker.nextPendingConnection();
        QByteArray got;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                got += hub->readAll();
                return got.size() >= expected.size();
            },
            5000));
        EXPECT_EQ(got, expected);
        hub->write("QZAK");
        EXPECT_TRUE(QTest::qWaitFor([&] { return acknowledged.size() == round + 1; }, 5000));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return hub->state() == QAbstractSocket::UnconnectedState; }, 5000));
        delete hub;
        users = 300; // the next announce counts again
        expected.chop(8);
        expected += QByteArray("\x00\x00\x01\x2C", 4) + QByteArray("\x00\x00\x01\x2C", 4);
    }
    EXPECT_TRUE(log.last().startsWith(QLatin1String("INFO announced")));
}

TEST(TrackerAnnouncerTest, AChangedUserCountIsAnnouncedSoonOnce)
{
    HubConfig config;
    config.tracker = QStringLiteral("127.0.0.1:1"); // never reached in this test
    int users = 4;
    TrackerAnnouncer announcer(config, 21012, Log([](const QString &) {}), [&] { return users; });
    announcer.announceNow();
    announcer.noteUserCount(4);
    EXPECT_FALSE(announcer.changeAnnouncePending());
    users = 5;
    announcer.noteUserCount(5);
    EXPECT_TRUE(announcer.changeAnnouncePending());
    announcer.noteUserCount(6); // one pending announce covers later changes too
    EXPECT_TRUE(announcer.changeAnnouncePending());
}
