#pragma once

#include "settings/setting_keys.h"

class QTreeView;

namespace qz {

class Settings;

// Applies a list's stored column widths (layout units; 0 keeps the view's
// own) and stores every width the user drags back into the live settings.
void bindListColumnWidths(QTreeView &view, Settings &settings, ColumnWidths list, int columns);

} // namespace qz
