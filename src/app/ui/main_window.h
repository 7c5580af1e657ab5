#pragma once

#include <QMainWindow>

#include <array>
#include <functional>

class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QProgressBar;
class QVBoxLayout;
class QStackedWidget;
class QToolButton;

namespace qz {

class Client;
class AlertWindow;
class DebugWindow;
class HelpWindow;
class UsersChatPanel;
namespace share {
class SearchPanel;
}

// The main window: title area, section buttons, the four panels that replace
// each other, and the status bar.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
public:
    enum Panel { ConnectPanel = 0, ChatPanel, SearchPanel, TransfersPanel };
    enum Section { Hublists = 0, Chat, Search, Transfers, News, Settings };

    explicit MainWindow(Client &client, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The size a first start opens at: 900 x 620, less where the screen's
    // free area (available) is smaller, never below the minimum size.
    static constexpr QSize kDefaultSize{900, 620};
    static QSize defaultSize(QSize wanted, QSize minimum, QSize available);

    AlertWindow *alertWindow() const { return m_alertWindow; }
    DebugWindow *debugWindow() const { return m_debugWindow; }
    UsersChatPanel *usersChatPanel() const { return m_usersChat; }
    share::SearchPanel *searchPanel() const { return m_searchPanel; }
    // Shown in the status bar while the share index is built.
    QProgressBar *shareProgress() const { return m_shareProgress; }
    QToolButton *sectionButton(Section s) const { return m_sections.at(static_cast<size_t>(s)); }
    int currentPanel() const;
    void showPanel(Panel panel);

    // Chat, Search and News are usable only while a hub session is up.
    void setHubSessionUp(bool up);
    // The caption shown above a panel ("&&" stands for one "&").
    void setPanelTitle(Panel panel, const QString &title);
    QString panelTitle(Panel panel) const { return m_panelTitles.value(panel); }
    // The Connect/Trackers panel's own content, below its status line.
    void setConnectPanelContent(QWidget *content);
    // The Transfers panel's content in place of its placeholder.
    void setTransfersPanelContent(QWidget *content);
    void setLoggedIn(bool loggedIn);

    // The logo menu (web pages of data/network.conf) and the live settings
    // the window shows: logo picture and title colours (LOGOCOL1, LOGOCOL2)
    // and the focus outline (FOCUSBOX).
    QMenu *logoMenu() const { return m_logoMenu; }
    QToolButton *logoButton() const { return m_logo; }
    QColor titleColour() const;

    // The menu bar's "Help": "Help Guide" (F1) and "About QZ Client".
    QMenu *helpMenu() const { return m_helpMenu; }
    // Opens the built-in guide (created on first use) and brings it up.
    HelpWindow *showHelpGuide();
    // "Help Guide" in the Help menu ("&" marks its mnemonic), in the logo
    // menu and in the guide's title.
    void setHelpGuideCaption(const QString &caption);
    void showAboutBox();

    // A notice inside the window, above the status bar, for desktops that
    // show no notifications: the text, and a button that runs onClick (none
    // when buttonText is empty). A newer notice replaces the one shown; it
    // goes after kNoticeShownMs or with its close button.
    static constexpr int kNoticeShownMs = 20000;
    void showNotice(const QString &text, const QString &buttonText, std::function<void()> onClick);
    QWidget *noticeBar() const { return m_noticeBar; }
    QString noticeText() const;
    void hideNotice();

Q_SIGNALS:
    // A close request: the shell hides the window to the tray, or, with no
    // tray to hide into, ends the program as "Exit" does.
    void closeRequested();
    void sectionClicked(int section);
    // A page of the logo menu: the shell opens it with the desktop's handler.
    void webPageRequested(const QString &address);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The open help guide shows the chosen language's guide.
    void showGuideOfLanguage();
    QWidget *buildTitleArea();
    QWidget *buildSectionButtons();
    void buildStatusBar();
    void refreshStatus();
    void onSection(Section s);
    void markSection();
    void buildLogoMenu();
    void buildHelpMenu();
    QWidget *buildNoticeBar();
    void applyLogoSettings();

    Client &m_client;
    AlertWindow *m_alertWindow;
    DebugWindow *m_debugWindow;
    UsersChatPanel *m_usersChat = nullptr;
    share::SearchPanel *m_searchPanel = nullptr;
    QProgressBar *m_shareProgress = nullptr;
    QVBoxLayout *m_connectLayout = nullptr;
    QLabel *m_panelTitle = nullptr;
    QStringList m_panelTitles;
    QStackedWidget *m_panels = nullptr;
    std::array<QToolButton *, 6> m_sections{};
    std::array<QLabel *, 5> m_statusIcons{};
    std::array<QLabel *, 5> m_statusTexts{};
    QLabel *m_titleLine1 = nullptr;
    QLabel *m_activityLine = nullptr;
    QLabel *m_hubStatusLine = nullptr;
    QToolButton *m_logo = nullptr;
    QMenu *m_logoMenu = nullptr;
    QMenu *m_helpMenu = nullptr;
    HelpWindow *m_helpWindow = nullptr;
    QString m_helpGuideCaption = QStringLiteral("Help &Guide");
    QWidget *m_noticeBar = nullptr;
    QLabel *m_noticeText = nullptr;
    QPushButton *m_noticeButton = nullptr;
    QTimer *m_noticeTimer = nullptr;
    std::function<void()> m_noticeClick;
    QWidget *m_titleArea = nullptr;
    bool m_loggedIn = false;
};

} // namespace qz
