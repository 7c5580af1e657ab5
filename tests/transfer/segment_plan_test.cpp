#include "transfer/segment_plan.h"

#include <gtest/gtest.h>

#include <map>

using namespace qz::transfer;

namespace {

constexpr qint64 B = SegmentPlan::kBlock;

// Sources that fetch whole blocks at their own speed (blocks per 100 ms
// tick) and ask for work when theirs is done, as the engine's slots would.
struct Simulation
{
    explicit Simulation(qint64 size, std::vector<int> speeds)
        : plan(size)
        , speed(std::move(speeds))
    {}

    // Runs until the file is done; false when it stalls.
    bool run(int maxTicks = 100000)
    {
        for (; ticks < maxTicks && !plan.complete(); ++ticks) {
            nowMs += 100;
            for (int s = 0; s < int(speed.size()); ++s) {
                if (leaveAt.contains(s) && ticks >= leaveAt[s]) {
                    plan.release(s);
                    continue;
                }
                if (!plan.remainderOf(s) ||
                    plan.remainderOf(s)->first >= plan.remainderOf(s)->second) {
                    const auto w = plan.ask(s, nowMs);
                    if (!w)
                        continue;
                    if (w->takenFrom >= 0)
                        ++takeOvers[w->takenFrom];
                    shared += w->shared;
                    if (w->shared > 0)
                        ++joins;
                }
                const auto r = plan.remainderOf(s);
                if (!r)
                    continue;
                const qint64 to = std::min({r->first + speed[s] * B, r->second, plan.size()});
                fetched[s] += to - r->first;
                plan.progress(s, to, nowMs);
            }
        }
        return plan.complete();
    }

    SegmentPlan plan;
    std::vector<int> speed;
    std::map<int, qint64> fetched;
    std::map<int, int> takeOvers;
    std::map<int, int> leaveAt; // source -> tick it goes away
    qint64 shared = 0;
    int joins = 0;
    int ticks = 0;
    qint64 nowMs = 0;
};

TEST(SegmentPlan, SourcesAlikeShareTheFileAndFinishTogether)
{
    struct Case
    {
        int sources;
        qint64 size;
    };
    for (const Case c : {Case{1, 100 * B + 123}, Case{2, 100 * B}, Case{4, 400 * B + 5},
                         Case{4, 3 * B}, Case{8, 1000 * B + 99}}) {
        SCOPED_TRACE(testing::Message() << c.sources << " sources, " << c.size << " bytes");
        Simulation sim(c.size, std::vector<int>(size_t(c.sources), 1));
        ASSERT_TRUE(sim.run());
        EXPECT_EQ(sim.plan.done().ranges(), (std::vector<PartialRecord::Range>{{0, c.size}}));
        const qint64 ideal = (c.size + c.sources * B - 1) / (c.sources * B);
        // Within a few blocks' time of an even share (the splits start late).
        EXPECT_LE(sim.ticks, ideal + 8);
        qint64 total = 0;
        for (const auto &[s, n] : sim.fetched)
            total += n;
        // Nothing is fetched twice but the shared block of each join.
        EXPECT_EQ(total, c.size + sim.shared);
        EXPECT_LE(sim.joins, 4 * c.sources);
    }
}

TEST(SegmentPlan, AFastSourceTakesMoreAndASlowOnesLastPieceIsTakenOver)
{
    Simulation sim(600 * B, {8, 1, 1});
    ASSERT_TRUE(sim.run());
    EXPECT_EQ(sim.plan.done().front(), 600 * B);
    EXPECT_GT(sim.fetched[0], 4 * (sim.fetched[1] + sim.fetched[2]) / 2);
    // Ten blocks per tick in all: close to 60 ticks, not held up by the slow ends.
    EXPECT_LE(sim.ticks, 66);
}

TEST(SegmentPlan, MixedSpeedsAndSourcesThatLeaveStillGiveEveryByteOnce)
{
    struct Case
    {
        std::vector<int> speeds;
        std::map<int, int> leaveAt;
        qint64 size;
    };
    const Case cases[] = {
        {{3, 5, 1, 2}, {}, 777 * B + 4321},
        {{1, 1, 1, 1}, {{0, 10}, {2, 40}}, 300 * B},
        {{6, 1}, {{0, 5}}, 90 * B + 1},
        {{2, 2, 2}, {{1, 1}}, 2 * B},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        Simulation sim(c.size, c.speeds);
        sim.leaveAt = c.leaveAt;
        ASSERT_TRUE(sim.run());
        EXPECT_EQ(sim.plan.done().ranges(), (std::vector<PartialRecord::Range>{{0, c.size}}));
        EXPECT_EQ(sim.plan.uncheckedJoins(), 0);
    }
}

TEST(SegmentPlan, NearTheEndOnlyAMuchFasterSourceTakesOverAndOnlyAfterAWhile)
{
    SegmentPlan p(40 * B);
    const auto slow = p.ask(0, 0);
    ASSERT_TRUE(slow);
    p.progress(0, 2 * B, 500);
    const auto fast = p.ask(1, 500); // half of the slow one's
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->start, 21 * B);
    EXPECT_EQ(fast->shared, 0);
    EXPECT_EQ(p.remainderOf(0)->second, 21 * B);
    p.progress(1, 40 * B, 1000); // fast: 19 blocks in half a second
    p.progress(0, 14 * B, 4000); // slow: 14 blocks in 4 s
    EXPECT_FALSE(p.ask(1, 4000).has_value()) << "too soon";
    p.progress(0, 15 * B, 5000);
    const auto over = p.ask(1, 5000);
    ASSERT_TRUE(over);
    EXPECT_EQ(over->takenFrom, 0);
    EXPECT_EQ(over->start, 14 * B); // the slow one's last block, compared
    EXPECT_EQ(over->shared, B);
    EXPECT_EQ(over->proveAt, -1);
    EXPECT_EQ(over->end, 21 * B);
    EXPECT_FALSE(p.remainderOf(0));

