/*
 * Builds the main window and ties the client's services to it: tray icons and tray menu, the hub
 * session and the Connect panel, chat and notifications, news and games, transfers, fonts,
 * settings and language texts. The constructor runs the wire steps in a fixed order, because later
 * steps use members that earlier steps create. Most of the remaining methods are start-up steps
 * and tray or exit actions that act on the client and the window. Two flags carry state between
 * them: m_startupComplete lets the window's place be recorded once CheckShareIndex has run, and
 * m_exitRequested stops a close during shutdown from starting a second exit.
 */
#include "app/ui/shell.h"

#include "app/client.h"
#include "app/client_runtime.h"
#include "app/ui/alert_window.h"
#include "app/ui/debug_window.h"
#include "app/ui/language_binding.h"
#include "app/ui/main_window.h"
#include "app/ui/news_games_windows.h"
#include "app/ui/users_chat_panel.h"
#include "chat/private_messages.h"
#include "chat/ui/chat_view.h"
#include "chat/ui/desktop_notifier.h"
#include "chat/ui/private_message_window.h"
#include "core/ui/icons.h"
#include "core/ui/window_place.h"
#include "desktop/host_resolver.h"
#include "desktop/tray_tips.h"
#include "desktop/ui/always_on_top.h"
#include "desktop/ui/desktop_opener.h"
#include "desktop/ui/tray_activation.h"
#include "desktop/url_protocols.h"
#include "games/ui/four_up_window.h"
#include "games/ui/mixle_window.h"
#include "hub/hub_session.h"
#include "hub/tracker_client.h"
#include "hub/ui/connect_dialog.h"
#include "hub/ui/connect_panel.h"
#include "hub/ui/favourite_editor.h"
#include "hub/ui/favourites_window.h"
#include "hub/ui/user_list_view.h"
#include "hub/user_actions.h"
#include "hub/user_table.h"
#include "transfer/download_engine.h"
#include "transfer/transfer_housekeeping.h"
#include "transfer/transfer_list_models.h"
#include "transfer/ui/transfer_panel.h"
#include "transfer/upload_engine.h"

#include "share/share_index.h"
#include "share/ui/browse_window.h"
#include "share/ui/search_panel.h"
#include "share/ui/share_list_window.h"

#include "net/ui/reachability_indicator.h"
#include "settings/language_file.h"
#include "settings/ui/first_run_wizard.h"
#include "settings/ui/settings_window.h"
#include "settings/ui/text_binding.h"
#include "settings/ui/theme.h"
#include "settings/ui_texts.h"
#include <QComboBox>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextEdit>
#include <QTreeView>

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMenuBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>

