#pragma once

#include "desktop/default_handler.h"

namespace qz {

// Opens targets through QDesktopServices (xdg-open or the desktop portal on
// Linux, the shell on Windows).
class QtDesktopOpener final : public DesktopOpener
{
public:
    bool openUrl(const QUrl &url) override;
};

// OpenWithDefaultHandler with the desktop's own opener.
bool OpenWithDefaultHandler(const QString &target, AlertSink *alerts);

} // namespace qz
