/*
 * Builds and runs the client's main window: a dark title area with a tinted logo menu, six section
 * buttons, a stack of four panels under a bold title, a notice bar and a status bar. The
 * constructor connects MainState signals straight to labels and to refreshStatus. It also connects
 * Settings changes to the logo colours, the language guide and the chat outline. Section buttons
 * and panels share numbers from Hublists to Transfers, so onSection switches the stack and
 * markSection keeps the matching button pressed; News and Settings only raise sectionClicked.
 * Closing is left to the owner through closeRequested, and the help, about and debug windows are
 * opened from here.
 */
#include "app/ui/main_window.h"

#include "app/client.h"
#include "app/ui/alert_window.h"
#include "app/ui/debug_window.h"
#include "app/ui/help_window.h"
#include "app/ui/users_chat_panel.h"
#include "chat/ui/chat_input.h"
#include "chat/ui/chat_view.h"
#include "core/main_state.h"
#include "core/network_config.h"
#include "core/ui/icons.h"
#include "hub/ui/user_list_view.h"
#include "hub/user_table.h"
#include "settings/settings.h"
#include "settings/ui/text_binding.h"
#include "settings/ui_texts.h"
#include "share/share_index.h"
#include "share/ui/search_panel.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace qz {

namespace {

// Stands in for a panel whose real content arrives later: a centred, greyed-out label with the
// given title. setTransfersPanelContent swaps out the transfers one.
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

// The alert and debug windows are made up front as children of this window, so the F5 filter can
// show the debug window at any time.
MainWindow::MainWindow(Client &client, QWidget *parent)
    : QMainWindow(parent)
    , m_client(client)
    , m_alertWindow(new AlertWindow(client.alerts(), this))
    , m_debugWindow(new DebugWindow(client, this))
{
    setWindowTitle(QStringLiteral("..:.:: QZC ::.:.. ALPHA Pre-Release 53"));
    setWindowIcon(appIcon());
    setObjectName(QStringLiteral("mainWindow"));
    MainState &state = client.mainState();

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(8, 8, 8, 4);
    layout->setSpacing(6);
    layout->addWidget(buildTitleArea());
    layout->addWidget(buildSectionButtons());

    m_panelTitle = new QLabel(central);
    m_panelTitle->setObjectName(QStringLiteral("panelTitle"));
    QFont titleFont = m_panelTitle->font();
    titleFont.setBold(true);
    m_panelTitle->setFont(titleFont);
    layout->addWidget(m_panelTitle);
    // Titles are kept with doubled ampersands, and showPanel turns each pair back into a single &
    // before showing it. The list's order follows the Panel numbers.
    m_panelTitles = {QStringLiteral("Connect/Trackers"), QStringLiteral("Users && Chat"),
                     QStringLiteral("File Search"), QStringLiteral("Transfers && Partial Files")};

    // The stack's indices are the Panel values. Connect, users and chat, search, then transfers
    // are added in exactly that order, so adding or reordering a page shifts every Panel after it.
    m_panels = new QStackedWidget(central);
    m_panels->setObjectName(QStringLiteral("panels"));
    auto *connect = new QWidget(m_panels);
    connect->setObjectName(QStringLiteral("connectPanel"));
    auto *connectLayout = new QVBoxLayout(connect);
    m_hubStatusLine = new QLabel(state.HubStatusLine(), connect);
    m_hubStatusLine->setObjectName(QStringLiteral("hubStatusLine"));
    connectLayout->addWidget(m_hubStatusLine);
    // This stretch is a placeholder that setConnectPanelContent removes and replaces, so it must
    // stay the last item of connectLayout.
    connectLayout->addStretch(1);
    m_connectLayout = connectLayout;
    m_panels->addWidget(connect);
    m_usersChat = new UsersChatPanel(
        state, new UserListView(client.userTable(), client.userActions(), state, client.settings()),
        new chat::ChatView(client.publicChat(), state),
        new chat::ChatInput(client.chatCommands(), client.chatDirectory(), state), m_panels);
    m_panels->addWidget(m_usersChat);
    m_searchPanel = new share::SearchPanel(client.searchSession(), client.settings(), m_panels);
    m_panels->addWidget(m_searchPanel);
    m_panels->addWidget(placeholderPanel(QStringLiteral("Transfers & Partial Files"), m_panels));
    layout->addWidget(m_panels, 1);
    layout->addWidget(buildNoticeBar());
    setCentralWidget(central);
    buildStatusBar();
    buildHelpMenu();
    // Runs only after the section buttons and the title label exist, because showPanel checks the
    // buttons and sets the title.
    showPanel(ConnectPanel);

    QObject::connect(&state, &MainState::hubStatusLineChanged, m_hubStatusLine, &QLabel::setText);
    QObject::connect(&state, &MainState::activityLineChanged, m_activityLine, &QLabel::setText);
    QObject::connect(&state, &MainState::sharingSummaryChanged, m_titleLine1, &QLabel::setText);
    QObject::connect(&state, &MainState::statusChanged, this, &MainWindow::refreshStatus);
    // While logged out, the users/chat panel shows the not-connected word. Re-running
    // setLoggedIn(false) whenever the status words change keeps that word in the current language.
    QObject::connect(&state, &MainState::statusWordsChanged, this, [this] {
        if (!m_loggedIn)
            setLoggedIn(false);
    });

    // Chat, Search and News stay disabled until a hub session is reported up.
    setHubSessionUp(false);

    // The settings window edits the settings; the window shows them live.
    qz::Settings &settings = client.settings();
    applyLogoSettings();
    m_usersChat->setOutlineEnabled(settings.get<SettingKey::FOCUSBOX>());
    // Each key re-applies only what it affects. Either logo colour repaints the title area, a new
    // language file reloads an open help window's guide, and FOCUSBOX switches the chat outline.
    QObject::connect(&settings, &Settings::changed, this, [this](SettingKey key) {
        if (key == SettingKey::LOGOCOL1 || key == SettingKey::LOGOCOL2)
            applyLogoSettings();
        else if (key == SettingKey::LANGFILE)
            showGuideOfLanguage();
        else if (key == SettingKey::FOCUSBOX)
            m_usersChat->setOutlineEnabled(m_client.settings().get<SettingKey::FOCUSBOX>());
    });
    // 7035 x 5340 layout units.
    setMinimumSize(twipsToPixels(7035), twipsToPixels(5340));
    // The screen's free area caps the starting size, as worked out in defaultSize.
    resize(defaultSize(kDefaultSize, minimumSize(), screen()->availableGeometry().size()));
}

MainWindow::~MainWindow() = default;

// Example: wanted 1000x800 on a 1280x720 free area gives room 1152x648, so the result is 1000x648.
// If the minimum is larger in either dimension, that dimension grows back to the minimum.
QSize MainWindow::defaultSize(QSize wanted, QSize minimum, QSize available)
{
    // Room for the frame and title bar the window manager adds: a tenth of
    // the screen's free area.
    const QSize room = available * 9 / 10;
    return wanted.boundedTo(room).expandedTo(minimum);
}

// Builds the logo button and the two title lines. The labels start from MainState's current text
// and are kept current by the constructor's connections, so they must exist before those connect
// calls run.
QWidget *MainWindow::buildTitleArea()
{
    auto *area = new QWidget(this);
    area->setObjectName(QStringLiteral("titleArea"));
    auto *layout = new QHBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    m_titleArea = area;
    // The area fills its own background so that applyLogoSettings can paint it dark.
    area->setAutoFillBackground(true);
    m_logo = new QToolButton(area);
    m_logo->setObjectName(QStringLiteral("logoButton"));
    m_logo->setAutoRaise(true);
    m_logo->setIconSize(QSize(40, 40));
    // InstantPopup opens the logo menu on any click on the button.
    m_logo->setPopupMode(QToolButton::InstantPopup);
    markTip(m_logo, "main.tip.logo");
    applyEnglish(m_logo);
    buildLogoMenu();
    m_logo->setMenu(m_logoMenu);
    layout->addWidget(m_logo);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(0);
    m_titleLine1 = new QLabel(m_client.mainState().sharingSummary(), area);
    m_titleLine1->setObjectName(QStringLiteral("sharingSummary"));
    QFont f = m_titleLine1->font();
    f.setBold(true);
    m_titleLine1->setFont(f);
    m_activityLine = new QLabel(m_client.mainState().ActivityLine(), area);
    m_activityLine->setObjectName(QStringLiteral("activityLine"));
    lines->addWidget(m_titleLine1);
    lines->addWidget(m_activityLine);
    layout->addLayout(lines, 1);
    // The area can take focus by a click but not by Tab.
    area->setFocusPolicy(Qt::ClickFocus);
    return area;
}

namespace {

// The eight title colour schemes (LOGOCOL2): bright and dim.
constexpr QRgb kTitleColours[8][2] = {
    {qRgb(160, 160, 255), qRgb(128, 128, 200)}, {qRgb(255, 160, 255), qRgb(200, 128, 200)},
    {qRgb(255, 160, 160), qRgb(200, 128, 128)}, {qRgb(255, 200, 160), qRgb(200, 160, 128)},
    {qRgb(255, 255, 160), qRgb(200, 200, 128)}, {qRgb(160, 255, 160), qRgb(128, 200, 128)},
    {qRgb(160, 255, 255), qRgb(128, 200, 200)}, {qRgb(255, 255, 255), qRgb(200, 200, 200)},
};

// Logo picture n: the program's icon washed with the n-th scheme's colour.
QPixmap logoPicture(int n)
{
    // SourceAtop keeps the icon's alpha, so the tint covers only its opaque pixels. n is masked to
    // 0..7 (9 picks scheme 1), and n of 0 gives zero opacity, leaving the icon untinted.
    QPixmap picture = appIcon().pixmap(40, 40);
    QPainter painter(&picture);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.setOpacity(n == 0 ? 0.0 : 0.45);
    painter.fillRect(picture.rect(), QColor(kTitleColours[n & 7][0]));
    return picture;
}

} // namespace

// Each entry opens its network page through webPageRequested, and a page that the network config
// leaves empty stays disabled. Addresses are captured when the menu is built, so later changes to
// the page list are not seen.
void MainWindow::buildLogoMenu()
{
    const QStringList &pages = m_client.network().pages;
    m_logoMenu = new QMenu(this);
    m_logoMenu->setObjectName(QStringLiteral("logoMenu"));
    const auto add = [this, &pages](QMenu *menu, const QString &caption, int page, bool hostOnly) {
        const QString address = pages.value(page);
        QString shown = address;
        // hostOnly shortens the caption's address to its host part. An address in which QUrl finds
        // no host is shown whole, and an empty address leaves just the caption.
        if (hostOnly)
            shown = QUrl(address).host().isEmpty() ? address : QUrl(address).host();
        QAction *action = menu->addAction(
            shown.isEmpty() ? caption : caption + QStringLiteral(" (") + shown + QLatin1Char(')'));
        action->setEnabled(!address.isEmpty());
        connect(action, &QAction::triggered, this,
                [this, address] { Q_EMIT webPageRequested(address); });
    };
    QMenu *sites = m_logoMenu->addMenu(QStringLiteral("QZ Sites"));
    add(sites, QStringLiteral("Primary Site"), NetworkConfig::PrimarySite, false);
    add(sites, QStringLiteral("Mirror #1"), NetworkConfig::MirrorSite, false);
    m_logoMenu->addSeparator();
    QMenu *forums = m_logoMenu->addMenu(QStringLiteral("QZ Forums"));
    add(forums, QStringLiteral("Primary Forum"), NetworkConfig::PrimaryForum, true);
    // The backup forums carry no address in their caption.
    QAction *b1 = forums->addAction(QStringLiteral("Backup Forum #1"));
    QAction *b2 = forums->addAction(QStringLiteral("Backup Forum #2"));
    // The backup forums are wired like the other entries, only without the address in their
    // caption.
    for (auto [action, page] : {std::pair{b1, int(NetworkConfig::BackupForum1)},
                                std::pair{b2, int(NetworkConfig::BackupForum2)}}) {
        const QString address = pages.value(page);
        action->setEnabled(!address.isEmpty());
        connect(action, &QAction::triggered, this,
                [this, address] { Q_EMIT webPageRequested(address); });
    }
    m_logoMenu->addSeparator();
    // The network's own guide when network.conf names one, else the guide
    // that comes with the program.
    QAction *help = m_logoMenu->addAction(QStringLiteral("Help Guide"));
    help->setObjectName(QStringLiteral("logoHelpGuide"));
    const QString helpAddress = pages.value(NetworkConfig::HelpGuide);
    // The choice is fixed when the menu is built: an empty HelpGuide page shows the built-in
    // window, and any other address is passed on as a web page.
    connect(help, &QAction::triggered, this, [this, helpAddress] {
        if (helpAddress.isEmpty())
            showHelpGuide();
        else
            Q_EMIT webPageRequested(helpAddress);
    });
}

// The actions carry object names so that bindLanguageTexts, setHelpGuideCaption and showAboutBox
// can find them again. The guide's shortcut is application-wide, so it also works from the app's
// other windows.
void MainWindow::buildHelpMenu()
{
    m_helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
    m_helpMenu->setObjectName(QStringLiteral("helpMenu"));
    QAction *guide =
        m_helpMenu->addAction(QStringLiteral("Help &Guide"), this, [this] { showHelpGuide(); });
    guide->setObjectName(QStringLiteral("helpGuideAction"));
    guide->setShortcut(QKeySequence::HelpContents);
    guide->setShortcutContext(Qt::ApplicationShortcut);
    QAction *about =
        m_helpMenu->addAction(QStringLiteral("&About QZ Client"), this, &MainWindow::showAboutBox);
    about->setObjectName(QStringLiteral("aboutAction"));
    // AboutRole lets platforms with an application menu move this entry there.
    about->setMenuRole(QAction::AboutRole);
}

// The caption is stored so that a help window created later gets the same title.
void MainWindow::setHelpGuideCaption(const QString &caption)
{
    m_helpGuideCaption = caption;
    QString plain = caption;
    // Removes each & that is not followed by another &. "Help &Guide" becomes "Help Guide", and in
    // "A && B" only the second & goes, leaving "A & B". The Help menu keeps the mnemonic, while
    // the logo menu and the window title get the plain text.
    plain.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    if (auto *a = m_helpMenu->findChild<QAction *>(QStringLiteral("helpGuideAction")))
        a->setText(caption);
    if (auto *a = m_logoMenu->findChild<QAction *>(QStringLiteral("logoHelpGuide")))
        a->setText(plain);
    if (m_helpWindow)
        m_helpWindow->setWindowTitle(QStringLiteral("QZ Client - ") + plain);
}

// Does nothing until the help window exists; showHelpGuide calls it when it first makes the
// window.
void MainWindow::showGuideOfLanguage()
{
    if (m_helpWindow)
        m_helpWindow->setGuide(helpGuideFor(m_client.homePath(QStringLiteral("data")),
                                            m_client.settings().get<SettingKey::LANGFILE>()));
}

// The window is made once and reused. On creation, its marked controls are bound to the language
// texts, then its title and the guide for the chosen language file are set. Later calls only bring
// it to the front.
HelpWindow *MainWindow::showHelpGuide()
{
    if (!m_helpWindow) {
        m_helpWindow = new HelpWindow(this);
        bindTexts(m_helpWindow, m_client.texts());
        setHelpGuideCaption(m_helpGuideCaption);
        showGuideOfLanguage();
    }
    m_helpWindow->show();
    m_helpWindow->raise();
    m_helpWindow->activateWindow();
    return m_helpWindow;
}

// A fresh box is made on every call. It deletes itself when closed, and open() shows it
// window-modal without blocking the caller.
void MainWindow::showAboutBox()
{
    auto *box = new AboutBox(this, &m_client.texts());
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Titled as the menu item that opens it, in the chosen language.
    if (auto *about = m_helpMenu->findChild<QAction *>(QStringLiteral("aboutAction"))) {
        QString title = about->text();
        // Strips ampersands the same way as setHelpGuideCaption, so "&About QZ Client" gives a
        // plain title.
        box->setWindowTitle(title.remove(QRegularExpression(QStringLiteral("&(?!&)"))));
    }
    box->open();
}

// The bar stays hidden until showNotice and hides again on its timer, its close button or its
// action button.
QWidget *MainWindow::buildNoticeBar()
{
    auto *frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    m_noticeBar = frame;
    m_noticeBar->setObjectName(QStringLiteral("noticeBar"));
    m_noticeBar->setAutoFillBackground(true);
    m_noticeBar->setBackgroundRole(QPalette::ToolTipBase);
    auto *layout = new QHBoxLayout(m_noticeBar);
    layout->setContentsMargins(8, 2, 2, 2);
    auto *icon = new QLabel(m_noticeBar);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    m_noticeText = new QLabel(m_noticeBar);
    m_noticeText->setObjectName(QStringLiteral("noticeText"));
    m_noticeText->setForegroundRole(QPalette::ToolTipText);
    m_noticeText->setTextFormat(Qt::PlainText);
    m_noticeText->setMinimumWidth(1); // a long name is cut, never widens the window
    m_noticeButton = new QPushButton(m_noticeBar);
    m_noticeButton->setObjectName(QStringLiteral("noticeButton"));
    auto *close = new QToolButton(m_noticeBar);
    close->setObjectName(QStringLiteral("noticeClose"));
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setAutoRaise(true);
    markTip(close, "main.tip.closenotice");
    applyEnglish(close);
    layout->addWidget(icon);
    layout->addWidget(m_noticeText, 1);
    layout->addWidget(m_noticeButton);
    layout->addWidget(close);
    m_noticeTimer = new QTimer(this);
    m_noticeTimer->setObjectName(QStringLiteral("noticeTimer"));
    m_noticeTimer->setSingleShot(true);
    m_noticeTimer->setInterval(kNoticeShownMs);
    connect(m_noticeTimer, &QTimer::timeout, this, &MainWindow::hideNotice);
    connect(close, &QToolButton::clicked, this, &MainWindow::hideNotice);
    // The callback is copied before hideNotice, which clears m_noticeClick. Because the bar is
    // already hidden when the callback runs, a notice the callback shows is not hidden straight
    // away.
    connect(m_noticeButton, &QPushButton::clicked, this, [this] {
        const auto click = m_noticeClick;
        hideNotice();
        if (click)
            click();
    });
    m_noticeBar->hide();
    return m_noticeBar;
}

// Replaces any notice already shown and restarts the timer, so the latest notice gets the full
// kNoticeShownMs. The text is also set as the tip because a long text is cut in the bar.
void MainWindow::showNotice(const QString &text, const QString &buttonText,
                            std::function<void()> onClick)
{
    m_noticeText->setText(text);
    m_noticeText->setToolTip(text);
    m_noticeClick = std::move(onClick);
    m_noticeButton->setText(buttonText);
    // The button appears only when there is both a caption and a callback.
    m_noticeButton->setVisible(!buttonText.isEmpty() && m_noticeClick);
    m_noticeBar->show();
    m_noticeTimer->start();
}

// Empty while the bar is hidden, whatever text it showed last.
QString MainWindow::noticeText() const
{
    return m_noticeBar->isHidden() ? QString() : m_noticeText->text();
}

void MainWindow::hideNotice()
{
    m_noticeTimer->stop();
    m_noticeClick = nullptr;
    m_noticeBar->hide();
}

// LOGOCOL1 picks the logo's tint and LOGOCOL2 the title lines' colours, both masked into the eight
// schemes. The dark background is set again on every call along with them.
void MainWindow::applyLogoSettings()
{
    const qz::Settings &s = m_client.settings();
    m_logo->setIcon(logoPicture(s.get<SettingKey::LOGOCOL1>()));
    // The schemes are light colours made for a dark title background.
    const int scheme = s.get<SettingKey::LOGOCOL2>() & 7;
    QPalette area = m_titleArea->palette();
    area.setColor(QPalette::Window, QColor(32, 32, 48));
    m_titleArea->setPalette(area);
    QPalette bright = m_titleLine1->palette();
    bright.setColor(QPalette::WindowText, QColor(kTitleColours[scheme][0]));
    m_titleLine1->setPalette(bright);
    QPalette dim = m_activityLine->palette();
    dim.setColor(QPalette::WindowText, QColor(kTitleColours[scheme][1]));
    m_activityLine->setPalette(dim);
}

// Gives the bright colour of the current scheme, read back from the first title line's palette.
QColor MainWindow::titleColour() const
{
    return m_titleLine1->palette().color(QPalette::WindowText);
}

// The specs, m_sections and the Section numbers share one order: button i calls onSection with
// Section i, so Section must run 0..5 in this order.
QWidget *MainWindow::buildSectionButtons()
{
    struct Spec
    {
        const char *text;
        const char *tip;
        const char *themeIcon;
        QStyle::StandardPixmap fallback;
    };
    // The tips say what a section is for (language targets "main.tip.*").
    static const Spec specs[] = {
        {"Hublists", "main.tip.hublists", "network-server", QStyle::SP_DriveNetIcon},
        {"Chat", "main.tip.chat", "user-available", QStyle::SP_FileDialogInfoView},
        {"Search", "main.tip.search", "edit-find", QStyle::SP_FileDialogContentsView},
        {"Transfers", "main.tip.transfers", "network-transmit-receive", QStyle::SP_ArrowDown},
        {"News", "main.tip.news", "internet-news-reader", QStyle::SP_FileDialogDetailedView},
        {"Settings", "main.tip.settings", "preferences-system", QStyle::SP_ComputerIcon},
    };
    auto *bar = new QWidget(this);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (int i = 0; i < 6; ++i) {
        const Spec &s = specs[i];
        auto *b = new QToolButton(bar);
        b->setText(QLatin1String(s.text));
        // The tip is taken from the language texts at once; bindLanguageTexts updates it later.
        b->setToolTip(m_client.texts().text(QString::fromLatin1(s.tip)));
        b->setIcon(themedIcon(QLatin1String(s.themeIcon), s.fallback));
        b->setIconSize(QSize(22, 22));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        b->setCheckable(true); // the section whose panel is shown stays pressed
        b->setObjectName(QStringLiteral("section%1").arg(QLatin1String(s.text)));
        layout->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, i] { onSection(static_cast<Section>(i)); });
        m_sections[static_cast<size_t>(i)] = b;
    }
    // Only the Settings button gets the filter, for its F5 handling in eventFilter.
    m_sections[Settings]->installEventFilter(this);
    layout->addStretch(1);
    return bar;
}

