/*
 * Builds a fixed-size dialog that mirrors an AlertService. It shows a picture, a bold headline and
 * a message on top, an Okay button, and a tree view of the service's log model. The service's
 * changed signal refreshes the texts and the picture, and showRequested brings the window up with
 * the requested stacking. Okay, Escape and a close request only hide the dialog, so the one
 * instance and its log view persist.
 */
#include "app/ui/alert_window.h"

#include "core/alerts.h"
#include "core/ui/icons.h"
#include "settings/ui/text_binding.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

namespace qz {

namespace {

// Draws the kind icon named by the core model.
class AlertIconProxy final : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        // Only the time column's decoration is replaced. The icon name comes from IconNameRole,
        // EXCLAIM selects the alert picture and any other name selects the other one. All other
        // roles and columns pass through unchanged.
        if (role == Qt::DecorationRole && index.column() == AlertLogModel::TimeColumn) {
            const QString name =
                QIdentityProxyModel::data(index, AlertLogModel::IconNameRole).toString();
            return alertIcon(name == u"EXCLAIM");
        }
        return QIdentityProxyModel::data(index, role);
    }
};

} // namespace

AlertWindow::AlertWindow(AlertService &alerts, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_alerts(alerts)
    , m_picture(new QLabel(this))
    , m_headline(new QLabel(this))
    , m_message(new QLabel(this))
    , m_log(new QTreeView(this))
{
    setWindowTitle(QStringLiteral("QZ Client Alerts/Info/Logging"));
    setObjectName(QStringLiteral("alertWindow"));
    markText(this, "alert.window.title");

    QFont headlineFont = m_headline->font();
    headlineFont.setBold(true);
    // The headline is bold and a quarter larger than the label's default font, so 10 pt becomes
    // 12.5 pt.
    headlineFont.setPointSizeF(headlineFont.pointSizeF() * 1.25);
    m_headline->setFont(headlineFont);
    m_headline->setObjectName(QStringLiteral("headline"));
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    // The message can be selected with the mouse, so its text can be copied out.
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setMinimumHeight(48);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto *okay = marked(new QPushButton(QStringLiteral("Okay"), this), "alert.button.okay");
    okay->setObjectName(QStringLiteral("okay"));
    okay->setDefault(true);
    // Okay only hides the window and leaves the service and its log untouched.
    connect(okay, &QPushButton::clicked, this, &QWidget::hide);

    auto *proxy = new AlertIconProxy(this);
    // Rows follow the service's log model through the proxy, and refresh() never touches them.
    proxy->setSourceModel(alerts.log());
    m_log->setModel(proxy);
    m_log->setRootIsDecorated(false);
    m_log->setUniformRowHeights(true);
    m_log->setAlternatingRowColors(true);
    m_log->header()->setStretchLastSection(true);
    m_log->setColumnWidth(AlertLogModel::TimeColumn, 110);
    m_log->setObjectName(QStringLiteral("alertLog"));

    auto *top = new QHBoxLayout;
    top->addWidget(m_picture, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->addWidget(m_headline);
    texts->addWidget(m_message, 1);
    top->addLayout(texts, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okay);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    layout->addWidget(m_log, 1);
    // The fixed size means the user cannot resize the window.
    setFixedSize(520, 400);

    connect(&alerts, &AlertService::changed, this, &AlertWindow::refresh);
    connect(&alerts, &AlertService::showRequested, this, &AlertWindow::present);
    // This first refresh shows the service's current state before any changed signal arrives.
    refresh();
}

void AlertWindow::refresh()
{
    m_headline->setText(m_alerts.headline());
    m_message->setText(m_alerts.message());
    m_picture->setPixmap(alertIcon(m_alerts.showsAlertPicture()).pixmap(48, 48));
}

void AlertWindow::present(bool alwaysOnTop)
{
    // The flag is changed only when it differs, because changing window flags hides a visible
    // window. show() then brings it back either way.
    const bool onTop = windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (onTop != alwaysOnTop)
        setWindowFlag(Qt::WindowStaysOnTopHint, alwaysOnTop);
    show();
    raise();
    activateWindow();
}

void AlertWindow::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the dialog alive, and hiding it does the visible part of the close.
    event->ignore();
    hide();
}

void AlertWindow::reject()
{
    hide(); // Escape hides, like "Okay"
}

} // namespace qz
