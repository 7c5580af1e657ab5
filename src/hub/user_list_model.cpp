/*
 * Holds the user list's rows behind a five-column table model and keeps them sorted. setRows()
 * replaces everything inside a reset and re-applies the last sort. A header click flips the shared
 * order flag and calls sort(), which moves persistent indexes along with their rows. Name colours
 * come from each row's status and the admin colour at read time, and connection and mode text go
 * through shownWord() for display.
 */
#include "hub/user_list_model.h"

#include <algorithm>
#include <functional>

namespace qz {

namespace {

// Gives a cell's text for display and comparison; the number has no stored text, so it is
// formatted into scratch, which must outlive the returned reference.
const QString &cellText(const UserListModel::Row &row, int column, QString &scratch)
{
    switch (column) {
    case UserListModel::NameColumn:
        return row.name;
    case UserListModel::ShareColumn:
        return row.shareText;
    case UserListModel::ConnectionColumn:
        return row.connectionText;
    case UserListModel::ModeColumn:
        return row.modeText;
    default:
        scratch = QString::number(row.number);
        return scratch;
    }
}

// Rows keep their place among equals (stable sorts). The share column sorts by
// size in megabytes, so "512 MB" < "1.5 GB" < "2 TB" whatever the unit.
std::function<bool(const UserListModel::Row &, const UserListModel::Row &)>
rowLess(int column, Qt::SortOrder order)
{
    const bool descending = order == Qt::DescendingOrder;
    if (column == UserListModel::ShareColumn)
        return [descending](const UserListModel::Row &a, const UserListModel::Row &b) {
            return descending ? b.shareMegabytes < a.shareMegabytes
                              : a.shareMegabytes < b.shareMegabytes;
        };
    return [column, descending](const UserListModel::Row &a, const UserListModel::Row &b) {
        QString sa, sb;
        // The other columns compare as case-insensitive text; the number column does too, so "10"
        // sorts before "9".
        const int c = cellText(a, column, sa).compare(cellText(b, column, sb), Qt::CaseInsensitive);
        return descending ? c > 0 : c < 0;
    };
}

} // namespace

UserListModel::UserListModel(SortOrderFlag &sortOrder, QObject *parent)
    : QAbstractTableModel(parent)
    , m_sortOrderFlag(sortOrder)
{}

int UserListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int UserListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant UserListModel::data(const QModelIndex &index, int role) const
{
    // An index out of range gets an empty variant rather than a read past m_rows.
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= kColumns)
        return {};
    const Row &r = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole: {
        QString scratch;
        const QString &text = cellText(r, index.column(), scratch);
        return index.column() == ConnectionColumn || index.column() == ModeColumn ? shownWord(text)
                                                                                  : text;
    }
    case AvatarRole:
        return index.column() == NameColumn ? QVariant(r.avatarImage) : QVariant();
    case NameColourRole:
        // Computed on each read, so setAdminColour() only has to announce the change.
        return index.column() == NameColumn ? QVariant(userNameColour(r.status, m_adminColour))
                                            : QVariant();
    case NumberRole:
        return r.number;
    case ShareMegabytesRole:
        return r.shareMegabytes;
    case Qt::TextAlignmentRole:
        return index.column() == ShareColumn ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                             : QVariant();
    default:
        return {};
    }
}

void UserListModel::setShownWords(const QHash<QString, QString> &words)
{
    if (words == m_shownWords)
        return;
    m_shownWords = words;
    // Skipped for an empty list, where index(-1, ...) would be invalid; the range runs from
    // ConnectionColumn to ModeColumn.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, ConnectionColumn), index(int(m_rows.size()) - 1, ModeColumn));
}

void UserListModel::setHeading(int column, const QString &text)
{
    // Headings are stored from NameColumn on, so i is 0 for the name column; an unchanged text
    // sends no signal.
    const int i = column - NameColumn;
    if (i < 0 || i >= m_headings.size() || m_headings.at(i) == text)
        return;
    m_headings[i] = text;
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

QVariant UserListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
    case ShareColumn:
    case ConnectionColumn:
    case ModeColumn:
        // value() gives an empty string for a heading that was never set.
        return m_headings.value(section - NameColumn);
    case NumberColumn:
        return QStringLiteral("#");
    default:
        return {};
    }
}

void UserListModel::setRows(QList<Row> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    sortRows();
    endResetModel();
}

void UserListModel::clear()
{
    setRows({});
}

int UserListModel::rowOfName(const QString &name) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).name == name)
            return i;
    return -1;
}

void UserListModel::setAdminColour(int adminColour)
{
    if (adminColour == m_adminColour)
        return;
    m_adminColour = adminColour;
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, NameColumn), index(int(m_rows.size()) - 1, NameColumn),
                           {NameColourRole});
}

void UserListModel::columnClicked(int column)
{
    // Every click takes the order that the shared flag's flip() returns, whatever the column.
    sort(column, m_sortOrderFlag.flip());
}

void UserListModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= kColumns)
        return;
    // Views record their state on this signal; layoutChanged at the end closes the pair.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    m_sortColumn = column;
    m_sortOrder = order;
    // Sort positions rather than rows, so that persistent indexes (the view's
    // selection and current row) follow their rows.
    QList<int> order0(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i)
        order0[i] = i;
    const auto less = rowLess(column, order);
    // Worked example: rows A, B, C sorting to C, A, B give order0 = [2, 0, 1], so newRowOf is [1,
    // 2, 0] and a persistent index on A's row 0 moves to row 1.
    std::stable_sort(order0.begin(), order0.end(),
                     [&](int a, int b) { return less(m_rows.at(a), m_rows.at(b)); });
    QList<Row> sorted;
    sorted.reserve(m_rows.size());
    QList<int> newRowOf(m_rows.size());
    for (int i = 0; i < order0.size(); ++i) {
        newRowOf[order0.at(i)] = i;
        sorted.append(std::move(m_rows[order0.at(i)]));
    }
    m_rows = std::move(sorted);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &i : before)
        after.append(index(newRowOf.at(i.row()), i.column()));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// While m_sortColumn is negative, the rows keep the order they were given in.
void UserListModel::sortRows()
{
    // Called inside a reset, where nobody holds persistent indexes.
    if (m_sortColumn >= 0)
        std::stable_sort(m_rows.begin(), m_rows.end(), rowLess(m_sortColumn, m_sortOrder));
}

} // namespace qz
