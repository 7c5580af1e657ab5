/*
 * Connects a Qt tray icon's activations to the click rule, which takes each reason as its plain
 * number.
 */
#include "desktop/ui/tray_activation.h"

#include "desktop/shell_icon_clicks.h"

#include <QSystemTrayIcon>

namespace qz {

// activated takes the reason as an int, so the build stops here if Qt's numbering differs from the
// enum copied into ShellIconClicks.
static_assert(static_cast<int>(QSystemTrayIcon::Unknown) == ShellIconClicks::Unknown);
static_assert(static_cast<int>(QSystemTrayIcon::Context) == ShellIconClicks::Context);
static_assert(static_cast<int>(QSystemTrayIcon::DoubleClick) == ShellIconClicks::DoubleClick);
static_assert(static_cast<int>(QSystemTrayIcon::Trigger) == ShellIconClicks::Trigger);
static_assert(static_cast<int>(QSystemTrayIcon::MiddleClick) == ShellIconClicks::MiddleClick);

void connectTrayIcon(QSystemTrayIcon &icon, ShellIconClicks &clicks)
{
    // With clicks as the context object, Qt drops the connection when clicks is destroyed, so the
    // captured reference is not used after that.
    QObject::connect(&icon, &QSystemTrayIcon::activated, &clicks,
                     [&clicks](QSystemTrayIcon::ActivationReason reason) {
                         clicks.activated(static_cast<int>(reason));
                     });
}

} // namespace qz
