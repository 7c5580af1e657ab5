#pragma once

#include <QString>

namespace qz {

class DebugLog;

// What start-up reads from the live settings once they are loaded.
struct StartupSettings
{
    QString userName;
    QString listPort;
    QString listPort2;
    bool autoConnect = false;
    QString autoHubAddress;
    QString autoHubLogin;
    QString autoHubPassword;
    QString languageFile;
};

// Everything start-up calls out to, in the order it calls. The shell
// implements it; a subsystem that does not exist yet is a call that does
// nothing. Tests record the calls.
class StartupSteps
{
public:
    virtual ~StartupSteps() = default;

    virtual void deleteLeftoverFile(const QString &path) = 0;
    virtual void RegisterUrlProtocols() = 0;
    virtual void resetChatColours() = 0;
    virtual void resetSessionFlags() = 0; // loggedIn and userInfoDirty false
    virtual void clearUserTable() = 0;
    virtual void showMainWindow() = 0; // runs the window's load event first

    // The main window's load event and UILAUNCH.
    virtual void prepareMainWindow() = 0; // focus outline on the chat input, tray hidden
    virtual void prepareTray() = 0;       // menu hidden, tip "QZ Client"
    virtual void prepareViews() = 0;      // avatar picker, transfer rows, pickers, columns, fonts
    virtual StartupSettings LoadSettings() = 0;
    virtual void openListeners(const QString &port1, const QString &port2) = 0;
    virtual void fillTrackerPicker() = 0;
    virtual void scanPartialFiles() = 0;
    virtual void fetchHubList() = 0;
    virtual qint64 debugLogSize() = 0; // creates an empty log when there is none
    virtual void askToClearDebugLog() = 0;
    virtual void restoreWindowGeometry() = 0;
    virtual void CheckShareIndex() = 0; // sets startupComplete when done
    virtual void connectOnLaunch(const QString &address, const QString &operatorCredentials) = 0;
    virtual void ConnectHubLink(const QString &link) = 0;
    virtual void loadDownloadQueue() = 0;
    virtual void showFirstRunWizard() = 0; // with the main window disabled
    virtual void wizardAlwaysOnTop() = 0;
    virtual void LoadLanguage(const QString &file) = 0;
};

// The start-up sequence in its fixed order.
class Startup
{
public:
    Startup(StartupSteps &steps, const DebugLog *log)
        : m_steps(steps)
        , m_log(log)
    {}

    // LaunchMain: commandLine is kept for the link step; downloadFolder is the
    // default one (the settings are not read yet when the leftovers go).
    void LaunchMain(const QString &commandLine, const QString &defaultDownloadFolder);
    // The main window's load event, run by showMainWindow().
    void loadEvent();

    // What a command line asks for: a hub link to connect to, or nothing.
    static QString hubLinkFromCommandLine(const QString &commandLine);

private:
    void UILAUNCH();

    StartupSteps &m_steps;
    const DebugLog *m_log;
    QString m_commandLine;
    StartupSettings m_settings;
};

} // namespace qz
