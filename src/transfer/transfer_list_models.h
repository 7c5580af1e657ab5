#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QTimer>

namespace qz {
class AlertSink;
class Clock;
class Settings;
} // namespace qz

namespace qz::transfer {

class DownloadEngine;
class UploadEngine;

// Roles every transfer list gives beside its texts.
// The icon number of a completed download row; the design's are 1 (bound with
// a size), 2 (an upload) and 3 (not active).
inline constexpr int kCompletedIcon = 4;

enum TransferRole {
    IconNumberRole = Qt::UserRole + 1, // the row's small icon number
    ProgressRole,                      // 0-100 for the progress bar; -1 when none
    SortRole,                          // numbers sort as numbers
};

// Redraws of a list are gathered: many changes within a tenth of a second
// give one redraw, so a fast download does not redraw per block.
class CoalescedRefresh : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit CoalescedRefresh(QObject *parent = nullptr);
    // Redraws every row now.
    void refresh();
    void refreshSoon();

    // A language's column heading, and the words it shows for the English
    // status words ("Downloading", "Unknown!", ...); the rows keep English.
    void setHeading(int column, const QString &text);
    void setShownWords(const QHash<QString, QString> &words);
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QString shownWord(const QString &word) const { return m_shownWords.value(word, word); }

protected:
    void setHeadings(QStringList english) { m_headings = std::move(english); }

private:
    QTimer m_timer;
    QStringList m_headings;
    QHash<QString, QString> m_shownWords;
};

// The download list: rows 1-99 show queue entries 0-98. Columns "Filename",
// "Size", "Status", "Progress", "Rate", "Timeout", "User", "Retry", "Slot",
// "ETA". The status words come from the engine's RefreshDownloadList.
class DownloadListModel final : public CoalescedRefresh
{
    Q_OBJECT
public:
    enum Column { Filename, Size, Status, Progress, Rate, Timeout, User, Retry, Slot, Eta };
    DownloadListModel(DownloadEngine &engine, const Clock &clock, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    QString text(int row, int column) const;
    int progress(int row) const;
    int icon(int row) const;
    // The row's tooltip: one line per known source, "Dora (CODE:4661):
    // Downloading [12.50KB/s]", a passive one by its user number ("#515").
    QString toolTip(int row) const;
    // "1:02:03" from a number of seconds; "" for none.
    static QString etaText(qint64 seconds);

private:
    DownloadEngine &m_engine;
    const Clock &m_clock;
};

// The upload list: rows 1-10 show upload slots 0-9.
class UploadListModel final : public CoalescedRefresh
{
    Q_OBJECT
public:
    enum Column { Filename, Size, Status, Progress, Rate, Timeout, User };
    UploadListModel(UploadEngine &engine, const Clock &clock, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    QString text(int row, int column) const;
    int progress(int row) const;

private:
    UploadEngine &m_engine;
    const Clock &m_clock;
};

// The partial-files list: one row per header file in the download folder.
class PartialFilesModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Crc, FileName, FileSize, Downloaded };
    struct Row
    {
        QString fileId;
        QString name;
        qint64 size = 0;
        qint64 have = 0;
    };

    PartialFilesModel(Settings &settings, DownloadEngine &engine, AlertSink &alerts,
                      QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void setHeading(int column, const QString &text);

    void ListPartialFiles();
    const Row &row(int r) const { return m_rows.at(r); }
    QString text(int row, int column) const;
    // The menu's "Delete": refused while a download slot fetches it.
    void deleteRow(int row);
    // "Search Alternates" and double-click: a search by file id.
    void searchAlternates(int row);
    // Whether a file id has a partial file (results paint such rows red).
    bool hasPartial(const QString &fileId)
        const; // Takes what the running downloads have written since the last listing.
    void followDownloads();

Q_SIGNALS:
    void searchRequested(const QString &query);

private:
    Settings &m_settings;
    DownloadEngine &m_engine;
    AlertSink &m_alerts;
    QList<Row> m_rows;
    QStringList m_headings;
};

} // namespace qz::transfer
