/*
 * Builds the file-search widget as a thin view over a SearchSession. User actions are forwarded to
 * the session, and the session's panelChanged signal makes refresh pull the status, count, button
 * state, result visibility and size limits back out of it. The results table shows the session's
 * results model through a FileListLook proxy, which leaves rows and columns unchanged, so a view
 * row number is also a session row number. Sorting is decided by the session: a header click goes
 * to it, and the arrow is drawn only when it answers with sortRequested. The passive-mode hint
 * follows the PASSCONN setting.
 */
#include "share/ui/search_panel.h"

#include "core/ui/icons.h"
#include "hub/ui/list_column_widths.h"
#include "settings/settings.h"
#include "settings/ui/text_binding.h"
#include "share/search_session.h"
#include "share/ui/file_list_look.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

namespace qz::share {

SearchPanel::SearchPanel(SearchSession &session, Settings &settings, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("searchPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *row = new QHBoxLayout;
    m_query = new QLineEdit(this);
    m_query->setObjectName(QStringLiteral("searchQuery"));
    m_query->setPlaceholderText(QStringLiteral("Search for files..."));
    markText(m_query, "search.query.placeholder");
    m_category = new QComboBox(this);
    m_category->setObjectName(QStringLiteral("searchCategory"));
    m_category->addItems({QStringLiteral("All Files"),
                          QStringLiteral("Audio (MP3, OGG, MPGA, WAV, WMA, MPE, APE, MPC, FLAC)"),
                          QStringLiteral("Video (AVI, MPG, MPEG, MOV, M2V, DIVX, WMV)"),
                          QStringLiteral("Images (JPG, GIF, BMP, TGA, PNG)"),
                          QStringLiteral("Text (TXT, DOC)"), QStringLiteral("Software (EXE, ZIP)"),
                          QStringLiteral("RealMedia (RA, RAM, RM)")});
    m_search =
        new QPushButton(themedIcon(QStringLiteral("edit-find"), QStyle::SP_FileDialogContentsView),
                        QStringLiteral("Search"), this);
    m_search->setObjectName(QStringLiteral("searchButton"));
    markText(m_search, "search.button.search");
    m_search->setToolTip(QStringLiteral("Search"));
    markTip(m_search, "search.button.search");
    row->addWidget(m_query, 2);
    row->addWidget(m_category, 1);
    row->addWidget(m_search);
    layout->addLayout(row);

    auto *sizes = new QHBoxLayout;
    sizes->addWidget(
        marked(new QLabel(QStringLiteral("Filesize:"), this), "search.label.filesize"));
    // The size boxes start from the session's texts; later changes come in through refresh.
    m_minimum = new QLineEdit(session.minimumText(), this);
    m_minimum->setObjectName(QStringLiteral("searchMinimum"));
    m_maximum = new QLineEdit(session.maximumText(), this);
    m_maximum->setObjectName(QStringLiteral("searchMaximum"));
    for (QLineEdit *e : {m_minimum, m_maximum})
        e->setMaximumWidth(70);
    sizes->addWidget(m_minimum);
    sizes->addWidget(marked(new QLabel(QStringLiteral("to"), this), "search.label.to"));
    sizes->addWidget(m_maximum);
    sizes->addWidget(new QLabel(QStringLiteral("MB"), this));
    sizes->addSpacing(16);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("searchStatus"));
    QFont bold = m_status->font();
    bold.setBold(true);
    m_status->setFont(bold);
    sizes->addWidget(m_status);
    sizes->addStretch(1);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("searchCount"));
    sizes->addWidget(m_count);
    layout->addLayout(sizes);

    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("searchResults"));
    m_look = new FileListLook(ResultsModel::IconRole, ResultsModel::RedRole, this);
    m_look->setSourceModel(&session.results());
    m_view->setModel(m_look);
    // One whole row is selected at a time and nothing is editable, so the current row is the row
    // the copy actions work on.
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setDefaultSectionSize(20);
    m_view->setShowGrid(false);
    m_view->setAlternatingRowColors(true);
    m_view->setWordWrap(false);
    m_view->horizontalHeader()->setSectionsClickable(true);
    m_view->horizontalHeader()->setHighlightSections(false);
    // "Slots Used/Total" is wide enough for its German heading as well.
    const int widths[] = {260, 80, 150, 200, 190, 90, 60};
    // The widths are given per column number, in the order of the results model's columns, and are
    // set before bindListColumnWidths is called on the table.
    for (int c = 0; c < ResultsModel::ColumnCount; ++c)
        m_view->setColumnWidth(c, widths[c]);
    // RealSize is the sort and queue key behind "Size", not a column to read.
    m_view->setColumnHidden(ResultsModel::RealSize, true);
    // A stretched last column would store a width the user never chose.
    m_view->horizontalHeader()->setStretchLastSection(false);
    bindListColumnWidths(*m_view, settings, ColumnWidths::SearchResults, ResultsModel::ColumnCount);
    layout->addWidget(m_view, 1);

    m_hint = new QLabel(QStringLiteral("NB: If you are behind a router, on a network or behind a "
                                       "firewall that isn't setup for QZ "
                                       "and cannot get results from searches, try using QZ in "
                                       "PASSIVE mode.  (See advanced options)"),
                        this);
    m_hint->setObjectName(QStringLiteral("passiveHint"));
    markText(m_hint, "search.hint.passive");
    m_hint->setWordWrap(true);
    layout->addWidget(m_hint);

    m_menu = new QMenu(QStringLiteral("Searches"), this);
    m_menu->setObjectName(QStringLiteral("searchesMenu"));
    markText(m_menu, "searchmenu.title");
    QAction *copyCrc =
        marked(m_menu->addAction(QStringLiteral("Copy CRC To Clipboard")), "searchmenu.copycrc");
    QAction *copyLink = marked(m_menu->addAction(QStringLiteral("Copy QZCRC Link To Clipboard")),
                               "searchmenu.copyqzcrc");
    // Both copy actions read the current row at the moment they fire; with no current index that
    // row is -1, and the session decides the text for it.
    connect(copyCrc, &QAction::triggered, this,
            [this] { QApplication::clipboard()->setText(m_session.copyCrcText(currentRow())); });
    connect(copyLink, &QAction::triggered, this,
            [this] { QApplication::clipboard()->setText(m_session.copyLinkText(currentRow())); });

    connect(m_search, &QPushButton::clicked, this, &SearchPanel::runSearch);
    connect(m_query, &QLineEdit::returnPressed, this, &SearchPanel::runSearch);
    // textEdited fires only for typing, not for the setText in searchFor, so a search started from
    // a chat link does not count as an edit.
    connect(m_query, &QLineEdit::textEdited, this, [this] { m_session.queryEdited(); });
    connect(m_view, &QTableView::doubleClicked, this,
            [this](const QModelIndex &i) { m_session.doubleClick(i.row()); });
    // The header is clickable, but the view does not sort on its own; the column goes to the
    // session.
    connect(m_view->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { m_session.headerClicked(column); });
    connect(&session, &SearchSession::sortRequested, this, [this](int column, Qt::SortOrder order) {
        m_view->horizontalHeader()->setSortIndicatorShown(true);
        m_view->horizontalHeader()->setSortIndicator(column, order);
    });
    connect(&session, &SearchSession::panelChanged, this, &SearchPanel::refresh);
    // Of all setting changes, only PASSCONN matters here, because it alone drives the hint.
    connect(&settings, &Settings::changed, this, [this](SettingKey key) {
        if (key == SettingKey::PASSCONN)
            refresh();
    });
    // Context menu events go to the viewport rather than the table, so the filter sits there.
    m_view->viewport()->installEventFilter(this);
    // Brings labels, button and hint in line with the session before the first panelChanged
    // arrives.
    refresh();
}

