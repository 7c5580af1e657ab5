/*
 * Shows one browse list the core holds: the sharer's folder tree, added to the view as folders are
 * opened, and the files of the clicked folder with a download menu; BrowseWindowHost makes one
 * such window per opened slot. Each window reads its data from BrowseWindows by its slot number.
 * Tree items carry their node index and file items their index into m_rows, so each click or menu
 * action maps back to the core's data. Window size, column widths and the divider are kept in
 * settings as twips; closing writes them back and frees the slot.
 */
#include "share/ui/browse_window.h"

#include "core/main_state.h"
#include "settings/settings.h"
#include "settings/ui/text_binding.h"
#include "share/file_icons.h"
#include "share/ui/file_list_look.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qz::share {

namespace {
// Item data roles: a tree item's node index in the core's tree, and a file item's index into
// m_rows.
constexpr int kKeyRole = Qt::UserRole + 1;
constexpr int kRowRole = Qt::UserRole + 2;
constexpr int kFilledRole = Qt::UserRole + 3; // the folder's children are in the tree

// Splits a stored "x,y,w,h" setting into numbers; a part that is not a number reads as 0.
QList<int> dims(const QString &text)
{
    QList<int> out;
    for (const QString &part : text.split(QLatin1Char(',')))
        out << part.trimmed().toInt();
    return out;
}
} // namespace

