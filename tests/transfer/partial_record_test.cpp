/*
 * Tests PartialRecord, the list of byte ranges already fetched for a file of a given size: how
 * added ranges merge and are clipped, the cap on how many it keeps, how resolved() combines the
 * record with the file's real length for a resume, and the binary form written by serialise and
 * save. parse and load take the expected file size and return nothing for input that does not
 * match it or fails its checks. save replaces the old file through a temporary one.
 */
#include "transfer/partial_record.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz::transfer;

namespace {

using Ranges = std::vector<PartialRecord::Range>;

// Builds a record by adding each range in order and then setting the tail flag, so tests can state
// their record as plain data.
PartialRecord recordOf(qint64 size, const Ranges &ranges, bool tail = false)
{
    PartialRecord r(size);
    for (const auto &[start, end] : ranges)
        r.add(start, end);
    r.setTailInOrder(tail);
    return r;
}

TEST(PartialRecord, RangesMergeWhenTheyTouchAndAreClippedToTheFile)
{
    struct Case
    {
        const char *what;
        Ranges added;
        Ranges kept;
    };
    // Ranges are half-open: [0,10) and [10,20) touch and merge into [0,20). Overlapping or
    // contained ranges merge in any order, parts outside 0 to size are cut off, and a range whose
    // end is at or before its start adds nothing.
    const Case cases[] = {
        {"apart", {{0, 10}, {20, 30}}, {{0, 10}, {20, 30}}},
        {"touching", {{0, 10}, {10, 20}}, {{0, 20}}},
        {"overlapping, out of order", {{50, 60}, {5, 15}, {10, 55}}, {{5, 60}}},
        {"bridging several", {{0, 5}, {10, 15}, {20, 25}, {4, 21}}, {{0, 25}}},
        {"inside one", {{0, 100}, {10, 20}}, {{0, 100}}},
        {"past the end and before the start", {{-5, 3}, {90, 500}}, {{0, 3}, {90, 100}}},
        {"empty", {{7, 7}, {9, 3}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(recordOf(100, c.added).ranges(), c.kept);
    }
}

TEST(PartialRecord, TooManyRangesForgetTheSmallestSoTheRecordStaysBounded)
{
    PartialRecord r(1'000'000);
    // Ranges start 1000 apart and none touch, so none merge; range 7 is 600 bytes where the rest
    // are 100, and it must survive the cap.
    for (int i = 0; i < PartialRecord::kMaxRanges + 20; ++i)
        r.add(i * 1000, i * 1000 + 100 + (i == 7 ? 500 : 0));
    ASSERT_EQ(r.ranges().size(), size_t(PartialRecord::kMaxRanges));
    EXPECT_TRUE(r.contains(7000, 7600)); // the largest stays
    EXPECT_LE(r.serialise().size(), PartialRecord::kMaxBytes);
}

// What a resume takes as done, given the record and the file's real length.
TEST(PartialRecord, TheFrontIsWhatTheRecordVouchesForAndATailInOrderGrowsToTheFile)
{
    struct Case
    {
        const char *what;
        Ranges ranges;
        bool tail;
        qint64 fileLength;
        qint64 front;
    };
    // front() is the length of the range that starts at 0. With the tail flag, the last range is
    // taken to run to the file's length. The file's length also cuts every range, so a 3000-byte
    // file yields 3000 from a 4000-byte record.
    const Case cases[] = {
        {"one flow, record behind the file", {{0, 4000}}, true, 9000, 9000},
        {"one flow from the start, no record yet", {}, true, 9000, 9000},
        {"pieces: past the record nothing counts", {{0, 4000}}, false, 9000, 4000},
        {"file shorter than the record", {{0, 4000}}, true, 3000, 3000},
        {"a later piece is no front", {{0, 4000}, {6000, 7000}}, false, 9000, 4000},
        {"the tail belongs to the last piece", {{0, 4000}, {6000, 7000}}, true, 9000, 4000},
        {"nothing at the start", {{100, 4000}}, false, 9000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(recordOf(10000, c.ranges, c.tail).resolved(c.fileLength).front(), c.front);
    }
    // Traced: the last piece [6000,7000) grows to the file length of 9000, while [0,4000) stays as
    // it is.
    const PartialRecord pieces = recordOf(10000, {{0, 4000}, {6000, 7000}}, true).resolved(9000);
    EXPECT_EQ(pieces.ranges(), (Ranges{{0, 4000}, {6000, 9000}}));
}

TEST(PartialRecord, ARecordReadsBackAndAnythingDamagedIsRefused)
{
    const PartialRecord r = recordOf(1 << 20, {{0, 70000}, {100000, 200000}}, true);
    const QByteArray bytes = r.serialise();
    ASSERT_EQ(PartialRecord::parse(bytes, 1 << 20), r);
    // The size is part of the check: the same bytes against a size one larger are refused.
    EXPECT_FALSE(PartialRecord::parse(bytes, (1 << 20) + 1)); // another file's record

    // A record forged with a sound checksum but ranges out of order or past the file.
    auto forged = [](quint64 size, const std::vector<std::pair<quint64, quint64>> &ranges) {
        PartialRecord empty(static_cast<qint64>(size));
        // Drops the trailing 8 checksum bytes from an empty record, writes the range count into
        // byte 15, and appends each start and end as 8 big-endian bytes. It then folds every byte
        // into a new 64-bit checksum by xor and multiply and appends that, so only the ranges
        // themselves can make parse refuse the result.
        QByteArray b = empty.serialise().chopped(8);
        b[15] = static_cast<char>(ranges.size());
        for (const auto &[s, e] : ranges) {
            for (const quint64 v : {s, e})
                for (int shift = 56; shift >= 0; shift -= 8)
                    b.append(static_cast<char>((v >> shift) & 0xFF));
        }
        quint64 h = 0xCBF29CE484222325ull;
        for (const char c : b) {
            h ^= static_cast<quint8>(c);
            h *= 0x100000001B3ull;
        }
        for (int shift = 56; shift >= 0; shift -= 8)
            b.append(static_cast<char>((h >> shift) & 0xFF));
        return b;
    };
    // Well-formed forged ranges pass, so the refusals below come from the ranges and not from the
    // forging.
    ASSERT_TRUE(PartialRecord::parse(forged(1000, {{0, 10}, {20, 30}}), 1000));
    struct Case
    {
        const char *what;
        QByteArray bytes;
        qint64 size;
    };
    QByteArray flipped = bytes;
    // A single flipped bit must be caught by the checksum.
    flipped[20] = static_cast<char>(flipped.at(20) ^ 1);
    QByteArray magic = bytes;
    magic[0] = 'X';
    QByteArray version = bytes;
    version[4] = 2;
    const qint64 mib = 1 << 20;
    const Case cases[] = {
        {"empty", {}, mib},
        {"cut short", bytes.chopped(1), mib},
        {"one byte more", bytes + 'x', mib},
        {"a flipped bit", flipped, mib},
        {"another magic", magic, mib},
        {"another version", version, mib},
        {"ranges out of order", forged(1000, {{20, 30}, {0, 10}}), 1000},
        {"ranges touching", forged(1000, {{0, 10}, {10, 30}}), 1000},
        {"a range past the file", forged(1000, {{0, 1001}}), 1000},
        {"an empty range", forged(1000, {{5, 5}}), 1000},
        {"far too long", QByteArray(PartialRecord::kMaxBytes + 1, 'Q'), mib},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(PartialRecord::parse(c.bytes, c.size));
    }
}

TEST(PartialRecord, SavingReplacesTheOldRecordWholeAndLoadingIgnoresDamage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("X.qpr"));
    // With no file present, load returns nothing.
    EXPECT_FALSE(PartialRecord::load(path, 5000)); // none yet
    ASSERT_TRUE(recordOf(5000, {{0, 100}}).save(path));
    const PartialRecord second = recordOf(5000, {{0, 100}, {200, 300}}, true);
    ASSERT_TRUE(second.save(path));
    EXPECT_EQ(PartialRecord::load(path, 5000), second);
    // The second save replaced the first whole, and no .tmp file is left behind.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".tmp")));

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1 << 20, 'x')); // large and wrong: read no further than a record can be
    f.close();
    // A megabyte of filler is refused like any other damage.
    EXPECT_FALSE(PartialRecord::load(path, 5000));
}

} // namespace
