/*
 * Builds the transfers tab: three tree views over the download, upload and partial-files models,
 * each shown through its own TransferSortProxy, with a ProgressBarDelegate on its progress column.
 * Every click, double-click and context menu maps the view index back through that proxy to a
 * source row. That row is used directly as the download queue entry, the upload slot or the
 * partial-file row, and is then passed to DownloadEngine, UploadEngine or PartialFilesModel. Menu
 * actions carry their English text or a rate in QAction data, so texts changed by menuBuilt
 * listeners do not change what runs. One sort-direction flag is shared by all three headers.
 */
#include "transfer/ui/transfer_panel.h"

#include "core/file_name_sanitiser.h"
#include "hub/ui/list_column_widths.h"
#include "settings/settings.h"
#include "settings/ui/text_binding.h"
#include "transfer/download_engine.h"
#include "transfer/transfer_list_models.h"
#include "transfer/upload_engine.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

namespace qz::transfer {

void ProgressBarDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    // A missing or negative ProgressRole (the model's "no bar" value) falls back to the ordinary
    // cell paint.
    const QVariant value = index.data(ProgressRole);
    if (!value.isValid() || value.toInt() < 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionProgressBar bar;
    // A one-pixel inset keeps the bar off the cell's edges.
    bar.rect = option.rect.adjusted(1, 1, -1, -1);
    bar.minimum = 0;
    bar.maximum = 100;
    // Out-of-range values are pinned, e.g. 130 draws as 100 and never overflows the bar.
    bar.progress = std::clamp(value.toInt(), 0, 100);
    // The bar shows the cell's own display text, so the model decides what is written over it.
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    bar.state = option.state | QStyle::State_Horizontal;
    bar.palette = option.palette;
    const QWidget *w = option.widget;
    // An option with no widget still draws, using the application style.
    QStyle *style = w ? w->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, w);
}

QVariant TransferSortProxy::data(const QModelIndex &index, int role) const
{
    // Only the first column gets an icon, taken from the source model's IconNumberRole through the
    // proxy.
    if (role == Qt::DecorationRole && index.column() == 0) {
        const int icon = QSortFilterProxyModel::data(index, IconNumberRole).toInt();
        // An idle row with nothing in it stays blank rather than showing icon 3.
        if (icon == 3 && QSortFilterProxyModel::data(index, Qt::DisplayRole).toString().isEmpty())
            return {};
        QStyle *style = QApplication::style();
        // Icon numbers map to standard style icons; any number other than 1, 2, 3 and
        // kCompletedIcon gives no icon.
        switch (icon) {
        case 1:
            return style->standardIcon(QStyle::SP_ArrowDown);
        case 2:
            return style->standardIcon(QStyle::SP_ArrowUp);
        case 3:
            return style->standardIcon(QStyle::SP_MediaPause);
        case kCompletedIcon:
            return style->standardIcon(QStyle::SP_DialogApplyButton);
        default:
            return {};
        }
    }
    // Every other role and column passes through unchanged.
    return QSortFilterProxyModel::data(index, role);
}

bool TransferSortProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QVariant a = left.data(SortRole);
    const QVariant b = right.data(SortRole);
    // The left value's type decides. If it is an integer, both sides compare as numbers, so 900
    // sorts before 10000, where text order would put "10000" first. Anything else uses the
    // locale's string order.
    if (a.typeId() == QMetaType::LongLong || a.typeId() == QMetaType::Int)
        return a.toLongLong() < b.toLongLong();
    return QString::localeAwareCompare(a.toString(), b.toString()) < 0;
}

