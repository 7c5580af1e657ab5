#pragma once

#include "protocol/news_payloads.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qz::news {

// The type text and icon of a thread type code: 0 or 50 normal (icon 1),
// 1 or 51 sticky (icon 2), 2 or 52 announcement (icon 3); any other code
// has no text and no icon (0).
struct ThreadType
{
    QString text;
    int icon = 0;
    bool operator==(const ThreadType &) const = default;
};
ThreadType threadTypeOf(QStringView code);

// The number a text starts with, as the list's "Replies" column reads it:
// leading blanks skipped, then digits; 0 when there are none.
qint64 leadingNumber(QStringView text);

// The news window's thread list: seven columns, one row per thread, in the
// order the last sort left them. The core computes every cell; the view only
// shows them and draws the type icon by its number (IconRole).
class ThreadListModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Title, Replies, Started, Id, LastPoster, LastPost, Type, ColumnCount };
    enum Role { IconRole = Qt::UserRole, NumberRole };

    struct Row
    {
        QString title;
        qint64 replies = 0;
        QString started;
        quint32 number = 0;
        QString lastPoster;
        QString lastPost;
        ThreadType type;
        bool operator==(const Row &) const = default;
    };

    explicit ThreadListModel(QObject *parent = nullptr);

    // MAKE_NEWS_INDEX: every usable row of the list text, each inserted at
    // the top, then sorted by "Thread Type" ascending. A row with missing
    // fields or a thread number that is not a 32-bit number is skipped.
    // Returns how many rows were skipped.
    int MAKE_NEWS_INDEX(QStringView list);
    void clear();

    const Row &row(int i) const { return m_rows.at(i); }
    const QList<Row> &rows() const { return m_rows; }
    std::optional<int> rowOfNumber(quint32 number) const;

    // A click on a column heading: sorts by it ascending, or reverses the
    // order when it already is the sort column.
    void headingClicked(int column);
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    static QString cellText(const Row &row, int column);
    // A language's column heading.
    void setHeading(int column, const QString &text);

private:
    QList<Row> m_rows;
    QStringList m_headings{QStringLiteral("Title"),       QStringLiteral("Replies"),
                           QStringLiteral("Started"),     QStringLiteral("ID"),
                           QStringLiteral("Last Poster"), QStringLiteral("Last Post"),
                           QStringLiteral("Thread Type")};
    int m_sortColumn = Type;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

} // namespace qz::news
