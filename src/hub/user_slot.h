#pragma once

#include <QString>

namespace qz {

// The user table has this many slots, numbered 0-2000.
inline constexpr int kUserSlots = 2001;

// How many avatar images the program has. A user's avatar number picks one
// (1 = the first); numbers past the last show the last one.
inline constexpr int kAvatarImageCount = 57;

// One slot of the user table. A slot is free when its name is empty.
struct UserSlot
{
    QString name;
    int number = -1; // the hub's 16-bit user number; -1 or 0 in a free slot
    int avatar = 0;
    int connectionType = 0; // 1 Dial-Up, 2 ISDN/128k, 3 DSL/Cable, 4 T1/T3/LAN
    int status = 0;         // rank value 0-255 from the hub
    quint32 shareMegabytes = 0;
    int passive = 0; // 0 direct, anything else passive

    bool isFree() const { return name.isEmpty(); }
    bool operator==(const UserSlot &) const = default;
};

// The "Connection" text of a connection type; other values show no text.
inline QString connectionTypeText(int type)
{
    switch (type) {
    case 1:
        return QStringLiteral("Dial-Up");
    case 2:
        return QStringLiteral("ISDN/128k");
    case 3:
        return QStringLiteral("DSL/Cable");
    case 4:
        return QStringLiteral("T1/T3/LAN");
    default:
        return {};
    }
}

} // namespace qz
