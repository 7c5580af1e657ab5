#pragma once

#include <QMainWindow>

#include <array>

class QLabel;
class QProgressBar;
class QVBoxLayout;
class QStackedWidget;
class QToolButton;

namespace qz {

class Client;
class AlertWindow;
class DebugWindow;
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
    void setLoggedIn(bool loggedIn);
    // With no tray to hide into, closing minimises instead.
    void setCloseHides(bool hides) { m_closeHides = hides; }

Q_SIGNALS:
    // A close request: the shell hides the window to the tray.
    void closeRequested();
    void sectionClicked(int section);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildTitleArea();
    QWidget *buildSectionButtons();
    void buildStatusBar();
    void refreshStatus();
    void onSection(Section s);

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
    bool m_loggedIn = false;
    bool m_closeHides = true;
};

} // namespace qz
