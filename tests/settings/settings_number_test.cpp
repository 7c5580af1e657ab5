/*
 * Tests the lenient number helpers. leading reads the decimal prefix after whitespace, with an
 * optional sign and fraction, and reports non-finite results. leadingInt keeps the whole part,
 * truncated toward zero, and refuses values outside int. shortest writes a double without an
 * exponent so that leading reads it back exactly, and wholeNumberText reduces text to its integer
 * part.
 */
#include "settings/settings_number.h"

#include <gtest/gtest.h>

#include <limits>

namespace qz::settings_number {
namespace {

TEST(SettingsNumber, LeadingNumberIsReadLeniently)
{
    struct Case
    {
        const char16_t *text;
        double value;
        bool finite;
    };
    // 400 nines overflow a double, so finite is false; tiny underflows to 0 and still counts as
    // finite.
    const QString huge = QString(400, u'9');
    const QString tiny = QStringLiteral("0.") + QString(400, u'0') + u'1';
    const Case cases[] = {
        {u"40", 40, true},
        {u"  45s", 45, true},
        {u"\t-12.5x", -12.5, true},
        {u"+7", 7, true},
        {u"-.5", -0.5, true},
        {u"1234.5", 1234.5, true},
        {u"3.", 3, true}, // a "." without digits is not part of the number
        {u"1e3", 1, true},
        {u"abc", 0, true},
        {u"", 0, true},
        {u"-", 0, true},
        {u".", 0, true},
        {u"0x10", 0, true},
        {u"\u0663", 0, true}, // Arabic-Indic three is not a digit here
        {reinterpret_cast<const char16_t *>(huge.utf16()), 0, false},
        {reinterpret_cast<const char16_t *>(tiny.utf16()), 0, true},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        // Only the first 20 characters are traced, since the huge cases are 400 characters long.
        SCOPED_TRACE(text.left(20).toStdString());
        const Leading n = leading(text);
        EXPECT_EQ(n.finite, c.finite);
        // The value is checked only when the result is finite.
        if (c.finite) {
            EXPECT_EQ(n.value, c.value);
        }
    }
}

TEST(SettingsNumber, LeadingIntTakesTheWholePartAndRefusesWhatDoesNotFit)
{
    EXPECT_EQ(leadingInt(u"2.9"), 2);
    EXPECT_EQ(leadingInt(u"-2.9"), -2);
    // Truncation toward zero turns -0.5 into 0, not -1.
    EXPECT_EQ(leadingInt(u"-0.5"), 0);
    EXPECT_EQ(leadingInt(u"2147483647"), std::numeric_limits<int>::max());
    EXPECT_EQ(leadingInt(u"-2147483648"), std::numeric_limits<int>::min());
    // One past the int range is refused rather than clamped.
    EXPECT_EQ(leadingInt(u"2147483648"), std::nullopt);
    EXPECT_EQ(leadingInt(u"-2147483649"), std::nullopt);
    EXPECT_EQ(leadingInt(u"99999999999"), std::nullopt);
}

TEST(SettingsNumber, WrittenFormsReadBackExactly)
{
    EXPECT_EQ(shortest(1234.5), u"1234.5");
    EXPECT_EQ(shortest(100), u"100");
    // Negative zero is written without its sign.
    EXPECT_EQ(shortest(-0.0), u"0");
    EXPECT_EQ(shortest(1e20), u"100000000000000000000");
    for (double v : {0.1, 1.0 / 3, -2.75, 1e-7, 123456789.125, 1e300, 1e-300}) {
        SCOPED_TRACE(v);
        const QString text = shortest(v);
        // Even 1e300 and 1e-300 are written out in full digits.
        EXPECT_FALSE(text.contains(u'e'));
        EXPECT_EQ(leading(text).value, v);
    }

    EXPECT_EQ(wholeNumberText(u"40010"), u"40010");
    EXPECT_EQ(wholeNumberText(u"40005abc"), u"40005");
    EXPECT_EQ(wholeNumberText(u"40010.9"), u"40010");
    // Leading blanks and zeros are dropped, and a fraction or a negative below one reduces to "0".
    EXPECT_EQ(wholeNumberText(u" 040010"), u"40010");
    EXPECT_EQ(wholeNumberText(u"-0.5"), u"0");
    EXPECT_EQ(wholeNumberText(u"port"), u"0");
}

} // namespace
} // namespace qz::settings_number
