#pragma once

#include "protocol/tracker_protocol.h"

#include <QAbstractTableModel>
#include <QList>

namespace qz {

class DebugLog;
class MainState;

// The hub list of the Connect/Trackers panel: "Hub Name", "Hub Description",
// "Users/Max", "Address", at most 1001 rows. The rows keep the order the
// tracker sent them in until a column click sorts them.
class HubListModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { NameColumn = 0, DescriptionColumn, UsersColumn, AddressColumn };
    static constexpr int kColumns = 4;
    static constexpr int kMaxRows = 1001;

    struct Row
    {
        QString name;
        QString description;
        QString users; // current users, "/", maximum users
        QString address;
        bool operator==(const Row &) const = default;
    };

    // Either pointer may be null (no debug lines, no status line).
    HubListModel(const DebugLog *log, MainState *mainState, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Compares the cell texts as text, so "10/50" sorts before "9/50".
    void sort(int column, Qt::SortOrder order) override;

    // A translated column heading.
    void setHeading(int column, const QString &text);

    const Row &row(int i) const { return m_rows.at(i); }
    const QList<Row> &rows() const { return m_rows; }

    // Replaces the rows with the hubs of a tracker's list text. A hub on the
    // tracker's own machine (host 127.0.0.1) gets trackerAddress as its host.
    // Returns the number of hubs listed.
    int ProcHubList(QStringView listText, QStringView trackerAddress = {});

    static QString listedText(int count);

private:
    const DebugLog *m_log;
    MainState *m_mainState;
    QList<Row> m_rows;
    QStringList m_headings{QStringLiteral("Hub Name"), QStringLiteral("Hub Description"),
                           QStringLiteral("Users/Max"), QStringLiteral("Address")};
};

} // namespace qz
