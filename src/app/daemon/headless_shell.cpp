/*
 * Runs the client without a window by acting as the start-up steps Startup calls. Window-related
 * steps do nothing, and what a person would have seen is written to the daemon log instead.
 * Construction hooks up the timers, the core texts and the log lines. start() launches start-up
 * and starts the timers. stop() saves, logs out, stops the timers and emits finished() a moment
 * later.
 */
#include "app/daemon/headless_shell.h"

#include "app/client.h"
#include "app/client_runtime.h"
#include "app/core_texts.h"
#include "core/debug_log.h"
#include "daemon/daemon_log.h"
#include "net/reachability.h"
#include "settings/language_file.h"
#include "share/share_index.h"
#include "transfer/download_engine.h"

#include <QFile>
#include <QTimer>

namespace qz {

HeadlessShell::HeadlessShell(Client &client, daemon::DaemonLog &log, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_log(log)
    , m_startup(*this, &client.debugLog())
{
    // The timers are wired here but run only once start() starts them.
    driveWithTimers(m_client, m_timers);
    // The texts the core composes (the share summary, status words, our
    // alerts) in the language the settings chose, as in the desktop client.
    bindCoreTexts(m_client, this);
    wireLog();
}

void HeadlessShell::wireLog()
{
    AlertService &alerts = m_client.alerts();
    // Every change of the alert is logged as one line: headline, then the trimmed message.
    connect(&alerts, &AlertService::changed, this, [this, &alerts] {
        m_log.warn(QStringLiteral("alert ") + alerts.headline() + QStringLiteral(": ") +
                   alerts.message().trimmed());
    });
    HubSession &hub = m_client.hubSession();
    connect(&hub, &HubSession::loggedInChanged, this, [this, &hub](bool in) {
        m_log.info(in ? QStringLiteral("logged in hub=") + hub.hubAddress()
                      : QStringLiteral("logged out hub=") + hub.hubAddress());
    });
    // No dialog can be shown here, so the request becomes a warning naming the settings that
    // supply the login.
    connect(&hub, &HubSession::connectDialogRequested, this,
            [this](const QString &host, const QString &port) {
                m_log.warn(QStringLiteral("the hub %1:%2 asks for a login and password; set "
                                          "AUTOHUBL and AUTOHUBP (the desktop client's "
                                          "\"Connect on startup\") to give them")
                               .arg(host, port));
            });
    // Whether others can reach the daemon, as the status bar would say it.
    net::Reachability &reach = m_client.reachability();
    connect(&reach, &net::Reachability::changed, this, [this, &reach] {
        // Address, method and router detail are appended only when non-empty. A NotReachable state
        // is logged as a warning with advice, and any other state as info.
        QString line = QStringLiteral("reachability state=%1 transfer-port=%2 push-port=%3")
                           .arg(net::Reachability::stateName(reach.state()))
                           .arg(reach.reachableTransferPort())
                           .arg(reach.reachablePushPort());
        if (!reach.externalAddress().isEmpty())
            line += QStringLiteral(" address=") + reach.externalAddress();
        if (!reach.method().isEmpty())
            line += QStringLiteral(" method=\"") + reach.method() + QLatin1Char('"');
        if (!reach.detail().isEmpty())
            line += QStringLiteral(" router=\"") + reach.detail() + QLatin1Char('"');
        if (reach.state() == net::Reachability::State::NotReachable)
            m_log.warn(line + QStringLiteral(": other users cannot connect; set PASSCONN=1 "
                                             "(passive mode) or forward the ports"));
        else
            m_log.info(line);
    });
    share::ShareIndex &index = m_client.shareIndex();
    connect(&index, &share::ShareIndex::buildFinished, this,
            [this] { m_log.info(QStringLiteral("share index ready")); });
    connect(&m_client.downloads(), &transfer::DownloadEngine::downloadCompleted, this,
            [this](const QString &name, const QString &path) {
                m_log.info(QStringLiteral("download complete name=%1 path=%2").arg(name, path));
            });
}

void HeadlessShell::start()
{
    m_log.info(QStringLiteral("start home=") + m_client.home());
    // The empty first argument stands for no command-line link. The download folder comes from
    // SAVEPATH.
    m_startup.LaunchMain(QString(), m_client.settings().get<SettingKey::SAVEPATH>());
    m_timers.start();
}

void HeadlessShell::stop()
{
    // A second signal while stopping does nothing, so the save runs and finished() is emitted only
    // once.
    if (m_stopping)
        return;
    m_stopping = true;
    m_log.info(QStringLiteral("stop: queue and settings saved, logout sent"));
    saveAndLogOut(m_client);
    m_timers.stop();
    // Let the logout and the last writes go out, then end.
    QTimer::singleShot(500, this, [this] { Q_EMIT finished(); });
}

void HeadlessShell::openLink(const QString &link)
{
    const QString hub = Startup::hubLinkFromCommandLine(link);
    // A null result means the text was not a hub link, so it is dropped without a log line.
    if (hub.isNull())
        return;
    m_log.info(QStringLiteral("link handed over: ") + link);
    ConnectHubLink(hub);
}

void HeadlessShell::deleteLeftoverFile(const QString &path)
{
    QFile::remove(path);
}

void HeadlessShell::resetSessionFlags()
{
    m_client.settings().setUserInfoDirty(false);
}

void HeadlessShell::showMainWindow()
{
    // With no window to show, the load event that would follow it runs straight away.
    m_startup.loadEvent();
}

StartupSettings HeadlessShell::LoadSettings()
{
    return loadStartupSettings(m_client);
}

void HeadlessShell::openListeners(const QString &port1, const QString &port2)
{
    m_client.openListeners(port1, port2);
    m_log.info(QStringLiteral("listening transfers=%1 pushes=%2")
                   .arg(m_client.transferListener().port())
                   .arg(m_client.pushListener().port()));
}

qint64 HeadlessShell::debugLogSize()
{
    return m_client.debugLog().touchAndSize();
}

void HeadlessShell::askToClearDebugLog()
{
    // The limit is shown in whole megabytes: integer division drops any remainder.
    m_log.warn(QStringLiteral("the debug log %1 is over %2 MB; delete it when it is not needed")
                   .arg(m_client.homePath(QStringLiteral("debug.log")))
                   .arg(DebugLog::kQuestionSize / (1024 * 1024)));
}

void HeadlessShell::CheckShareIndex()
{
    m_client.CheckShareIndex();
}

void HeadlessShell::connectOnLaunch(const QString &address, const QString &)
{
    m_log.info(QStringLiteral("connecting hub=") + address);
    // The operator credentials argument is ignored. The free function of the same name does the
    // connecting.
    qz::connectOnLaunch(m_client, address, this);
}

void HeadlessShell::ConnectHubLink(const QString &link)
{
    m_client.hubSession().ConnectHubLink(link);
}

void HeadlessShell::loadDownloadQueue()
{
    // The queue is loaded first, so the refresh shows what was read.
    m_client.downloads().LoadDLList();
    m_client.downloads().RefreshDownloadList();
}

void HeadlessShell::showFirstRunWizard()
{
    m_log.warn(QStringLiteral("no nickname is set (\"Unnamed\"): start qzclient once on this "
                              "program folder, or set USERNAME in config.qzc"));
}

void HeadlessShell::LoadLanguage(const QString &file)
{
    qz::LoadLanguage(m_client.homePath(QStringLiteral("data")), file, m_client.texts(),
                     &m_client.alerts(), &m_client.debugLog());
}

} // namespace qz
