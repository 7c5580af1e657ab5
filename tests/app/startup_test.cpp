/*
 * Drives Startup through a scripted StartupSteps that records each call by name, so the tests can
 * check the whole launch sequence and which optional steps run. LaunchMain is given a command line
 * and a download folder. The fixture's RecordingSteps supplies the settings and a debug log size.
 * Its showMainWindow calls back into Startup::loadEvent, so every entry recorded between
 * showMainWindow and shown happens inside that nested call. The DebugLog sits in a temporary
 * directory, so the first test can read back what Startup wrote to the log file.
 */
#include "app/startup.h"
#include "core/debug_log.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz;

namespace {

// Records every call start-up makes, in order.
class RecordingSteps final : public StartupSteps
{
public:
    // Set by the fixture before any launch. showMainWindow dereferences it to re-enter start-up,
    // so it must point at the Startup under test.
    Startup *startup = nullptr;
    StartupSettings settings;
    // Returned by debugLogSize. The tests set it around DebugLog::kQuestionSize to decide whether
    // askToClearDebugLog is expected.
    qint64 logSize = 0;
    QStringList calls;

    void deleteLeftoverFile(const QString &path) override
    {
        calls << QStringLiteral("delete ") + path;
    }
    void RegisterUrlProtocols() override { calls << QStringLiteral("RegisterUrlProtocols"); }
    void resetChatColours() override { calls << QStringLiteral("resetChatColours"); }
    void resetSessionFlags() override { calls << QStringLiteral("resetSessionFlags"); }
    void clearUserTable() override { calls << QStringLiteral("clearUserTable"); }
    void showMainWindow() override
    {
        calls << QStringLiteral("showMainWindow");
        // The expected order shows loadEvent running the rest of the sequence synchronously here:
        // every step from prepareMainWindow through LoadLanguage is recorded before shown.
        startup->loadEvent();
        calls << QStringLiteral("shown");
    }
    void prepareMainWindow() override { calls << QStringLiteral("prepareMainWindow"); }
    void prepareTray() override { calls << QStringLiteral("prepareTray"); }
    void prepareViews() override { calls << QStringLiteral("prepareViews"); }
    // Hands back whatever the test put in settings, so each case steers the optional steps through
    // this one struct.
    StartupSettings LoadSettings() override
    {
        calls << QStringLiteral("LoadSettings");
        return settings;
    }
    void openListeners(const QString &a, const QString &b) override
    {
        calls << QStringLiteral("openListeners %1 %2").arg(a, b);
    }
    void fillTrackerPicker() override { calls << QStringLiteral("fillTrackerPicker"); }
    void scanPartialFiles() override { calls << QStringLiteral("scanPartialFiles"); }
    void fetchHubList() override { calls << QStringLiteral("fetchHubList"); }
    qint64 debugLogSize() override
    {
        calls << QStringLiteral("debugLogSize");
        return logSize;
    }
    void askToClearDebugLog() override { calls << QStringLiteral("askToClearDebugLog"); }
    void restoreWindowGeometry() override { calls << QStringLiteral("restoreWindowGeometry"); }
    void CheckShareIndex() override { calls << QStringLiteral("CheckShareIndex"); }
    void connectOnLaunch(const QString &address, const QString &credentials) override
    {
        calls << QStringLiteral("connectOnLaunch %1 %2").arg(address, credentials);
    }
    void ConnectHubLink(const QString &link) override
    {
        calls << QStringLiteral("ConnectHubLink ") + link;
    }
    void loadDownloadQueue() override { calls << QStringLiteral("loadDownloadQueue"); }
    void showFirstRunWizard() override { calls << QStringLiteral("showFirstRunWizard"); }
    void wizardAlwaysOnTop() override { calls << QStringLiteral("wizardAlwaysOnTop"); }
    void LoadLanguage(const QString &file) override
    {
        calls << QStringLiteral("LoadLanguage ") + file;
    }
};

// Members are built in declaration order. The temporary directory must exist before the log path
// is taken from it, and steps must exist before Startup, which is given them.
struct StartupFixture : ::testing::Test
{
    QTemporaryDir dir;
    DebugLog log{dir.filePath(QStringLiteral("debug.log"))};
    RecordingSteps steps;
    Startup startup{steps, &log};

    StartupFixture()
    {
        // Closes the loop for showMainWindow; without it the nested loadEvent call would go
        // through a null pointer.
        steps.startup = &startup;
        // A named user with both listen ports set is the baseline every test starts from.
        steps.settings.userName = QStringLiteral("Bob");
        steps.settings.listPort = QStringLiteral("40004");
        steps.settings.listPort2 = QStringLiteral("40005");
    }
};

} // namespace

