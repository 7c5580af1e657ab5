#include "core/ui/readable_colour.h"

#include <algorithm>
#include <cmath>

namespace qz {

namespace {

// A contrast of 7 to 1 reads well at small sizes; backgrounds darker than
// mid grey count as dark.
constexpr double kReadable = 7.0;
constexpr double kDarkBelow = 0.18;

double channel(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableColour(const QColor &text, const QColor &background)
{
    // On a light background the design's colours are shown as designed (the
    // faint grey of an away user is meant to be faint).
    if (!text.isValid() || !background.isValid() || luminance(background) >= kDarkBelow ||
        contrastRatio(text, background) >= kReadable)
        return text;
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    float alpha = 1;
    text.getHslF(&hue, &saturation, &lightness, &alpha);
    // Step the lightness up, away from the background; the hue stays.
    QColor best = text;
    for (int step = 1; step <= 20; ++step) {
        const float l = lightness + (1.0F - lightness) * float(step) / 20.0F;
        best = QColor::fromHslF(hue, saturation, std::clamp(l, 0.0F, 1.0F), alpha);
        if (contrastRatio(best, background) >= kReadable)
            break;
    }
    return best.toRgb();
}

} // namespace qz
