#pragma once

#include <QColor>

namespace qz {

// The design picked its text colours (black names, dark blue hub lines) for a
// white background. On a dark background a colour that is too faint to read
// is made lighter, keeping its hue, until it reads well (a contrast of at
// least 7 to 1); a colour that already reads well, and every colour on a
// light background, is kept as it is.
QColor readableColour(const QColor &text, const QColor &background);

// The contrast of two colours, 1 (none) to 21 (black on white).
double contrastRatio(const QColor &a, const QColor &b);

} // namespace qz
