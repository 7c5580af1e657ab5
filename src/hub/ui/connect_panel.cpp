/*
 * Builds the hub panel around the shared HubListModel and the tracker client. "List" asks the
 * tracker directly, and the panel emits signals for connect, disconnect, favourites and hub
 * activation. Clicking a hub row copies its address into the address box. Double-clicking also
 * reports whether Alt was held, which is read from m_altPressed; an event filter on the list's
 * viewport sets that flag before the view handles the click. Sorting skips the view and goes
 * through hubListColumnClicked, which flips one order field on every header click and sorts the
 * model directly.
 */
#include "hub/ui/connect_panel.h"

#include "hub/hub_list.h"
#include "hub/tracker_client.h"
#include "hub/ui/favourites_window.h"
#include "hub/ui/list_column_widths.h"
#include "settings/ui/text_binding.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace qz {

ConnectPanel::ConnectPanel(TrackerClient &tracker, HubListModel &hubList,
                           FavouritesWindow *favourites, const QString &defaultHubAddress,
                           Settings *settings, QWidget *parent)
    : QWidget(parent)
    , m_tracker(tracker)
    , m_model(hubList)
    , m_favourites(favourites)
    , m_trackers(new QComboBox(this))
    , m_list(new QPushButton(QStringLiteral("List"), this))
    , m_hubList(new QTreeView(this))
    , m_address(new QComboBox(this))
    , m_connect(new QPushButton(QStringLiteral("Connect"), this))
    , m_disconnect(new QPushButton(QStringLiteral("Disconnect"), this))
    , m_favouritesButton(new QPushButton(QStringLiteral("Favourites"), this))
    , m_hubMenu(new QMenu(this))
    , m_addToFavourites(m_hubMenu->addAction(QStringLiteral("Add To Favourites")))
{
    m_trackers->setObjectName(QStringLiteral("trackerPicker"));
    m_trackers->setEditable(false);
    m_trackers->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_trackers->setMinimumWidth(220);

    m_hubList->setObjectName(QStringLiteral("hubList"));
    m_hubList->setModel(&m_model);
    m_hubList->setRootIsDecorated(false);
    m_hubList->setUniformRowHeights(true);
    m_hubList->setAlternatingRowColors(true);
    m_hubList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_hubList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_hubList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_hubList->setContextMenuPolicy(Qt::CustomContextMenu);
    // Header clicks reach hubListColumnClicked through sectionClicked, with the sort indicator
    // managed by hand.
    m_hubList->setSortingEnabled(false); // column clicks sort by our own rule
    m_hubList->header()->setSectionsClickable(true);
    m_hubList->header()->setSortIndicatorShown(false);
    m_hubList->header()->setStretchLastSection(false);
    // Default widths, set before the widths are optionally bound to the settings.
    m_hubList->setColumnWidth(HubListModel::NameColumn, 200);
    m_hubList->setColumnWidth(HubListModel::DescriptionColumn, 300);
    m_hubList->setColumnWidth(HubListModel::UsersColumn, 90); // "Benutzer/Max." too
    m_hubList->setColumnWidth(HubListModel::AddressColumn, 160);
    if (settings)
        bindListColumnWidths(*m_hubList, *settings, ColumnWidths::Hubs, HubListModel::kColumns);
    // Mouse presses on a QTreeView arrive at its viewport, not at the view, so the filter goes on
    // the viewport.
    m_hubList->viewport()->installEventFilter(this);

    m_address->setObjectName(QStringLiteral("hubAddress"));
    m_address->setEditable(true);
    m_address->setInsertPolicy(QComboBox::NoInsert); // connecting adds to the list
    m_address->setMinimumWidth(220);
    m_address->setEditText(defaultHubAddress);
    // Starts disabled; only setDisconnectEnabled turns it on.
    m_disconnect->setEnabled(false);

    auto *top = new QHBoxLayout;
    top->addWidget(marked(new QLabel(QStringLiteral("Tracker:"), this), "hubs.label.tracker"));
    top->addWidget(m_trackers, 1);
    top->addWidget(m_list);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(marked(new QLabel(QStringLiteral("Hub:"), this), "hubs.label.hub"));
    bottom->addWidget(m_address, 1);
    bottom->addWidget(m_connect);
    bottom->addWidget(m_disconnect);
    bottom->addWidget(m_favouritesButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_hubList, 1);
    layout->addLayout(bottom);

    connect(m_list, &QPushButton::clicked, this, [this] {
        List();
        Q_EMIT listClicked();
    });
    connect(m_connect, &QPushButton::clicked, this, &ConnectPanel::connectClicked);
    // Enter in the address box does what "Connect" does.
    connect(m_address->lineEdit(), &QLineEdit::returnPressed, this, &ConnectPanel::connectClicked);
    connect(m_disconnect, &QPushButton::clicked, this, &ConnectPanel::disconnectClicked);
    connect(m_favouritesButton, &QPushButton::clicked, this, &ConnectPanel::favouritesClicked);
    connect(m_hubList, &QTreeView::clicked, this, &ConnectPanel::hubClicked);
    connect(m_hubList, &QTreeView::doubleClicked, this,
            [this](const QModelIndex &index) { hubDoubleClicked(index, m_altPressed); });
    connect(m_addToFavourites, &QAction::triggered, this, &ConnectPanel::addSelectedToFavourites);
    connect(m_hubList, &QTreeView::customContextMenuRequested, this, [this](const QPoint &pos) {
        // pos is in viewport coordinates. The menu opens wherever the user right-clicks, and its
        // action then works on the current row.
        m_hubMenu->popup(m_hubList->viewport()->mapToGlobal(pos));
    });
    connect(m_hubList->header(), &QHeaderView::sectionClicked, this,
            &ConnectPanel::hubListColumnClicked);
}

