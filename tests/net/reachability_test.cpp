/*
 * Drives Reachability, which asks a router to forward outside ports to the transfer and push
 * listening ports, renews those forwards and tells peers which ports reach this client. The
 * FakeRouter's answers are delivered when a test calls serve(). The FakeClock moves through
 * pass(), which then runs one tick(), so each test decides when answers land and when time passes.
 * The tests follow the state through Off, Trying, Mapped, NoRouter and NotReachable. They cover
 * renewal timing, retries at a doubling interval with a ceiling, ports held by another host, and
 * the removal of forwards at shutdown or switch-off.
 */
#include "net/reachability.h"

#include "support/fake_clock.h"
#include "support/fake_router.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace qz::net {
namespace {

using State = Reachability::State;
using test::FakeRouter;

// A public address, so without a router the client can still be reached directly.
const QList<QHostAddress> kPublicHost{QHostAddress(QStringLiteral("198.51.100.20"))};
// The fixture default: loopback plus a private address, which counts as behind translation.
const QList<QHostAddress> kHomeHost{QHostAddress(QStringLiteral("127.0.0.1")),
                                    QHostAddress(QStringLiteral("192.168.1.20"))};

class ReachabilityTest : public ::testing::Test
{
protected:
    ReachabilityTest()
    {
        // The addresses are read through this lambda, so a test may change localAddresses after
        // construction, as the retry test does.
        reach.setLocalAddresses([this] { return localAddresses; });
    }

    // Start-up: the listeners bound, mapping on, the router answers.
    void startMapped()
    {
        reach.setPorts(40004, 40005);
        reach.setActive(true);
        router.serve();
        // Mapped is reached once serve() delivers the router's answers.
        ASSERT_EQ(reach.state(), State::Mapped);
    }
    // The clock moved by ms, with the 250 ms step run as the program runs it.
    void pass(qint64 ms)
    {
        clock.advanceMs(ms);
        reach.tick();
    }

