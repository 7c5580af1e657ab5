/*
 * Holds a tracker's hub list as a flat four-column Qt table model. ProcHubList parses the list
 * text, keeps at most kMaxRows hubs, resets the model with them and puts the count on the status
 * line. sort reorders the rows in place between layout signals, and setHeading swaps header texts.
 * data and sort read cells through the same column-to-field mapping.
 */
#include "hub/hub_list.h"

#include "core/debug_log.h"
#include "core/main_state.h"

#include <algorithm>

namespace qz {

HubListModel::HubListModel(const DebugLog *log, MainState *mainState, QObject *parent)
    : QAbstractTableModel(parent)
    , m_log(log)
    , m_mainState(mainState)
{}

int HubListModel::rowCount(const QModelIndex &parent) const
{
    // Only the invisible root has rows; a valid parent is a cell, which has no children in a flat
    // table.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int HubListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

namespace {
// Any column past UsersColumn reads the address, so callers check the range before calling.
const QString &cell(const HubListModel::Row &r, int column)
{
    switch (column) {
    case HubListModel::NameColumn:
        return r.name;
    case HubListModel::DescriptionColumn:
        return r.description;
    case HubListModel::UsersColumn:
        return r.users;
    default:
        return r.address;
    }
}
} // namespace

QVariant HubListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= kColumns)
        return {};
    // The tooltip shows the same text, so a cell cut off by its column width can still be read
    // whole.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return cell(m_rows.at(index.row()), index.column());
    return {};
}

QVariant HubListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumns)
        return {};
    return m_headings.at(section);
}

void HubListModel::setHeading(int column, const QString &text)
{
    // Setting the same text again emits nothing, so repeated translation passes cause no header
    // repaints.
    if (column < 0 || column >= kColumns || m_headings.at(column) == text)
        return;
    m_headings[column] = text;
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

void HubListModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= kColumns)
        return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Stable sort: rows whose texts compare equal keep their relative order, so ties stay in the
    // tracker's order. A descending sort flips the comparison rather than reversing the result.
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const Row &a, const Row &b) {
        const int c = cell(a, column).compare(cell(b, column), Qt::CaseInsensitive);
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QString HubListModel::listedText(int count)
{
    return QString::number(count) + QStringLiteral(" hub(s) listed.");
}

int HubListModel::ProcHubList(QStringView listText, QStringView trackerAddress)
{
    WriteDebugLog(m_log, QStringLiteral("ProcHubListStart"));
    QList<tracker::HubListEntry> hubs = tracker::parseHubList(listText, trackerAddress);
    // A list of 1001 or more hubs is cut to its first 1001.
    const bool ranToEnd = hubs.size() >= kMaxRows;
    if (ranToEnd)
        hubs.resize(kMaxRows);

    // A full reset rather than row inserts: every old row goes, and views drop their selection and
    // scroll position.
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(hubs.size());
    for (const tracker::HubListEntry &h : hubs)
        m_rows.append({h.name, h.description, h.users + u'/' + h.maxUsers, h.address});
    endResetModel();

    if (ranToEnd)
        WriteDebugLog(m_log, QStringLiteral("ProcHubListEndExpected"));
    WriteDebugLog(m_log, QStringLiteral("ProcHubListEndNotExpectedButOkay"));
    const int count = static_cast<int>(m_rows.size());
    if (m_mainState)
        m_mainState->setHubStatusLine(listedText(count));
    return count;
}

} // namespace qz
