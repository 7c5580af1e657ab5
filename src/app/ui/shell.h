#pragma once

#include "app/main_timers.h"
#include "app/startup.h"
#include "desktop/shell_icon_clicks.h"

#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace qz {
namespace transfer {
class DownloadListModel;
class PartialFilesModel;
class TransferPanel;
class UploadListModel;
} // namespace transfer

class Client;
class Listener;
class ConnectDialog;
class ConnectPanel;
class FavouritesWindow;
class HostResolver;
class QtDesktopOpener;
class TrackerClient;
namespace chat {
class DesktopNotifier;
class PrivateMessageWindows;
} // namespace chat
class MainWindow;
class NewsGamesWindows;
namespace share {
class BrowseWindowHost;
class ShareListWindow;
} // namespace share
class FirstRunWizard;
class SettingsWindow;

struct ShellOptions
{
    QString commandLine;            // the first argument: a qzhub:// link or nothing
    bool registerUrlSchemes = true; // tests leave the desktop alone
    bool trayAvailable = true;      // false: closing exits, Exit is in the window's menu too
};

// The running program: the main window, the tray, the timers and the two
// listeners, started in the fixed start-up order and ended by "Exit".
class Shell final : public QObject, private StartupSteps
{
    Q_OBJECT
public:
    Shell(Client &client, ShellOptions options, QObject *parent = nullptr);
    ~Shell() override;

    // LaunchMain: runs start-up and shows the main window.
    void start();

    MainWindow &window() { return *m_window; }
    MainTimers &timers() { return m_timers; }
    ConnectDialog &connectDialog() { return *m_connectDialog; }
    ConnectPanel &connectPanel() { return *m_connectPanel; }
    FavouritesWindow &favouritesWindow() { return *m_favouritesWindow; }
    TrackerClient &trackerClient() { return *m_tracker; }
    chat::PrivateMessageWindows &privateMessageWindows() { return *m_privateWindows; }
    NewsGamesWindows &newsGamesWindows() { return *m_newsGames; }
    share::BrowseWindowHost &browseWindows() { return *m_browseHost; }
    // The settings window's "Browse File List": opens (or refreshes) the
    // share-list window.
    share::ShareListWindow &shareListWindow();
    SettingsWindow &settingsWindow() { return *m_settingsWindow; }
    // The first-run wizard while it is shown at start, else null.
    FirstRunWizard *firstRunWizard() const { return m_wizard; }
    QMessageBox *downloadFolderBox() const { return m_folderBox; }
    Listener &transferListener();
    Listener &pushListener();
    QSystemTrayIcon &trayIcon() { return m_tray1; }
    transfer::TransferPanel &transferPanel() { return *m_transferPanel; }
    QMenu &trayMenu() { return m_trayMenu; }
    chat::DesktopNotifier &notifier() { return *m_notifier; }
    bool exitRequested() const { return m_exitRequested; }
    bool startupComplete() const { return m_startupComplete; }
    quint16 listenPort1() const;
    quint16 listenPort2() const;

    void HideToTray();
    void RestoreFromTray();
    void ExitProgram();
    // A link handed over by a second start, or clicked on a web page.
    void openLink(const QString &link);

Q_SIGNALS:
    // The 0.5 s exit wait is over: the event loop ends now.
    void exitNow();

private:
    // StartupSteps
    void deleteLeftoverFile(const QString &path) override;
    void RegisterUrlProtocols() override;
    void resetChatColours() override {}
    void resetSessionFlags() override;
    void clearUserTable() override {}
    void showMainWindow() override;
    void prepareMainWindow() override;
    void prepareTray() override;
    void prepareViews() override {}
    StartupSettings LoadSettings() override;
    void openListeners(const QString &port1, const QString &port2) override;
    void fillTrackerPicker() override;
    void scanPartialFiles() override;
    void fetchHubList() override;
    qint64 debugLogSize() override;
    void askToClearDebugLog() override;
    void restoreWindowGeometry() override;
    void CheckShareIndex() override;
    void connectOnLaunch(const QString &address, const QString &operatorCredentials) override;
    void ConnectHubLink(const QString &link) override;
    void loadDownloadQueue() override;
    void showFirstRunWizard() override;
    void wizardAlwaysOnTop() override;
    void LoadLanguage(const QString &file) override;

    void restoreConnectDialogGeometry();
    void swapTrayIcon(int visibleIcon);
    void wireHubSession();
    void wireChat();
    void wireTransfers();
    void wireListFont();
    void wireShare(const std::function<void(const QString &)> &openLink);
    void wireSettings();

    Client &m_client;
    ShellOptions m_options;
    std::unique_ptr<MainWindow> m_window;
    ConnectDialog *m_connectDialog = nullptr;
    std::unique_ptr<QtDesktopOpener> m_opener;
    HostResolver *m_resolver = nullptr;
    TrackerClient *m_tracker = nullptr;
    FavouritesWindow *m_favouritesWindow = nullptr;
    ConnectPanel *m_connectPanel = nullptr;
    chat::DesktopNotifier *m_notifier = nullptr;
    chat::PrivateMessageWindows *m_privateWindows = nullptr;
    std::unique_ptr<NewsGamesWindows> m_newsGames;
    transfer::DownloadListModel *m_downloadList = nullptr;
    transfer::UploadListModel *m_uploadList = nullptr;
    transfer::PartialFilesModel *m_partialFiles = nullptr;
    transfer::TransferPanel *m_transferPanel = nullptr;
    share::BrowseWindowHost *m_browseHost = nullptr;
    share::ShareListWindow *m_shareList = nullptr;
    std::function<void(const QString &)> m_openLink;
    SettingsWindow *m_settingsWindow = nullptr;
    FirstRunWizard *m_wizard = nullptr;
    QPointer<QMessageBox> m_folderBox; // "Could not download": one at a time
    MainTimers m_timers;
    QSystemTrayIcon m_tray1;
    QSystemTrayIcon m_tray2; // stands in for one tick while the first is re-added
    QMenu m_trayMenu;
    ShellIconClicks m_clicks;
    Startup m_startup;
    bool m_exitRequested = false;
    bool m_startupComplete = false;
};

} // namespace qz