int SearchPanel::currentRow() const
{
    const QModelIndex i = m_view->currentIndex();
    return i.isValid() ? i.row() : -1;
}

void SearchPanel::runSearch()
{
    // The size limits go as raw text and the category as its combo index, 0 for All Files; parsing
    // is left to the session.
    m_session.searchButton(m_query->text(), m_minimum->text(), m_maximum->text(),
                           m_category->currentIndex());
}

void SearchPanel::searchFor(const QString &query)
{
    m_query->setText(query);
    runSearch();
}

void SearchPanel::refresh()
{
    m_status->setText(m_session.shownWord(m_session.statusText()));
    m_status->setVisible(m_session.statusVisible());
    m_count->setText(m_session.shownWord(m_session.countText()));
    m_search->setEnabled(m_session.searchEnabled());
    m_view->setVisible(m_session.resultsVisible());
    // A box is overwritten only when the session's text differs and the user is not in it, so a
    // refresh while typing does not undo the typing.
    if (m_minimum->text() != m_session.minimumText() && !m_minimum->hasFocus())
        m_minimum->setText(m_session.minimumText());
    if (m_maximum->text() != m_session.maximumText() && !m_maximum->hasFocus())
        m_maximum->setText(m_session.maximumText());
    // The hint shows only while passive mode is off.
    m_hint->setVisible(!m_settings.get<SettingKey::PASSCONN>());
}

bool SearchPanel::eventFilter(QObject *watched, QEvent *event)
{
    // The menu opens only when the results model has rows; otherwise the event goes on to the
    // default handling.
    if (watched == m_view->viewport() && event->type() == QEvent::ContextMenu &&
        m_session.results().rowCount() > 0) {
        const auto *e = static_cast<QContextMenuEvent *>(event);
        const QModelIndex at = m_view->indexAt(e->pos());
        // A right-click on a row makes it current so the copy actions use that row; a click on
        // empty space keeps the earlier current row.
        if (at.isValid())
            m_view->setCurrentIndex(at);
        m_menu->popup(e->globalPos());
        // Returning true stops the view from handling the context menu itself.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qz::share
