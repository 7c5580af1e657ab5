/*
 * Shows the hub's user list. An identity proxy puts avatar icons and theme-readable name colours
 * over the table's model. The view wires header clicks to the model's sort, menu actions to
 * UserActions, and model resets to a reselection by name. Column widths start from stored settings
 * or fixed defaults; while none was stored or dragged, each resize shares the viewport among the
 * four visible columns in the defaults' proportions.
 */
#include "hub/ui/user_list_view.h"

#include "core/main_state.h"
#include "core/ui/readable_colour.h"
#include "hub/ui/avatars.h"
#include "hub/ui/user_menu.h"
#include "hub/user_table.h"
#include "settings/settings.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QMouseEvent>

namespace qz {

namespace {

// Turns the model's avatar number and name colour into what a view draws. The
// name colours were chosen for a white list: on the view's own background
// (a dark theme) each gets a readable counterpart.
class UserListDecorations final : public QIdentityProxyModel
{
public:
    explicit UserListDecorations(QWidget *view)
        : QIdentityProxyModel(view)
        , m_view(view)
    {}

    // Only the name column's icon and text colour are replaced; every other cell and role passes
    // through. The background is read on each call, so a palette change shows at the next repaint.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (index.column() == UserListModel::NameColumn) {
            if (role == Qt::DecorationRole)
                return avatarIcon(
                    QIdentityProxyModel::data(index, UserListModel::AvatarRole).toInt());
            if (role == Qt::ForegroundRole)
                return readableColour(
                    QColor::fromRgb(
                        QIdentityProxyModel::data(index, UserListModel::NameColourRole).toUInt()),
                    m_view->palette().color(QPalette::Base));
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    QWidget *m_view;
};

} // namespace

UserListView::UserListView(UserTable &table, UserActions &actions, MainState &state,
                           Settings &settings, QWidget *parent)
    : QTreeView(parent)
    , m_table(table)
    , m_actions(actions)
    , m_state(state)
    , m_menu(new UserMenu(this))
{
    setObjectName(QStringLiteral("userList"));
    UserListModel &model = table.model();
    // Being an identity proxy, it keeps the source model's row numbers, which selectedUser() and
    // the reset handler rely on.
    auto *decorations = new UserListDecorations(this);
    decorations->setSourceModel(&model);
    setModel(decorations);

    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setColumnHidden(UserListModel::NumberColumn, true);
    // These defaults are the same numbers that fitColumns() uses as weights.
    setColumnWidth(UserListModel::NameColumn, 120);
    setColumnWidth(UserListModel::ShareColumn, 78);
    setColumnWidth(UserListModel::ConnectionColumn, 76);
    setColumnWidth(UserListModel::ModeColumn, 56);
    for (int column = 0; column < UserListModel::kColumns; ++column) {
        const auto key = columnWidthKey(ColumnWidths::Users, column + 1);
        const double twips = std::get<double>(settings.value(*key));
        // A stored width counts only if positive and never for the hidden number column; any such
        // width turns fitting off.
        if (twips > 0 && column != UserListModel::NumberColumn) {
            setColumnWidth(column, twipsToPixels(int(twips)));
            m_fitColumns = false; // the user's own widths
        }
    }
    connect(header(), &QHeaderView::sectionResized, this,
            [this, &settings](int column, int, int width) {
                // fitColumns() sets m_fitting, so its own resizes neither stop fitting nor get
                // stored; any other resize counts as the user's.
                if (m_fitting)
                    return;
                m_fitColumns = false;
                const auto key = columnWidthKey(ColumnWidths::Users, column + 1);
                if (key && !isColumnHidden(column))
                    settings.setValue(*key, double(pixelsToTwips(width)));
            });

    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    // A stretched last column would change (and store) its width by itself.
    header()->setStretchLastSection(false);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_table.model().columnClicked(column);
        // The indicator, hidden until now, appears on the first click with the order the model
        // chose.
        header()->setSortIndicatorShown(true);
        header()->setSortIndicator(column, m_table.model().sortOrder());
    });

    // A redraw replaces every row: keep the selected user selected by name.
    connect(&model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // Runs before the rows are replaced, so selectedUser() still reads the old rows; with no
        // selection the name is empty and nothing is restored.
        const auto user = selectedUser();
        m_rememberedName = user ? user->name : QString();
    });
    connect(&model, &QAbstractItemModel::modelReset, this, [this] {
        if (m_rememberedName.isEmpty())
            return;
        // With duplicate names the first match wins; a name no longer listed restores nothing.
        const int row = m_table.model().rowOfName(m_rememberedName);
        if (row >= 0)
            setCurrentIndex(this->model()->index(row, UserListModel::NameColumn));
    });

    connect(m_menu->sendMessage(), &QAction::triggered, this,
            [this] { m_actions.sendMessage(selectedUser()); });
    connect(m_menu->browseFiles(), &QAction::triggered, this,
            [this] { m_actions.browse(selectedUser()); });
    connect(m_menu->viewProfile(), &QAction::triggered, this,
            [this] { m_actions.viewProfile(selectedUser()); });
    connect(m_menu->copyToClipboard(), &QAction::triggered, this, [this] { copySelectedName(); });
    connect(m_menu->ignoreUser(), &QAction::triggered, this,
            [this] { m_actions.ignore(selectedUser()); });
    connect(m_menu->unignoreUser(), &QAction::triggered, this,
            [this] { m_actions.unignore(selectedUser()); });
    connect(m_menu->kickUser(), &QAction::triggered, this,
            [this] { m_actions.kick(selectedUser()); });
    connect(m_menu->banUser(), &QAction::triggered, this,
            [this] { m_actions.ban(selectedUser()); });
}

