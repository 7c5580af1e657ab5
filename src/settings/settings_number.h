#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Numbers in config.qzc. The Windows program read every number with its
// language's lenient conversion: the number at the start of the text, 0 when
// there is none. We do the same for the decimal forms that file has ever held.
namespace qz::settings_number {

struct Leading
{
    double value = 0;
    bool finite = true; // false when the digits are too large for a double
};

// Blanks and tabs before the number are skipped; then an optional sign,
// digits, and an optional "." with more digits. "45s" reads 45, "abc" and ""
// read 0, "-.5" reads -0.5.
Leading leading(QStringView text);

// The whole-number part of the leading number, or nothing when it does not
// fit an int (such a value ends the reading of the file).
std::optional<int> leadingInt(QStringView text);

// The shortest decimal text that reads back as the same value, never in
// exponent form: 1234.5 -> "1234.5", 100 -> "100".
QString shortest(double value);

// The whole-number part of the leading number as decimal text:
// "40005abc" -> "40005", "40010.9" -> "40010", "x" -> "0".
QString wholeNumberText(QStringView text);

} // namespace qz::settings_number
