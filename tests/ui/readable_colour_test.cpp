#include "core/ui/readable_colour.h"

#include <gtest/gtest.h>

using namespace qz;

// The design's colours for a white background keep their hue and become
// readable on a dark one; colours that already read well, and every colour on
// a light background, stay exactly.
TEST(ReadableColour, FaintColoursGetAReadableCounterpartOfTheSameHue)
{
    const QColor dark(30, 30, 32);
    const QColor white(255, 255, 255);
    struct Case
    {
        QColor text;
        QColor background;
        bool kept;
    };
    const Case cases[] = {
        {QColor(0, 0, 0), dark, false},       // a plain user's name
        {QColor(0, 0, 255), dark, false},     // hub lines, the blue operator colour
        {QColor(0, 0, 150), dark, false},     // ranks 14-17
        {QColor(100, 100, 200), dark, false}, // ranks 78-81
        {QColor(0, 127, 0), dark, false},     // green chat colour
        {QColor(180, 180, 180), dark, true},  // away users: already readable
        {QColor(0, 0, 0), white, true},       {QColor(0, 0, 255), white, true},
        {QColor(180, 180, 180), white, true}, // away users are meant to be faint
    };
    for (const Case &c : cases) {
        const QColor shown = readableColour(c.text, c.background);
        const std::string what =
            c.text.name().toStdString() + " on " + c.background.name().toStdString();
        if (c.kept) {
            EXPECT_EQ(shown, c.text) << what;
            continue;
        }
        EXPECT_GE(contrastRatio(shown, c.background), 7.0) << what;
        EXPECT_NE(shown, c.text) << what;
        if (c.text.hslHue() >= 0) {
            EXPECT_NEAR(shown.hslHue(), c.text.hslHue(), 2) << what;
        }
    }
}
