#include "desktop/default_handler.h"

#include "protocol/alert_sink.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace qz {

QUrl defaultHandlerUrl(const QString &target)
{
    if (target.isEmpty())
        return {};
    // One letter before ':' is a drive ("c:\x"), not a scheme.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    if (scheme.match(target).hasMatch()) {
        const QUrl url(target, QUrl::TolerantMode);
        return url.isValid() ? url : QUrl();
    }
    // An absolute file URL: the handler never sees a bare text that could
    // read as one of its own options.
    return QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath());
}

bool OpenWithDefaultHandler(DesktopOpener &opener, AlertSink *alerts, const QString &target)
{
    const QUrl url = defaultHandlerUrl(target);
    if (!url.isValid())
        return false;
    if (opener.openUrl(url))
        return true;
    if (alerts)
        alerts->ShowAlert(AlertSink::Alert,
                          QStringLiteral("Couldn't load the default application"));
    return false;
}

} // namespace qz
