/*
 * Parses and prints the numbers of the settings file with no locale and no exponent. leading()
 * scans the text by hand into a plain ASCII digit string and hands that string to std::from_chars.
 * The other three functions build on it: leadingInt truncates the result and checks that it fits
 * an int, and wholeNumberText truncates it and prints it through shortest.
 */
#include "settings/settings_number.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace qz::settings_number {

namespace {

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

Leading leading(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    std::string digits; // from_chars wants bytes and takes no "+"
    bool nonZeroWhole = false;
    for (; i < n && isDigit(text[i]); ++i) {
        digits += char(text[i].unicode());
        nonZeroWhole = nonZeroWhole || text[i] != u'0';
    }
    const std::size_t wholeDigits = digits.size();
    // A "." counts only when a digit follows it, so "7." and "7.x" read 7 and the dot is left
    // unread.
    if (i + 1 < n && text[i] == u'.' && isDigit(text[i + 1])) {
        digits += '.';
        for (++i; i < n && isDigit(text[i]); ++i)
            digits += char(text[i].unicode());
    }
    if (digits.empty())
        return {};
    // from_chars needs a digit before the point. "-.5" has collected ".5", which becomes "0.5"
    // here and is negated at the end.
    if (wholeDigits == 0)
        digits.insert(digits.begin(), '0');

    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                           std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        // Without an exponent only two things overflow: a huge whole part, or
        // a fraction too small to hold (which reads as 0).
        if (nonZeroWhole)
            return {negative ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity(),
                    false};
        return {};
    }
    // Any other failure and a zero result both give the default {0, true}, so "-0" reads as plain
    // 0.
    if (ec != std::errc() || value == 0)
        return {};
    return {negative ? -value : value, true};
}

std::optional<int> leadingInt(QStringView text)
{
    const Leading n = leading(text);
    if (!n.finite)
        return std::nullopt;
    const double whole = std::trunc(n.value);
    // The range is checked on the truncated value: "-2147483648.9" fits, while "3000000000" gives
    // nothing.
    if (whole < double(std::numeric_limits<int>::min()) ||
        whole > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(whole);
}

QString shortest(double value)
{
    if (value == 0 || !std::isfinite(value))
        return QStringLiteral("0"); // also folds -0
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

QString wholeNumberText(QStringView text)
{
    const Leading n = leading(text);
    if (!n.finite)
        return QStringLiteral("0");
    return shortest(std::trunc(n.value));
}

} // namespace qz::settings_number
