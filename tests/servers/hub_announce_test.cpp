// The hub's announce to a tracker: the "QZHA" message with the live user
// count, ended by the tracker's "QZAK".

#include "hub/tracker_announcer.h"

#include <asio/io_context.hpp>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

using namespace qz::server;

TEST(TrackerAnnouncerTest, AnnouncesTheLiveUserCountAndTakesTheAcknowledgement)
{
    // A plain QTcpServer stands in for the tracker; listen with no port takes any free one, and
    // that port goes into config.tracker.
    QTcpServer tracker;
    ASSERT_TRUE(tracker.listen(QHostAddress::LocalHost));
    HubConfig config;
    config.name = QStringLiteral("Hub");
    config.description = QStringLiteral("d");
    config.maxUsers = 300;
    config.tracker = QStringLiteral("127.0.0.1:%1").arg(tracker.serverPort());
    int users = 7;
    QStringList log;
    // The announcer's loop runs here, between the fake tracker's events.
    asio::io_context io;
    // Qt's wait loop and asio's loop share one thread: each poll runs the asio handlers that are
    // ready, and restart lets the next poll run after the context has run out of work.
    const auto wait = [&](const std::function<bool()> &done) {
        return QTest::qWaitFor(
            [&] {
                io.poll();
                io.restart();
                return done();
            },
            5000);
    };
    TrackerAnnouncer announcer(io, config, 21012, Log([&](const QString &l) { log << l; }),
                               [&] { return users; });
    int acknowledged = 0;
    announcer.onAcknowledged = [&] { ++acknowledged; };

    // The expected message is QZHA, the name after one length byte, the description after two, the
    // port text after one, then the user count 7 and the maximum 300 (0x12C) as four big-endian
    // bytes each.
    QByteArray expected = QByteArray("QZHA") + '\x03' + "Hub" + QByteArray("\x00\x01", 2) + "d" +
                          '\x06' + ":21012" + QByteArray("\x00\x00\x00\x07", 4) +
                          QByteArray("\x00\x00\x01\x2C", 4);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        announcer.announceNow();
        ASSERT_TRUE(wait([&] { return tracker.hasPendingConnections(); }));
        QTcpSocket *hub = tracker.nextPendingConnection();
        QByteArray got;
        ASSERT_TRUE(wait([&] {
            got += hub->readAll();
            return got.size() >= expected.size();
        }));
        EXPECT_EQ(got, expected);
        // QZAK ends the exchange: the announcer then reports the acknowledgement and closes its
        // side, which the next two waits check.
        hub->write("QZAK");
        EXPECT_TRUE(wait([&] { return acknowledged == round + 1; }));
        EXPECT_TRUE(wait([&] { return hub->state() == QAbstractSocket::UnconnectedState; }));
        delete hub;
        users = 300; // the next announce counts again
        // For the second round the user count becomes 300, so the last eight bytes are replaced by
        // 300 twice.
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
    asio::io_context io;
    TrackerAnnouncer announcer(io, config, 21012, Log([](const QString &) {}),
                               [&] { return users; });
    announcer.announceNow();
    // Noting the count that was just announced leaves no announce pending; a different count sets
    // one, and later counts keep that single pending announce.
    announcer.noteUserCount(4);
    EXPECT_FALSE(announcer.changeAnnouncePending());
    users = 5;
    announcer.noteUserCount(5);
    EXPECT_TRUE(announcer.changeAnnouncePending());
    announcer.noteUserCount(6); // one pending announce covers later changes too
    EXPECT_TRUE(announcer.changeAnnouncePending());
}