namespace {

// The view shows the proxy, not the model, so every index the view hands out must be mapped back
// through `proxy` before it names a model row.
QTreeView *makeList(QAbstractItemModel *model, TransferSortProxy *proxy, int progressColumn,
                    QWidget *parent, const QString &name)
{
    proxy->setSourceModel(model);
    auto *view = new QTreeView(parent);
    view->setObjectName(name);
    view->setModel(proxy);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setAlternatingRowColors(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // The view's own sorting stays off; the sectionClicked handler in the constructor picks the
    // column and direction.
    view->setSortingEnabled(false);
    view->header()->setSectionsClickable(true);
    view->header()->setStretchLastSection(true);
    // The delegate is parented to the view and goes with it.
    view->setItemDelegateForColumn(progressColumn, new ProgressBarDelegate(view));
    return view;
}

// A vertical box with a bold label above `content`. The content gets stretch 1, so the label keeps
// its natural height.
QWidget *titled(const QString &title, const char *target, QWidget *content, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // marked returns the label it is given, with `target` passed along beside it.
    auto *label = marked(new QLabel(title, box), target);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    layout->addWidget(label);
    layout->addWidget(content, 1);
    return box;
}

} // namespace

TransferPanel::TransferPanel(DownloadEngine &downloads, UploadEngine &uploads,
                             DownloadListModel *downloadList, UploadListModel *uploadList,
                             PartialFilesModel *partialFiles, Settings &settings, QWidget *parent)
    : QWidget(parent)
    , m_downloads(downloads)
    , m_uploads(uploads)
    , m_partial(partialFiles)
    , m_settings(settings)
    , m_downloadProxy(new TransferSortProxy(this))
    , m_uploadProxy(new TransferSortProxy(this))
    , m_partialProxy(new TransferSortProxy(this))
{
    setObjectName(QStringLiteral("transferPanel"));
    // Each list gets its model's progress column for the bar delegate.
    m_downloadView = makeList(downloadList, m_downloadProxy, DownloadListModel::Progress, this,
                              QStringLiteral("downloadList"));
    m_uploadView = makeList(uploadList, m_uploadProxy, UploadListModel::Progress, this,
                            QStringLiteral("uploadList"));
    m_partialView = makeList(partialFiles, m_partialProxy, PartialFilesModel::Downloaded, this,
                             QStringLiteral("partialFilesList"));
    // Until the user's own widths are stored, the columns share the list's
    // width in these proportions, so that "ETA" is on screen at any size
    // (and "Retry" has room for a heading in another language).
    bindFittedColumnWidths(*m_downloadView, settings, ColumnWidths::Downloads,
                           {200, 80, 110, 170, 100, 60, 100, 55, 45, 70});
    // One starting proportion for each of the seven upload columns.
    bindFittedColumnWidths(*m_uploadView, settings, ColumnWidths::Uploads,
                           {200, 80, 110, 180, 100, 60, 100});
    // The file-name columns start at fixed widths; bindListColumnWidths is told the list has four
    // columns.
    m_partialView->setColumnWidth(0, 200);
    m_partialView->setColumnWidth(1, 240);
    bindListColumnWidths(*m_partialView, settings, ColumnWidths::PartialFiles, 4);
    // Lets the Delete key on the download list reach eventFilter.
    m_downloadView->installEventFilter(this);

    // One ascending/descending switch for all three lists.
    auto ascending = std::make_shared<bool>(false);
    // The flag starts false and flips on every header click in any list. The first click anywhere
    // sorts ascending, and the next click, even in another list, sorts descending.
    for (QTreeView *view : {m_downloadView, m_uploadView, m_partialView}) {
        connect(view->header(), &QHeaderView::sectionClicked, view, [view, ascending](int column) {
            *ascending = !*ascending;
            view->sortByColumn(column, *ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        });
    }

    auto *split = new QSplitter(Qt::Vertical, this);
    // The list titles are the status words "Downloads" and "Uploads".
    split->addWidget(titled(QStringLiteral("Downloads"), "status.3", m_downloadView, split));
    // "status.3" and "status.2" are the targets marked on the two titles.
    split->addWidget(titled(QStringLiteral("Uploads"), "status.2", m_uploadView, split));
    split->addWidget(
        titled(QStringLiteral("Partial Files"), "transfers.title.partials", m_partialView, split));
    // Downloads take 3/7 of the splitter's height; uploads and partial files take 2/7 each.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setStretchFactor(2, 2);
    // Shown until setBandwidthLine replaces it.
    m_bandwidth = new QLabel(QStringLiteral("Download/Upload Bandwidth: 0KB/0KB"), this);
    m_bandwidth->setObjectName(QStringLiteral("bandwidthLine"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split, 1);
    layout->addWidget(m_bandwidth);

    // entryAt maps the clicked row through the proxy, so a sorted list still starts the right
    // queue entry.
    connect(m_downloadView, &QTreeView::doubleClicked, this,
            [this](const QModelIndex &i) { m_downloads.startEntry(entryAt(i)); });
    // A double-click on a partial file searches for alternates of its source row.
    connect(m_partialView, &QTreeView::doubleClicked, this, [this](const QModelIndex &i) {
        m_partial->searchAlternates(m_partialProxy->mapToSource(i).row());
    });
    connect(m_downloadView, &QWidget::customContextMenuRequested, this,
            &TransferPanel::downloadMenu);
    connect(m_uploadView, &QWidget::customContextMenuRequested, this, &TransferPanel::uploadMenu);
    connect(m_partialView, &QWidget::customContextMenuRequested, this, &TransferPanel::partialMenu);
    // The model's search request leaves the panel as the panel's own signal.
    connect(m_partial, &PartialFilesModel::searchRequested, this, &TransferPanel::searchRequested);
}

void TransferPanel::setBandwidthLine(const QString &text)
{
    m_bandwidth->setText(text);
}

// Gives -1 for an invalid index, such as a click on empty space. Otherwise it gives the source
// row, which is the queue entry number.
int TransferPanel::entryAt(const QModelIndex &viewIndex) const
{
    return viewIndex.isValid() ? m_downloadProxy->mapToSource(viewIndex).row() : -1;
}

void TransferPanel::downloadMenuAction(int entry, const QString &action)
{
    // Nothing happens for the -1 that entryAt gives on empty space.
    if (entry < 0)
        return;
    const DownloadQueueEntry &e = m_downloads.queue().entry(entry);
    const QString folder = m_settings.get<SettingKey::SAVEPATH>();
    // The name the completed file was given in the download folder.
    const QString shortName = e.FileName.mid(e.FileName.lastIndexOf(QLatin1Char('\\')) + 1);
    // The save folder is joined to the sanitised name as it stands, with nothing added between
    // them.
    if (action == QStringLiteral("Play/Run File"))
        Q_EMIT openRequested(folder + SanitiseFileName(shortName, e.FileId));
    else if (action == QStringLiteral("Open Containing Folder"))
        Q_EMIT openRequested(folder);
    else if (action == QStringLiteral("Download This File"))
        m_downloads.startEntry(entry);
    else if (action == QStringLiteral("Pause Download"))
        m_downloads.pauseEntry(entry);
    else if (action == QStringLiteral("Find Alternate Sources"))
        Q_EMIT searchRequested(QLatin1Char('#') + e.FileId);
    else if (action == QStringLiteral("Remove This Download"))
        m_downloads.removeEntry(entry);
    else if (action == QStringLiteral("Remove All Completed"))
        m_downloads.removeAllCompleted();
}

void TransferPanel::downloadMenu(const QPoint &at)
{
    // No menu is shown for empty space or an empty queue entry.
    const int entry = entryAt(m_downloadView->indexAt(at));
    if (entry < 0 || m_downloads.queue().entry(entry).isEmpty())
        return;
    // The check compares the engine's English status text, which stays English whatever the list
    // shows.
    const bool completed = m_downloads.statusText(entry) == QStringLiteral("Completed");
    QMenu menu(this);
    const struct
    {
        const char *text;
        const char *target;
    } items[] = {{"Play/Run File", "downloadsmenu.playrun"},
                 {"Open Containing Folder", "downloadsmenu.openfolder"},
                 {"Download This File", "downloadsmenu.download"},
                 {"Pause Download", "downloadsmenu.pause"},
                 {"Find Alternate Sources", "downloadsmenu.findalt"},
                 {"Remove This Download", "downloadsmenu.removethis"},
                 {"Remove All Completed", "downloadsmenu.removecompleted"}};
    for (const auto &item : items) {
        // The action is known by its English text whatever the language shows.
        const QString text = QString::fromLatin1(item.text);
        QAction *a = marked(menu.addAction(text), item.target);
        // The English text is kept in the action's data, and downloadMenuAction compares against
        // it.
        a->setData(text);
        if (text == QStringLiteral("Play/Run File") ||
            text == QStringLiteral("Open Containing Folder"))
            a->setEnabled(completed);
    }
    // Listeners may change the shown texts now; the data set above stays as it is.
    Q_EMIT menuBuilt(&menu);
    // exec returns null when the menu is dismissed, and then nothing runs.
    if (QAction *chosen = menu.exec(m_downloadView->viewport()->mapToGlobal(at)))
        downloadMenuAction(entry, chosen->data().toString());
}

void TransferPanel::uploadMenu(const QPoint &at)
{
    const QModelIndex i = m_uploadView->indexAt(at);
    if (!i.isValid())
        return;
    const int slot = m_uploadProxy->mapToSource(i).row();
    // A slot in state 0 is idle and gets no menu.
    if (m_uploads.slot(slot).State == 0)
        return;
    QMenu menu(this);
    QAction *cancel = marked(menu.addAction(QStringLiteral("Cancel")), "uploadsmenu.cancel");
    QMenu *throttle =
        marked(menu.addMenu(QStringLiteral("Bandwidth Throttling")), "uploadsmenu.bandwidth");
    throttle->setEnabled(m_throttleMenuEnabled);
    // Each rate action carries its number as data. The Cancel action carries none, which is what
    // the isValid check below relies on.
    for (int rate : {2, 4, 8, 16, 32}) {
        QAction *item = throttle->addAction(QStringLiteral("%1KB/s").arg(rate));
        item->setData(rate);
        // The 32, 16 and 8 KB/s items follow their flags; 2 and 4 KB/s stay enabled.
        item->setEnabled((rate != 32 || m_throttleKb32) && (rate != 16 || m_throttleKb16) &&
                         (rate != 8 || m_throttleKb8));
    }
    Q_EMIT menuBuilt(&menu);
    QAction *chosen = menu.exec(m_uploadView->viewport()->mapToGlobal(at));
    // A chosen rate becomes the slot's ThrottleInterval through setRowThrottle.
    if (chosen == cancel)
        m_uploads.StopUL(slot);
    else if (chosen && chosen->data().isValid())
        m_uploads.setRowThrottle(slot, chosen->data().toInt());
}

void TransferPanel::partialMenu(const QPoint &at)
{
    // The menu shows even over empty space; what runs then depends on whether a row was under the
    // cursor.
    const QModelIndex i = m_partialView->indexAt(at);
    QMenu menu(this);
    QAction *search = marked(menu.addAction(QStringLiteral("Search Alternates")),
                             "partialsmenu.searchalternates");
    QAction *remove = marked(menu.addAction(QStringLiteral("Delete")), "partialsmenu.delete");
    Q_EMIT menuBuilt(&menu);
    QAction *chosen = menu.exec(m_partialView->viewport()->mapToGlobal(at));
    const int row = i.isValid() ? m_partialProxy->mapToSource(i).row() : -1;
    // With no row under the cursor, "Search Alternates" uses the first row, as long as the list
    // has any. "Delete" needs a real row.
    if (chosen == search && m_partial->rowCount() > 0)
        m_partial->searchAlternates(row < 0 ? 0 : row);
    else if (chosen == remove && row >= 0)
        m_partial->deleteRow(row);
}

bool TransferPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Only Delete key presses on the download view are handled here.
    if (watched == m_downloadView && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
        const int entry = entryAt(m_downloadView->currentIndex());
        // An empty entry is left alone, but the key is still consumed, so the view never handles
        // Delete itself.
        if (entry >= 0 && !m_downloads.queue().entry(entry).isEmpty())
            m_downloads.removeEntry(entry);
        return true;
    }
    // Every other event goes on as usual.
    return QWidget::eventFilter(watched, event);
}

} // namespace qz::transfer