// Each status item is a small widget holding an icon and a text label. eventFilter matches clicks
// against the filtered item widget, not the labels. The hub statistics item takes the spare width.
void MainWindow::buildStatusBar()
{
    for (int i = 0; i < MainState::kStatusItems; ++i) {
        auto *item = new QWidget(this);
        item->setObjectName(QStringLiteral("statusItem%1").arg(i));
        auto *l = new QHBoxLayout(item);
        l->setContentsMargins(2, 0, 6, 0);
        l->setSpacing(2);
        m_statusIcons[static_cast<size_t>(i)] = new QLabel(item);
        m_statusTexts[static_cast<size_t>(i)] = new QLabel(item);
        m_statusTexts[static_cast<size_t>(i)]->setObjectName(QStringLiteral("statusText%1").arg(i));
        l->addWidget(m_statusIcons[static_cast<size_t>(i)]);
        l->addWidget(m_statusTexts[static_cast<size_t>(i)]);
        item->installEventFilter(this);
        statusBar()->addWidget(item, i == MainState::ItemHubStatistics ? 1 : 0);
    }
    // Holds one standard icon per status item, in item order, so its length must keep pace with
    // MainState::kStatusItems. refreshStatus later replaces the status item's icon with a yes or
    // no icon.
    const QStyle::StandardPixmap icons[] = {QStyle::SP_DirIcon, QStyle::SP_ArrowUp,
                                            QStyle::SP_ArrowDown, QStyle::SP_DialogNoButton,
                                            QStyle::SP_FileDialogListView};
    for (int i = 0; i < MainState::kStatusItems; ++i) {
        m_statusIcons[static_cast<size_t>(i)]->setPixmap(
            style()->standardIcon(icons[i]).pixmap(16, 16));
    }
    m_shareProgress = new QProgressBar(this);
    m_shareProgress->setObjectName(QStringLiteral("shareProgress"));
    // The bar takes progress values from 0 to 1000 and is visible only while the share index
    // reports that it is building.
    m_shareProgress->setRange(0, 1000);
    m_shareProgress->setTextVisible(false);
    m_shareProgress->setMaximumWidth(120);
    m_shareProgress->setMaximumHeight(14);
    m_shareProgress->hide();
    statusBar()->addPermanentWidget(m_shareProgress);
    share::ShareIndex &index = m_client.shareIndex();
    QObject::connect(&index, &share::ShareIndex::buildingChanged, m_shareProgress,
                     &QWidget::setVisible);
    QObject::connect(&index, &share::ShareIndex::progressChanged, m_shareProgress,
                     &QProgressBar::setValue);
    refreshStatus();
}

