/*
 * Opens targets through QDesktopServices and runs the shared default-handler logic with that
 * opener.
 */
#include "desktop/ui/desktop_opener.h"

#include <QDesktopServices>

namespace qz {

bool QtDesktopOpener::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

bool OpenWithDefaultHandler(const QString &target, AlertSink *alerts)
{
    QtDesktopOpener opener;
    return OpenWithDefaultHandler(opener, alerts, target);
}

} // namespace qz
