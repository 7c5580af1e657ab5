/*
 * Puts a window into the top-most layer or takes it out, keeping its geometry and its shown or
 * hidden state.
 */
#include "desktop/ui/always_on_top.h"

#include <QWidget>

namespace qz {

namespace {

void setStaysOnTop(QWidget *window, bool on)
{
    // A matching flag returns early, so a window is not hidden and shown again for nothing.
    if (!window || window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on)
        return;
    const bool wasVisible = window->isVisible();
    // Taken before the flag changes, since the change hides the window.
    const QRect geometry = window->geometry();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (wasVisible) {
        window->setGeometry(geometry);
        window->show();
    }
}

} // namespace

void SetAlwaysOnTop(QWidget *window)
{
    setStaysOnTop(window, true);
}

void ClearAlwaysOnTop(QWidget *window)
{
    setStaysOnTop(window, false);
}

} // namespace qz