// Re-reads every status text from MainState on each statusChanged. It then sets the connection
// icon and shows or hides the item named statusItem4, the fifth one made.
void MainWindow::refreshStatus()
{
    const MainState &state = m_client.mainState();
    for (int i = 0; i < MainState::kStatusItems; ++i) {
        // A narrow window squeezes the items; the whole text stays readable
        // as the item's tip.
        QLabel *label = m_statusTexts[static_cast<size_t>(i)];
        label->setText(state.statusText(i).trimmed());
        label->parentWidget()->setToolTip(label->text());
    }
    m_statusIcons[MainState::ItemStatus]->setPixmap(
        style()
            ->standardIcon(state.connectedIcon() ? QStyle::SP_DialogYesButton
                                                 : QStyle::SP_DialogNoButton)
            .pixmap(16, 16));
    statusBar()
        ->findChild<QWidget *>(QStringLiteral("statusItem4"))
        ->setVisible(state.hubStatisticsVisible());
}

int MainWindow::currentPanel() const
{
    return m_panels->currentIndex();
}

// Switches the stack, re-checks the section buttons and shows the panel's title with each &&
// turned into &. For example, "Users && Chat" shows as "Users & Chat".
void MainWindow::showPanel(Panel panel)
{
    m_panels->setCurrentIndex(panel);
    markSection();
    m_panelTitle->setText(
        QString(m_panelTitles.value(panel)).replace(QStringLiteral("&&"), QStringLiteral("&")));
}

