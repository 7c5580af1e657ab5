#include "app/main_timers.h"
#include "app/single_instance.h"
#include "core/listener.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace qz;

namespace {

// A free port with the next one free as well, found by binding.
quint16 freePortPair()
{
    for (quint16 p = 47000; p < 60000; p += 7) {
        QTcpServer a, b;
        if (a.listen(QHostAddress::AnyIPv4, p) && b.listen(QHostAddress::AnyIPv4, p + 1) &&
            QTcpServer().listen(QHostAddress::AnyIPv4, p + 2))
            return p;
    }
    return 0;
}

} // namespace

TEST(Listener, NextPortWrapsAt65534AndNeverTries65535)
{
    EXPECT_EQ(Listener::nextPort(40004), 40005);
    EXPECT_EQ(Listener::nextPort(65533), 65534);
    EXPECT_EQ(Listener::nextPort(65534), 1024);
    EXPECT_EQ(Listener::nextPort(70000), 1024);
    EXPECT_EQ(Listener::portFromText(QStringLiteral("40004 ")), 40004u);
    EXPECT_EQ(Listener::portFromText(QStringLiteral("40005abc")), 40005u);
    EXPECT_EQ(Listener::portFromText(QStringLiteral("abc")), 0u);
}

TEST(Listener, BusyPreferredPortMovesOnAndTheSecondListenerFollows)
{
    const quint16 base = freePortPair();
    ASSERT_NE(base, 0);
    QTcpServer holder; // someone else has the preferred port
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, base));

    Listener first, second;
    QSignalSpy opened(&first, &Listener::opened);
    first.OpenListener(QString::number(base));
    ASSERT_EQ(opened.count(), 1); // a free port close by is found in the first batch
    EXPECT_EQ(first.port(), base + 1);
    EXPECT_TRUE(first.isListening());

    EXPECT_EQ(second.openNow(QString::number(base + 1)), base + 2);
}

TEST(MainTimers, TrayIconSwapsOnTicksSevenAndEightThenEvery200)
{
    MainTimers timers;
    QSignalSpy swaps(&timers, &MainTimers::trayIconSwap);
    QSignalSpy housekeeping(&timers, &MainTimers::housekeepingTick);
    for (int i = 0; i < 6; ++i)
        timers.Timer1();
    EXPECT_EQ(swaps.count(), 0);
    timers.Timer1();
    ASSERT_EQ(swaps.count(), 1);
    EXPECT_EQ(swaps.at(0).at(0).toInt(), 2);
    timers.Timer1();
    EXPECT_EQ(swaps.at(1).at(0).toInt(), 1);
    while (timers.TrayCounter() != 0)
        timers.Timer1();
    EXPECT_EQ(housekeeping.count(), 200);
    for (int i = 0; i < 8; ++i)
        timers.Timer1();
    EXPECT_EQ(swaps.count(), 4); // again 50 s later
}

TEST(SingleInstance, ASecondStartHandsItsLinkToTheFirst)
{
    QTemporaryDir home, other;
    SingleInstance running(home.path());
    ASSERT_TRUE(running.listen());
    QSignalSpy received(&running, &SingleInstance::messageReceived);

    // The second start blocks while the first answers, so it runs on its own
    // thread here the way it runs in its own process for real.
    bool handedOff = false;
    std::thread second([&] {
        handedOff = SingleInstance(home.path()).handOff(QStringLiteral("qzhub://host:21012/"));
    });
    ASSERT_TRUE(received.wait(3000));
    second.join();
    EXPECT_TRUE(handedOff);
    EXPECT_EQ(received.at(0).at(0).toString(), QStringLiteral("qzhub://host:21012/"));

    // Another program folder is another client.
    EXPECT_FALSE(SingleInstance(other.path()).handOff(QStringLiteral("x"), 200));
}
