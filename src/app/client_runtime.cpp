/*
 * Runs the steps every client run shares around the Client, with a window or without one. The
 * timer ticks are tied to the subsystems' periodic passes, settings are loaded at start-up, and
 * the automatic hub connect is made once stored passwords are available. At the end, settings are
 * saved and the client logs out. The Client must already be fully built, because every step
 * reaches its subsystems through its accessors.
 */
#include "app/client_runtime.h"

#include "app/client.h"
#include "app/main_timers.h"
#include "net/reachability.h"
#include "transfer/download_engine.h"
#include "transfer/transfer_housekeeping.h"
#include "transfer/upload_engine.h"

namespace qz {

void driveWithTimers(Client &client, MainTimers &timers)
{
    // Qt runs slots in the order they were connected, so on each housekeeping tick the hub session
    // is checked first, then transfer time-outs, then sharing housekeeping, then reachability.
    QObject::connect(&timers, &MainTimers::housekeepingTick, &client.hubSession(),
                     &HubSession::CheckHubSession);
    QObject::connect(&timers, &MainTimers::housekeepingTick, &client.transferHousekeeping(),
                     &transfer::TransferHousekeeping::TimeOutCheck);
    QObject::connect(&timers, &MainTimers::housekeepingTick, &client, &Client::shareTick);
    QObject::connect(&timers, &MainTimers::housekeepingTick, &client.reachability(),
                     &net::Reachability::tick);
    // Inbound ticks drive upload data handling and outbound ticks drive the download pass; they
    // run apart from housekeeping.
    QObject::connect(&timers, &MainTimers::inboundTick, &client.uploads(),
                     &transfer::UploadEngine::UploadDataDealWith);
    QObject::connect(&timers, &MainTimers::outboundTick, &client.downloads(),
                     &transfer::DownloadEngine::ModOutbound);
}

StartupSettings loadStartupSettings(Client &client)
{
    // LoadSettings comes first so that restoreHubAddresses and the fields read below see the
    // loaded values.
    client.LoadSettings();
    client.restoreHubAddresses();
    const Settings &s = client.settings();
    StartupSettings out;
    out.userName = s.get<SettingKey::USERNAME>();
    out.listPort = s.get<SettingKey::LISTPORT>();
    out.listPort2 = s.get<SettingKey::LISTPRT2>();
    out.autoConnect = s.get<SettingKey::AUTOHUBC>();
    out.autoHubAddress = s.get<SettingKey::AUTOHUBT>();
    out.autoHubLogin = s.get<SettingKey::AUTOHUBL>();
    out.autoHubPassword = s.get<SettingKey::AUTOHUBP>();
    out.languageFile = s.get<SettingKey::LANGFILE>();
    return out;
}

void connectOnLaunch(Client &client, const QString &address, QObject *context,
                     const std::function<void()> &beforeConnect)
{
    Client *c = &client;
    // Captures by value, so the lambda can outlive this call when it is deferred until the
    // passwords arrive.
    const auto connectNow = [c, address, beforeConnect] {
        const Settings &s = c->settings();
        HubSession &hub = c->hubSession();
        // The operator credentials are the stored login and password joined with no separator,
        // read only now so that a late keyring answer is included.
        hub.operatorCredentials = s.get<SettingKey::AUTOHUBL>() + s.get<SettingKey::AUTOHUBP>();
        if (beforeConnect)
            beforeConnect();
        hub.ConnectHubAddress(address);
    };
    // If the keyring has not answered yet, the connect waits for passwordsLoaded exactly once;
    // since the connection is tied to context, it is dropped if context is destroyed first.
    if (client.settingsFile().passwordsPending())
        QObject::connect(&client.settingsFile(), &SettingsFile::passwordsLoaded, context,
                         connectNow, Qt::SingleShotConnection);
    else
        connectNow();
}

void saveAndLogOut(Client &client)
{
    // Settings and the download list are written before the logout goes out, and the router
    // forwards are removed last.
    client.SaveSettings();
    client.downloads().SaveDLList();
    client.hubSession().SendLogout();
    // The router's forwards go with the program.
    client.reachability().shutdown();
}

} // namespace qz
