/*
 * Runs start-up as a fixed sequence of StartupSteps calls. LaunchMain clears leftovers and resets
 * session state, then showMainWindow runs the load event. The load event loads settings, opens
 * listeners, restores state and connects where asked. The settings are kept in m_settings, and the
 * command line stored by LaunchMain is read later for the hub link, so LaunchMain comes before
 * loadEvent.
 */
#include "app/startup.h"

#include "core/debug_log.h"

namespace qz {

void Startup::LaunchMain(const QString &commandLine, const QString &defaultDownloadFolder)
{
    WriteDebugLog(m_log, QStringLiteral("LaunchMainStart"));
    m_commandLine = commandLine;
    // Leftovers of downloads that never had a file id.
    for (const char *suffix : {".qpf", ".qpd", "qpd.qpf"})
        m_steps.deleteLeftoverFile(defaultDownloadFolder + QLatin1String(suffix));
    m_steps.RegisterUrlProtocols();
    m_steps.resetChatColours();
    m_steps.resetSessionFlags();
    m_steps.clearUserTable();
    m_steps.showMainWindow();
    WriteDebugLog(m_log, QStringLiteral("LaunchMainComplete"));
}

void Startup::loadEvent()
{
    m_steps.prepareMainWindow();
    UILAUNCH();
    const StartupSettings &s = m_settings;
    // Case-sensitive: "unnamed" is a name like any other.
    if (s.userName == u"Unnamed")
        m_steps.showFirstRunWizard();
    m_steps.wizardAlwaysOnTop();
    // Only a language setting longer than four characters is loaded; an empty or short one leaves
    // the language untouched.
    if (s.languageFile.size() > 4)
        m_steps.LoadLanguage(s.languageFile);
}

void Startup::UILAUNCH()
{
    m_steps.prepareTray();
    m_steps.prepareViews();
    m_settings = m_steps.LoadSettings();
    // Listeners open only after LoadSettings because both ports come from the loaded settings.
    m_steps.openListeners(m_settings.listPort, m_settings.listPort2);
    m_steps.fillTrackerPicker();
    m_steps.scanPartialFiles();
    m_steps.fetchHubList();
    // debugLogSize creates an empty log when there is none, so a missing log never triggers the
    // question.
    if (m_steps.debugLogSize() > DebugLog::kQuestionSize)
        m_steps.askToClearDebugLog();
    m_steps.restoreWindowGeometry();
    m_steps.CheckShareIndex();
    if (m_settings.autoConnect) {
        // Login and password joined with nothing between them.
        m_steps.connectOnLaunch(m_settings.autoHubAddress,
                                m_settings.autoHubLogin + m_settings.autoHubPassword);
    }
    const QString link = hubLinkFromCommandLine(m_commandLine);
    // isNull rather than isEmpty is what separates a command line without a hub link from one that
    // has one.
    if (!link.isNull())
        m_steps.ConnectHubLink(link);
    m_steps.loadDownloadQueue();
}

QString Startup::hubLinkFromCommandLine(const QString &commandLine)
{
    const QString lower = commandLine.toLower();
    if (lower.startsWith(u"qzhub://"))
        return lower.sliced(8);
    return {}; // "qztrack://" links and anything else are ignored
}

} // namespace qz
