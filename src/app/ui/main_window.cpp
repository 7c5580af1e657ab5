#include "app/ui/main_window.h"

#include "app/client.h"
#include "app/ui/alert_window.h"
#include "app/ui/debug_window.h"
#include "app/ui/icons.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace qz {

namespace {

QWidget *placeholderPanel(const QString &title, QWidget *parent)
{
    auto *w = new QWidget(parent);
    auto *layout = new QVBoxLayout(w);
    auto *label = new QLabel(title, w);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    layout->addWidget(label);
    return w;
}

} // namespace

MainWindow::MainWindow(Client &client, QWidget *parent)
    : QMainWindow(parent)
    , m_client(client)
    , m_alertWindow(new AlertWindow(client.alerts(), this))
    , m_debugWindow(new DebugWindow(client, this))
{
    setWindowTitle(QStringLiteral("..:.:: QZC ::.:.. ALPHA Pre-Release 53"));
    setWindowIcon(appIcon());
    setObjectName(QStringLiteral("mainWindow"));

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(8, 8, 8, 4);
    layout->setSpacing(6);
    layout->addWidget(buildTitleArea());
    layout->addWidget(buildSectionButtons());

    m_panels = new QStackedWidget(central);
    m_panels->addWidget(placeholderPanel(QStringLiteral("Connect"), m_panels));
    m_panels->addWidget(placeholderPanel(QStringLiteral("Users && Chat"), m_panels));
    m_panels->addWidget(placeholderPanel(QStringLiteral("File Search"), m_panels));
    m_panels->addWidget(placeholderPanel(QStringLiteral("Transfers && Partial Files"), m_panels));
    layout->addWidget(m_panels, 1);
    setCentralWidget(central);
    buildStatusBar();

    // 7035 x 5340 twips at 15 twips a pixel.
    setMinimumSize(469, 356);
    resize(860, 600);
}

MainWindow::~MainWindow() = default;

QWidget *MainWindow::buildTitleArea()
{
    auto *area = new QWidget(this);
    auto *layout = new QHBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *logo = new QLabel(area);
    logo->setPixmap(appIcon().pixmap(40, 40));
    layout->addWidget(logo);
    auto *lines = new QVBoxLayout;
    m_titleLine1 = new QLabel(QStringLiteral("0 Mb"), area);
    QFont f = m_titleLine1->font();
    f.setBold(true);
    m_titleLine1->setFont(f);
    m_activityLine = new QLabel(area);
    m_activityLine->setObjectName(QStringLiteral("activityLine"));
    lines->addWidget(m_titleLine1);
    lines->addWidget(m_activityLine);
    layout->addLayout(lines, 1);
    return area;
}

QWidget *MainWindow::buildSectionButtons()
{
    struct Section
    {
        const char *text;
        const char *tip;
        const char *themeIcon;
        QStyle::StandardPixmap fallback;
    };
    static const Section sections[] = {
        {"Hublists", "Connect", "network-server", QStyle::SP_DriveNetIcon},
        {"Chat", "Users & Chat", "user-available", QStyle::SP_FileDialogInfoView},
        {"Search", "Search", "edit-find", QStyle::SP_FileDialogContentsView},
        {"Transfers", "Transfers", "network-transmit-receive", QStyle::SP_ArrowDown},
        {"News", "News", "internet-news-reader", QStyle::SP_FileDialogDetailedView},
        {"Settings", "Settings", "preferences-system", QStyle::SP_ComputerIcon},
    };
    auto *bar = new QWidget(this);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    int i = 0;
    for (const Section &s : sections) {
        auto *b = new QToolButton(bar);
        b->setText(QLatin1String(s.text));
        b->setToolTip(QLatin1String(s.tip));
        b->setIcon(themedIcon(QLatin1String(s.themeIcon), s.fallback));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        b->setObjectName(QStringLiteral("section%1").arg(QLatin1String(s.text)));
        layout->addWidget(b);
        if (i < 4) {
            const int panel = i;
            connect(b, &QToolButton::clicked, this,
                    [this, panel] { showPanel(static_cast<Panel>(panel)); });
        }
        if (i == 5) {
            m_settingsButton = b;
            b->installEventFilter(this);
        }
        ++i;
    }
    layout->addStretch(1);
    return bar;
}

void MainWindow::buildStatusBar()
{
    const char *texts[] = {"       Shared: Nothing!!!", "      Uploads: N/A",
                           "      Downloads: N/A", "      Status: Not Connected.",
                           "      Hub Statistics: Not Connected"};
    int i = 0;
    for (const char *t : texts) {
        auto *item = new QLabel(QLatin1String(t), this);
        item->setObjectName(QStringLiteral("statusItem%1").arg(i));
        statusBar()->addWidget(item, i == 3 ? 1 : 0);
        if (i == 4)
            item->hide();
        ++i;
    }
}

int MainWindow::currentPanel() const
{
    return m_panels->currentIndex();
}

void MainWindow::showPanel(Panel panel)
{
    m_panels->setCurrentIndex(panel);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // F5 on "Settings" opens the debug window.
    if (watched == m_settingsButton && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_F5) {
        m_debugWindow->show();
        m_debugWindow->raise();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace qz
