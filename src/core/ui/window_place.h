#pragma once

#include <QRect>

#include <functional>

class QWidget;

namespace qz {

// A window's state as the settings keep it: 0 normal, 1 minimised,
// 2 maximised.
int windowStateSlot(const QWidget &window);
// Puts a window into the state a settings slot names (normal for any other
// number).
void applyWindowStateSlot(QWidget &window, int slot);

// Reports a window's place as the user leaves it: after every move and
// resize while it is visible, with its geometry in
// pixels and its state slot. A window records what it keeps of that (a
// minimised or maximised window usually keeps only its state). The watch
// ends with the window.
void watchWindowPlace(QWidget &window, std::function<void(const QRect &, int state)> record);

} // namespace qz