namespace qz {

Shell::Shell(Client &client, ShellOptions options, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_options(std::move(options))
    , m_window(std::make_unique<MainWindow>(client))
    , m_startup(*this, &client.debugLog())
{
    // Both tray icons share one context menu and one click tracker; swapTrayIcon decides which one
    // is shown.
    for (QSystemTrayIcon *tray : {&m_tray1, &m_tray2}) {
        tray->setIcon(appIcon());
        tray->setContextMenu(&m_trayMenu);
        connectTrayIcon(*tray, m_clicks);
    }
    markText(m_trayMenu.addAction(QStringLiteral("Restore"), this, &Shell::RestoreFromTray),
             "tray.restore");
    m_trayMenu.addSeparator();
    markText(m_trayMenu.addAction(QStringLiteral("Exit"), this, &Shell::ExitProgram), "tray.exit");
    // The tray menu opens on the right button by itself; the left double
    // click restores.
    connect(&m_clicks, &ShellIconClicks::DblClick, this, [this](int button) {
        // Only a left-button double click restores the window; double clicks with other buttons
        // are ignored.
        if (button == ShellIconClicks::kLeftButton)
            RestoreFromTray();
    });

    // Without a tray there is nothing to hide into, and a minimised window is
    // lost on desktops without a task bar: closing ends the program as "Exit".
    connect(m_window.get(), &MainWindow::closeRequested, this, [this] {
        // m_exitRequested is set by ExitProgram and by the wizard's quit, so a close that arrives
        // while the program is already ending does not run ExitProgram again.
        if (m_options.trayAvailable)
            HideToTray();
        else if (!m_exitRequested)
            ExitProgram();
    });
    if (!m_options.trayAvailable) {
        // Without a tray, Exit lives in the window's menu too.
        auto *menu = new QMenu(QStringLiteral("&QZ Client"), m_window->menuBar());
        // Inserting before the Help menu's action puts this menu to the left of Help in the menu
        // bar.
        m_window->menuBar()->insertMenu(m_window->helpMenu()->menuAction(), menu);
        QAction *exit = menu->addAction(QStringLiteral("E&xit"), this, &Shell::ExitProgram);
        exit->setObjectName(QStringLiteral("exitAction"));
    }
    // Window slots 8-11 and 22: the main window's place once start-up is done.
    watchWindowPlace(*m_window, [this](const QRect &g, int state) {
        // Nothing is recorded before CheckShareIndex sets m_startupComplete, so the moves made
        // while restoring at start are not saved. Only a normal-state window (state 0) is
        // recorded, so a maximised or minimised geometry never overwrites the saved normal place.
        if (!m_startupComplete || state != 0)
            return;
        Settings &s = m_client.settings();
        // The slots hold twips, so each pixel value goes through pixelsToTwips;
        // restoreWindowGeometry converts them back.
        s.setWindowSlot(MainLeft, pixelsToTwips(g.x()));
        s.setWindowSlot(MainTop, pixelsToTwips(g.y()));
        s.setWindowSlot(MainWidth, pixelsToTwips(g.width()));
        s.setWindowSlot(MainHeight, pixelsToTwips(g.height()));
        s.setWindowSlot(MainWindowState, 0);
    });

    // The timers ask for the visible tray icon to alternate.
    connect(&m_timers, &MainTimers::trayIconSwap, this, &Shell::swapTrayIcon);
    // The order matters. wireHubSession creates the connect dialog, the Connect panel and the
    // favourites window. wireChat creates m_notifier and, through wireShare, the browse host.
    // wireTransfers creates the list models and the transfer panel. wireListFont and wireSettings
    // read all of these at once.
    wireHubSession();
    wireChat();
    m_newsGames = std::make_unique<NewsGamesWindows>(
        m_client, *m_window, qobject_cast<UserListView *>(m_window->usersChatPanel()->userList()));
    // Hash links double-clicked in a news thread search the same way.
    connect(m_newsGames.get(), &NewsGamesWindows::hashSearchRequested, this,
            [this](const QString &text) {
                // The panel is shown before the search starts, so its results appear in front.
                m_window->showPanel(MainWindow::SearchPanel);
                m_window->searchPanel()->searchFor(text);
            });
    wireTransfers();
    wireListFont();
    wireSettings();
    // Whether others can reach this client, with the switch to passive mode.
    Client *c = &m_client;
    // A permanent widget sits at the right of the status bar and is not covered by temporary
    // status messages; clicking it switches the client to passive mode.
    m_window->statusBar()->addPermanentWidget(new net::ReachabilityIndicator(
        c->reachability(), &c->texts(), [c] { c->switchToPassiveMode(); }));
}

void Shell::wireListFont()
{
    // The list font (FNTFACE2, FNTSIZE2) for the main window's lists: search
    // results, hub list, partial files, user list and the two transfer lists.
    const auto apply = [this] {
        const Settings &s = m_client.settings();
        // One font is built from the stored face and size; fontFaceName and fontPointSize turn the
        // stored values into Qt's terms.
        const QFont font(fontFaceName(s.get<SettingKey::FNTFACE2>()),
                         fontPointSize(s.get<SettingKey::FNTSIZE2>()));
        // All six lists must already exist, which is why the constructor calls this step after
        // wireHubSession and wireTransfers.
        const QList<QWidget *> lists{
            m_window->usersChatPanel()->userList(), m_connectPanel->hubListView(),
            m_window->searchPanel()->resultsView(), m_transferPanel->downloadView(),
            m_transferPanel->uploadView(),          m_transferPanel->partialView()};
        for (QWidget *list : lists)
            list->setFont(font);
    };
    // The font is applied once now, then again whenever either font key changes; changes to any
    // other key are ignored.
    apply();
    connect(&m_client.settings(), &Settings::changed, this, [apply](SettingKey key) {
        if (key == SettingKey::FNTFACE2 || key == SettingKey::FNTSIZE2)
            apply();
    });
}

void Shell::wireTransfers()
{
    using namespace transfer;
    DownloadEngine &downloads = m_client.downloads();
    // The three models are children of this shell. The panel gets no parent here; it is placed
    // into the window by setTransfersPanelContent.
    m_downloadList = new DownloadListModel(downloads, m_client.clock(), this);
    m_uploadList = new UploadListModel(m_client.uploads(), m_client.clock(), this);
    m_partialFiles = new PartialFilesModel(m_client.settings(), downloads, m_client.alerts(), this);
    m_transferPanel = new TransferPanel(downloads, m_client.uploads(), m_downloadList, m_uploadList,
                                        m_partialFiles, m_client.settings());
    m_window->setTransfersPanelContent(m_transferPanel);

    TransferHousekeeping &housekeeping = m_client.transferHousekeeping();
    connect(&housekeeping, &TransferHousekeeping::bandwidthLineChanged, m_transferPanel,
            &TransferPanel::setBandwidthLine);
    connect(&housekeeping, &TransferHousekeeping::trayTipChanged, this, [this](const QString &tip) {
        // Both icons get the same tip, so the tip is right whichever icon swapTrayIcon is showing.
        m_tray1.setToolTip(fitTrayTip(tip));
        m_tray2.setToolTip(fitTrayTip(tip));
    });
    // On each housekeeping refresh, partial files only follow the downloads. A full
    // ListPartialFiles runs only after a completed download, on the Transfers button and at the
    // end of the wizard.
    connect(&housekeeping, &TransferHousekeeping::refreshLists, this, [this] {
        m_downloadList->refresh();
        m_uploadList->refresh();
        m_partialFiles->followDownloads();
    });
    AlertSink *alerts = &m_client.alerts();
    connect(m_transferPanel, &TransferPanel::openRequested, this,
            [alerts](const QString &path) { OpenWithDefaultHandler(path, alerts); });
    // "Find Alternate Sources" / "Search Alternates": a search by file id.
    auto searchFor = [this](const QString &query) {
        m_window->showPanel(MainWindow::SearchPanel);
        m_window->searchPanel()->searchFor(query);
    };
    connect(m_transferPanel, &TransferPanel::searchRequested, this, searchFor);
    // A finished download: a desktop notification, by the same switch as
    // private messages; its click opens the folder.
    connect(&downloads, &DownloadEngine::downloadCompleted, this,
            [this, alerts](const QString &name, const QString &path) {
                // The notification's click opens the folder that holds the finished file, not the
                // file itself.
                const QString folder = QFileInfo(path).absolutePath();
                const UiTexts &texts = m_client.texts();
                m_notifier->notify(
                    texts.text(u"notice.downloadcomplete"), name,
                    [folder, alerts] { OpenWithDefaultHandler(folder, alerts); },
                    texts.text(u"notice.openfolder"));
                // The partial-files list is rebuilt after each completed download.
                m_partialFiles->ListPartialFiles();
            });
    // A missing download folder stops every download: a box that cannot be
    // missed (and is not stacked once per download), shown without waiting.
    connect(&downloads, &DownloadEngine::saveFolderMissing, this, [this](const QString &folder) {
        // A new box is created only while m_folderBox is null. Each later failure replaces the
        // text with the latest folder and raises the same box, and WA_DeleteOnClose deletes the
        // box when it closes.
        if (!m_folderBox) {
            m_folderBox =
                new QMessageBox(QMessageBox::Critical, QStringLiteral("Could not download"),
                                QString(), QMessageBox::Ok, m_window.get());
            m_folderBox->setAttribute(Qt::WA_DeleteOnClose);
        }
        m_folderBox->setText(QStringLiteral("The save path selected does not exist:\n") + folder +
                             QStringLiteral("\n\nChoose a download folder on the settings' "
                                            "Download tab, then start the download again."));
        m_folderBox->show();
        m_folderBox->raise();
    });
    // "Transfers" shows the panel with all three lists drawn anew.
    connect(m_window.get(), &MainWindow::sectionClicked, this, [this](int section) {
        if (section != MainWindow::Transfers)
            return;
        // The engine's own list is refreshed before the models redraw from it.
        m_client.downloads().RefreshDownloadList();
        m_downloadList->refresh();
        m_uploadList->refresh();
        m_partialFiles->ListPartialFiles();
    });
}

void Shell::scanPartialFiles()
{
    // A new user's download folder may not exist until the first-run wizard
    // makes it: the scan waits for the wizard rather than alert about it.
    if (m_client.settings().get<SettingKey::USERNAME>() == QLatin1String("Unnamed"))
        return;
    m_partialFiles->ListPartialFiles();
}

void Shell::wireSettings()
{
    SettingsWindowParts parts;
    parts.settings = &m_client.settings();
    parts.file = &m_client.settingsFile();
    parts.actions = &m_client.settingsActions();
    parts.texts = &m_client.texts();
    parts.options = &m_client.programOptions();
    parts.mainState = &m_client.mainState();
    parts.alerts = &m_client.alerts();
    parts.debugLog = &m_client.debugLog();
    parts.dataFolder = m_client.homePath(QStringLiteral("data"));
    // The ports are read each time the settings window asks, so ports opened later by
    // openListeners are reported too.
    parts.assignedPorts = [this] { return std::pair{listenPort1(), listenPort2()}; };
    m_settingsWindow = new SettingsWindow(std::move(parts), m_window.get());
    // Using the settings window as the connection's context ends the connection when that window
    // is destroyed.
    connect(m_window.get(), &MainWindow::sectionClicked, m_settingsWindow, [this](int section) {
        if (section == MainWindow::Settings)
            m_settingsWindow->openWindow();
    });
    connect(m_settingsWindow, &SettingsWindow::showAlertsRequested, m_window->alertWindow(),
            [this] { m_window->alertWindow()->present(false); });
    // Every window listed here must already exist; bindLanguageTexts gets them all at once so it
    // can apply the current language's texts to them.
    LanguageWindows windows;
    windows.downloads = m_downloadList;
    windows.uploads = m_uploadList;
    windows.partials = m_partialFiles;
    windows.transferPanel = m_transferPanel;
    windows.news = &m_newsGames->newsWindow();
    windows.connectDialog = m_connectDialog;
    windows.browseWindows = m_browseHost;
    windows.trayMenu = &m_trayMenu;
    windows.favouriteEditor = m_favouritesWindow->editor();
    windows.fourUp = &m_newsGames->fourUpWindow();
    windows.mixle = &m_newsGames->mixleWindow();
    bindLanguageTexts(m_client, *m_window, *m_connectPanel, windows);

    // The upload list's throttle menu follows the connection type and THROTTLE.
    SettingsActions &actions = m_client.settingsActions();
    // The menu's items and its enabled state are read together, so either change signal redraws
    // the whole menu.
    auto applyThrottleMenu = [this, &actions] {
        const settings_rules::ThrottleMenuItems items = actions.throttleMenuItems();
        m_transferPanel->setThrottleMenu(actions.bandwidthThrottlingMenuEnabled(), items.kb32,
                                         items.kb16, items.kb8);
    };
    // The menu is applied once now, then again on each of the two change signals.
    applyThrottleMenu();
    connect(&actions, &SettingsActions::throttleMenuItemsChanged, this, applyThrottleMenu);
    connect(&actions, &SettingsActions::bandwidthThrottlingMenuEnabledChanged, this,
            applyThrottleMenu);
    connect(&actions, &SettingsActions::browseFileListRequested, this,
            [this] { shareListWindow(); });

    // qzclient.ini: desktop notifications and the theme.
    ProgramOptions &options = m_client.programOptions();
    // The notifier and the theme both take their current state now and follow later changes to the
    // program options.
    m_notifier->setEnabled(options.notifications());
    connect(&options, &ProgramOptions::notificationsChanged, m_notifier,
            &chat::DesktopNotifier::setEnabled);
    applyTheme(options.theme());
    connect(&options, &ProgramOptions::themeChanged, this, &applyTheme);
}

void Shell::showFirstRunWizard()
{
    // The main window stays disabled until the wizard finishes; closing the
    // wizard ends the program without saving.
    m_wizard = new FirstRunWizard(m_client.settings(), &m_client.alerts(), &m_client.texts());
    m_window->setEnabled(false);
    // The alert window belongs to the main window but must stay usable: an
    // alert raised meanwhile (the wizard's own, say) is read and dismissed
    // at once.
    m_window->alertWindow()->setEnabled(true);
    // On finish, the settings open on the Share tab, the window is enabled again, the settings are
    // saved, and the partial-files scan that scanPartialFiles skipped now runs. deleteLater is
    // used because the wizard is still emitting this signal.
    connect(m_wizard, &FirstRunWizard::finished, this, [this] {
        m_settingsWindow->openOnTab(SettingsWindow::ShareTab);
        m_window->setEnabled(true);
        m_client.SaveSettings();
        m_partialFiles->ListPartialFiles();
        m_wizard->deleteLater();
        m_wizard = nullptr;
    });
    // Unlike ExitProgram, quitting here skips saveAndLogOut and emits exitNow at once, with no
    // delay.
    connect(m_wizard, &FirstRunWizard::quitRequested, this, [this] {
        m_exitRequested = true;
        m_timers.stop();
        Q_EMIT exitNow();
    });
    m_wizard->show();
}

void Shell::wizardAlwaysOnTop()
{
    // With no wizard open, this does nothing.
    if (m_wizard)
        SetAlwaysOnTop(m_wizard);
}

void Shell::LoadLanguage(const QString &file)
{
    // The language file is read from the data folder into the client's texts; the alert sink and
    // the debug log are passed along.
    qz::LoadLanguage(m_client.homePath(QStringLiteral("data")), file, m_client.texts(),
                     &m_client.alerts(), &m_client.debugLog());
}

void Shell::wireChat()
{
    // Notifications go to the desktop's service. A desktop without one gets a
    // notice inside the main window, or, while the window is hidden in the
    // tray, the tray's balloon; their click does what the notification's would.
    m_notifier = new chat::DesktopNotifier(this);
    // The fallback is used when the notifier cannot reach a desktop notification service.
    m_notifier->setFallback([this](const QString &title, const QString &text,
                                   const std::function<void()> &onClick,
                                   const QString &actionText) {
        // A notice goes inside the window when there is no tray or the window is visible. Only a
        // hidden window with a tray gets the balloon on the first tray icon.
        if (!m_options.trayAvailable || m_window->isVisible()) {
            m_window->showNotice(title + QStringLiteral(": ") + text, actionText, onClick);
            return;
        }
        m_tray1.show();
        m_tray1.showMessage(title, text);
        // The previous balloon's click handler is dropped first, so a click runs only the latest
        // balloon's action.
        disconnect(&m_tray1, &QSystemTrayIcon::messageClicked, this, nullptr);
        connect(&m_tray1, &QSystemTrayIcon::messageClicked, this, [onClick] {
            // onClick may be empty, and then a click does nothing.
            if (onClick)
                onClick();
        });
    });
    chat::notifyMentions(*m_notifier, m_client.publicChat(), m_window.get(), &m_client.texts());
    // The private message windows are created before applyChatFont, which sets their font.
    m_privateWindows = new chat::PrivateMessageWindows(m_client.privateMessages(),
                                                       m_client.settings(), m_notifier, this);

    AlertSink *alerts = &m_client.alerts();
    const auto openLink = [alerts](const QString &link) { OpenWithDefaultHandler(link, alerts); };
    UsersChatPanel *panel = m_window->usersChatPanel();
    // Chat links are wired only when the chat view is a ChatView.
    if (auto *view = qobject_cast<chat::ChatView *>(panel->chatView()))
        connect(view, &chat::ChatView::linkOpenRequested, this, openLink);
    connect(m_privateWindows, &chat::PrivateMessageWindows::linkOpenRequested, this, openLink);
    connect(m_window.get(), &MainWindow::webPageRequested, this, openLink);
    // wireShare creates the browse host and stores openLink for the share list window.
    wireShare(openLink);

    connect(
        &m_client.userTable(), &UserTable::panelTitleChanged, m_window.get(),
        [this](const QString &title) { m_window->setPanelTitle(MainWindow::ChatPanel, title); });

    // The chat font (FNTFACE1, FNTSIZE1) for the chat and every private
    // message window.
    const auto applyChatFont = [this, panel] {
        const Settings &s = m_client.settings();
        QFont font(fontFaceName(s.get<SettingKey::FNTFACE1>()),
                   fontPointSize(s.get<SettingKey::FNTSIZE1>()));
        // The style hint lets Qt choose a similar font when the named family is missing: a
        // monospace one for Courier faces, a sans-serif one for all others.
        font.setStyleHint(font.family().startsWith(QLatin1String("Courier")) ? QFont::Monospace
                                                                             : QFont::SansSerif);
        panel->chatView()->setFont(font);
        panel->chatInput()->setFont(font);
        m_privateWindows->setChatFont(font);
    };
    applyChatFont();
    // The chat font is applied once now, then again whenever FNTFACE1 or FNTSIZE1 changes.
    connect(&m_client.settings(), &Settings::changed, this, [applyChatFont](SettingKey key) {
        if (key == SettingKey::FNTFACE1 || key == SettingKey::FNTSIZE1)
            applyChatFont();
    });

    // "Send Message" and a double click on the user list open a private
    // message; Alt (kick) and Ctrl+Alt (ban) at the last release act instead.
    auto *list = qobject_cast<UserListView *>(panel->userList());
    chat::PrivateMessages *messages = &m_client.privateMessages();
    connect(&m_client.userActions(), &UserActions::sendMessageRequested, this,
            [list, messages](int number, const QString &) {
                // The modifiers held at the last release on the user list decide between a
                // message, a kick and a ban. With no user list, no modifiers are passed, so a
                // plain message opens.
                messages->OpenPrivateMessage(number, list ? list->lastReleaseModifiers()
                                                          : Qt::KeyboardModifiers());
            });
}

void Shell::wireHubSession()
{
    HubSession &hub = m_client.hubSession();
    MainWindow *window = m_window.get();
    m_connectDialog = new ConnectDialog(hub, m_client.settings(), window);
    connect(&hub, &HubSession::connectDialogRequested, m_connectDialog, &ConnectDialog::showFor);
    connect(&hub, &HubSession::sessionUpChanged, window, &MainWindow::setHubSessionUp);
    connect(&hub, &HubSession::loggedInChanged, window, &MainWindow::setLoggedIn);
    connect(&hub, &HubSession::showPanelRequested, window, [window](int panel) {
        // Panel 1 shows the chat; any other value shows the Connect panel.
        window->showPanel(panel == 1 ? MainWindow::ChatPanel : MainWindow::ConnectPanel);
    });
    connect(&hub, &HubSession::chatFocusRequested, window,
            [window] { window->usersChatPanel()->chatInput()->setFocus(); });
    // The section buttons send what changed in the settings to the hub.
    connect(window, &MainWindow::sectionClicked, &hub, [&hub](int section) {
        // Sections 0 to 3 (Hublists, Chat, Search and Transfers) flush the pending changes; News
        // (4) and Settings (5) do not.
        if (section <= MainWindow::Transfers)
            hub.FlushPendingChanges();
    });
    // The hub session, the time-outs and the sharing side every 250 ms, both
    // transfer passes every 50 ms.
    driveWithTimers(m_client, m_timers);

    // The Connect/Trackers panel: tracker picker, hub list, address box.
    m_opener = std::make_unique<QtDesktopOpener>();
    m_resolver = new HostResolver(this);
    // The tracker client looks up addresses through the host resolver and opens the failure page
    // through the desktop opener.
    m_tracker =
        new TrackerClient(m_client.hubList(), m_client.alerts(), m_client.mainState(), *m_resolver,
                          m_opener.get(), m_client.network().trackerFailurePage, this);
    m_favouritesWindow = new FavouritesWindow(m_client.favourites(), m_client.sortOrder(), window);
    // The Window flag makes the favourites a separate top-level window, even though the main
    // window is its parent.
    m_favouritesWindow->setWindowFlag(Qt::Window);
    m_connectPanel = new ConnectPanel(*m_tracker, m_client.hubList(), m_favouritesWindow,
                                      hub.hubAddress(), &m_client.settings());
    window->setConnectPanelContent(m_connectPanel);
    ConnectPanel *panel = m_connectPanel;

    connect(panel, &ConnectPanel::connectClicked, &hub, [panel, &hub] {
        // The address is taken from the box just before connecting, so the latest edit is used.
        hub.setHubAddress(panel->hubAddress());
        hub.connectButton();
    });
    connect(panel, &ConnectPanel::disconnectClicked, &hub, &HubSession::disconnectButton);
    connect(panel, &ConnectPanel::hubActivated, &hub, &HubSession::hubListActivated);
    connect(panel, &ConnectPanel::favouritesClicked, m_favouritesWindow, [this] {
        m_favouritesWindow->show();
        m_favouritesWindow->raise();
        m_favouritesWindow->activateWindow();
    });
    // The address box and the hub session stay in step in both directions.
    connect(panel->hubAddressBox(), &QComboBox::editTextChanged, &hub, &HubSession::setHubAddress);
    connect(&hub, &HubSession::hubAddressChanged, panel, [panel](const QString &address) {
        // The box is rewritten only when its text differs, so an address that came from the box
        // and is echoed back by the hub does not set the box again.
        if (panel->hubAddress() != address)
            panel->setHubAddress(address);
    });
    connect(&hub, &HubSession::addressListChanged, panel, [panel](const QStringList &list) {
        for (const QString &address : list)
            panel->addHubAddressToList(address);
    });
    connect(&hub, &HubSession::disconnectEnabledChanged, panel,
            &ConnectPanel::setDisconnectEnabled);
    connect(&hub, &HubSession::hubListEnabledChanged, panel, &ConnectPanel::setHubListEnabled);
    connect(m_favouritesWindow, &FavouritesWindow::favouriteActivated, &hub,
            [this, &hub](const QString &address, const QString &login, const QString &password) {
                hub.favouriteActivated(address, login, password);
                // The operator tick is copied into the connect dialog after favouriteActivated has
                // set it from the favourite.
                m_connectDialog->setOperatorTicked(hub.operatorLoginTicked);
            });
    // "Hublists" rebuilds the tracker picker; "Chat" redraws the user list.
    connect(window, &MainWindow::sectionClicked, this, [this](int section) {
        if (section == MainWindow::Hublists) {
            fillTrackerPicker();
            m_connectPanel->hubAddressBox()->setFocus();
        } else if (section == MainWindow::Chat) {
            m_client.userTable().refreshuserlist();
        }
    });
}

void Shell::fillTrackerPicker()
{
    // The picker is filled from the network's tracker list together with the TRACKADD setting.
    m_connectPanel->fillTrackerPicker(m_client.network().tracker,
                                      m_client.settings().get<SettingKey::TRACKADD>());
}

void Shell::fetchHubList()
{
    m_connectPanel->List();
}

Shell::~Shell()
{
    // The wizard is a window of its own: a disabled main window would
    // disable it too.
    delete m_wizard;
}

void Shell::start()
{
    // The command line and the save path go to the start-up sequence before the timers begin
    // driving the session.
    m_startup.LaunchMain(m_options.commandLine, m_client.settings().get<SettingKey::SAVEPATH>());
    m_timers.start();
}

void Shell::deleteLeftoverFile(const QString &path)
{
    // QFile::remove returns false when the file cannot be removed; that result is not checked
    // here.
    QFile::remove(path);
}

void Shell::RegisterUrlProtocols()
{
    // URL schemes are registered only when the options ask for it; the program's path and the
    // client's home are passed along.
    if (m_options.registerUrlSchemes)
        qz::RegisterUrlProtocols(QApplication::applicationFilePath(), m_client.home());
}

void Shell::resetSessionFlags()
{
    m_client.settings().setUserInfoDirty(false);
    // Clearing the logged-in state updates the window's logged-in display.
    m_window->setLoggedIn(false);
}

void Shell::showMainWindow()
{
    // The start-up load step runs before the window is shown.
    m_startup.loadEvent();
    m_window->show();
    // While the wizard is open, it is raised above the disabled main window.
    if (m_wizard) {
        // The wizard stays in front of the (disabled) main window.
        m_wizard->raise();
        m_wizard->activateWindow();
    }
}

void Shell::prepareMainWindow()
{
    // The chat input becomes the focused pane. m_exitRequested is cleared so that a close can exit
    // or hide again.
    m_client.mainState().setFocusedPane(MainState::ChatInputPane);
    m_exitRequested = false;
    m_tray1.hide();
}

void Shell::prepareTray()
{
    // Both icons start with the same tip.
    m_tray1.setToolTip(trayTipAtStart());
    m_tray2.setToolTip(trayTipAtStart());
}

StartupSettings Shell::LoadSettings()
{
    return loadStartupSettings(m_client);
}

Listener &Shell::transferListener()
{
    return m_client.transferListener();
}

Listener &Shell::pushListener()
{
    return m_client.pushListener();
}

// Each port is read from its listener, so it reflects whatever openListeners last bound.
quint16 Shell::listenPort1() const
{
    return m_client.transferListener().port();
}

quint16 Shell::listenPort2() const
{
    return m_client.pushListener().port();
}

void Shell::openListeners(const QString &port1, const QString &port2)
{
    m_client.openListeners(port1, port2);
}

qint64 Shell::debugLogSize()
{
    // touchAndSize touches the log file and returns its size.
    return m_client.debugLog().touchAndSize();
}

void Shell::askToClearDebugLog()
{
    m_window->debugWindow()->askToClearLog();
}

void Shell::restoreConnectDialogGeometry()
{
    const Settings &s = m_client.settings();
    // A width of 0 or less means no place has been saved. The saved height is not used, because
    // the dialog's own height is kept.
    if (s.windowSlot(ConnectWidth) <= 0)
        return;
    // The dialog's height follows its operator box; the width is the user's.
    m_connectDialog->setGeometry(
        twipsToPixels(s.windowSlot(ConnectLeft)), twipsToPixels(s.windowSlot(ConnectTop)),
        twipsToPixels(s.windowSlot(ConnectWidth)), m_connectDialog->height());
    // The saved window state is applied after the geometry.
    applyWindowStateSlot(*m_connectDialog, s.windowSlot(ConnectWindowState));
}

void Shell::restoreWindowGeometry()
{
    restoreConnectDialogGeometry();
    const Settings &s = m_client.settings();
    // The main window is restored only when a positive width has been saved; all four slots are
    // converted from twips back to pixels.
    if (s.windowSlot(MainWidth) <= 0)
        return;
    m_window->setGeometry(
        twipsToPixels(s.windowSlot(MainLeft)), twipsToPixels(s.windowSlot(MainTop)),
        twipsToPixels(s.windowSlot(MainWidth)), twipsToPixels(s.windowSlot(MainHeight)));
    applyWindowStateSlot(*m_window, s.windowSlot(MainWindowState));
}

void Shell::CheckShareIndex()
{
    // The check runs on a worker; the window's geometry may be recorded at once.
    m_client.CheckShareIndex();
    // From here on, watchWindowPlace records the main window's place.
    m_startupComplete = true;
}

void Shell::wireShare(const std::function<void(const QString &)> &openLink)
{
    m_browseHost = new share::BrowseWindowHost(m_client.browseWindows(), m_client.settings(), this);
    // "#" and a CRC double-clicked in the chat: search for that file.
    if (auto *view = qobject_cast<chat::ChatView *>(m_window->usersChatPanel()->chatView())) {
        connect(view, &chat::ChatView::hashSearchRequested, this, [this](const QString &text) {
            m_window->showPanel(MainWindow::SearchPanel);
            m_window->searchPanel()->searchFor(text);
        });
    }
    // The share list window receives this function when it is first created.
    m_openLink = openLink;
}

share::ShareListWindow &Shell::shareListWindow()
{
    // The window is created on the first call; later calls refill the same window before showing
    // it again.
    if (!m_shareList) {
        m_shareList = new share::ShareListWindow(
            m_client.shareIndex(), m_client.settings(), m_client.clock(), &m_client.alerts(),
            m_client.network().hashRegistryPage, m_openLink, m_window.get());
    } else {
        m_shareList->fill();
    }
    m_shareList->show();
    m_shareList->raise();
    return *m_shareList;
}

void Shell::swapTrayIcon(int visibleIcon)
{
    // Without a tray there are no icons to swap.
    if (!m_options.trayAvailable)
        return;
    // Re-adding the icon keeps it present on desktops that lose it.
    if (visibleIcon == 2) {
        m_tray1.hide();
        m_tray2.show();
    } else {
        m_tray2.hide();
        m_tray1.show();
    }
}

void Shell::loadDownloadQueue()
{
    m_client.downloads().LoadDLList();
    m_client.downloads().RefreshDownloadList();
}

void Shell::HideToTray()
{
    // The download queue is saved before the window hides, so it is on disk while the program sits
    // in the tray.
    m_client.downloads().SaveDLList();
    m_tray1.show();
    m_window->hide();
}

void Shell::RestoreFromTray()
{
    // Only the minimised bit is cleared, before showNormal, so a window minimised from the tray
    // comes back up.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->showNormal();
    m_window->raise();
    m_window->activateWindow();
    m_tray1.hide();
}

void Shell::ExitProgram()
{
    // Settings are saved and the hub is logged out before the flag is set and the icons are
    // hidden.
    saveAndLogOut(m_client);
    m_exitRequested = true;
    m_tray1.hide();
    m_tray2.hide();
    m_timers.stop();
    // Let the logout and the last events go out, then end at once.
    QTimer::singleShot(500, this, [this] { Q_EMIT exitNow(); });
}

void Shell::connectOnLaunch(const QString &address, const QString &)
{
    // The callback ticks the connect dialog's operator box when connectOnLaunch calls it.
    qz::connectOnLaunch(m_client, address, this,
                        [this] { m_connectDialog->setOperatorTicked(true); });
}

void Shell::ConnectHubLink(const QString &link)
{
    m_client.hubSession().ConnectHubLink(link);
}

void Shell::openLink(const QString &link)
{
    // A hidden or minimised window is restored before it is raised, so the link's effect can be
    // seen.
    if (m_window->isHidden() || m_window->isMinimized())
        RestoreFromTray();
    m_window->raise();
    m_window->activateWindow();
    const QString hub = Startup::hubLinkFromCommandLine(link);
    // A null result means the link holds no hub, so no connection is made.
    if (!hub.isNull())
        ConnectHubLink(hub);
}

} // namespace qz
