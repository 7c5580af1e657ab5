#pragma once

#include "hub/sort_order.h"
#include "hub/user_colours.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace qz {

// The rows of the user list, as refreshuserlist lays them out: texts, the
// avatar image number and the name colour are computed here so that the view
// only draws them. Column 4 holds the user number; the view hides it and other
// parts of the program read the selected user's number from it.
class UserListModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { NameColumn = 0, ShareColumn, ConnectionColumn, ModeColumn, NumberColumn };
    static constexpr int kColumns = 5;

    enum Role {
        // Column 0: the avatar image to draw, 1 to kAvatarImageCount; 0 draws none.
        AvatarRole = Qt::UserRole + 1,
        // Column 0: the name colour as an Rgb (0xAARRGGBB).
        NameColourRole,
        // Every column: the user number and the share in megabytes.
        NumberRole,
        ShareMegabytesRole,
    };

    struct Row
    {
        QString name;
        int number = 0;
        int avatarImage = 0;
        int status = 0;
        quint32 shareMegabytes = 0;
        QString shareText;
        QString connectionText;
        QString modeText;
    };

    // The sort-order switch is shared with the favourite hubs' list.
    explicit UserListModel(SortOrderFlag &sortOrder, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // A translated heading of the name, share, connection or mode column.
    void setHeading(int column, const QString &text);
    // The words a language shows for the English connection types and modes
    // ("Dial-Up", "Direct", ...); rows and sorting keep English.
    void setShownWords(const QHash<QString, QString> &words);
    QString shownWord(const QString &word) const { return m_shownWords.value(word, word); }

    // Replaces every row (in the order given), then sorts again by the column
    // and order of the last column click, if there was one.
    void setRows(QList<Row> rows);
    void clear();
    const Row &row(int i) const { return m_rows.at(i); }
    // The first row with exactly this name, or -1.
    int rowOfName(const QString &name) const;

    // "Admin Color": changing it redraws the names.
    void setAdminColour(int adminColour);
    int adminColour() const { return m_adminColour; }

    // A click on a column header: flips the shared switch, then sorts
    // ascending when it became true, descending otherwise. The share column
    // sorts by size; the others by their text, ignoring case.
    void columnClicked(int column);
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

private:
    void sortRows();

    SortOrderFlag &m_sortOrderFlag;
    QStringList m_headings{QStringLiteral("Username"), QStringLiteral("Share"),
                           QStringLiteral("Connection"), QStringLiteral("Mode")};
    QList<Row> m_rows;
    QHash<QString, QString> m_shownWords;
    int m_adminColour = 0;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

} // namespace qz
