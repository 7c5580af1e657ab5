/*
 * Checks the wire field encoders and decoders: big-endian 16- and 32-bit integers, hex text,
 * human-readable size strings and dotted IPv4 addresses. Short input is checked through
 * test::RecordingAlerts, which collects each alert's level and text so the tests can count the
 * alerts.
 */
#include "protocol/field_encodings.h"
#include "support/wire_bytes.h"

#include "support/recording_alerts.h"

#include <gtest/gtest.h>

using namespace qz;

namespace {

using test::bytes;

} // namespace

// Each value is encoded to two and four bytes, most significant first, then decoded back to its
// low 16 or 32 bits. For example, 300 is 1 x 256 + 44. 70000 is 65536 + 4464, and 4464 is 17 x 256
// + 112, so the two-byte form drops the 1.
TEST(FieldEncodings, IntegersAreBigEndianAndWrapToTheirWidth)
{
    struct Case
    {
        qint64 value;
        QByteArray be16;
        QByteArray be32;
    } cases[] = {
        {0, bytes({0, 0}), bytes({0, 0, 0, 0})},
        {300, bytes({1, 44}), bytes({0, 0, 1, 44})},
        {40004, bytes({156, 68}), bytes({0, 0, 156, 68})},
        {70000, bytes({17, 112}), bytes({0, 1, 17, 112})}, // 70000 mod 65536 = 4464
        {4294967295LL, bytes({255, 255}), bytes({255, 255, 255, 255})},
        {-1, bytes({255, 255}), bytes({255, 255, 255, 255})},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(EncodeBE16(c.value), c.be16) << c.value;
        EXPECT_EQ(Dec2Long(c.value), c.be32) << c.value;
        EXPECT_EQ(DecodeBE16(c.be16), static_cast<quint16>(c.value & 0xFFFF)) << c.value;
        EXPECT_EQ(Str2Long(c.be32), static_cast<quint32>(c.value & 0xFFFFFFFF)) << c.value;
    }
}

// A missing byte is read as zero and raises one alert, so the number of alerts tells how many
// bytes were absent.
TEST(FieldEncodings, ShortInputsAlertPerMissingByteAndCountAsZero)
{
    test::RecordingAlerts alerts;
    // Two of the four bytes are present, so they land in the high half, and the two absent low
    // bytes make two alerts.
    EXPECT_EQ(Str2Long(bytes({1, 2}), &alerts), 0x01020000u);
    EXPECT_EQ(alerts.texts(), QStringList(2, QStringLiteral("Error Trap 0008 - Str2Long")));

    alerts.alerts.clear();
    // Empty input misses all four bytes, which gives four alerts at Information level and a result
    // of 0.
    EXPECT_EQ(Long2Dec(QByteArray(), &alerts), 0u);
    EXPECT_EQ(alerts.texts(), QStringList(4, QStringLiteral("Error Trap 0007 - Long2Dec")));
    EXPECT_EQ(alerts.alerts.first().first, AlertSink::Information);

    alerts.alerts.clear();
    // One past the largest 32-bit value is not wrapped like -1 above: it gives four zero bytes and
    // a single alert.
    EXPECT_EQ(Dec2Long(4294967296LL, &alerts), QByteArray(4, '\0'));
    EXPECT_EQ(alerts.texts(), QStringList{QStringLiteral("Error Trap 0006 - Dec2Long")});

    // With no sink passed, the missing low byte still counts as zero, so 7 becomes 0x0700.
    EXPECT_EQ(DecodeBE16(bytes({7})), 7 * 256);
}

TEST(FieldEncodings, HexTextRoundTripsAndToleratesJunk)
{
    EXPECT_EQ(asc2hexasc(bytes({0, 171, 255})), QByteArray("00ABFF"));
    EXPECT_EQ(HexToBytes("00ABFF"), bytes({0, 171, 255}));
    EXPECT_EQ(HexToBytes("00abff"), bytes({0, 171, 255}));
    // A pair that is not hex yields a zero byte instead of stopping the decode, so later pairs
    // keep their places.
    EXPECT_EQ(HexToBytes("ZZ41"), bytes({0, 0x41}));
    EXPECT_EQ(HexToBytes("41A"), bytes({0x41, 10})); // a final single digit
    EXPECT_EQ(HexToBytes(""), QByteArray());
}

TEST(FieldEncodings, SizeTextsTruncateToTwoDecimals)
{
    struct Case
    {
        QString (*format)(qint64);
        qint64 value;
        const char *text;
    } cases[] = {
        {FormatBytes, 0, "0 Bytes"},
        {FormatBytes, 1023, "1023 Bytes"},
        {FormatBytes, 1024, "1 KB"},
        {FormatBytes, 1535, "1.49 KB"},
        {FormatBytes, 1536, "1.5 KB"},
        {FormatBytes, 1048575, "1023.99 KB"},
        {FormatBytes, 1048576, "1 MB"},
        {FormatBytes, 1073741823, "1023.99 MB"},
        {FormatBytes, 1073741824, "1 GB"},
        {FormatBytes, 1099511627776LL * 3 / 2, "1.5 TB"},
        {FormatBytes, 1099511627776LL * 5000, "5000 TB"},
        {FormatMegabytes, 0, "0 MB"},
        {FormatMegabytes, 1023, "1023 MB"},
        {FormatMegabytes, 1536, "1.5 GB"},
        {FormatMegabytes, 1048575, "1023.99 GB"},
        {FormatMegabytes, 1048576 + 104857, "1.09 TB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.format(c.value), QLatin1String(c.text)) << c.value;
}

// The input counts hundredths of a megabyte, so 51250 is 512.5 MB and 153600 is 1536 MB, which
// prints as 1.5 GB.
TEST(FieldEncodings, CentiMegabytesTurnSortKeysBackIntoText)
{
    struct Case
    {
        double value;
        const char *text;
    } cases[] = {
        {0, "0 MB"},        {51200, "512 MB"},         {51250, "512.5 MB"}, {102399, "1023.99 MB"},
        {153600, "1.5 GB"}, {104857599, "1023.99 GB"}, {104857600, "1 TB"}, {157286400, "1.5 TB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatCentiMegabytes(c.value), QLatin1String(c.text)) << c.value;
}

// The number is the four octets read big-endian: 127 x 2^24 + 1 = 2130706433.
TEST(FieldEncodings, Ipv4AddressAsNumber)
{
    quint32 n = 0;
    ASSERT_TRUE(ipv4ToNumber(u"127.0.0.1", n));
    EXPECT_EQ(n, 2130706433u);
    EXPECT_EQ(numberToIpv4(n), QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(ipv4ToNumber(u"255.255.255.255", n));
    EXPECT_EQ(n, 0xFFFFFFFFu);
    // Each of these fails: fewer than four parts, an octet over 255, non-digits, an empty part,
    // and empty text.
    for (const char16_t *bad : {u"1.2.3", u"1.2.3.256", u"a.b.c.d", u"1..2.3", u""})
        EXPECT_FALSE(ipv4ToNumber(bad, n)) << QString::fromUtf16(bad).toStdString();
}
