/*
 * Shows the favourite hubs in a fixed-size window and drives the editor dialog. The list views
 * FavouritesModel through a proxy that adds an icon, so row numbers in the view match the model's
 * rows. Add and Edit disable this window and open the editor, which is a separate top-level window
 * owned and deleted here. The editor's closed signal re-enables the window. Header clicks flip a
 * SortOrderFlag shared with its other holders and sort the model in that order. Closing only hides
 * the window, so it can be shown again with its state.
 */
#include "hub/ui/favourites_window.h"

#include "hub/favourites.h"
#include "hub/sort_order.h"
#include "hub/ui/favourite_editor.h"
#include "hub/ui/list_column_widths.h"
#include "settings/ui/text_binding.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

namespace qz {

namespace {

// Every row carries the same small icon in its first column.
class FavouriteIconProxy final : public QIdentityProxyModel
{
public:
    FavouriteIconProxy(QIcon icon, QObject *parent)
        : QIdentityProxyModel(parent)
        , m_icon(std::move(icon))
    {}
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Only column 0's decoration is replaced; every other role and column comes from the
        // model.
        if (role == Qt::DecorationRole && index.column() == 0)
            return m_icon;
        return QIdentityProxyModel::data(index, role);
    }

private:
    QIcon m_icon;
};

} // namespace

FavouritesWindow::FavouritesWindow(FavouritesModel &favourites, SortOrderFlag &sortOrder,
                                   QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_favourites(favourites)
    , m_sortOrder(sortOrder)
    , m_editor(new FavouriteEditor(favourites)) // its own window: this one is disabled meanwhile
    , m_list(new QTreeView(this))
    , m_add(marked(new QPushButton(QStringLiteral("Add"), this), "favourites.button.add"))
    , m_edit(marked(new QPushButton(QStringLiteral("Edit"), this), "favourites.button.edit"))
    , m_delete(marked(new QPushButton(QStringLiteral("Delete"), this), "partialsmenu.delete"))
{
    setWindowTitle(QStringLiteral("Favourite Hubs"));
    markText(this, "favourites.window.title");
    setObjectName(QStringLiteral("favouritesWindow"));
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape goes through close, which closeEvent turns into a hide.
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    auto *proxy = new FavouriteIconProxy(style()->standardIcon(QStyle::SP_DirLinkIcon), this);
    proxy->setSourceModel(&m_favourites);
    m_list->setObjectName(QStringLiteral("favouritesList"));
    m_list->setModel(proxy);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSortingEnabled(false); // the shared switch decides the order
    m_list->header()->setSectionsClickable(true);
    m_list->header()->setStretchLastSection(true);
    m_list->setColumnWidth(FavouritesModel::NameColumn, 150);
    m_list->setColumnWidth(FavouritesModel::AddressColumn, 150);
    m_list->setColumnWidth(FavouritesModel::LoginColumn, 90);
    // Column widths are tied to the settings object that the favourites model holds.
    bindListColumnWidths(*m_list, m_favourites.settings(), ColumnWidths::Favourites,
                         FavouritesModel::kColumns);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_add);
    buttons->addWidget(m_edit);
    buttons->addWidget(m_delete);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    setFixedSize(540, 320);

    // Non-modal: instead of modality, this window disables itself, so other windows stay usable
    // while editing.
    m_editor->setWindowModality(Qt::NonModal);
    connect(m_editor, &FavouriteEditor::closed, this, [this] { setEnabled(true); });
    connect(m_add, &QPushButton::clicked, this, &FavouritesWindow::addClicked);
    connect(m_edit, &QPushButton::clicked, this, &FavouritesWindow::editClicked);
    connect(m_delete, &QPushButton::clicked, this, &FavouritesWindow::deleteClicked);
    connect(m_list, &QTreeView::doubleClicked, this, &FavouritesWindow::rowDoubleClicked);
    connect(m_list->header(), &QHeaderView::sectionClicked, this, &FavouritesWindow::columnClicked);
}

FavouritesWindow::~FavouritesWindow()
{
    // The editor was created without a parent, so it has to be deleted here.
    delete m_editor;
}

int FavouritesWindow::selectedRow() const
{
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    // Single selection, so the first selected row is the only one; -1 if none.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void FavouritesWindow::showEditor()
{
    // The list stays as it is while the editor is open.
    setEnabled(false);
}

void FavouritesWindow::addClicked()
{
    showEditor();
    m_editor->openToAdd();
}

void FavouritesWindow::openEditorForAdd(const QString &name, const QString &address)
{
    showEditor();
    m_editor->openToAdd(name, address);
}

void FavouritesWindow::editClicked()
{
    const int row = selectedRow();
    // An empty list or no selection leaves the editor closed and the window enabled.
    if (m_favourites.rowCount() == 0 || row < 0)
        return;
    showEditor();
    m_editor->openToEdit(row);
}

void FavouritesWindow::deleteClicked()
{
    const int row = selectedRow();
    if (m_favourites.rowCount() == 0 || row < 0)
        return;
    // The editor is hidden without going through done, so nothing is accepted and closed is not
    // emitted.
    m_editor->hide();
    m_favourites.remove(row);
}

void FavouritesWindow::rowDoubleClicked(const QModelIndex &index)
{
    if (!index.isValid() || index.row() >= m_favourites.rowCount())
        return;
    const FavouriteHub hub = m_favourites.favourite(index.row());
    // The name is not sent; listeners get the address, login and password.
    Q_EMIT favouriteActivated(hub.address, hub.login, hub.password);
}

void FavouritesWindow::columnClicked(int column)
{
    // flip returns the new order, which other holders of the same flag also see.
    const Qt::SortOrder order = m_sortOrder.flip();
    m_favourites.sort(column, order);
    m_list->header()->setSortIndicator(column, order);
    m_list->header()->setSortIndicatorShown(true);
}

void FavouritesWindow::closeEvent(QCloseEvent *event)
{
    // The close is refused and the window is hidden instead, so it and its editor stay alive.
    event->ignore();
    hide();
}

} // namespace qz
