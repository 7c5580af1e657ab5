#pragma once

#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;
class QMenu;
class QTreeView;

namespace qz {
class AlertSink;
class Settings;
} // namespace qz

namespace qz::transfer {

class DownloadEngine;
class DownloadListModel;
class PartialFilesModel;
class UploadEngine;
class UploadListModel;

// Draws a progress cell as a bar with the row's own text in it.
class ProgressBarDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};

// Sorts a transfer list by its sort role and shows the row icons.
class TransferSortProxy final : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    QVariant data(const QModelIndex &index, int role) const override;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

// "Transfers & Partial Files": the download list, the upload list and the
// partial-files list, with their menus, and the bandwidth line.
class TransferPanel final : public QWidget
{
    Q_OBJECT
public:
    TransferPanel(DownloadEngine &downloads, UploadEngine &uploads, DownloadListModel *downloadList,
                  UploadListModel *uploadList, PartialFilesModel *partialFiles, Settings &settings,
                  QWidget *parent = nullptr);

    QTreeView *downloadView() const { return m_downloadView; }
    QTreeView *uploadView() const { return m_uploadView; }
    QTreeView *partialView() const { return m_partialView; }
    QLabel *bandwidthLabel() const { return m_bandwidth; }
    void setBandwidthLine(const QString &text);
    // The upload row menu's "Bandwidth Throttling" (on while throttling is
    // on) and which of its 32, 16 and 8 KB/s items the connection type allows.
    void setThrottleMenu(bool enabled, bool kb32, bool kb16, bool kb8)
    {
        m_throttleMenuEnabled = enabled;
        m_throttleKb32 = kb32;
        m_throttleKb16 = kb16;
        m_throttleKb8 = kb8;
    }

    // The queue entry of a download-list row as shown (after sorting).
    int entryAt(const QModelIndex &viewIndex) const;
    // The actions of the download list's menu for an entry, by their texts.
    void downloadMenuAction(int entry, const QString &action);

Q_SIGNALS:
    // Open a file or folder with the desktop's default handler.
    void openRequested(const QString &path);
    // Show the search panel and search for this ("#" and a file id).
    void searchRequested(const QString &query);
    // A row menu is built and about to show: its texts may be set now.
    void menuBuilt(QMenu *menu);

private:
    bool m_throttleMenuEnabled = true;
    bool m_throttleKb32 = true;
    bool m_throttleKb16 = true;
    bool m_throttleKb8 = true;
    void downloadMenu(const QPoint &at);
    void uploadMenu(const QPoint &at);
    void partialMenu(const QPoint &at);
    bool eventFilter(QObject *watched, QEvent *event) override;

    DownloadEngine &m_downloads;
    UploadEngine &m_uploads;
    PartialFilesModel *m_partial;
    Settings &m_settings;
    TransferSortProxy *m_downloadProxy;
    TransferSortProxy *m_uploadProxy;
    TransferSortProxy *m_partialProxy;
    QTreeView *m_downloadView;
    QTreeView *m_uploadView;
    QTreeView *m_partialView;
    QLabel *m_bandwidth;
};

} // namespace qz::transfer
