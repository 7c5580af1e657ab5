/*
 * Tests registering URL scheme handlers: RegisterUrlProtocols with the freedesktop registrar, the
 * quoting and reading of desktop entry Exec keys, and the values that make up a scheme's class
 * tree on Windows. The UrlProtocolsTest fixture points XDG_DATA_HOME at a temporary folder, so
 * QStandardPaths gives a private applications folder. It builds a FreedesktopUrlSchemeRegistrar
 * over that folder with a RecordingRunner that keeps commands instead of starting them, and
 * restores the variable afterwards. Tests compare the written .desktop files and the recorded
 * xdg-mime calls. The remaining tests call desktopEntryProgram, desktopExecArgument and
 * windowsUrlSchemeValues directly over tables of inputs.
 */
#include "desktop/url_protocols.h"
#include "desktop/url_scheme_registrar.h"
#include "desktop/windows_url_scheme_registrar.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz;

namespace {

// Stores each call as one list, program first and then the arguments, so a test can compare a
// whole command line at once; nothing is started.
class RecordingRunner final : public CommandRunner
{
public:
    void startDetached(const QString &program, const QStringList &arguments) override
    {
        calls << (QStringList{program} + arguments);
    }
    QList<QStringList> calls;
};

QString readText(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty string, so a missing file compares equal to
    // QString().
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Writes a one-line shell script and then sets exactly the given permission bits; whether the
// owner execute bit is among them decides if a companion counts as runnable. ASSERT_TRUE returns
// early, which is why this helper returns void.
void writeFile(const QString &path, QFileDevice::Permissions permissions)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    ASSERT_TRUE(f.setPermissions(permissions));
}

// A sandbox XDG_DATA_HOME, a program folder and a registrar writing where the
// real one would, with xdg-mime recorded instead of run.
class UrlProtocolsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both temporary folders are checked before the environment is touched.
        ASSERT_TRUE(m_data.isValid());
        ASSERT_TRUE(m_programFolder.isValid());
        // The old value and whether the variable was set at all are saved before it is replaced,
        // so TearDown can tell a previously empty value from an unset one.
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        m_hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
        // Read after the change, so applications lies inside m_data; the first test checks that it
        // is XDG_DATA_HOME/applications.
        applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        // Built without a list of system folders, unlike the two tests that pass one explicitly.
        registrar = std::make_unique<FreedesktopUrlSchemeRegistrar>(applications, runner);
    }
    void TearDown() override
    {
        // Restores the saved value, or unsets the variable if it was unset before, instead of
        // leaving it set to an empty string.
        if (m_hadDataHome)
            qputenv("XDG_DATA_HOME", m_oldDataHome);
        else
            qunsetenv("XDG_DATA_HOME");
    }

    QString programFolder() const { return m_programFolder.path(); }
    QString desktopFile(const QString &name) const { return QDir(applications).filePath(name); }

    QString applications;
    RecordingRunner runner;
    std::unique_ptr<FreedesktopUrlSchemeRegistrar> registrar;

private:
    QTemporaryDir m_data;
    QTemporaryDir m_programFolder;
    QByteArray m_oldDataHome;
    bool m_hadDataHome = false;
};

} // namespace

TEST_F(UrlProtocolsTest, RegistersTheHubSchemeInTheUsersApplicationsFolder)
{
    EXPECT_EQ(applications,
              QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("applications")));
    // The blank in "Q Z" shows that the program path is quoted in the Exec line.
    const QString program = programFolder() + QStringLiteral("/Q Z/qzclient");

    RegisterUrlProtocols(*registrar, program, programFolder());

    // The whole entry is compared byte for byte: quoted Exec with %u, NoDisplay=true and the
    // single qzhub MimeType.
    EXPECT_EQ(readText(desktopFile(QStringLiteral("qzclient.desktop"))),
              QStringLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=QZ Client\n"
                             "Comment=URL: QZ Hub Address\n"
                             "Exec=\"%1\" %u\n"
                             "Terminal=false\n"
                             "NoDisplay=true\n"
                             "MimeType=x-scheme-handler/qzhub;\n")
                  .arg(program));
    // Exactly one xdg-mime default call, making the new file the qzhub handler.
    ASSERT_EQ(runner.calls.size(), 1);
    EXPECT_EQ(runner.calls[0], (QStringList{QStringLiteral("xdg-mime"), QStringLiteral("default"),
                                            QStringLiteral("qzclient.desktop"),
                                            QStringLiteral("x-scheme-handler/qzhub")}));
    // Nothing for qzcrc while the companion program is missing.
    EXPECT_FALSE(QFile::exists(desktopFile(QStringLiteral("qzclient-qzcrc.desktop"))));
}

