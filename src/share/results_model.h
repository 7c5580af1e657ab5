#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QStringList>

namespace qz::share {

// One row of the results list, every cell computed here.
struct ResultRow
{
    QString fileName; // shown form (shownText)
    QString wireName; // as the sharer sent it
    QString folder;   // the last folder name of the path
    QString sizeText;
    QString slotsText;
    QString crc;
    QString source;   // File Source text
    QString realSize; // ten digits
    QString fileType;
    quint16 user = 0;
    bool passive = false;
    int icon = 5;
    bool queued = false;
    bool partial = false;

    // The download source: the File Source text before its first "(".
    QString sourceKey() const { return source.left(source.indexOf(QLatin1Char('('))); }
};

// The results list: rows inserted at the top; the same file from several
// users stays one row per user, and each row tells how many users offer it.
class ResultsModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { FileName, Size, Slots, Crc, Source, RealSize, FileType, ColumnCount };
    enum Role {
        IconRole = Qt::UserRole + 1, // image-list position (plus 8 when queued)
        RedRole,                     // true: paint the cell red (a partial file)
        SourcesRole,                 // how many rows offer the same file id
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Compares cell texts; Size sorts by RealSize.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    void insertTop(const ResultRow &row);
    void clear();
    const ResultRow &row(int r) const { return m_rows.at(r); }
    void setQueued(int r);
    int sourcesOf(const QString &crc) const { return m_sources.value(crc); }
    // A language's column heading.
    void setHeading(int column, const QString &text);

private:
    QList<ResultRow> m_rows;
    QHash<QString, int> m_sources;
    QStringList m_headings{QStringLiteral("File Name"),        QStringLiteral("Size"),
                           QStringLiteral("Slots Used/Total"), QStringLiteral("CRC"),
                           QStringLiteral("File Source"),      QStringLiteral("RealSize"),
                           QStringLiteral("Filetype")};
};

} // namespace qz::share