    test::FakeClock clock;
    FakeRouter router;
    QList<QHostAddress> localAddresses = kHomeHost;
    // Declared after the clock and router it uses, so those are built first and destroyed last.
    Reachability reach{&router, clock};
};

TEST_F(ReachabilityTest, MapsBothPortsAndTellsWhatPeersReach)
{
    QSignalSpy changed(&reach, &Reachability::changed);
    reach.setPorts(40004, 40005);
    EXPECT_EQ(reach.state(), State::Off) << "nothing is asked before the switch is on";
    EXPECT_TRUE(router.asked.empty());

    reach.setActive(true);
    // With both ports set and the switch on, the requests go out at once and the state waits in
    // Trying.
    EXPECT_EQ(reach.state(), State::Trying);
    // Until the router has answered, peers are told the listening ports.
    EXPECT_EQ(reach.reachableTransferPort(), 40004);

    router.serve();
    EXPECT_EQ(reach.state(), State::Mapped);
    EXPECT_EQ(reach.externalAddress(), QStringLiteral("203.0.113.7"));
    EXPECT_EQ(reach.method(), QStringLiteral("UPnP IGD"));
    EXPECT_TRUE(router.forwardsToUs(40004, 40004));
    EXPECT_TRUE(router.forwardsToUs(40005, 40005));
    // There is one request per port, each for kLeaseSeconds.
    ASSERT_EQ(router.asked.size(), 2u);
    EXPECT_EQ(router.asked[0].leaseSeconds, Reachability::kLeaseSeconds);
    EXPECT_EQ(changed.count(), 2) << "trying, then mapped";
}

TEST_F(ReachabilityTest, NothingIsAskedUntilBothListenersAreBound)
{
    reach.setActive(true);
    // Port 0 means a listener that is not bound yet. Setting the second port later maps both ports
    // without another setActive.
    reach.setPorts(40004, 0);
    EXPECT_TRUE(router.asked.empty());
    reach.setPorts(40004, 40005);
    router.serve();
    EXPECT_EQ(reach.state(), State::Mapped);
}

TEST_F(ReachabilityTest, ExpiredForwardIsRenewedAtHalfTheLease)
{
    // A 600 s lease falls due at half, 300 000 ms: after 299 000 ms nothing is asked, and one more
    // second brings the request.
    router.lease = 600;
    startMapped();
    router.asked.clear();
    router.forgetOurs(); // the lease ran out on the router's side (or it restarted)

    pass(299'000);
    EXPECT_TRUE(router.asked.empty()) << "renewed only at half the lease";
    pass(1'000);
    ASSERT_EQ(router.asked.size(), 1u);
    // Only the transfer port's request is out before the router answers; after serve, both
    // forwards are back.
    EXPECT_EQ(router.asked[0].externalPort, 40004);
    router.serve();
    EXPECT_EQ(reach.state(), State::Mapped);
    EXPECT_TRUE(router.forwardsToUs(40004, 40004));
    EXPECT_TRUE(router.forwardsToUs(40005, 40005));

    // The next renewal follows from the new lease.
    router.asked.clear();
    // The next due time counts from the renewal's answer: another half lease of 300 000 ms.
    pass(300'000);
    EXPECT_EQ(router.asked.size(), 1u);
}

TEST_F(ReachabilityTest, ForwardWithoutEndIsStillCheckedAndShortLeasesAreNotHammered)
{
    // Lease 0 is a forward without end, and it is still asked again after kPermanentCheckMs.
    router.lease = 0;
    startMapped();
    router.asked.clear();
    pass(Reachability::kPermanentCheckMs - 1);
    EXPECT_TRUE(router.asked.empty());
    pass(1);
    EXPECT_EQ(router.asked.size(), 1u);
    router.serve();

    router.lease = 4; // a router that grants seconds only
    pass(Reachability::kPermanentCheckMs);
    router.serve();
    router.asked.clear();
    // A 4 s lease would fall due after 2 s, but renewals wait at least kMinRenewMs.
    pass(Reachability::kMinRenewMs - 1);
    EXPECT_TRUE(router.asked.empty());
    pass(1);
    EXPECT_EQ(router.asked.size(), 1u);
}

TEST_F(ReachabilityTest, RouterGoneIsRetriedAtAGrowingIntervalAndMappedWhenBack)
{
    // A public local address, so losing the router means NoRouter rather than NotReachable.
    localAddresses = kPublicHost;
    router.lease = 120;
    startMapped();
    router.online = false;
    pass(60'000); // the renewal finds no router
    router.serve();
    EXPECT_EQ(reach.state(), State::NoRouter);
    EXPECT_EQ(reach.externalAddress(), QString());
    // Without a forward, peers are told the listening port and no outside address.
    EXPECT_EQ(reach.reachableTransferPort(), 40004);

    // Each failed retry doubles the wait, starting from 30 s. At 250 ms short of the interval
    // nothing is asked; at the interval, exactly one request goes out.
    for (const qint64 interval : {30'000, 60'000, 120'000, 240'000}) {
        router.asked.clear();
        pass(interval - 250);
        EXPECT_TRUE(router.asked.empty()) << "retried before " << interval << " ms";
        pass(250);
        EXPECT_EQ(router.asked.size(), 1u) << "not retried after " << interval << " ms";
        router.serve();
        EXPECT_EQ(reach.state(), State::NoRouter);
    }

    router.online = true;
    router.forgetOurs();
    // 480 s is the next doubled interval, and this retry finds the router and maps again.
    pass(480'000);
    router.serve();
    EXPECT_EQ(reach.state(), State::Mapped);
    EXPECT_TRUE(router.forwardsToUs(40004, 40004));

    // Back to the first interval after a success.
    router.online = false;
    // The renewal at half the 120 s lease fails, and the next retry comes after 30 s rather than
    // after a further doubling.
    pass(60'000);
    router.serve();
    router.asked.clear();
    pass(30'000);
    EXPECT_EQ(router.asked.size(), 1u);
}

TEST_F(ReachabilityTest, RetryIntervalStopsGrowingAtItsCeiling)
{
    localAddresses = kPublicHost;
    router.online = false;
    reach.setPorts(40004, 40005);
    reach.setActive(true);
    router.serve();
    // Each pass of kMaxRetryMs covers any interval up to the ceiling, so twelve failures push the
    // interval up to it.
    for (int i = 0; i < 12; ++i) {
        pass(Reachability::kMaxRetryMs);
        router.serve();
    }
    router.asked.clear();
    // From then on, the wait stays at kMaxRetryMs.
    pass(Reachability::kMaxRetryMs - 250);
    EXPECT_TRUE(router.asked.empty());
    pass(250);
    EXPECT_EQ(router.asked.size(), 1u);
}

TEST_F(ReachabilityTest, NoRouterMeansDirectOnAPublicAddressAndHiddenOnAPrivateOne)
{
    struct Case
    {
        const char *name;
        QList<QHostAddress> addresses;
        State expected;
    };
    const Case cases[] = {
        {"public address", kPublicHost, State::NoRouter},
        {"private address only", kHomeHost, State::NotReachable},
        {"loopback only", {QHostAddress(QStringLiteral("127.0.0.1"))}, State::NoRouter},
    };
    // Each case builds its own clock, router and Reachability, so the address list is fixed from
    // the start.
    for (const Case &c : cases) {
        test::FakeClock clock;
        FakeRouter router;
        router.online = false;
        Reachability reach(&router, clock);
        reach.setLocalAddresses([&c] { return c.addresses; });
        QSignalSpy told(&reach, &Reachability::notReachableFirstTime);
        reach.setPorts(40004, 40005);
        reach.setActive(true);
        router.serve();
        EXPECT_EQ(reach.state(), c.expected) << c.name;
        // notReachableFirstTime fires once, and only in the private-only case.
        EXPECT_EQ(told.count(), c.expected == State::NotReachable ? 1 : 0) << c.name;
    }
}

TEST_F(ReachabilityTest, PortTakenByAnotherHost)
{
    struct Case
    {
        const char *name;
        std::vector<quint16> takenByOthers;
        bool picksFreePort;
        State expected;
        quint16 transferPort, pushPort;
    };
    // The listed ports are held by another host before mapping. A clash moves a port to the next
    // one, so a taken transfer port gives 40005 and pushes the push port to 40006. With
    // picksFreePort, the router chooses 40006 and 40007. When all eight ports tried are taken, the
    // state is NotReachable and peers get the listening ports.
    const Case cases[] = {
        {"transfer port taken: the next one", {40004}, false, State::Mapped, 40005, 40006},
        {"push port taken", {40005}, false, State::Mapped, 40004, 40006},
        {"router picks a free port itself", {40004, 40005}, true, State::Mapped, 40006, 40007},
        {"every port tried is taken",
         {40004, 40005, 40006, 40007, 40008, 40009, 40010, 40011},
         false,
         State::NotReachable,
         40004,
         40005},
    };
    for (const Case &c : cases) {
        test::FakeClock clock;
        FakeRouter router;
        router.picksFreePort = c.picksFreePort;
        for (quint16 port : c.takenByOthers)
            router.forwards[port] = FakeRouter::Forward{QStringLiteral("192.168.1.30"), port};
        Reachability reach(&router, clock);
        reach.setLocalAddresses([] { return kHomeHost; });
        reach.setPorts(40004, 40005);
        reach.setActive(true);
        router.serve();
        EXPECT_EQ(reach.state(), c.expected) << c.name;
        EXPECT_EQ(reach.reachableTransferPort(), c.transferPort) << c.name;
        EXPECT_EQ(reach.reachablePushPort(), c.pushPort) << c.name;
        if (c.expected == State::Mapped) {
            // The outside ports may change, but each forward leads back to its listening port.
            EXPECT_TRUE(router.forwardsToUs(c.transferPort, 40004)) << c.name;
            EXPECT_TRUE(router.forwardsToUs(c.pushPort, 40005)) << c.name;
        }
        // The other host's forwards are never touched.
        for (quint16 port : c.takenByOthers)
            EXPECT_EQ(router.forwards.at(port).host, QStringLiteral("192.168.1.30")) << c.name;
    }
}

TEST_F(ReachabilityTest, PushPortNeverTakesTheTransferPortsOutsidePort)
{
    // Another host holds 40004 and 40005; the transfer port moves to 40006.
    // A router that lets a host move its own forward would otherwise hand
    // 40006 over to the push port and lose the transfer port's forward.
    router.movesOwnForward = true;
    for (quint16 port : {40004, 40005})
        router.forwards[port] = FakeRouter::Forward{QStringLiteral("192.168.1.30"), port};
    reach.setPorts(40004, 40005);
    reach.setActive(true);
    router.serve();
    EXPECT_EQ(reach.state(), State::Mapped);
    // With the transfer port on 40006, the push port goes to 40007, and each has its own forward.
    EXPECT_EQ(reach.reachableTransferPort(), 40006);
    EXPECT_EQ(reach.reachablePushPort(), 40007);
    EXPECT_TRUE(router.forwardsToUs(40006, 40004));
    EXPECT_TRUE(router.forwardsToUs(40007, 40005));

    // Renewed on the same ports.
    router.asked.clear();
    pass(1800'000);
    router.serve();
    ASSERT_EQ(router.asked.size(), 2u);
    // The renewal asks for the outside ports already held, in the same order, not for the
    // listening ports.
    EXPECT_EQ(router.asked[0].externalPort, 40006);
    EXPECT_EQ(router.asked[1].externalPort, 40007);
    EXPECT_TRUE(router.forwardsToUs(40006, 40004));
}

TEST_F(ReachabilityTest, HalfAForwardIsTakenBackAndTheUserIsToldOnce)
{
    // The transfer port is forwarded, the push port taken everywhere tried.
    for (quint16 p = 40005; p < 40005 + Reachability::kPortTries + 1; ++p)
        router.forwards[p] = FakeRouter::Forward{QStringLiteral("192.168.1.30"), p};
    QSignalSpy told(&reach, &Reachability::notReachableFirstTime);
    reach.setPorts(40004, 40005);
    reach.setActive(true);
    router.serve();
    EXPECT_EQ(reach.state(), State::NotReachable);
    EXPECT_FALSE(router.forwardsToUs(40004, 40004)) << "the transfer port's forward stays behind";
    // detail carries the router's error code for the failed push port.
    EXPECT_EQ(reach.detail(), QStringLiteral("UPnP error 718"));

    // Still taken at the retry: the state stands, nobody is told again.
    pass(Reachability::kFirstRetryMs);
    router.serve();
    EXPECT_EQ(reach.state(), State::NotReachable);
    EXPECT_EQ(told.count(), 1);

    // The other host let go: the retry maps from the listening ports again.
    std::erase_if(router.forwards, [](const auto &f) { return f.second.host != FakeRouter::us(); });
    // This retry comes at twice kFirstRetryMs after the failed one, and it maps from 40005 again.
    pass(2 * Reachability::kFirstRetryMs);
    router.serve();
    EXPECT_EQ(reach.state(), State::Mapped);
    EXPECT_EQ(reach.reachablePushPort(), 40005);
}

TEST_F(ReachabilityTest, RouterThatRefusesLeavesTheClientNotReachable)
{
    router.refuses = true;
    QSignalSpy told(&reach, &Reachability::notReachableFirstTime);
    reach.setPorts(40004, 40005);
    reach.setActive(true);
    router.serve();
    EXPECT_EQ(reach.state(), State::NotReachable);
    EXPECT_EQ(told.count(), 1);
    // A refusal ends in NotReachable at once, with one notice and the router's error code in
    // detail.
    EXPECT_EQ(reach.detail(), QStringLiteral("UPnP error 606"));
}

TEST_F(ReachabilityTest, ForwardsAreTakenAwayAtExitAndWhenSwitchedOff)
{
    router.picksFreePort = true;
    router.forwards[40004] = FakeRouter::Forward{QStringLiteral("192.168.1.30"), 40004};
    startMapped(); // transfer on 40005, push on 40006
    reach.shutdown();
    // Each removal is given as the listening port, then the outside port.
    ASSERT_EQ(router.removed.size(), 2u);
    EXPECT_EQ(router.removed[0], std::make_pair(quint16(40004), quint16(40005)));
    EXPECT_EQ(router.removed[1], std::make_pair(quint16(40005), quint16(40006)));
    EXPECT_EQ(router.forwards.size(), 1u) << "only the other host's forward is left";
    // A tick after shutdown asks the router for nothing.
    pass(Reachability::kPermanentCheckMs);
    EXPECT_EQ(router.pending(), 0u) << "nothing renewed after the end";

    // Switched off (or passive mode) with an answer still on its way: the
    // forward it brings is taken back as well.
    test::FakeClock clock2;
    FakeRouter router2;
    Reachability reach2(&router2, clock2);
    reach2.setPorts(40004, 40005);
    reach2.setActive(true);
    router2.serve();
    // Switching off removes the forwards at once and returns the state to Off.
    reach2.setActive(false);
    EXPECT_EQ(reach2.state(), State::Off);
    EXPECT_TRUE(router2.forwards.empty());
    reach2.setActive(true);
    // Switching on and off again before any answer leaves the request made while on still
    // outstanding.
    reach2.setActive(false);
    router2.serve(); // the answer to the request made while on
    EXPECT_TRUE(router2.forwards.empty());
    // When off, peers are told the listening port again.
    EXPECT_EQ(reach2.reachableTransferPort(), 40004);
}

TEST_F(ReachabilityTest, NewPortsMoveTheForwards)
{
    startMapped();
    // New listening ports send the state back to Trying; after the answers, the old forwards are
    // gone.
    reach.setPorts(41000, 41001);
    EXPECT_EQ(reach.state(), State::Trying);
    router.serve();
    EXPECT_EQ(reach.state(), State::Mapped);
    EXPECT_FALSE(router.forwardsToUs(40004, 40004));
    EXPECT_TRUE(router.forwardsToUs(41000, 41000));
    EXPECT_TRUE(router.forwardsToUs(41001, 41001));
}

TEST_F(ReachabilityTest, WithoutAMapperTheStateStaysOff)
{
    test::FakeClock clock2;
    // With no mapper, switching on and ticking never leave Off, and peers are told the listening
    // ports.
    Reachability none(nullptr, clock2);
    none.setPorts(40004, 40005);
    none.setActive(true);
    none.tick();
    EXPECT_EQ(none.state(), State::Off);
    EXPECT_EQ(none.reachablePushPort(), 40005);
}

TEST(ReachabilityAddresses, BehindTranslation)
{
    struct Case
    {
        QStringList addresses;
        bool hidden;
    };
    // In these cases a list counts as hidden when it holds a private, shared or link-local IPv4
    // address and no public one. Loopback is left out of the decision, so loopback alone is not
    // hidden, and neither is an empty list. fd00::1 does not count as public.
    const Case cases[] = {
        {{QStringLiteral("192.168.0.2")}, true},
        {{QStringLiteral("10.1.2.3"), QStringLiteral("127.0.0.1")}, true},
        {{QStringLiteral("172.16.0.1")}, true},
        {{QStringLiteral("172.31.255.1")}, true},
        {{QStringLiteral("172.32.0.1")}, false},
        {{QStringLiteral("100.64.0.1")}, true},
        {{QStringLiteral("100.128.0.1")}, false},
        {{QStringLiteral("169.254.3.4")}, true},
        {{QStringLiteral("192.168.0.2"), QStringLiteral("203.0.113.9")}, false},
        {{QStringLiteral("127.0.0.1"), QStringLiteral("::1")}, false},
        {{QStringLiteral("fd00::1"), QStringLiteral("10.0.0.5")}, true},
        {{}, false},
    };
    for (const Case &c : cases) {
        QList<QHostAddress> list;
        for (const QString &a : c.addresses)
            list.append(QHostAddress(a));
        EXPECT_EQ(Reachability::behindTranslation(list), c.hidden)
            << c.addresses.join(u' ').toStdString();
    }
}

} // namespace
} // namespace qz::net
