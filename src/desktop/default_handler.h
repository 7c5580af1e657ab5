#pragma once

#include <QString>
#include <QUrl>

namespace qz {

class AlertSink;

// Asks the desktop to open a URL with its default handler. The widgets layer
// implements it with QDesktopServices; tests record what was asked.
class DesktopOpener
{
public:
    virtual ~DesktopOpener() = default;
    // False when the desktop could not hand the target to any application.
    virtual bool openUrl(const QUrl &url) = 0;
};

// The URL for a target text: a text that starts with a scheme of two or more
// letters ("http:", "mailto:", "qzhub:") is a URL; anything else is a local
// file or folder, made absolute. An empty or malformed target gives an
// invalid URL.
QUrl defaultHandlerUrl(const QString &target);

// Opens a web address, folder or file with the desktop's default handler.
// When nothing can open it, raises the alert "Couldn't load the default
// application". Returns whether the desktop took the target.
bool OpenWithDefaultHandler(DesktopOpener &opener, AlertSink *alerts, const QString &target);

} // namespace qz
