#include "desktop/windows_url_scheme_registrar.h"

#include <QDir>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace qz {

QList<RegistryValue> windowsUrlSchemeValues(const UrlSchemeHandler &handler)
{
    const QString root = handler.scheme;
    const QString command =
        QLatin1Char('"') + QDir::toNativeSeparators(handler.program) + QStringLiteral("\" %1");
    // EditFlags is stored as the DWORD 2, whose bytes are 02 00 00 00: QSettings
    // cannot write raw REG_BINARY data, and the shell reads either type.
    return {
        {root + QStringLiteral("/Default"), handler.description},
        {root + QStringLiteral("/URL Protocol"), QStringLiteral("")},
        {root + QStringLiteral("/EditFlags"), 2},
        {root + QStringLiteral("/shell/open/command/Default"), command},
    };
}

#ifdef Q_OS_WIN
bool WindowsUrlSchemeRegistrar::registerHandler(const UrlSchemeHandler &handler)
{
    QSettings classes(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes"),
                      QSettings::NativeFormat);
    for (const RegistryValue &value : windowsUrlSchemeValues(handler))
        classes.setValue(value.key, value.data);
    classes.sync();
    return classes.status() == QSettings::NoError;
}
#endif

} // namespace qz
