// The executables answer --help and --version without a display.
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

TEST(CommandLineScenario, HelpAndVersionNeedNoDisplay)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A window system that cannot start: any attempt to open one aborts.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    struct Case
    {
        const char *program;
        const char *argument;
        const char *expected;
    };
    // A case passes when the program exits normally with code 0 within ten seconds and its
    // standard output contains the expected text. The version texts end in a space, so only the
    // program name is fixed.
    const Case cases[] = {
        {"qzclient", "--version", "qzclient "},
        {"qzclient", "--help", "Usage: qzclient"},
        {"qzclientd", "--version", "qzclientd "},
        {"qzclientd", "--help", "Usage: qzclientd"},
        {"qzhub", "--help", "qzhub"},
        {"qztracker", "--help", "qztracker"},
    };
    for (const Case &c : cases) {
        QProcess p;
        p.setProcessEnvironment(env);
        // QZ_BINARY_DIR comes from the build and names the directory holding the programs.
        p.start(QStringLiteral(QZ_BINARY_DIR "/") + QLatin1String(c.program),
                {QLatin1String(c.argument)});
        ASSERT_TRUE(p.waitForFinished(10000)) << c.program;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.program << " " << c.argument;
        EXPECT_EQ(p.exitCode(), 0) << c.program << " " << c.argument;
        EXPECT_TRUE(p.readAllStandardOutput().contains(c.expected))
            << c.program << " " << c.argument;
    }
}

} // namespace
