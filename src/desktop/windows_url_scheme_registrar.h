#pragma once

#include "desktop/url_scheme_registrar.h"

#include <QList>
#include <QVariant>

namespace qz {

// One value of the Windows class tree, as a QSettings key below the classes
// root ("qzhub/shell/open/command/Default" is that key's default value).
struct RegistryValue
{
    QString key;
    QVariant data;

    bool operator==(const RegistryValue &) const = default;
};

// The class-tree values that make a handler open its scheme's links on
// Windows: the description, the "URL Protocol" marker, EditFlags 2 and the
// open command with the program path in double quotes followed by " %1".
QList<RegistryValue> windowsUrlSchemeValues(const UrlSchemeHandler &handler);

#ifdef Q_OS_WIN
// Writes the class tree below HKEY_CURRENT_USER\Software\Classes: the per-user
// half of HKEY_CLASSES_ROOT, which needs no administrator rights.
class WindowsUrlSchemeRegistrar final : public UrlSchemeRegistrar
{
public:
    bool registerHandler(const UrlSchemeHandler &handler) override;
};
#endif

} // namespace qz
