#pragma once

class QWidget;

namespace qz {

// Put a window into, or take it out of, the desktop's top-most layer. Its
// position and size stay; a window that was showing is shown again (changing
// the flag hides it), a hidden one stays hidden.
void SetAlwaysOnTop(QWidget *window);
void ClearAlwaysOnTop(QWidget *window);

} // namespace qz
