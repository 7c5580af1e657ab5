/*
 * Shows the share index as a two-column list of CRC and native path, and lets the user copy,
 * export and report entries. fill reads the index's list file and rebuilds the tree. While the
 * index is building, a label stacked over the list hides it, and the end of a build refills it.
 * Picking a row writes its search text, path and hash link into the three fields, taking the file
 * name from the wire path kept under Qt::UserRole in column 1. The window's place is read from
 * numbered window slots in the settings, and written back to them, in twips.
 */
#include "share/ui/share_list_window.h"

#include "core/ui/window_place.h"

#include "core/clock.h"
#include "core/main_state.h"
#include "protocol/alert_sink.h"
#include "settings/settings.h"
#include "share/file_icons.h"
#include "share/file_id.h"
#include "share/large_files.h"
#include "share/share_index.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qz::share {

ShareListWindow::ShareListWindow(ShareIndex &index, Settings &settings, const Clock &clock,
                                 AlertSink *alerts, QString registryPage,
                                 std::function<void(const QString &)> openLink, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_index(index)
    , m_settings(settings)
    , m_clock(clock)
    , m_alerts(alerts)
    , m_registryPage(std::move(registryPage))
    , m_openLink(std::move(openLink))
{
    setObjectName(QStringLiteral("shareListWindow"));
    setWindowTitle(QStringLiteral("Sharelist Browser"));
    auto *layout = new QVBoxLayout(this);
    m_crc = new QLineEdit(QStringLiteral("CRC: (No entry selected)"), this);
    m_path = new QLineEdit(QStringLiteral("Path: (No entry selected)"), this);
    m_link = new QLineEdit(QStringLiteral("HTML: (No entry selected)"), this);
    // The link field stays editable while the CRC and path fields are read-only.
    m_crc->setReadOnly(true);
    m_path->setReadOnly(true);
    for (QLineEdit *e : {m_crc, m_path, m_link})
        layout->addWidget(e);
    auto *buttons = new QHBoxLayout;
    m_refresh = new QPushButton(QStringLiteral("Refresh"), this);
    m_html = new QPushButton(QStringLiteral("HTML"), this);
    buttons->addWidget(m_refresh);
    buttons->addWidget(m_html);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto *stack = new QStackedLayout;
    // StackAll keeps the list visible under the cover, so the cover has to be raised and fill its
    // background to hide the list.
    stack->setStackingMode(QStackedLayout::StackAll);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("shareList"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({QStringLiteral("CRC-Hash"), QStringLiteral("Path")});
    m_list->setColumnWidth(0, 210);
    m_cover =
        new QLabel(QStringLiteral("List unavailable until share building has finished."), this);
    m_cover->setAlignment(Qt::AlignCenter);
    m_cover->setAutoFillBackground(true);
    m_cover->hide();
    stack->addWidget(m_cover);
    stack->addWidget(m_list);
    layout->addLayout(stack, 1);
    m_leftOut = new QLabel(this);
    m_leftOut->setObjectName(QStringLiteral("shareListLeftOut"));
    m_leftOut->setWordWrap(true);
    m_leftOut->hide();
    layout->addWidget(m_leftOut);
    resize(720, 480);
    // The place and size of the last run (window slots 4-7, state in 21).
    if (settings.windowSlot(ShareListWidth) > 0 && settings.windowSlot(ShareListHeight) > 0) {
        setGeometry(twipsToPixels(settings.windowSlot(ShareListLeft)),
                    twipsToPixels(settings.windowSlot(ShareListTop)),
                    twipsToPixels(settings.windowSlot(ShareListWidth)),
                    twipsToPixels(settings.windowSlot(ShareListHeight)));
        if (settings.windowSlot(ShareListWindowState) == 2)
            applyWindowStateSlot(*this, 2);
    }
    // A maximised window keeps the place it will return to; a minimised one
    // records nothing.
    watchWindowPlace(*this, [this](const QRect &g, int state) {
        // Only state 0 rewrites the four geometry slots; state 2 just marks the state slot, and
        // every other state writes nothing.
        if (state == 2)
            m_settings.setWindowSlot(ShareListWindowState, 2);
        if (state != 0)
            return;
        m_settings.setWindowSlot(ShareListLeft, pixelsToTwips(g.x()));
        m_settings.setWindowSlot(ShareListTop, pixelsToTwips(g.y()));
        m_settings.setWindowSlot(ShareListWidth, pixelsToTwips(g.width()));
        m_settings.setWindowSlot(ShareListHeight, pixelsToTwips(g.height()));
        m_settings.setWindowSlot(ShareListWindowState, 0);
    });

    connect(m_refresh, &QPushButton::clicked, this, &ShareListWindow::fill);
    connect(m_html, &QPushButton::clicked, this, &ShareListWindow::writeHtml);
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        // A null item comes when the list is cleared; the three fields then keep their last text.
        if (!item)
            return;
        const QString crc = item->text(0);
        const QString wire = item->data(1, Qt::UserRole).toString();
        m_crc->setText(crcSearchText(crc));
        m_path->setText(item->text(1));
        m_link->setText(hashLink(crc, wireFileName(wire).toString()));
    });
    connect(&index, &ShareIndex::buildingChanged, this, [this](bool building) {
        m_cover->setVisible(building);
        m_cover->raise();
        // The end of a build refills the list from the new index file.
        if (!building)
            fill();
    });
    fill();
}