TEST_F(StartupFixture, RunsEveryStepInItsFixedOrder)
{
    // Enabled so that the start and completion markers reach the file read back at the end.
    log.setEnabled(true);
    // Exactly Unnamed, with the capital, brings up the first-run wizard; in the second test
    // lowercase unnamed does not.
    steps.settings.userName = QStringLiteral("Unnamed");
    steps.settings.autoConnect = true;
    steps.settings.autoHubAddress = QStringLiteral("hub.example:21012");
    steps.settings.autoHubLogin = QStringLiteral("op");
    steps.settings.autoHubPassword = QStringLiteral("secret");
    steps.settings.languageFile = QStringLiteral("German_lang.dat");
    // One over the threshold: in the second test a size equal to kQuestionSize asks nothing.
    steps.logSize = DebugLog::kQuestionSize + 1;

    // The scheme is matched regardless of case and the rest is lowercased, as the expected entry
    // ConnectHubLink hub.example:4000/ shows.
    startup.LaunchMain(QStringLiteral("QZHUB://Hub.Example:4000/"), QStringLiteral("/dl/"));

    // The three leftover paths are built from the download folder /dl/. The auto-connect
    // credentials arrive as login and password joined with nothing between them, giving opsecret.
    // openListeners only follows LoadSettings, so it gets the fixture's ports.
    const QStringList expected = {
        QStringLiteral("delete /dl/.qpf"),
        QStringLiteral("delete /dl/.qpd"),
        QStringLiteral("delete /dl/qpd.qpf"),
        QStringLiteral("RegisterUrlProtocols"),
        QStringLiteral("resetChatColours"),
        QStringLiteral("resetSessionFlags"),
        QStringLiteral("clearUserTable"),
        QStringLiteral("showMainWindow"),
        QStringLiteral("prepareMainWindow"),
        QStringLiteral("prepareTray"),
        QStringLiteral("prepareViews"),
        QStringLiteral("LoadSettings"),
        QStringLiteral("openListeners 40004 40005"),
        QStringLiteral("fillTrackerPicker"),
        QStringLiteral("scanPartialFiles"),
        QStringLiteral("fetchHubList"),
        QStringLiteral("debugLogSize"),
        QStringLiteral("askToClearDebugLog"),
        QStringLiteral("restoreWindowGeometry"),
        QStringLiteral("CheckShareIndex"),
        QStringLiteral("connectOnLaunch hub.example:21012 opsecret"),
        QStringLiteral("ConnectHubLink hub.example:4000/"),
        QStringLiteral("loadDownloadQueue"),
        QStringLiteral("showFirstRunWizard"),
        QStringLiteral("wizardAlwaysOnTop"),
        QStringLiteral("LoadLanguage German_lang.dat"),
        QStringLiteral("shown"),
    };
    EXPECT_EQ(steps.calls, expected);
    QFile f(log.path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Each marker ends in CR LF.
    EXPECT_EQ(f.readAll(), QByteArray("LaunchMainStart\r\nLaunchMainComplete\r\n"));
}

TEST_F(StartupFixture, OptionalStepsFollowTheirConditions)
{
    // Each row is one launch, and its flags say which optional steps must appear. language_
    // carries its trailing underscore only to keep it apart from the language string.
    struct Case
    {
        QString userName, language, commandLine;
        qint64 logSize;
        bool wizard, language_, link, question;
    } cases[] = {
        {QStringLiteral("unnamed"), QStringLiteral("x_lang.dat"), QStringLiteral("qztrack://t:1/"),
         DebugLog::kQuestionSize, false, true, false, false},
        {QStringLiteral("Unnamed"), QStringLiteral("abcd"), QString(), 0, true, false, false,
         false},
        {QStringLiteral("Bob"), QString(), QStringLiteral("--home /x"), 0, false, false, false,
         false},
        {QStringLiteral("Bob"), QString(), QStringLiteral("qzhub://a:1"),
         DebugLog::kQuestionSize + 1, false, false, true, true},
    };
    // The same Startup and steps are reused, so only the call list is cleared. Settings fields not
    // set here keep the fixture values, which leaves autoConnect false throughout.
    for (const auto &c : cases) {
        steps.calls.clear();
        steps.settings.userName = c.userName;
        steps.settings.languageFile = c.language;
        steps.logSize = c.logSize;
        startup.LaunchMain(c.commandLine, QStringLiteral("/dl/"));
        // Although it is declared after the launch, it still labels every expectation below it in
        // this iteration.
        SCOPED_TRACE(c.userName.toStdString() + " " + c.commandLine.toStdString());
        // Anchors the prefix at the start of a recorded entry, so LoadLanguage matches
        // LoadLanguage x_lang.dat. The prefixes hold no regex metacharacters, so they match
        // literally.
        auto has = [&](const char *prefix) {
            return !steps.calls.filter(QRegularExpression(u'^' + QLatin1String(prefix))).isEmpty();
        };
        // Row by row: lowercase unnamed gives no wizard, and neither a qztrack link nor --home
        // counts as a hub link. abcd and an empty name load no language, while x_lang.dat does.
        EXPECT_EQ(has("showFirstRunWizard"), c.wizard);
        EXPECT_EQ(has("LoadLanguage"), c.language_);
        EXPECT_EQ(has("ConnectHubLink"), c.link);
        EXPECT_EQ(has("askToClearDebugLog"), c.question);
        // autoConnect stays false here, so no launch connection is made even when a hub link is
        // present.
        EXPECT_FALSE(has("connectOnLaunch"));
        // Called in every row, whatever happened to the wizard.
        EXPECT_TRUE(has("wizardAlwaysOnTop"));
    }
}
