#pragma once

#include <QIcon>

namespace qz {

// The program's icons: the desktop's icon theme where it has a fitting one,
// else the style's standard pictures.
QIcon alertIcon(bool alert);
QIcon themedIcon(const QString &themeName, int standardPixmap);
QIcon appIcon();

} // namespace qz
