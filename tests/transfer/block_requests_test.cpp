#include "transfer/block_requests.h"

#include <gtest/gtest.h>

using qz::transfer::BlockRequests;

namespace {

constexpr quint32 B = 16384;

QByteArray block(quint32 size, quint32 offset)
{
    return QByteArray(static_cast<qsizetype>(BlockRequests::blockLengthAt(size, offset)),
                      static_cast<char>('a' + offset / B % 26));
}

std::vector<quint32> offsetsOf(const BlockRequests::Arrival &a)
{
    std::vector<quint32> out;
    for (const auto &w : a.write)
        out.push_back(w.first);
    return out;
}

} // namespace

TEST(BlockRequests, AnInOrderSourceGetsAGrowingWindowAndTheFileEndsAtItsShortBlock)
{
    const quint32 size = 6 * B + 100;
    BlockRequests r;
    r.begin(0, size, false);
    EXPECT_EQ(r.take(), (std::vector<quint32>{0, B, 2 * B, 3 * B}));
    const auto a = r.arrive(0, block(size, 0));
    EXPECT_EQ(a.answer, BlockRequests::Answer::Expected);
    EXPECT_FALSE(a.wentSerial);
    EXPECT_EQ(offsetsOf(a), (std::vector<quint32>{0}));
    // One more in flight than before: two new requests.
    EXPECT_EQ(r.take(), (std::vector<quint32>{4 * B, 5 * B}));
    for (quint32 o : {B, 2 * B, 3 * B, 4 * B, 5 * B})
        EXPECT_EQ(offsetsOf(r.arrive(o, block(size, o))), (std::vector<quint32>{o}));
    // The last request is for the 100-byte block; nothing after it.
    EXPECT_EQ(r.take(), (std::vector<quint32>{6 * B}));
    EXPECT_TRUE(r.take().empty());
    EXPECT_FALSE(r.finished());
    r.arrive(6 * B, block(size, 6 * B));
    EXPECT_TRUE(r.finished());
    EXPECT_EQ(r.written(), size);
}

// The design's throttling uploader keeps only its newest request.
TEST(BlockRequests, SkippedRequestsAreAskedAgainOneAtATimeAndTheFileIsWrittenFromItsFront)
{
    const quint32 size = 10 * B;
    BlockRequests r;
    r.begin(0, size, false);
    ASSERT_EQ(r.take().size(), 4u); // 0, B, 2B, 3B
    auto a = r.arrive(2 * B, block(size, 2 * B));
    EXPECT_EQ(a.answer, BlockRequests::Answer::Expected);
    EXPECT_TRUE(a.wentSerial);
    EXPECT_TRUE(a.write.empty()); // held until 0 and B are here
    EXPECT_EQ(r.held(), 1);
    // 3B may still come: nothing more until it has.
    EXPECT_TRUE(r.take().empty());
    a = r.arrive(3 * B, block(size, 3 * B));
    EXPECT_FALSE(a.wentSerial);
    EXPECT_EQ(r.take(), (std::vector<quint32>{0}));
    EXPECT_EQ(offsetsOf(r.arrive(0, block(size, 0))), (std::vector<quint32>{0}));
    EXPECT_EQ(r.take(), (std::vector<quint32>{B}));
    EXPECT_EQ(offsetsOf(r.arrive(B, block(size, B))), (std::vector<quint32>{B, 2 * B, 3 * B}));
    EXPECT_EQ(r.written(), 4 * B);
    EXPECT_EQ(r.held(), 0);
    // Fresh offsets follow, still one at a time.
    EXPECT_EQ(r.take(), (std::vector<quint32>{4 * B}));
    EXPECT_EQ(r.window(), 1);
    EXPECT_TRUE(r.oneAtATime());

    // A source known to skip starts with one request on the next connection.
    BlockRequests again;
    again.begin(4 * B, size, true);
    EXPECT_EQ(again.take(), (std::vector<quint32>{4 * B}));
}

TEST(BlockRequests, OnlyAnswersToOurRequestsAreTakenAndNoBlockIsWrittenTwice)
{
    const quint32 size = 10 * B;
    BlockRequests r;
    r.begin(1000, size, false);
    r.take(); // 1000, 1000+B, 1000+2B, 1000+3B
    struct Case
    {
        const char *what;
        quint32 offset;
    };
    const Case unrequested[] = {{"before the start", 0},
                                {"between two requests", 1000 + B / 2},
                                {"not asked for yet", 1000 + 4 * B}};
    for (const Case &c : unrequested) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(r.arrive(c.offset, block(size, c.offset)).answer,
                  BlockRequests::Answer::Unrequested);
    }
    // 1000 was skipped, then answered late after all (a slow source, not a
    // dropping one): taken once, and the answer to its second request is not
    // written again.
    r.arrive(1000 + B, block(size, 1000 + B));
    EXPECT_EQ(r.take(), std::vector<quint32>{}); // 1000+2B, 1000+3B still owed
    auto late = r.arrive(1000, block(size, 1000));
    EXPECT_EQ(late.answer, BlockRequests::Answer::Late);
    EXPECT_EQ(offsetsOf(late), (std::vector<quint32>{1000, 1000 + B}));
    EXPECT_EQ(r.arrive(1000, block(size, 1000)).answer, BlockRequests::Answer::Unrequested);
}

// A piece of the file: requests stop at its end, and a piece cut short
// while blocks past the new end are in flight lets their answers go
// unwritten. The next piece on the same connection takes the old piece's
// late answers as late, not as a protocol error.
TEST(BlockRequests, APieceEndsAtItsEndAndACutPieceWritesNothingPastIt)
{
    const quint32 size = 40 * B + 7;
    BlockRequests r;
    r.beginPiece(10 * B, 13 * B, size, false);
    EXPECT_EQ(r.take(), (std::vector<quint32>{10 * B, 11 * B, 12 * B}));
    for (quint32 o : {10 * B, 11 * B})
        EXPECT_EQ(offsetsOf(r.arrive(o, block(size, o))), (std::vector<quint32>{o}));
    EXPECT_FALSE(r.finished());
    EXPECT_EQ(offsetsOf(r.arrive(12 * B, block(size, 12 * B))), (std::vector<quint32>{12 * B}));
    EXPECT_TRUE(r.finished());
    EXPECT_TRUE(r.take().empty());

    BlockRequests cut;
    cut.beginPiece(0, 20 * B, size, false);
    EXPECT_EQ(cut.take().size(), 4u); // 0..3
    cut.limit(2 * B);
    const auto past = cut.arrive(3 * B, block(size, 3 * B));
    EXPECT_EQ(past.answer, BlockRequests::Answer::Expected);
    EXPECT_TRUE(past.write.empty());
    EXPECT_EQ(offsetsOf(cut.arrive(0, block(size, 0))), (std::vector<quint32>{0}));
    EXPECT_EQ(offsetsOf(cut.arrive(B, block(size, B))), (std::vector<quint32>{B}));
    EXPECT_TRUE(cut.finished());

    cut.beginPiece(30 * B, size, size, false);
    const auto late = cut.arrive(2 * B, block(size, 2 * B));
    EXPECT_EQ(late.answer, BlockRequests::Answer::Late);
    EXPECT_TRUE(late.write.empty());
    // The piece to the file's end ends at its short block, as a whole file does.
    for (const quint32 o : cut.take())
        cut.arrive(o, block(size, o));
    while (!cut.finished()) {
        const auto more = cut.take();
        ASSERT_FALSE(more.empty());
        for (const quint32 o : more)
            cut.arrive(o, block(size, o));
    }
    EXPECT_EQ(cut.written(), size);
}