BrowseWindow::BrowseWindow(BrowseWindows &windows, int number, Settings &settings, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_windows(windows)
    , m_number(number)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("browseWindow%1").arg(number));
    // Deleted on close, which fires destroyed and lets the host clear its slot.
    setAttribute(Qt::WA_DeleteOnClose);
    const QString nick = windows.window(number).nickname;
    setWindowTitle(nick.isEmpty() ? QStringLiteral("Filelist") : nick);
    // Only the default title is marked for the chosen language; a nickname is shown as it is.
    if (nick.isEmpty())
        markText(this, "browse.window.title");

    auto *layout = new QVBoxLayout(this);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    auto *left = new QWidget(m_splitter);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    m_tree = new QTreeWidget(left);
    m_tree->setObjectName(QStringLiteral("browseTree"));
    m_tree->setHeaderHidden(true);
    m_wait = marked(new QLabel(QStringLiteral("Please Wait...\nLoading Folder..."), left),
                    "browse.wait");
    m_wait->setAlignment(Qt::AlignCenter);
    m_wait->setWordWrap(true);
    m_wait->hide();
    leftLayout->addWidget(m_tree);
    leftLayout->addWidget(m_wait);
    m_files = new QTreeWidget(m_splitter);
    m_files->setObjectName(QStringLiteral("browseFiles"));
    m_files->setRootIsDecorated(false);
    m_files->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_files->setHeaderLabels(
        {QStringLiteral("Filename"), QStringLiteral("Size"), QStringLiteral("CRC")});
    m_files->header()->setSectionsClickable(true);
    const SettingKey widthKeys[] = {SettingKey::BROWSEC1, SettingKey::BROWSEC2,
                                    SettingKey::BROWSEC3};
    const int defaults[] = {280, 90, 210};
    for (int c = 0; c < 3; ++c) {
        // Widths are stored in twips; a value under 1024 is taken as unset, and the column gets
        // its default pixel width.
        const double twips = std::get<double>(settings.value(widthKeys[c]));
        m_files->setColumnWidth(c, twips >= 1024 ? twipsToPixels(static_cast<int>(twips))
                                                 : defaults[c]);
    }
    m_splitter->setStretchFactor(1, 1);
    layout->addWidget(m_splitter, 1);
    m_cutNote = new QLabel(this);
    m_cutNote->setObjectName(QStringLiteral("browseCutNote"));
    m_cutNote->setWordWrap(true);
    m_cutNote->hide();
    layout->addWidget(m_cutNote);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("browseStatus"));
    showStatus();
    layout->addWidget(m_status);

    const QList<int> d = dims(settings.get<SettingKey::BRWSDIMS>());
    // Restored only when all four numbers are there, and never narrower than 800 or lower than 420
    // pixels.
    if (d.size() == 4)
        setGeometry(twipsToPixels(d[0]), twipsToPixels(d[1]), std::max(800, twipsToPixels(d[2])),
                    std::max(420, twipsToPixels(d[3])));
    // The folder pane gets at least 160 pixels and the file pane the rest of the window, at least
    // 200.
    const int divider =
        std::max(160, twipsToPixels(static_cast<int>(settings.get<SettingKey::BROWSEDV>())));
    m_splitter->setSizes({divider, std::max(200, width() - divider)});

    m_menu = new QMenu(this);
    connect(
        marked(m_menu->addAction(QStringLiteral("Add to Download Queue")), "browsemenu.addtoqueue"),
        &QAction::triggered, this, [this] { downloadSelected(false); });
    connect(marked(m_menu->addAction(QStringLiteral("Download Now")), "browsemenu.downloadnow"),
            &QAction::triggered, this, [this] { downloadSelected(true); });
    connect(
        marked(m_menu->addAction(QStringLiteral("Download Folder")), "browsemenu.downloadfolder"),
        &QAction::triggered, this, &BrowseWindow::downloadFolder);
    m_menu->addSeparator();
    // The row of the file list's current item, found through its kRowRole index; null when no item
    // is current.
    auto current = [this]() -> const BrowseFileRow * {
        QTreeWidgetItem *item = m_files->currentItem();
        return item ? &m_rows.at(item->data(0, kRowRole).toInt()) : nullptr;
    };
    connect(
        marked(m_menu->addAction(QStringLiteral("Copy CRC To Clipboard")), "browsemenu.copycrc"),
        &QAction::triggered, this, [current] {
            if (const BrowseFileRow *r = current())
                QApplication::clipboard()->setText(crcSearchText(r->crc));
        });
    connect(marked(m_menu->addAction(QStringLiteral("Copy QZCRC Link To Clipboard")),
                   "browsemenu.copyqzcrc"),
            &QAction::triggered, this, [current] {
                if (const BrowseFileRow *r = current())
                    QApplication::clipboard()->setText(hashLinkForCopy(r->crc, r->wireName));
            });

    connect(m_tree, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item) { showFolder(item->data(0, kKeyRole).toInt()); });
    // Expanding adds the item's own children once; deeper levels wait until those children are
    // expanded in turn.
    connect(m_tree, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem *item) { fillChildren(item, 1); });
    // treeReady is sent for every slot, so only this window's number counts, and only while the
    // wait panel is up.
    connect(&m_windows, &BrowseWindows::treeReady, this, [this](int number) {
        if (number == m_number && !m_treeShown)
            showTree();
    });
    connect(m_files, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { download(item, m_settings.downloadImmediately()); });
    connect(m_files->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        // A second click on the ascending column sorts it descending; any other click sorts its
        // column ascending.
        m_sortOrder = column == m_sortColumn && m_sortOrder == Qt::AscendingOrder
                          ? Qt::DescendingOrder
                          : Qt::AscendingOrder;
        m_sortColumn = column;
        m_files->sortItems(column, m_sortOrder);
        m_files->header()->setSortIndicatorShown(true);
        m_files->header()->setSortIndicator(column, m_sortOrder);
    });
    // Right clicks on the file list go through eventFilter, which opens the menu.
    m_files->viewport()->installEventFilter(this);
    showTree();
}

void BrowseWindow::showTree()
{
    m_tree->clear();
    const BrowseTree *tree = m_windows.tree(m_number);
    m_tree->setVisible(tree != nullptr);
    m_wait->setVisible(tree == nullptr);
    if (!tree)
        return;
    m_treeShown = true;
    // Each root is filled two levels deep, so its children and their own children are in the tree,
    // and expandToDepth(1) opens the roots and their children.
    for (int root : tree->roots)
        fillChildren(addFolder(nullptr, root), 2);
    m_tree->expandToDepth(1);
    // The note's text is set from the current words before it is shown.
    if (tree->cut) {
        showCutNote();
        m_cutNote->show();
    }
}

