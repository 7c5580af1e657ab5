#pragma once

#include <QtGlobal>

namespace qz {

// A colour as 0xAARRGGBB, the layout of QRgb. The core does not link QtGui;
// the widget side turns it into a QColor with QColor::fromRgb.
using Rgb = quint32;

constexpr Rgb rgb(int r, int g, int b)
{
    return 0xFF000000u | (quint32(r & 0xFF) << 16) | (quint32(g & 0xFF) << 8) | quint32(b & 0xFF);
}

// The operator colours chosen by "Admin Color" (ADMINCLR): 2 red, 3 green,
// anything else blue. The user list marks operators with the strong and the
// light colour; the chat writes an operator's name in the chat colour.
struct AdminColours
{
    Rgb strong;
    Rgb light;
    Rgb chat;
};

constexpr AdminColours adminColours(int adminColour)
{
    switch (adminColour) {
    case 2:
        return {rgb(255, 0, 0), rgb(255, 180, 180), rgb(255, 0, 0)};
    case 3:
        return {rgb(0, 180, 0), rgb(127, 255, 127), rgb(0, 180, 0)};
    default:
        return {rgb(0, 0, 255), rgb(127, 127, 255), rgb(0, 0, 255)};
    }
}

// The colour of a user's name in the user list, by the user's status value.
constexpr Rgb userNameColour(int status, int adminColour)
{
    if (status >= 11 && status <= 13)
        return adminColours(adminColour).strong;
    if (status >= 14 && status <= 17)
        return rgb(0, 0, 150);
    if (status >= 64 && status <= 74)
        return rgb(180, 180, 180);
    if (status >= 75 && status <= 77)
        return adminColours(adminColour).light;
    if (status >= 78 && status <= 81)
        return rgb(100, 100, 200);
    return rgb(0, 0, 0);
}

// Whether the chat writes a sender with this status in the operator colour.
constexpr bool isChatOperator(int status)
{
    return (status >= 11 && status <= 19) || (status >= 75 && status <= 79);
}

} // namespace qz
