/*
 * Turns the hub's thread list text into the table the news window shows, and keeps that table
 * sorted. MAKE_NEWS_INDEX parses the text with parseThreadList, converts each complete row (reply
 * count by leadingNumber, type by threadTypeOf) and replaces every row in one model reset. It then
 * sorts by thread type. cellText is the one place a row becomes column text, for both display and
 * sorting. headingClicked and sort share m_sortColumn and m_sortOrder, which decide whether the
 * next heading click reverses the order.
 */
#include "news/thread_list_model.h"

#include <algorithm>

namespace qz::news {

ThreadType threadTypeOf(QStringView code)
{
    // A code that is not a whole number, or is not one of the six listed, gives empty text and
    // icon 0; "3" and "x" both do.
    bool ok = false;
    const int value = code.toInt(&ok);
    if (!ok)
        return {};
    switch (value) {
    case 0:
    case 50:
        return {QStringLiteral(" Normal"), 1};
    case 1:
    case 51:
        return {QStringLiteral(" Sticky"), 2};
    case 2:
    case 52:
        return {QStringLiteral(" Announcement"), 3};
    default:
        return {};
    }
}

qint64 leadingNumber(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    qint64 value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Digits stop being taken once the value passes 2^50, so the next multiply by ten cannot
        // overflow qint64. "  12 replies" gives 12 and "abc" gives 0.
        if (value > (Q_INT64_C(1) << 50))
            break; // a count this large is nonsense; keep what we have
        value = value * 10 + (text[i].unicode() - u'0');
    }
    return value;
}

ThreadListModel::ThreadListModel(QObject *parent)
    : QAbstractTableModel(parent)
{}

int ThreadListModel::MAKE_NEWS_INDEX(QStringView list)
{
    beginResetModel();
    m_rows.clear();
    int skipped = 0;
    for (const ThreadListRow &r : parseThreadList(list)) {
        bool ok = false;
        const quint32 number = r.number.toUInt(&ok);
        if (!r.complete || !ok) {
            ++skipped;
            continue;
        }
        // Prepending reverses the order of the list text, and the stable type sort that follows
        // keeps that reversed order among threads of the same type.
        m_rows.prepend(Row{r.title, leadingNumber(r.replies), r.started, number, r.lastPoster,
                           r.lastPost, threadTypeOf(r.type)});
    }
    // The sort state is set before endResetModel, so a slot reacting to modelReset, such as the
    // window's sort indicator, already reads Type ascending.
    m_sortColumn = Type;
    m_sortOrder = Qt::AscendingOrder;
    endResetModel();
    sort(Type, Qt::AscendingOrder);
    return skipped;
}

void ThreadListModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

std::optional<int> ThreadListModel::rowOfNumber(quint32 number) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].number == number)
            return i;
    }
    return std::nullopt;
}

void ThreadListModel::headingClicked(int column)
{
    if (column < 0 || column >= ColumnCount)
        return;
    // Only a click on the sort column while it is ascending turns it descending; every other click
    // sorts ascending. Example: with Type ascending, a click on Type gives descending, and a
    // second click gives ascending again.
    const Qt::SortOrder order = column == m_sortColumn && m_sortOrder == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    sort(column, order);
}

int ThreadListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ThreadListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString ThreadListModel::cellText(const Row &row, int column)
{
    switch (column) {
    case Title:
        return row.title;
    case Replies:
        return QString::number(row.replies);
    case Started:
        return row.started;
    case Id:
        return QString::number(row.number);
    case LastPoster:
        return row.lastPoster;
    case LastPost:
        return row.lastPost;
    case Type:
        return row.type.text;
    default:
        return {};
    }
}

QVariant ThreadListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &r = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return cellText(r, index.column());
    case IconRole:
        // Only the title cell carries the type icon; every other column reports 0, which draws no
        // picture.
        return index.column() == Title ? r.type.icon : 0;
    case NumberRole:
        return r.number;
    default:
        return {};
    }
}

QVariant ThreadListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section >= 0 && section < ColumnCount ? QVariant(m_headings.at(section)) : QVariant();
}

void ThreadListModel::setHeading(int column, const QString &text)
{
    if (column < 0 || column >= ColumnCount || m_headings.at(column) == text)
        return;
    m_headings[column] = text;
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

void ThreadListModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= ColumnCount)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    Q_EMIT layoutAboutToBeChanged();
    // The list compares cell texts, as the heading shows them; the two number
    // columns compare as numbers so that 10 comes after 9.
    const auto less = [column](const Row &a, const Row &b) {
        if (column == Replies)
            return a.replies < b.replies;
        if (column == Id)
            return a.number < b.number;
        // Type texts begin with a blank and an unknown type is empty, so ascending order gives
        // unknown types first, then Announcement, Normal and Sticky.
        return cellText(a, column).compare(cellText(b, column), Qt::CaseInsensitive) < 0;
    };
    // Descending swaps the arguments rather than reversing the result, so rows that compare equal
    // keep their earlier relative order in both directions.
    if (order == Qt::AscendingOrder)
        std::stable_sort(m_rows.begin(), m_rows.end(), less);
    else
        std::stable_sort(m_rows.begin(), m_rows.end(),
                         [&less](const Row &a, const Row &b) { return less(b, a); });
    Q_EMIT layoutChanged();
}

} // namespace qz::news