    // Not twice as fast: the owner keeps its piece.
    SegmentPlan q(40 * B);
    q.ask(0, 0);
    q.progress(0, 2 * B, 100);
    ASSERT_TRUE(q.ask(1, 100));
    q.progress(0, 16 * B, 8000);
    q.progress(1, 40 * B, 8000);
    EXPECT_FALSE(q.ask(1, 10000).has_value());
}

TEST(SegmentPlan, SplitsStayOnTheOwnersBlocksAndALeavingSourceGivesItsRestBack)
{
    PartialRecord resumed(100 * B);
    resumed.add(0, 3000); // an earlier run got 3000 bytes
    SegmentPlan plan(100 * B, resumed);
    const auto first = plan.ask(0, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->start, 0); // from one block before: the join with what is there
    EXPECT_EQ(first->shared, 3000);
    plan.progress(0, 2 * B, 500);
    const auto second = plan.ask(1, 500);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->start % B, 0); // the first's blocks end there
    EXPECT_EQ(second->shared, 0);
    EXPECT_EQ(second->end, 100 * B);

    plan.progress(1, second->start + 10 * B, 1000);
    plan.release(1); // it left: the rest of its piece is free again
    const auto third = plan.ask(2, 0);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->start, second->start + 9 * B);
    EXPECT_EQ(third->shared, B);
    EXPECT_EQ(third->end, 100 * B);
}

// A source that starts inside another's unfinished piece cannot compare the
// bytes before its start (they are not there yet): it first proves itself
// on a block the file holds past the bytes the file id samples, and gets no
// piece until there is one. Whoever starts right after bytes that are there
// compares a block of them instead, and needs no proof.
TEST(SegmentPlan, ASourceJoiningARunningPieceProvesItselfOnBytesAlreadyThere)
{
    SegmentPlan plan(40 * B);
    const auto owner = plan.ask(0, 0);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->proveAt, -1);
    plan.progress(0, B, 100); // all inside the sampled bytes
    EXPECT_FALSE(plan.ask(1, 100).has_value());
    plan.progress(0, 2 * B, 200);
    const auto joiner = plan.ask(1, 200);
    ASSERT_TRUE(joiner);
    EXPECT_EQ(joiner->start, 21 * B);
    EXPECT_EQ(joiner->shared, 0);
    EXPECT_EQ(joiner->proveAt, B);
    EXPECT_EQ(joiner->proveEnd, 2 * B);
    EXPECT_GT(joiner->proveEnd, SegmentPlan::kIdBytes);

    plan.progress(1, 40 * B, 1000);
    plan.progress(0, 10 * B, 1000);
    plan.release(0); // the owner left: its rest goes to the next
    const auto next = plan.ask(2, 2000);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->start, 9 * B);
    EXPECT_EQ(next->shared, B);
    EXPECT_EQ(next->end, 21 * B);
    EXPECT_EQ(next->proveAt, -1);
    plan.progress(2, next->end, 3000);
    EXPECT_TRUE(plan.complete());
    EXPECT_EQ(plan.uncheckedJoins(), 0);
}

TEST(SegmentPlan, AResumeFillsTheLargestGapFirst)
{
    PartialRecord record(20 * B);
    record.add(0, 5 * B);
    record.add(10 * B, 12 * B);
    SegmentPlan plan(20 * B, record);
    const auto a = plan.ask(0, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->start, 11 * B);
    EXPECT_EQ(a->end, 20 * B);
    const auto b = plan.ask(1, 0);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->start, 4 * B);
    EXPECT_EQ(b->end, 10 * B);
    EXPECT_FALSE(plan.complete());
}

} // namespace
