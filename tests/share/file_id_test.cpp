/*
 * Checks the file id, its text form and the index built on it. An id holds four 16-bit sums of
 * bytes sampled at strides 19, 21, 23 and 27 inside a window at the front of the content. The hex
 * text orders them 21, 27, 23, 19 and ends with the size modulo 2^32 in eight digits. The same
 * file also checks the name and extension bucket letters and the RapidIndex records, folded search
 * lines, buckets and id lookup.
 */
#include "share/file_id.h"
#include "share/rapid_index.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace qz::share;

namespace {

// Uses the content's own length as the size, as when a whole file is hashed.
QByteArray idTextOf(const QByteArray &content)
{
    return fileIdText(ComputeFileId(content, static_cast<quint64>(content.size())));
}

TEST(FileId, DesignCases)
{
    // With no bytes every sum and the size are zero.
    EXPECT_EQ(idTextOf({}), "000000000000000000000000");

    QByteArray small(28, '\0');
    small[0] = 1;  // position 1: every stride
    small[19] = 2; // position 20: stride 19
    small[21] = 3; // position 22: stride 21
    small[23] = 4; // position 24: stride 23
    small[27] = 5; // position 28: stride 27
    // Index 0 is summed by every stride, so stride 21 gives 1+3=4, 27 gives 1+5=6, 23 gives 1+4=5
    // and 19 gives 1+2=3, followed by the size 28 = 1C.
    EXPECT_EQ(idTextOf(small), "00040006000500030000001C");

    // 784 samples of 255 for stride 21: 199920 mod 65536 = 3312 (0CF0).
    const QByteArray full(200000, '\xFF');
    const QByteArray id = ComputeFileId(full, full.size());
    // The first four digits are the stride-21 field alone, so this checks one sum that wrapped
    // past 16 bits.
    EXPECT_EQ(fileIdText(id).first(4), "0CF0");
    // 610, 716 and 867 samples for the other strides; 200000 is 30D40.
    EXPECT_EQ(fileIdText(id), "0CF05F9EC9345F9D00030D40");
}

TEST(FileId, OnlyTheSampleWindowAndTheSizeCount)
{
    QByteArray a(40000, 'x');
    QByteArray b = a;
    b[16456] = 'y'; // position 16457: never sampled
    b[39999] = 'z';
    // Index 16456 lies outside the window and 39999 changes content but not size, so the ids stay
    // equal.
    EXPECT_EQ(idTextOf(a), idTextOf(b));
    b[16455] = 'y'; // position 16456: 16455 is a multiple of no stride
    EXPECT_EQ(idTextOf(a), idTextOf(b));
    b[16454] = 'y'; // position 16455 = 1 + 19 * 866
    EXPECT_NE(idTextOf(a), idTextOf(b));
    // Size modulo 2^32.
    EXPECT_EQ(fileIdText(ComputeFileId({}, 0x1'0000'0005ull)).last(8), "00000005");
}

TEST(FileId, SampledSumIsTheSumOfEveryStridethByteAtEveryLength)
{
    // Lengths around the ends of the unrolled steps and of the window.
    QByteArray data(20000, '\0');
    // A multiplicative pattern makes sums differ between neighbouring lengths and strides.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7919) >> 3);
    for (const int stride : kStrides) {
        for (const qsizetype length :
             {0, 1, stride - 1, stride, stride + 1, 3 * stride, 3 * stride + 1, 4 * stride,
              4 * stride + 1, 7 * stride + 2, 16455, 16456, 16457, 20000}) {
            quint32 sum = 0;
            // Reference sum of every stride-th byte from index 0 up to the shorter of length and
            // window, cut to 16 bits below.
            for (qsizetype p = 0; p < std::min<qsizetype>(length, kSampleWindow); p += stride)
                sum += static_cast<quint8>(data[p]);
            EXPECT_EQ(SampledSum(QByteArrayView(data).first(length), stride), sum & 0xFFFF)
                << "stride " << stride << ", length " << length;
        }
    }
}

TEST(FileId, FromADeviceReadsTheWholeWindowOrNothing)
{
    QByteArray content(30000, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    QBuffer buffer(&content);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    buffer.seek(100); // the position does not matter
    // Equal to hashing the whole buffer with its full size, so the device is read from its start
    // whatever its position.
    const auto id = ComputeFileId(buffer);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, ComputeFileId(content, content.size()));

    QBuffer closed;
    // A device that is not open yields no id, not the id of empty content.
    EXPECT_FALSE(ComputeFileId(closed));
}

TEST(FileId, SizeFromText)
{
    // The size is read from the last eight of the 24 digits.
    EXPECT_EQ(sizeOfFileIdText("00040006000500030000001C"), 28u);
    // Text after the 24 digits is ignored, and C0000000 shows the size is read unsigned.
    EXPECT_EQ(sizeOfFileIdText("0004000600050003C0000000/x"), 0xC0000000u);
    // Text too short to hold the size gives 0.
    EXPECT_EQ(sizeOfFileIdText("0004"), 0u);
}

TEST(Buckets, NameAndExtension)
{
    struct Case
    {
        const char *name;
        char first;
        char extension;
    } cases[] = {
        {"Song.mp3", 'S', 'M'},      {"1984.txt", '@', 'T'},       {"readme", 'R', 'R'},
        {"[demo].zip", '[', 'Z'},    {"archive.tar.gz", 'A', 'G'}, {"trailing.", 'T', '@'},
        {"\xE9t\xE9.ogg", '@', 'O'}, {"a.{x}", 'A', '@'},
    };
    // The name bucket is the first character, upper-cased if a letter and kept for '[', else '@'.
    // The extension bucket applies the same rule to the first character after the last dot; it is
    // '@' when nothing follows the dot and the name's bucket when there is no dot.
    for (const Case &c : cases) {
        const NameBuckets b = bucketsOfWireName(c.name);
        EXPECT_EQ(b.name, c.first) << c.name;
        EXPECT_EQ(b.extension, c.extension) << c.name;
    }
    EXPECT_EQ(bucketFileName('['), u"alpha[.dat");
    EXPECT_EQ(bucketCharacter(u'z'), 'Z');
}

TEST(RapidIndex, RecordsAreTheBrowseListAndLinesFoldForSearch)
{
    RapidIndex index;
    // Ids must be exactly 12 bytes; the 11-byte id below is refused.
    ASSERT_TRUE(index.append(QByteArray(12, '\x0A'), "\\m\\Song.MP3"));
    ASSERT_TRUE(index.append(QByteArray(12, '\x01'), "\\m\\\xC9t\xE9.txt"));
    EXPECT_EQ(index.size(), 2);
    // A folded line is lower-case hex followed by the path lower-cased, Latin-1 letters included,
    // as É becomes é.
    EXPECT_EQ(index.folded(0), "0a0a0a0a0a0a0a0a0a0a0a0a\\m\\song.mp3");
    EXPECT_EQ(index.folded(1).sliced(24), "\\m\\\xE9t\xE9.txt");
    // A record is a big-endian 16-bit length counting id and path (12 + 10 = 22 = 0x16), the
    // 12-byte id, then the path unchanged.
    EXPECT_EQ(index.record(1),
              QByteArray("\x00\x16", 2) + QByteArray(12, '\x01') + "\\m\\\xC9t\xE9.txt");
    EXPECT_EQ(index.browseList(), index.record(0).toByteArray() + index.record(1).toByteArray());
    // Each record is listed under its name bucket and its extension bucket: Song.MP3 under S and
    // M, the É name under @ and T.
    EXPECT_EQ(index.bucket('S'), std::vector<quint32>{0});
    EXPECT_EQ(index.bucket('M'), std::vector<quint32>{0});
    EXPECT_EQ(index.bucket('@'), std::vector<quint32>{1});
    EXPECT_EQ(index.bucket('T'), std::vector<quint32>{1});
    // Lookup ignores the case of hex digits and returns the record number; fewer than 24 digits
    // finds nothing.
    EXPECT_EQ(index.findFileIdText("0a0A0A0A0A0A0A0A0A0A0A0A"), 0);
    EXPECT_FALSE(index.findFileIdText("0A0A"));
    EXPECT_FALSE(index.append(QByteArray(11, 'x'), "\\a"));
}

} // namespace