void ShareListWindow::fill()
{
    // Cleared first, so when the index is unavailable the list is left empty under the cover.
    m_list->clear();
    // While the index is building, the file is not read at all; an empty result from reading is
    // handled the same way, with the same alert.
    const auto entries = m_index.isBuilding() ? std::nullopt : readShareList(m_index.home());
    if (!entries) {
        m_cover->show();
        m_cover->raise();
        if (m_alerts)
            m_alerts->ShowAlert(AlertSink::Information,
                                QStringLiteral("Please wait until building is finished."));
        return;
    }
    m_cover->hide();
    const QStringList &leftOut = m_index.filesLeftOut();
    // The tooltip lists each left-out file on its own line; the label hides when there are none.
    m_leftOut->setText(leftOutText(leftOut.size()));
    m_leftOut->setToolTip(leftOut.join(QLatin1Char('\n')));
    m_leftOut->setVisible(!leftOut.isEmpty());
    QList<QTreeWidgetItem *> items;
    items.reserve(entries->size());
    // Each line goes in as the new first row: the list shows the index reversed.
    for (auto it = entries->crbegin(); it != entries->crend(); ++it) {
        auto *item = new QTreeWidgetItem({it->crc, nativePathOf(it->wirePath)});
        item->setData(1, Qt::UserRole, it->wirePath);
        items << item;
    }
    m_list->addTopLevelItems(items);
}

void ShareListWindow::writeHtml()
{
    // Unlike fill, this does not check the building flag and depends on readShareList alone; a
    // failed page write shows the same wait message as a missing list.
    const auto entries = readShareList(m_index.home());
    if (!entries || !writeHashLinkPage(m_settings.get<SettingKey::SAVEPATH>(), *entries,
                                       m_clock.now().date())) {
        if (m_alerts)
            m_alerts->ShowAlert(AlertSink::Information,
                                QStringLiteral("Please wait until building is finished."));
        return;
    }
    if (m_alerts)
        m_alerts->ShowAlert(
            AlertSink::Information,
            QStringLiteral("HTML Hash-Link list generated and saved to download folder."));
}

void ShareListWindow::reportSelected()
{
    QTreeWidgetItem *item = m_list->currentItem();
    if (!item || !m_openLink)
        return;
    // The registry address is built from the row's CRC and the file name of its wire path; an
    // empty address opens nothing.
    const QString address =
        registryReportAddress(m_registryPage, item->text(0),
                              wireFileName(item->data(1, Qt::UserRole).toString()).toString());
    if (!address.isEmpty())
        m_openLink(address);
}

void ShareListWindow::keyPressEvent(QKeyEvent *event)
{
    // Only the keypad asterisk sends a report; a '*' from the main keyboard lacks KeypadModifier
    // and goes to the default handling.
    if (event->key() == Qt::Key_Asterisk && (event->modifiers() & Qt::KeypadModifier)) {
        reportSelected();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace qz::share