std::optional<SelectedUser> UserListView::selectedUser() const
{
    // In single selection the first selected row is the only one, and its proxy row indexes the
    // source rows directly.
    const QModelIndexList rows = selectionModel()->selectedRows(UserListModel::NameColumn);
    if (rows.isEmpty())
        return std::nullopt;
    const UserListModel::Row &row = m_table.model().row(rows.first().row());
    return SelectedUser{row.number, row.name};
}

void UserListView::copySelectedName()
{
    if (model()->rowCount() == 0)
        return;
    if (const auto user = selectedUser())
        QGuiApplication::clipboard()->setText(user->name);
}

void UserListView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    if (m_fitColumns)
        fitColumns();
}

void UserListView::fitColumns()
{
    // The default widths' proportions: name, share, connection, mode.
    struct Share
    {
        int column;
        int weight;
    };
    static constexpr Share shares[] = {{UserListModel::NameColumn, 120},
                                       {UserListModel::ShareColumn, 78},
                                       {UserListModel::ConnectionColumn, 76},
                                       {UserListModel::ModeColumn, 56}};
    // Worked example: weights 120, 78, 76 and 56 (total 330) on a 660-pixel viewport give 240, 156
    // and 152, and the mode column takes the remaining 112. Each column is set to at least 24
    // pixels.
    const int available = viewport()->width();
    if (available <= 0)
        return;
    int total = 0;
    for (const Share &s : shares)
        total += s.weight;
    m_fitting = true;
    int used = 0;
    for (const Share &s : shares) {
        // The last entry takes the remainder, so rounding leaves no gap at the right edge.
        const bool last = s.column == shares[std::size(shares) - 1].column;
        const int width = last ? available - used : available * s.weight / total;
        setColumnWidth(s.column, qMax(24, width));
        used += width;
    }
    m_fitting = false;
}

void UserListView::focusInEvent(QFocusEvent *event)
{
    QTreeView::focusInEvent(event);
    m_state.setFocusedPane(MainState::UserListPane);
}

void UserListView::updateMenu()
{
    // Kick and ban are the hub operators' tools: offered, but greyed, to
    // everybody else.
    const bool asOperator = m_actions.ownUserIsOperator();
    m_menu->kickUser()->setEnabled(asOperator);
    m_menu->banUser()->setEnabled(asOperator);
}

void UserListView::mouseReleaseEvent(QMouseEvent *event)
{
    // Saved for every button, before the base handling runs.
    m_lastReleaseModifiers = event->modifiers();
    QTreeView::mouseReleaseEvent(event);
    // popup(), not exec(): the menu must not run an event loop of its own.
    if (event->button() == Qt::RightButton) {
        // Refreshed at each opening, so kick and ban follow the current operator status.
        updateMenu();
        m_menu->popup(event->globalPosition().toPoint());
    }
}

void UserListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTreeView::mouseDoubleClickEvent(event);
    // The base handler runs first; only a left double click sends, and with no selected row
    // sendMessage does nothing.
    if (event->button() == Qt::LeftButton)
        m_actions.sendMessage(selectedUser());
}

} // namespace qz
