/*
 * Table model of search results. Rows are prepended one at a time, and a per-CRC count records how
 * many rows carry each CRC; the tooltip and SourcesRole report that count. clear() empties rows
 * and counts together so they stay consistent. Display text comes from one column switch, which
 * sort() also compares.
 */
#include "share/results_model.h"

#include "share/file_icons.h"

#include <algorithm>

namespace qz::share {

namespace {
QString cellText(const ResultRow &r, int column)
{
    switch (column) {
    case ResultsModel::FileName:
        return r.fileName;
    case ResultsModel::Size:
        return r.sizeText;
    case ResultsModel::Slots:
        return r.slotsText;
    case ResultsModel::Crc:
        return r.crc;
    case ResultsModel::Source:
        return r.source;
    case ResultsModel::RealSize:
        return r.realSize;
    case ResultsModel::FileType:
        return r.fileType;
    default:
        return {};
    }
}
} // namespace

int ResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ResultsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ResultsModel::data(const QModelIndex &index, int role) const
{
    // A row beyond the list gives an empty value instead of an out-of-range read.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ResultRow &r = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return cellText(r, index.column());
    case Qt::ToolTipRole:
        if (index.column() == FileName) {
            QString tip =
                QStringLiteral("File is in a folder named '") + r.folder + QStringLiteral("'.");
            // The count covers all rows with this CRC text, this one included.
            const int n = sourcesOf(r.crc);
            if (n > 1)
                tip += QStringLiteral(" Offered by %1 users.").arg(n);
            return tip;
        }
        return {};
    case IconRole:
        // A queued row's icon is shifted by kQueuedIconOffset, only in the FileName column.
        return index.column() == FileName ? QVariant(r.icon + (r.queued ? kQueuedIconOffset : 0))
                                          : QVariant();
    case RedRole:
        // Red marks a partial file, and only in FileName through Source, the first five columns.
        return r.partial && index.column() <= Source;
    case SourcesRole:
        return sourcesOf(r.crc);
    default:
        return {};
    }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section >= 0 && section < ColumnCount ? QVariant(m_headings.at(section)) : QVariant();
}

void ResultsModel::setHeading(int column, const QString &text)
{
    // Out-of-range columns are ignored, and an unchanged text emits no signal.
    if (column < 0 || column >= ColumnCount || m_headings.at(column) == text)
        return;
    m_headings[column] = text;
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex &index) const
{
    // Editing a row's text is refused.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void ResultsModel::sort(int column, Qt::SortOrder order)
{
    // RealSize texts are fixed-width digits, so comparing texts orders sizes numerically:
    // "0000000900" sorts before "0000001000".
    const int key = column == Size ? RealSize : column;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The stable sort keeps rows with equal texts in their previous order, so an earlier sort
    // still orders the ties.
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [key, order](const ResultRow &a, const ResultRow &b) {
                         const int c = QString::compare(cellText(a, key), cellText(b, key));
                         return order == Qt::AscendingOrder ? c < 0 : c > 0;
                     });
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ResultsModel::insertTop(const ResultRow &row)
{
    beginInsertRows({}, 0, 0);
    m_rows.prepend(row);
    endInsertRows();
    // Counted after the insert. When a second row of the same file arrives, every older row of
    // that file must repaint its tooltip count.
    const int n = ++m_sources[row.crc];
    if (n > 1) {
        // Every row of that file now tells the larger count.
        for (int i = 1; i < m_rows.size(); ++i)
            if (m_rows.at(i).crc == row.crc)
                Q_EMIT dataChanged(index(i, FileName), index(i, FileName));
    }
}

void ResultsModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_sources.clear();
    endResetModel();
}

void ResultsModel::setQueued(int r)
{
    if (r < 0 || r >= m_rows.size())
        return;
    m_rows[r].queued = true;
    // Only the FileName cell shows the queued icon, so only it is announced.
    Q_EMIT dataChanged(index(r, FileName), index(r, FileName));
}

} // namespace qz::share