void MainWindow::setPanelTitle(Panel panel, const QString &title)
{
    // Titles outside the four panels are ignored, and the shown title is refreshed only when it
    // belongs to the current panel.
    if (panel < 0 || panel >= m_panelTitles.size())
        return;
    m_panelTitles[panel] = title;
    if (currentPanel() == panel)
        showPanel(panel);
}

void MainWindow::setHubSessionUp(bool up)
{
    // Hublists, Transfers and Settings stay usable without a hub session.
    for (Section s : {Chat, Search, News})
        m_sections[s]->setEnabled(up);
}

void MainWindow::setLoggedIn(bool loggedIn)
{
    // The flag also decides whether the constructor's status-words handler re-applies the
    // not-connected word.
    m_loggedIn = loggedIn;
    m_usersChat->setLoggedIn(loggedIn,
                             m_client.mainState().statusWord(MainState::WordNotConnected));
}

void MainWindow::setConnectPanelContent(QWidget *content)
{
    // The content takes the place of the stretch below the status line.
    delete m_connectLayout->takeAt(m_connectLayout->count() - 1);
    m_connectLayout->addWidget(content, 1);
}

void MainWindow::setTransfersPanelContent(QWidget *content)
{
    // The new page is inserted at the transfers index before the old one is removed, so the index
    // stays the same. Removing the current page moves the stack to another page, so the transfers
    // page is made current again if it was shown. The old page is deleted later, not at once.
    const bool shown = m_panels->currentIndex() == TransfersPanel;
    QWidget *old = m_panels->widget(TransfersPanel);
    m_panels->insertWidget(TransfersPanel, content);
    m_panels->removeWidget(old);
    old->deleteLater();
    if (shown)
        m_panels->setCurrentIndex(TransfersPanel);
}