void ConnectPanel::fillTrackerPicker(const QString &defaultTracker, const QStringList &userTrackers)
{
    m_trackers->clear();
    // The default tracker is always entry 0, even if empty; selectedTracker then returns that
    // empty text and List sends no request.
    m_trackers->addItem(defaultTracker);
    m_trackers->addItems(userTrackers);
    m_trackers->setCurrentIndex(0);
}

bool ConnectPanel::applyLanguageEntry(const QString &key, const QString &text)
{
    // Maps language keys to buttons; the first matching key sets the text and ends the lookup.
    const struct
    {
        const char *key;
        QAbstractButton *button;
    } buttons[] = {
        {"hubs_disconnect", m_disconnect},
        {"hubs_connect", m_connect},
        {"hubs_favourites", m_favouritesButton},
        {"hubs_list", m_list},
    };
    for (const auto &b : buttons) {
        if (key == QLatin1String(b.key)) {
            b.button->setText(text);
            return true;
        }
    }
    if (key == QLatin1String("hubsmenu_addtofav")) {
        m_addToFavourites->setText(text);
        return true;
    }
    // The key at index i names the heading of model column i, so this order must follow the
    // model's columns.
    const char *headings[] = {"hubs_hubname", "hubs_descript", "hubs_usersmax", "hubs_address"};
    for (int column = 0; column < HubListModel::kColumns; ++column) {
        if (key == QLatin1String(headings[column])) {
            m_model.setHeading(column, text);
            return true;
        }
    }
    return false;
}

QString ConnectPanel::selectedTracker() const
{
    // currentIndex is -1 when the picker has no entries, and a null string is returned then.
    return m_trackers->currentIndex() < 0 ? QString() : m_trackers->currentText();
}

void ConnectPanel::List()
{
    // The indicator is hidden even when no tracker is selected and nothing is fetched.
    m_hubList->header()->setSortIndicatorShown(false);
    const QString tracker = selectedTracker();
    if (!tracker.isEmpty())
        m_tracker.List(tracker);
}

QString ConnectPanel::hubAddress() const
{
    return m_address->currentText();
}

void ConnectPanel::setHubAddress(const QString &address)
{
    m_address->setEditText(address);
}

void ConnectPanel::addHubAddressToList(const QString &address)
{
    // Matching is exact and case-sensitive, so "Hub" and "hub" are kept as two entries.
    if (m_address->findText(address, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
        return;
    const QString typed = m_address->currentText(); // adding must not change the box's text
    // Adding the first item to an empty editable combo makes it current and replaces the edit
    // text. For example, if "x" is typed and "a" is added, the box would show "a", so the typed
    // "x" is put back.
    m_address->addItem(address);
    m_address->setEditText(typed);
}

QStringList ConnectPanel::hubAddressList() const
{
    QStringList out;
    for (int i = 0; i < m_address->count(); ++i)
        out << m_address->itemText(i);
    return out;
}

void ConnectPanel::setDisconnectEnabled(bool enabled)
{
    m_disconnect->setEnabled(enabled);
}

void ConnectPanel::setHubListEnabled(bool enabled)
{
    m_hubList->setEnabled(enabled);
}

int ConnectPanel::selectedRow() const
{
    const QModelIndex current = m_hubList->currentIndex();
    // -1 when the view has no current index, for example before any row was clicked.
    return current.isValid() ? current.row() : -1;
}

void ConnectPanel::hubClicked(const QModelIndex &index)
{
    // The address only goes into the edit text; it is added to the box's list on double-click, not
    // on a single click.
    if (index.isValid() && index.row() < m_model.rowCount())
        setHubAddress(m_model.row(index.row()).address);
}

void ConnectPanel::hubDoubleClicked(const QModelIndex &index, bool altHeld)
{
    if (!index.isValid() || index.row() >= m_model.rowCount())
        return;
    const QString address = m_model.row(index.row()).address;
    Q_EMIT hubActivated(address, altHeld);
    addHubAddressToList(address);
}

void ConnectPanel::addSelectedToFavourites()
{
    const int row = selectedRow();
    // Nothing happens without a favourites window or a current row inside the model.
    if (!m_favourites || row < 0 || row >= m_model.rowCount())
        return;
    const HubListModel::Row &hub = m_model.row(row);
    m_favourites->openEditorForAdd(hub.name, hub.address);
}

void ConnectPanel::hubListColumnClicked(int column)
{
    // The order flips on every click, whatever the column. For example, Name gives descending, and
    // a following click on Users gives ascending.
    m_order = m_order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_model.sort(column, m_order);
    m_hubList->header()->setSortIndicator(column, m_order);
    m_hubList->header()->setSortIndicatorShown(true);
}

bool ConnectPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_hubList->viewport() && (event->type() == QEvent::MouseButtonPress ||
                                             event->type() == QEvent::MouseButtonDblClick)) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Both the press and the double-click event record Alt. The base filter's result is
        // returned, so the event still reaches the view.
        m_altPressed = mouse->modifiers().testFlag(Qt::AltModifier);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qz