void BrowseWindow::setWords(const Words &words)
{
    m_words = words;
    // Both texts are rebuilt at once, so a change of language shows without waiting for another
    // folder click.
    showStatus();
    showCutNote();
}

void BrowseWindow::showStatus()
{
    // With no folder chosen yet the line reads "Browsing: N/A"; during showFolder it names the
    // folder being built.
    if (m_statusFolder.isEmpty())
        m_status->setText(m_words.browsing + QStringLiteral(" N/A"));
    else if (m_building)
        m_status->setText(m_words.building + QStringLiteral(" '") + m_statusFolder +
                          QStringLiteral("'..."));
    else
        m_status->setText(m_words.browsing + QStringLiteral(" '") + m_statusFolder +
                          QStringLiteral("'."));
}

void BrowseWindow::showCutNote()
{
    m_cutNote->setText(
        QString(m_words.cut).arg(BrowseTree::kMaxFolders).arg(BrowseTree::kMaxDepth));
}

QTreeWidgetItem *BrowseWindow::addFolder(QTreeWidgetItem *parent, int node)
{
    const BrowseTree *tree = m_windows.tree(m_number);
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
    const BrowseNode &n = tree->nodes.at(static_cast<size_t>(node));
    item->setText(0, m_windows.textOf(m_number, node));
    item->setIcon(0, fileListIcon(n.image));
    item->setData(0, kKeyRole, node);
    // The expander comes from the core's node data before any child item exists, so folders not
    // yet filled can still be opened.
    item->setChildIndicatorPolicy(n.firstChild >= 0 ? QTreeWidgetItem::ShowIndicator
                                                    : QTreeWidgetItem::DontShowIndicator);
    return item;
}

void BrowseWindow::fillChildren(QTreeWidgetItem *item, int levels)
{
    const BrowseTree *tree = m_windows.tree(m_number);
    // levels counts how many layers get filled: 2 fills item and its children, 1 only item, 0
    // nothing.
    if (!item || !tree || levels <= 0)
        return;
    // kFilledRole keeps a second expansion from adding the children again.
    if (!item->data(0, kFilledRole).toBool()) {
        item->setData(0, kFilledRole, true);
        const int node = item->data(0, kKeyRole).toInt();
        // Children are a linked list in the core's node array: firstChild, then nextSibling, ended
        // by a negative index.
        for (int c = tree->nodes.at(static_cast<size_t>(node)).firstChild; c >= 0;
             c = tree->nodes.at(static_cast<size_t>(c)).nextSibling)
            addFolder(item, c);
    }
    for (int i = 0; i < item->childCount(); ++i)
        fillChildren(item->child(i), levels - 1);
}

void BrowseWindow::showFolder(int node)
{
    const QString key = m_windows.keyOf(m_number, node);
    m_statusFolder = key;
    m_building = true;
    showStatus();
    // The tree is off while the rows are made, and sorting is off so each insert stays at the top.
    m_tree->setEnabled(false);
    m_files->clear();
    m_files->setSortingEnabled(false);
    // m_rows is replaced, and every kRowRole index set below points into this new list.
    m_rows = m_windows.files(m_number, node);
    // Each row goes in at the top, so the list shows the folder's files reversed.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const BrowseFileRow &r = m_rows.at(i);
        auto *item = new QTreeWidgetItem;
        item->setText(0, r.fileName);
        item->setText(1, r.sizeText);
        item->setText(2, r.crc);
        item->setToolTip(0, r.toolTip);
        item->setIcon(0, fileListIcon(r.icon));
        item->setData(0, kRowRole, static_cast<int>(i));
        // Rows the core marks partial are drawn red in all three columns.
        if (r.partial)
            for (int c = 0; c < 3; ++c)
                item->setForeground(c, Qt::red);
        m_files->insertTopLevelItem(0, item);
    }
    m_tree->setEnabled(true);
    m_building = false;
    showStatus();
}

