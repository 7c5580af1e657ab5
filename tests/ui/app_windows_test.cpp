/*
 * Drives the client's real windows with simulated clicks and keys: an alert raises the alert
 * window, which its okay button or a close request hides again; F5 on the settings button opens
 * the debug window, whose dump and checkboxes act on the client at once; and the clear-log
 * question removes the log file only on yes. Each test gets a fresh client in a temporary home
 * directory with a fake clock, plus a main window over that client, and finds widgets by object
 * name.
 */
#include "app/client.h"
#include "app/ui/alert_window.h"
#include "app/ui/debug_window.h"
#include "app/ui/main_window.h"

#include "support/fake_clock.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace qz;

namespace {

// Members are built in declaration order. The home directory and clock must exist before the
// client that is given them, and the client must exist before the window that takes it.
struct WindowsFixture : ::testing::Test
{
    QTemporaryDir home;
    test::FakeClock clock;
    Client client{{home.path(), &clock}};
    MainWindow window{client};

    // Looks a child up by type and object name. A missing widget records a failure that names it,
    // and null is still returned to the caller.
    template<typename T>
    T *find(QWidget *in, const char *name)
    {
        T *w = in->findChild<T *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

} // namespace

TEST_F(WindowsFixture, AlertWindowShowsTheAlertAndHidesOnOkayOrClose)
{
    AlertWindow *alerts = window.alertWindow();
    EXPECT_EQ(alerts->windowTitle(), QStringLiteral("QZ Client Alerts/Info/Logging"));
    client.alerts().ShowAlert(0, QStringLiteral("You were kicked from the hub."));
    ASSERT_TRUE(alerts->isVisible());
    EXPECT_TRUE(alerts->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(find<QLabel>(alerts, "headline")->text(), QStringLiteral("Alert Message"));
    EXPECT_EQ(find<QLabel>(alerts, "message")->text(),
              QStringLiteral("You were kicked from the hub."));

    QTest::mouseClick(find<QPushButton>(alerts, "okay"), Qt::LeftButton);
    EXPECT_FALSE(alerts->isVisible());

    client.alerts().ShowAlert(1, QStringLiteral("second"));
    EXPECT_TRUE(alerts->isVisible());
    // The alert log keeps both alerts even though the window was hidden between them.
    EXPECT_FALSE(alerts->close()); // the close request is refused and hides it
    EXPECT_FALSE(alerts->isVisible());
    EXPECT_EQ(find<QTreeView>(alerts, "alertLog")->model()->rowCount(), 2);
}

TEST_F(WindowsFixture, F5OnSettingsOpensTheDebugWindow)
{
    window.show();
    auto *settings = find<QToolButton>(&window, "sectionSettings");
    QTest::keyClick(settings, Qt::Key_F5);
    DebugWindow *debug = window.debugWindow();
    EXPECT_TRUE(debug->isVisible());
    EXPECT_EQ(debug->windowTitle(), QStringLiteral("Debug Window"));
    EXPECT_FALSE(debug->questionVisible());

    // The fake hub buffer holds "AB". The dump writes each byte in hex followed by a space, so the
    // text ends "41 42 ".
    client.sockets().setHubBuffer([] { return QByteArray("AB"); });
    QTest::mouseClick(find<QPushButton>(debug, "dumpButton"), Qt::LeftButton);
    EXPECT_TRUE(find<QPlainTextEdit>(debug, "dumpText")->toPlainText().endsWith(u"41 42 "));

    find<QCheckBox>(debug, "enableDebugging")->setChecked(true);
    EXPECT_TRUE(client.debugLog().enabled());
    find<QCheckBox>(debug, "forcePassiveSearches")->setChecked(true);
    EXPECT_TRUE(client.forcePassiveSearches);
}

TEST_F(WindowsFixture, ClearLogQuestionDeletesOnlyOnYes)
{
    DebugWindow *debug = window.debugWindow();
    const QString log = client.debugLog().path();
    // Makes sure the log file exists, so that its presence afterwards shows what each answer did.
    client.debugLog().touchAndSize();

    debug->askToClearLog();
    EXPECT_TRUE(debug->questionVisible());
    QTest::mouseClick(find<QPushButton>(debug, "no"), Qt::LeftButton);
    // Either answer hides the whole debug window, not just the question.
    EXPECT_FALSE(debug->isVisible());
    EXPECT_TRUE(QFile::exists(log));

    debug->askToClearLog();
    QTest::mouseClick(find<QPushButton>(debug, "yes"), Qt::LeftButton);
    EXPECT_FALSE(debug->isVisible());
    EXPECT_FALSE(debug->questionVisible());
    EXPECT_FALSE(QFile::exists(log));
}
