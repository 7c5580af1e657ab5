#pragma once

#include <QString>

namespace qz {

// The tray tip's field holds 64 characters including its terminating NUL.
inline constexpr int kTrayTipCapacity = 64;

// The tip at start-up: "QZ Client".
QString trayTipAtStart();

// The tip once transfers are counted:
// "QZ Client - 2 Downloads - 1 Uploads."
QString trayTipWithTransfers(int downloads, int uploads);

// The tip as the tray shows it: its first 63 characters, never ending in half
// of a surrogate pair.
QString fitTrayTip(const QString &text);

} // namespace qz
