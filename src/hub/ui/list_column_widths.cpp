/*
 * Ties list views' column widths to the stored settings, converting between stored twips and
 * pixels. The plain binding applies each valid stored width, then writes every later width of a
 * visible column back. The fitted binding adds a ColumnFitter, owned by the view, that shares the
 * viewport's width among the columns by weight on each viewport resize, until a stored width or a
 * user's drag turns it off.
 */
#include "hub/ui/list_column_widths.h"

#include "core/main_state.h"
#include "settings/settings.h"

#include <QHeaderView>
#include <QTableView>
#include <QTreeView>

#include <QEvent>

#include <algorithm>
#include <cmath>

namespace qz {

namespace {

// Header columns count from 0 and settings keys from 1; a column with no key is neither loaded nor
// stored.
void bindWidths(QHeaderView &header, Settings &settings, ColumnWidths list, int columns)
{
    for (int column = 0; column < columns; ++column) {
        const auto key = columnWidthKey(list, column + 1);
        if (!key)
            continue;
        const double twips = std::get<double>(settings.value(*key));
        // Only a finite width from one pixel up to 1e6 twips is applied, so a stored 0 leaves the
        // view's own width.
        if (std::isfinite(twips) && twips >= kTwipsPerPixel && twips <= 1e6)
            header.resizeSection(column, twipsToPixels(static_cast<int>(twips)));
    }
    // The header is the connection's context, so the lambda ends with it; settings is held by
    // reference and must outlive the header.
    QObject::connect(&header, &QHeaderView::sectionResized, &header,
                     [&settings, list, &header](int column, int, int width) {
                         // A hidden column keeps the width it had.
                         if (header.isSectionHidden(column) || width <= 0)
                             return;
                         if (const auto key = columnWidthKey(list, column + 1))
                             settings.setValue(*key, double(pixelsToTwips(width)));
                     });
}

} // namespace

void bindListColumnWidths(QTreeView &view, Settings &settings, ColumnWidths list, int columns)
{
    bindWidths(*view.header(), settings, list, columns);
}

void bindListColumnWidths(QTableView &view, Settings &settings, ColumnWidths list, int columns)
{
    bindWidths(*view.horizontalHeader(), settings, list, columns);
}

namespace {

// Fits the columns to the viewport on every resize while the widths are not
// the user's own.
class ColumnFitter final : public QObject
{
public:
    ColumnFitter(QTreeView &view, QList<int> weights)
        : QObject(&view)
        , m_view(view)
        , m_viewport(view.viewport())
        , m_weights(std::move(weights))
    {
        m_viewport->installEventFilter(this);
    }

    bool fitting = false; // our own resizes, not the user's
    bool active = true;

    // Worked example: weights {3, 1} on a 200-pixel viewport give 150 and 50, the last column
    // taking the remainder. Every width is at least 28, so on a 40-pixel viewport they give 30 and
    // 28.
    void fit()
    {
        const int available = m_viewport->width();
        if (!active || available <= 0)
            return;
        int total = 0;
        for (int w : m_weights)
            total += w;
        if (total <= 0)
            return;
        // Set around the resizes so that the sectionResized handler neither stores them nor turns
        // fitting off.
        fitting = true;
        int used = 0;
        for (int column = 0; column < m_weights.size(); ++column) {
            const bool last = column == m_weights.size() - 1;
            const int width =
                std::max(28, last ? available - used : available * m_weights[column] / total);
            m_view.setColumnWidth(column, width);
            used += width;
        }
        fitting = false;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // While the view is being destroyed it is no longer a tree view, and
        // there is nothing to fit.
        if (event->type() == QEvent::Resize && watched == m_viewport &&
            qobject_cast<QTreeView *>(m_viewport->parentWidget()) == &m_view)
            fit();
        return QObject::eventFilter(watched, event);
    }

private:
    QTreeView &m_view;
    QWidget *m_viewport;
    QList<int> m_weights;
};

} // namespace

void bindFittedColumnWidths(QTreeView &view, Settings &settings, ColumnWidths list,
                            const QList<int> &weights)
{
    // The fitter is a child of the view, so it is deleted with the view, which is also the context
    // of the connection that uses the pointer.
    auto *fitter = new ColumnFitter(view, weights);
    for (int column = 0; column < weights.size(); ++column) {
        // The weights also serve as the pixel widths until the first fit.
        view.setColumnWidth(column, weights[column]);
        const auto key = columnWidthKey(list, column + 1);
        if (!key)
            continue;
        const double twips = std::get<double>(settings.value(*key));
        if (std::isfinite(twips) && twips >= kTwipsPerPixel && twips <= 1e6) {
            view.setColumnWidth(column, twipsToPixels(static_cast<int>(twips)));
            fitter->active = false; // the user's own widths
        }
    }
    // A stretched last column would change its width (and store it) by itself.
    view.header()->setStretchLastSection(false);
    QObject::connect(view.header(), &QHeaderView::sectionResized, &view,
                     [&settings, list, fitter](int column, int, int width) {
                         if (fitter->fitting)
                             return;
                         fitter->active = false;
                         if (const auto key = columnWidthKey(list, column + 1))
                             settings.setValue(*key, double(pixelsToTwips(width)));
                     });
    // Fits at once unless a stored width turned fitting off; a viewport that is still 0 wide waits
    // for its first resize event.
    fitter->fit();
}

} // namespace qz