void MainWindow::onSection(Section s)
{
    // Panel sections switch the stack. News and Settings switch nothing here and are left to
    // whatever listens to sectionClicked.
    switch (s) {
    case Hublists:
        showPanel(ConnectPanel);
        break;
    case Chat:
        showPanel(ChatPanel);
        // Choosing Chat re-applies the logged-in state, marks the chat input as MainState's
        // focused pane and then gives the input keyboard focus.
        setLoggedIn(m_loggedIn);
        m_client.mainState().setFocusedPane(MainState::ChatInputPane);
        m_usersChat->boxround();
        m_usersChat->chatInput()->setFocus();
        break;
    case Search:
        showPanel(SearchPanel);
        break;
    case Transfers:
        showPanel(TransfersPanel);
        break;
    case News:
    case Settings:
        break;
    }
    // Clicking a checkable button toggles it, so markSection sets every button back to match the
    // shown panel; News and Settings therefore never stay pressed.
    markSection();
    Q_EMIT sectionClicked(s);
}

// With four panels only indices 0..3 can match, so the News and Settings buttons always end up
// unchecked.
void MainWindow::markSection()
{
    // The panel sections share their numbers with the panels.
    for (int i = 0; i < 6; ++i)
        m_sections[static_cast<size_t>(i)]->setChecked(i == m_panels->currentIndex());
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The user list is drawn for the window's size.
    m_client.userTable().refreshuserlist();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The window never closes itself: the close is ignored, and closeRequested leaves the decision
    // to the owner.
    event->ignore();
    Q_EMIT closeRequested();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // F5 on "Settings" opens the debug window.
    if (watched == m_sections[Settings] && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_F5) {
        m_debugWindow->show();
        m_debugWindow->raise();
        return true;
    }
    // A mouse release on any status item's widget passes that item's index to
    // MainState::statusItemClicked, and the event is consumed.
    if (event->type() == QEvent::MouseButtonRelease) {
        for (int i = 0; i < MainState::kStatusItems; ++i) {
            if (watched == m_statusTexts[static_cast<size_t>(i)]->parentWidget()) {
                m_client.mainState().statusItemClicked(i);
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace qz
