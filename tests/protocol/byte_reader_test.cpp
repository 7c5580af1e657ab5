/*
 * Tests ByteReader and ByteWriter, which read and write the fixed-width big- and little-endian
 * integers and length-prefixed texts of the wire format, and the cp1252 conversions for its text.
 * A reader that runs short returns zero or an empty view, marks itself incomplete and stays so. A
 * parser can therefore read a whole message and check once at the end whether every byte was
 * there.
 */
#include "protocol/byte_reader.h"
#include "protocol/cp1252.h"

#include <gtest/gtest.h>

using namespace qz;

TEST(ByteReader, ReadsFieldsInOrder)
{
    // 17 bytes: u8 1, BE16 0x0203, BE32 0x100, a BE16 length 3 with abc, a U8 length 2 with hi,
    // and LE16 34 12 giving 0x1234.
    const QByteArray data("\x01\x02\x03\x00\x00\x01\x00\x00\x03"
                          "abc\x02hi\x34\x12",
                          17);
    ByteReader r(data);
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.be16(), 0x0203);
    EXPECT_EQ(r.be32(), 0x00000100u);
    EXPECT_EQ(r.take(0), QByteArrayView());
    EXPECT_EQ(r.be16Text(), QByteArrayView("abc"));
    EXPECT_EQ(r.u8Text(), QByteArrayView("hi"));
    EXPECT_EQ(r.le16(), 0x1234);
    EXPECT_TRUE(r.atEnd());
    EXPECT_FALSE(r.incomplete());
}

TEST(ByteReader, ReadingPastTheEndIsIncompleteAndSticky)
{
    // Each prefix of a message: the reader never reads past the end, and the
    // message is only complete when every byte is there.
    const QByteArray msg("\x00\x05hello\x07", 8);
    for (qsizetype n = 0; n <= msg.size(); ++n) {
        ByteReader r(QByteArrayView(msg).first(n));
        const QByteArrayView text = r.be16Text();
        const quint8 tail = r.u8();
        if (n == msg.size()) {
            EXPECT_FALSE(r.incomplete());
            EXPECT_EQ(text, QByteArrayView("hello"));
            EXPECT_EQ(tail, 7);
        } else {
            // Up to 6 bytes the text itself is short; at 7 the text is whole and only the tail
            // byte is missing.
            EXPECT_TRUE(r.incomplete()) << n;
            EXPECT_EQ(tail, 0) << n;
        }
    }
    ByteReader r(QByteArrayView("\x01", 1));
    EXPECT_EQ(r.be16(), 0);
    EXPECT_EQ(r.u8(), 0); // sticky: the one byte left is not read after a failure
}

TEST(ByteReader, HugeLengthsAreIncompleteNotOverflows)
{
    ByteReader r(QByteArrayView("\xFF\xFF\xFF\xFF"
                                "ab",
                                6));
    // A length of 0xFFFFFFFF with two bytes behind it yields an empty view and incomplete, without
    // reading past the buffer.
    EXPECT_EQ(r.be32Text(), QByteArrayView());
    EXPECT_TRUE(r.incomplete());
}

TEST(ByteReader, ExpectMatchesTagsWithoutConsumingMismatches)
{
    ByteReader r(QByteArrayView("QZLOrest"));
    // A mismatch leaves the position at 0, so another tag can be tried.
    EXPECT_FALSE(r.expect("QZH3"));
    EXPECT_EQ(r.position(), 0);
    EXPECT_TRUE(r.expect("QZLO"));
    EXPECT_EQ(r.rest(), QByteArrayView("rest"));

    ByteReader partial(QByteArrayView("QZ"));
    EXPECT_FALSE(partial.expect("QZLO"));
    // Too few bytes to compare count as incomplete, not as a mismatch.
    EXPECT_TRUE(partial.incomplete());
}

TEST(ByteWriter, BuildsMessagesAndRefusesOverlongU8Texts)
{
    ByteWriter w;
    w.code('I', 4).be16(300).u8Text("nick").be16Text("hi").be32(1).le16(0x1234);
    EXPECT_TRUE(w.ok());
    // code writes both bytes, 300 is 01 2C, each text is preceded by its length, 1 takes four
    // bytes and 0x1234 goes low byte first: 19 bytes in all.
    EXPECT_EQ(w.bytes(), QByteArray("I\x04\x01\x2C\x04nick\x00\x02hi\x00\x00\x00\x01\x34\x12", 19));

    ByteWriter longText;
    longText.u8Text(QByteArray(256, 'x'));
    // 256 bytes cannot fit a U8 length, so the writer reports not ok.
    EXPECT_FALSE(longText.ok());

    // A BE16 length keeps its low bits; the text itself is never cut.
    ByteWriter wrap;
    wrap.be16Text(QByteArray(65536 + 3, 'y'));
    EXPECT_EQ(wrap.bytes().left(2), QByteArray("\x00\x03", 2));
    EXPECT_EQ(wrap.bytes().size(), 2 + 65536 + 3);
}

TEST(Cp1252, EncodesTheCodePageAndReplacesTheRest)
{
    EXPECT_EQ(cp1252::encode(u"A\u20AC\u00F7\u0178\u00FF"), QByteArray("A\x80\xF7\x9F\xFF"));
    // Each character outside the code page, one stored as a surrogate pair included, becomes a
    // single ?.
    EXPECT_EQ(cp1252::encode(u"\u4E2D\U0001F600x"), QByteArray("??x"));
    EXPECT_EQ(cp1252::decode("\x80\x99\xF7"), QString::fromUtf16(u"\u20AC\u2122\u00F7"));
    // Every byte survives a round trip, the five undefined ones included.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    EXPECT_EQ(cp1252::encode(cp1252::decode(all)), all);
}

TEST(Cp1252, LocalTextIsUtf8OrFallsBackToCp1252)
{
    // Valid UTF-8 is read as UTF-8 with a leading byte order mark dropped; bytes that are not
    // valid UTF-8 are read as cp1252.
    EXPECT_EQ(decodeLocalText("PROFILED:Hi\xC3\xB7"), QString::fromUtf16(u"PROFILED:Hi\u00F7"));
    EXPECT_EQ(decodeLocalText("\xEF\xBB\xBFok"), QStringLiteral("ok"));
    EXPECT_EQ(decodeLocalText("PROFILED:Hi\xF7"), QString::fromUtf16(u"PROFILED:Hi\u00F7"));
}
