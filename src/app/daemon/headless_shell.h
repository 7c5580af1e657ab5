#pragma once

#include "app/main_timers.h"
#include "app/startup.h"

#include <QObject>

namespace qz {

class Client;
namespace daemon {
class DaemonLog;
}

// The client without a window: start-up as the desktop client runs it,
// minus everything that is a window, the same timers, and an end that saves
// the queue and the settings and logs out. What a person would have seen
// (alerts, the hub's state, a missing nickname) goes to the log.
class HeadlessShell final : public QObject, public StartupSteps
{
    Q_OBJECT
public:
    HeadlessShell(Client &client, daemon::DaemonLog &log, QObject *parent = nullptr);

    void start();
    // Saves, logs out, lets that leave, then emits finished().
    void stop();
    // A qzhub:// link handed over by a later start on the same folder.
    void openLink(const QString &link);

    MainTimers &timers() { return m_timers; }

Q_SIGNALS:
    void finished();

public:
    // Start-up's steps.
    void deleteLeftoverFile(const QString &path) override;
    void RegisterUrlProtocols() override {} // links stay with the desktop client
    void resetChatColours() override {}
    void resetSessionFlags() override;
    void clearUserTable() override {}
    void showMainWindow() override; // runs the load event: there is no window
    void prepareMainWindow() override {}
    void prepareTray() override {}
    void prepareViews() override {}
    StartupSettings LoadSettings() override;
    void openListeners(const QString &port1, const QString &port2) override;
    void fillTrackerPicker() override {}
    void scanPartialFiles() override {}
    void fetchHubList() override {}
    qint64 debugLogSize() override;
    void askToClearDebugLog() override;
    void restoreWindowGeometry() override {}
    void CheckShareIndex() override;
    void connectOnLaunch(const QString &address, const QString &operatorCredentials) override;
    void ConnectHubLink(const QString &link) override;
    void loadDownloadQueue() override;
    void showFirstRunWizard() override;
    void wizardAlwaysOnTop() override {}
    void LoadLanguage(const QString &file) override;

private:
    void wireLog();

    Client &m_client;
    daemon::DaemonLog &m_log;
    MainTimers m_timers;
    Startup m_startup;
    bool m_stopping = false;
};

} // namespace qz
