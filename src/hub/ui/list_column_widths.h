#pragma once

#include "settings/setting_keys.h"

#include <QList>

class QTableView;
class QTreeView;

namespace qz {

class Settings;

// Applies a list's stored column widths (layout units; 0 keeps the view's
// own) and stores every width the user drags back into the live settings.
void bindListColumnWidths(QTreeView &view, Settings &settings, ColumnWidths list, int columns);
void bindListColumnWidths(QTableView &view, Settings &settings, ColumnWidths list, int columns);

} // namespace qz

namespace qz {

// The same for a list whose default widths must all be visible: until the
// user drags a column (or has stored widths), the columns share the view's
// width in the proportions of `weights`, so that no column starts off-screen;
// only the user's own widths are stored.
void bindFittedColumnWidths(QTreeView &view, Settings &settings, ColumnWidths list,
                            const QList<int> &weights);

} // namespace qz
