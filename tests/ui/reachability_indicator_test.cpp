// The status bar's reachability item in English and German, its switch to
// passive mode, and the settings' switch for mapping.
#include "net/ui/reachability_indicator.h"

#include "app/client.h"
#include "app/ui/main_window.h"
#include "app/ui/shell.h"
#include "net/reachability.h"
#include "settings/language_file.h"
#include "settings/ui/settings_window.h"
#include "settings/ui_texts.h"

#include "support/fake_clock.h"
#include "support/fake_router.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qz::net {
namespace {

// What one indicator shows, gathered by shown() and compared field by field with each case:
// whether the item is visible, its line, its tooltip, and whether the passive-mode button (rather
// than the plain label) carries the line.
struct Shown
{
    bool visible;
    QString line;
    QString tooltip;
    bool passiveButton;
};

// What the item shows: the line, or the button that carries it.
Shown shown(ReachabilityIndicator &indicator)
{
    // The label and the button take turns carrying the same line; the check below fails when both
    // or neither are visible, and the line is read from whichever one is shown.
    auto *label = indicator.findChild<QLabel *>(QStringLiteral("reachabilityText"));
    auto *button = indicator.findChild<QToolButton *>(QStringLiteral("usePassiveMode"));
    EXPECT_NE(label->isHidden(), button->isHidden()) << "the line shows once";
    return {!indicator.isHidden(), button->isHidden() ? label->text() : button->text(),
            indicator.toolTip(), !button->isHidden()};
}

// Each case gets a fresh clock, fake router, reachability and two indicators on one bar: one
// without texts, which shows English, and one with the German texts, so both languages are checked
// against the same router answer.
TEST(ReachabilityIndicator, SaysWhereTheClientStandsInEnglishAndGerman)
{
    const QList<QHostAddress> home{QHostAddress(QStringLiteral("192.168.1.20"))};
    const QList<QHostAddress> open{QHostAddress(QStringLiteral("198.51.100.20"))};
    UiTexts german;
    // Every German expectation depends on this file, so the test stops here if Deutsch_lang.dat
    // cannot be read from the source data directory.
    ASSERT_TRUE(LoadLanguage(QStringLiteral(QZ_SOURCE_DIR "/data"),
                             QStringLiteral("Deutsch_lang.dat"), german, nullptr));
    struct Case
    {
        const char *name;
        bool online, refuses;
        QList<QHostAddress> addresses;
        Shown english, inGerman;
    };
    // online and refuses set the fake router's behaviour, and addresses are what the client sees
    // as its local addresses: home is a private-range address, open a public one. The German
    // expectations leave the tooltip empty because only its first line is compared.
    const Case cases[] = {
        {"mapped",
         true,
         false,
         home,
         {true, QStringLiteral("Reachable: ports mapped on the router (203.0.113.7)"),
          QStringLiteral("Reachable: ports mapped on the router (203.0.113.7)\n"
                         "Ports 40004 and 40005 by UPnP IGD"),
          false},
         {true,
          QStringLiteral("Erreichbar – Ports am Router weitergeleitet (203.0.113.7)"),
          {},
          false}},
        {"no router, public address",
         false,
         false,
         open,
         {true, QStringLiteral("No router found: direct mode on this network"),
          QStringLiteral("No router found: direct mode on this network\nPorts 40004 and 40005"),
          false},
         {true, QStringLiteral("Kein Router gefunden – direkter Modus in diesem Netz"), {}, false}},
        {"router refuses",
         true,
         true,
         home,
         {true, QStringLiteral("Not reachable from outside: use passive mode"),
          QStringLiteral("Not reachable from outside: use passive mode\n"
                         "Ports 40004 and 40005: UPnP error 606"),
          true},
         {true, QStringLiteral("Von außen nicht erreichbar – passiven Modus verwenden"), {}, true}},
    };
    for (const Case &c : cases) {
        test::FakeClock clock;
        test::FakeRouter router;
        router.online = c.online;
        router.refuses = c.refuses;
        Reachability reach(&router, clock);
        // The lambda captures the case by reference, so the reachability reads this case's
        // addresses each time it asks.
        reach.setLocalAddresses([&c] { return c.addresses; });
        int switched = 0;
        // On a status bar's width, as in the main window.
        QWidget bar;
        auto *layout = new QHBoxLayout(&bar);
        // Only the English item counts clicks on its passive-mode button; the German one gets a
        // no-op callback.
        auto *english = new ReachabilityIndicator(reach, nullptr, [&switched] { ++switched; });
        auto *inGerman = new ReachabilityIndicator(reach, &german, [] {});
        layout->addWidget(english);
        layout->addWidget(inGerman);
        layout->addStretch(1);
        // 1400 pixels leaves room for every full line, so nothing is shortened here; shortening is
        // covered by NarrowBarShortensTheLineAtItsEnd.
        bar.resize(1400, 40);
        bar.show();
        // Activating the layout and delivering pending LayoutRequest events lets the indicators
        // resize to their new text before shown() reads them.
        const auto relayout = [&] {
            layout->activate();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        };
        reach.setPorts(40004, 40005);
        reach.setActive(true);
        relayout();
        // Until the fake router answers, every case shows the same line while the request is
        // pending.
        EXPECT_EQ(shown(*english).line, QStringLiteral("Asking the router to forward the ports..."))
            << c.name;
        router.serve();
        relayout();

        const Shown e = shown(*english);
        EXPECT_EQ(e.visible, c.english.visible) << c.name;
        EXPECT_EQ(e.line, c.english.line) << c.name;
        EXPECT_EQ(e.tooltip, c.english.tooltip) << c.name;
        EXPECT_EQ(e.passiveButton, c.english.passiveButton) << c.name;
        const Shown g = shown(*inGerman);
        EXPECT_EQ(g.line, c.inGerman.line) << c.name;
        // Only the start of the German tooltip is checked, since the expected detail line is not
        // given for German.
        EXPECT_TRUE(g.tooltip.startsWith(c.inGerman.line)) << c.name;
        EXPECT_EQ(g.passiveButton, c.inGerman.passiveButton) << c.name;
        // Only the refusing case has the button. Its German accessible name is checked, then one
        // click on the English button must call its callback exactly once.
        if (c.english.passiveButton) {
            EXPECT_EQ(inGerman->findChild<QToolButton *>()->accessibleName(),
                      QStringLiteral("Passiven Modus verwenden"));
            QTest::mouseClick(english->findChild<QToolButton *>(), Qt::LeftButton);
            EXPECT_EQ(switched, 1) << c.name;
        }

        // Turning mapping off hides the whole item, whatever the router said.
        reach.setActive(false);
        EXPECT_TRUE(english->isHidden()) << c.name << ": nothing shown while mapping is off";
    }
}

TEST(ReachabilityIndicator, NarrowBarShortensTheLineAtItsEnd)
{
    test::FakeClock clock;
    test::FakeRouter router;
    router.refuses = true;
    Reachability reach(&router, clock);
    QWidget bar;
    auto *layout = new QHBoxLayout(&bar);
    auto *indicator = new ReachabilityIndicator(reach, nullptr, [] {});
    layout->addWidget(indicator);
    reach.setPorts(40004, 40005);
    reach.setActive(true);
    router.serve();
    // Sixty pixels above the minimum size hint is too narrow for the full line, so the button text
    // is cut and ends in an ellipsis (U+2026). It must still be a prefix of the full line, while
    // line() and the tooltip keep the whole text.
    bar.resize(indicator->minimumSizeHint().width() + 60, 40);
    bar.show();
    layout->activate();
    const QString full = QStringLiteral("Not reachable from outside: use passive mode");
    const QString text = indicator->findChild<QToolButton *>()->text();
    EXPECT_TRUE(text.endsWith(QChar(0x2026))) << text.toStdString();
    EXPECT_TRUE(full.startsWith(text.chopped(1))) << text.toStdString();
    EXPECT_EQ(indicator->line(), full);
    EXPECT_TRUE(indicator->toolTip().startsWith(full));

    // Widening past sizeHint brings back the full, uncut line on the button.
    bar.resize(indicator->sizeHint().width() + 40, 40);
    layout->activate();
    EXPECT_EQ(indicator->findChild<QToolButton *>()->text(), full);
}

TEST(ReachabilityIndicator, StatusBarAndSettingsOfTheRunningClient)
{
    QTemporaryDir home;
    // The client takes ownership of the fake router, so a raw pointer is kept to drive it after
    // the move.
    auto fake = std::make_unique<test::FakeRouter>();
    test::FakeRouter *router = fake.get();
    // A refusing router puts the running client into the not-reachable state, which shows the
    // passive-mode button.
    router->refuses = true;
    ClientOptions options;
    options.home = home.path();
    options.portMapper = std::move(fake);
    Client client(std::move(options));
    client.settings().set<SettingKey::USERNAME>(QStringLiteral("Tester"));
    ShellOptions shellOptions;
    shellOptions.registerUrlSchemes = false;
    shellOptions.trayAvailable = false;
    Shell shell(client, shellOptions);
    shell.start();
    // The test waits up to ten seconds for both listeners to report a nonzero port, then lets the
    // router answer.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return client.transferListener().port() && client.pushListener().port(); }, 10000));
    router->serve();

    auto *indicator = shell.window().statusBar()->findChild<ReachabilityIndicator *>(
        QStringLiteral("reachability"));
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(indicator->line(), QStringLiteral("Not reachable from outside: use passive mode"));
    EXPECT_FALSE(indicator->findChild<QToolButton *>(QStringLiteral("usePassiveMode"))->isHidden());
    // One click: passive mode, and the item goes.
    QTest::mouseClick(indicator->findChild<QToolButton *>(QStringLiteral("usePassiveMode")),
                      Qt::LeftButton);
    // A single click switches on passive connections (PASSCONN) and hides the item.
    EXPECT_TRUE(client.settings().get<SettingKey::PASSCONN>());
    EXPECT_TRUE(indicator->isHidden());

    auto *mapPorts = shell.settingsWindow().findChild<QCheckBox *>(QStringLiteral("set_mapports"));
    ASSERT_NE(mapPorts, nullptr);
    EXPECT_TRUE(mapPorts->isChecked());
    // The ampersand is the mnemonic marker and is stripped before comparing the label.
    EXPECT_EQ(mapPorts->text().remove(QLatin1Char('&')),
              QStringLiteral("Map ports on the router automatically"));
    mapPorts->click();
    EXPECT_FALSE(client.programOptions().mapPorts());
    // The checkbox also follows the option when it is changed outside the settings window.
    client.programOptions().setMapPorts(true);
    EXPECT_TRUE(mapPorts->isChecked());
}

// Screenshots of the status bar in each state and of the settings' switch,
// in English and German, when asked for: QZ_SCREENSHOTS=dir (run under Xvfb
// with QT_QPA_PLATFORM=xcb).
TEST(ReachabilityIndicator, Screenshots)
{
    const QString dir = qEnvironmentVariable("QZ_SCREENSHOTS");
    // This test only runs when a directory for screenshots is given.
    if (dir.isEmpty())
        GTEST_SKIP() << "QZ_SCREENSHOTS not set";
    QTemporaryDir home;
    auto fake = std::make_unique<test::FakeRouter>();
    test::FakeRouter *router = fake.get();
    ClientOptions options;
    options.home = home.path();
    options.portMapper = std::move(fake);
    Client client(std::move(options));
    client.settings().set<SettingKey::USERNAME>(QStringLiteral("Tester"));
    // A private local address with a router that does not refuse gives the mapped state, as in the
    // first case of the earlier test.
    client.reachability().setLocalAddresses(
        [] { return QList<QHostAddress>{QHostAddress(QStringLiteral("192.168.1.20"))}; });
    ShellOptions shellOptions;
    shellOptions.registerUrlSchemes = false;
    shellOptions.trayAvailable = false;
    Shell shell(client, shellOptions);
    shell.start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return client.transferListener().port() && client.pushListener().port(); }, 10000));
    // Each widget is shown, raised and given 100 ms to paint before it is grabbed into
    // dir/name.png.
    const auto save = [&](QWidget *w, const QString &name) {
        w->show();
        w->raise();
        QTest::qWait(100);
        w->grab().save(QStringLiteral("%1/%2.png").arg(dir, name));
    };
    for (const char *language : {"English", "Deutsch"}) {
        // English uses the client's built-in texts. For Deutsch the German file is loaded into the
        // client's texts, and they stay in use for the rest of the run. The load's result is not
        // checked.
        if (QLatin1String(language) == QLatin1String("Deutsch"))
            LoadLanguage(QStringLiteral(QZ_SOURCE_DIR "/data"), QStringLiteral("Deutsch_lang.dat"),
                         client.texts(), nullptr);
        const std::pair<bool, const char *> states[] = {{false, "mapped"}, {true, "notreachable"}};
        for (const auto &[refuses, name] : states) {
            router->refuses = refuses;
            // Switching mapping off and on again makes the client ask the router once more, this
            // time with the new refuses value, before serve() answers.
            client.programOptions().setMapPorts(false);
            client.programOptions().setMapPorts(true);
            router->serve();
            save(&shell.window(),
                 QStringLiteral("reach_%1_%2").arg(QLatin1String(language), QLatin1String(name)));
        }
        shell.settingsWindow().openOnTab(SettingsWindow::ConnectionsTab);
        save(&shell.settingsWindow(),
             QStringLiteral("reach_%1_connections").arg(QLatin1String(language)));
        // The settings window is hidden so the next language starts with only the main window
        // showing.
        shell.settingsWindow().hide();
    }
}

} // namespace
} // namespace qz::net
