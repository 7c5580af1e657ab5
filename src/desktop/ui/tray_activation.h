#pragma once

class QSystemTrayIcon;

namespace qz {

class ShellIconClicks;

// Feeds a tray icon's activations into the click rule, so that the owner
// listens to clicks.DblClick / clicks.SingleClick / clicks.MouseDown and so on.
// The connection lasts as long as both objects.
void connectTrayIcon(QSystemTrayIcon &icon, ShellIconClicks &clicks);

} // namespace qz