void BrowseWindow::download(QTreeWidgetItem *item, bool now)
{
    if (!item)
        return;
    BrowseFileRow &row = m_rows[item->data(0, kRowRole).toInt()];
    // The row is marked queued and its icon switched only when the core takes the download.
    if (m_windows.download(m_number, row, now)) {
        row.queued = true;
        item->setIcon(0, fileListIcon(row.icon + kQueuedIconOffset));
    }
}

void BrowseWindow::downloadSelected(bool now)
{
    for (QTreeWidgetItem *item : m_files->selectedItems())
        download(item, now || m_settings.downloadImmediately());
}

void BrowseWindow::downloadFolder()
{
    // Every row of the folder shown, whatever is selected.
    for (int i = 0; i < m_files->topLevelItemCount(); ++i)
        download(m_files->topLevelItem(i), m_settings.downloadImmediately());
}

bool BrowseWindow::eventFilter(QObject *watched, QEvent *event)
{
    // On an empty list the event passes on and no menu opens.
    if (watched == m_files->viewport() && event->type() == QEvent::ContextMenu &&
        m_files->topLevelItemCount() > 0) {
        const auto *e = static_cast<QContextMenuEvent *>(event);
        // A right click on an unselected row makes it current, so the copy actions use it; on a
        // selected row the current item stays.
        if (QTreeWidgetItem *at = m_files->itemAt(e->pos()); at && !at->isSelected())
            m_files->setCurrentItem(at);
        m_menu->popup(e->globalPos());
        // Returning true keeps the list from handling the event as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void BrowseWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Resizes before the window is shown are not saved, so setting it up does not overwrite the
    // stored size.
    if (!isVisible())
        return;
    const QRect g = geometry();
    m_settings.set<SettingKey::BRWSDIMS>(QStringLiteral("%1,%2,%3,%4")
                                             .arg(pixelsToTwips(g.x()))
                                             .arg(pixelsToTwips(g.y()))
                                             .arg(pixelsToTwips(g.width()))
                                             .arg(pixelsToTwips(g.height())));
}

void BrowseWindow::closeEvent(QCloseEvent *event)
{
    m_settings.set<SettingKey::BROWSEC1>(pixelsToTwips(m_files->columnWidth(0)));
    m_settings.set<SettingKey::BROWSEC2>(pixelsToTwips(m_files->columnWidth(1)));
    m_settings.set<SettingKey::BROWSEC3>(pixelsToTwips(m_files->columnWidth(2)));
    // value(0) gives 0 when the splitter has no sizes.
    m_settings.set<SettingKey::BROWSEDV>(pixelsToTwips(m_splitter->sizes().value(0)));
    // Frees the core's slot before the window is deleted on close.
    m_windows.close(m_number);
    event->accept();
}

BrowseWindowHost::BrowseWindowHost(BrowseWindows &windows, Settings &settings, QObject *parent)
    : QObject(parent)
    , m_windows(windows)
    , m_settings(settings)
{
    connect(&windows, &BrowseWindows::windowOpened, this, [this](int number) {
        // Made with no parent; the host keeps it in m_open until its destroyed signal clears the
        // slot.
        auto *w = new BrowseWindow(m_windows, number, m_settings);
        m_open.at(static_cast<size_t>(number)) = w;
        // windowCreated comes before show, so its texts can be set before the user sees it.
        Q_EMIT windowCreated(w);
        connect(w, &QObject::destroyed, this,
                [this, number] { m_open.at(static_cast<size_t>(number)) = nullptr; });
        w->show();
    });
}

BrowseWindowHost::~BrowseWindowHost()
{
    // Windows still open are deleted with the host; closed ones are null already.
    for (BrowseWindow *w : m_open)
        delete w;
}

} // namespace qz::share
