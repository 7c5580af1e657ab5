#include "hub/ui/list_column_widths.h"

#include "core/main_state.h"
#include "settings/settings.h"

#include <QHeaderView>
#include <QTreeView>

#include <cmath>

namespace qz {

void bindListColumnWidths(QTreeView &view, Settings &settings, ColumnWidths list, int columns)
{
    for (int column = 0; column < columns; ++column) {
        const auto key = columnWidthKey(list, column + 1);
        if (!key)
            continue;
        const double twips = std::get<double>(settings.value(*key));
        if (std::isfinite(twips) && twips >= kTwipsPerPixel && twips <= 1e6)
            view.setColumnWidth(column, twipsToPixels(static_cast<int>(twips)));
    }
    QObject::connect(view.header(), &QHeaderView::sectionResized, &view,
                     [&settings, list](int column, int, int width) {
                         if (const auto key = columnWidthKey(list, column + 1))
                             settings.setValue(*key, double(pixelsToTwips(width)));
                     });
}

} // namespace qz