TEST_F(UrlProtocolsTest, RegistersHashLinksOnlyForAnExecutableCompanion)
{
    const QString companion = QDir(programFolder()).filePath(companionProgramName());
    const QString program = programFolder() + QStringLiteral("/qzclient");

    // Read and write only: without the execute bit, no hash link entry is written and only the
    // qzhub call is recorded.
    writeFile(companion, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    RegisterUrlProtocols(*registrar, program, programFolder());
    EXPECT_EQ(runner.calls.size(), 1) << "a companion that cannot run is not registered";

    // Cleared so that the count of two below covers only the second run.
    runner.calls.clear();
    writeFile(companion, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    RegisterUrlProtocols(*registrar, program, programFolder());
    const QString text = readText(desktopFile(QStringLiteral("qzclient-qzcrc.desktop")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nName=VEZ_Idavi\n"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("\nComment=URL: QZ CRC HashLink\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"%1\" %u\n").arg(companion)));
    EXPECT_TRUE(text.contains(QStringLiteral("\nMimeType=x-scheme-handler/qzcrc;\n")));
    ASSERT_EQ(runner.calls.size(), 2);
    EXPECT_EQ(runner.calls[1], (QStringList{QStringLiteral("xdg-mime"), QStringLiteral("default"),
                                            QStringLiteral("qzclient-qzcrc.desktop"),
                                            QStringLiteral("x-scheme-handler/qzcrc")}));
}

TEST_F(UrlProtocolsTest, RunningTwiceLeavesTheSameFilesAndRegistersAgain)
{
    const QString program = programFolder() + QStringLiteral("/qzclient");
    RegisterUrlProtocols(*registrar, program, programFolder());
    const QString first = readText(desktopFile(QStringLiteral("qzclient.desktop")));
    RegisterUrlProtocols(*registrar, program, programFolder());

    EXPECT_EQ(readText(desktopFile(QStringLiteral("qzclient.desktop"))), first);
    EXPECT_EQ(QDir(applications).entryList(QDir::Files),
              QStringList{QStringLiteral("qzclient.desktop")});
    // The second run writes the same text but still calls xdg-mime again, so there are two calls
    // over the two runs.
    EXPECT_EQ(runner.calls.size(), 2);

    // A program that moved replaces the old command.
    RegisterUrlProtocols(*registrar, program + QStringLiteral("2"), programFolder());
    // Running from a new path rewrites the Exec line with that path.
    EXPECT_TRUE(readText(desktopFile(QStringLiteral("qzclient.desktop")))
                    .contains(QStringLiteral("Exec=\"%1\" %u").arg(program + QStringLiteral("2"))));
}

TEST_F(UrlProtocolsTest, UnsafeHandlersWriteNothingAndRunNothing)
{
    // In the first test, the second and fourth values appear as the entry's Comment and Name.
    const UrlSchemeHandler good{QStringLiteral("qzhub"), QStringLiteral("URL: QZ Hub Address"),
                                QStringLiteral("/opt/qz/qzclient"), QStringLiteral("QZ Client"),
                                QStringLiteral("qzclient.desktop")};
    struct Case
    {
        const char *why;
        UrlSchemeHandler handler;
    };
    std::vector<Case> cases;
    // Copies the valid handler and changes one field, so each case is refused for that field
    // alone.
    auto with = [&](const char *why, auto change) {
        UrlSchemeHandler h = good;
        change(h);
        cases.push_back({why, h});
    };
    with("relative program", [](auto &h) { h.program = QStringLiteral("qzclient"); });
    // A line feed would end the Exec line and start another key in the entry.
    with("line feed in the path",
         [](auto &h) { h.program = QStringLiteral("/opt/qz\nExec=/bin/evil/qzclient"); });
    with("file id leaving the folder",
         [](auto &h) { h.desktopFileName = QStringLiteral("../qzclient.desktop"); });
    with("scheme with a blank", [](auto &h) { h.scheme = QStringLiteral("qz hub"); });

    for (const Case &c : cases) {
        EXPECT_FALSE(registrar->registerHandler(c.handler)) << c.why;
        // desktopEntryText gives an empty text for each handler that registerHandler refuses.
        EXPECT_TRUE(desktopEntryText(c.handler).isEmpty()) << c.why;
    }
    // No refused case wrote a file or ran xdg-mime, and the same registrar still accepts the valid
    // handler afterwards.
    EXPECT_TRUE(runner.calls.isEmpty());
    EXPECT_TRUE(QDir(applications).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(registrar->registerHandler(good));
}

// An installed program has its entry in a system applications folder. The
// user file of the same name that every start used to write hid that entry
// from the menus (it says NoDisplay=true).
TEST_F(UrlProtocolsTest, AnInstalledProgramUsesItsSystemEntryAndHidesNothing)
{
    QTemporaryDir system;
    QTemporaryDir bin;
    const QString program = QDir(bin.path()).filePath(QStringLiteral("qzclient"));
    writeFile(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile entry(QDir(system.path()).filePath(QStringLiteral("qzclient.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    // The system entry's Exec names qzclient without a path. Putting bin first on PATH makes that
    // name resolve to the program being registered.
    entry.write("[Desktop Entry]\nType=Application\nName=QZ Client\nExec=qzclient %u\n"
                "MimeType=x-scheme-handler/qzhub;x-scheme-handler/qztrack;\n");
    entry.close();
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + oldPath);

    // What an earlier start of the same program wrote.
    RegisterUrlProtocols(*registrar, program, programFolder());
    ASSERT_TRUE(QFile::exists(desktopFile(QStringLiteral("qzclient.desktop"))));
    // The user file from the first run is present; the calls from that run are dropped.
    runner.calls.clear();

    // This registrar also searches the system folder. It removes the user file of the same name
    // and only runs xdg-mime for the system entry's name.
    FreedesktopUrlSchemeRegistrar installed(applications, runner, {applications, system.path()});
    RegisterUrlProtocols(installed, program, programFolder());
    // PATH is restored before the assertions, so a failing ASSERT_EQ cannot leave it changed.
    qputenv("PATH", oldPath);

    EXPECT_EQ(QDir(applications).entryList(QDir::Files), QStringList{});
    ASSERT_EQ(runner.calls.size(), 1);
    EXPECT_EQ(runner.calls[0], (QStringList{QStringLiteral("xdg-mime"), QStringLiteral("default"),
                                            QStringLiteral("qzclient.desktop"),
                                            QStringLiteral("x-scheme-handler/qzhub")}));
}

TEST_F(UrlProtocolsTest, ABuildTreeBesideAnInstalledProgramRegistersUnderItsOwnName)
{
    QTemporaryDir system;
    QFile entry(QDir(system.path()).filePath(QStringLiteral("qzclient.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    // This Exec names a program that does not exist, so the system entry does not describe the
    // program being registered.
    entry.write("[Desktop Entry]\nExec=/usr/bin/qzclient-not-here %u\n");
    entry.close();
    const QString program = programFolder() + QStringLiteral("/build/qzclient");

    // A file of the user's own under the system entry's name stays.
    QFile mine(desktopFile(QStringLiteral("qzclient.desktop")));
    // The applications folder does not exist yet under the fresh XDG_DATA_HOME.
    ASSERT_TRUE(QDir().mkpath(applications));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("[Desktop Entry]\nName=Mine\nExec=/opt/mine %u\n");
    mine.close();

    FreedesktopUrlSchemeRegistrar registrar(applications, runner, {system.path()});
    RegisterUrlProtocols(registrar, program, programFolder());

    // The user's own qzclient.desktop is left as it was, and registration goes to a separate
    // qzclient-local.desktop.
    EXPECT_EQ(QDir(applications).entryList(QDir::Files),
              (QStringList{QStringLiteral("qzclient-local.desktop"),
                           QStringLiteral("qzclient.desktop")}));
    EXPECT_TRUE(readText(desktopFile(QStringLiteral("qzclient.desktop")))
                    .contains(QStringLiteral("Name=Mine")));
    EXPECT_TRUE(readText(desktopFile(QStringLiteral("qzclient-local.desktop")))
                    .contains(QStringLiteral("\nExec=\"%1\" %u\n").arg(program)));
    ASSERT_EQ(runner.calls.size(), 1);
    // The third item of the xdg-mime command is the desktop file being made default.
    EXPECT_EQ(runner.calls[0].value(2), QStringLiteral("qzclient-local.desktop"));
}

TEST(DesktopEntryProgram, ReadsTheProgramOfTheExecKey)
{
    const struct
    {
        const char *text;
        const char *program;
    } cases[] = {
        {"[Desktop Entry]\nExec=/usr/bin/qzclient %u\n", "/usr/bin/qzclient"},
        {"[Desktop Entry]\nExec=\"/home/a b/qzclient\" %u\n", "/home/a b/qzclient"},
        {"[Desktop Entry]\nExec=\"/x/\\\\$HOME/a\\\\\\\\b\" %u\n", "/x/$HOME/a\\b"},
        {"[Desktop Action x]\nExec=/bin/other\n[Desktop Entry]\nExec=/bin/qz\n", "/bin/qz"},
        {"[Desktop Entry]\nName=No command\n", ""},
        {"[Desktop Entry]\nExec=no-such-program-on-path %u\n", ""},
    };
    // Only the Exec key of the [Desktop Entry] group counts. A missing Exec gives an empty string,
    // and so does a bare name that does not resolve to a program.
    for (const auto &c : cases) {
        EXPECT_EQ(desktopEntryProgram(QString::fromUtf8(c.text)), QString::fromUtf8(c.program))
            << c.text;
    }
    // What desktopEntryText writes reads back as the same program.
    const QString odd = QStringLiteral("/x/`it's` $100%/a\\b \"q\"");
    const UrlSchemeHandler h{QStringLiteral("qzhub"), QStringLiteral("d"), odd,
                             QStringLiteral("QZ Client"), QStringLiteral("qzclient.desktop")};
    EXPECT_EQ(desktopEntryProgram(desktopEntryText(h)), odd);
}

TEST(DesktopExecArgument, QuotesSoThatThePathArrivesUnchanged)
{
    // Expected texts are the bytes of the desktop file: Exec quoting first,
    // then the file's string escaping doubles each backslash.
    const struct
    {
        const char *argument;
        // The quoted argument as it appears in the file text, after both escaping layers.
        const char *inFile;
    } cases[] = {
        {"/usr/bin/qzclient", R"("/usr/bin/qzclient")"},
        {"/home/a b/qzclient", R"("/home/a b/qzclient")"},
        {"/x/$HOME/q", R"("/x/\\$HOME/q")"},
        {"/x/`id`/q", R"("/x/\\`id\\`/q")"},
        {"/x/\"q\"", R"("/x/\\"q\\"")"},
        {"/x/a\\b", R"("/x/a\\\\b")"},
        {"/x/100%u", R"("/x/100%%u")"},
        {"/x/it's;&|<>", R"("/x/it's;&|<>")"},
    };
    // For example, the one backslash in "/x/a\\b" becomes two under Exec quoting and four under
    // the file's escaping. A percent is doubled so it is not read as a field code like %u. The
    // characters ; & | < > and a single quote need no escape inside the double quotes.
    for (const auto &c : cases) {
        EXPECT_EQ(desktopExecArgument(QString::fromUtf8(c.argument)), QString::fromUtf8(c.inFile))
            << c.argument;
    }
}

TEST(WindowsUrlSchemeValues, DescribeTheClassTreeOfOneScheme)
{
    const UrlSchemeHandler handler{QStringLiteral("qzhub"), QStringLiteral("URL: QZ Hub Address"),
                                   QStringLiteral("/Program Files/QZ/qzclient.exe"),
                                   QStringLiteral("QZ Client"), QStringLiteral("qzclient.desktop")};
    const QList<RegistryValue> values = windowsUrlSchemeValues(handler);
    // The program is written with native separators, quoted, and followed by %1.
    const QString command =
        QLatin1Char('"') +
        QDir::toNativeSeparators(QStringLiteral("/Program Files/QZ/qzclient.exe")) +
        QStringLiteral("\" %1");
    // Each value's key is the scheme, a subkey path and a value name, with "Default" for the key's
    // unnamed value.
    const QList<RegistryValue> expected{
        {QStringLiteral("qzhub/Default"), QStringLiteral("URL: QZ Hub Address")},
        {QStringLiteral("qzhub/URL Protocol"), QStringLiteral("")},
        {QStringLiteral("qzhub/EditFlags"), 2},
        {QStringLiteral("qzhub/shell/open/command/Default"), command},
    };
    // QList equality compares in order, so the values must also come out in this sequence.
    EXPECT_EQ(values, expected);
}
