/*
 * Tests how ShellIconClicks turns raw shell mouse messages and tray activation reasons into one
 * stream of click events, and checks the tray tip texts. An EventLog connects to every signal of
 * one ShellIconClicks and records each signal as a short word plus its button number, so a whole
 * sequence can be compared as a single string. Tests drive the object through handleMouseMessage
 * or activated. They then call singleClickTimerStep to end the wait by hand, except one test that
 * lets the real timer fire. The tip tests check the fixed texts and the 63-character cut made by
 * fitTrayTip.
 */
#include "desktop/shell_icon_clicks.h"
#include "desktop/tray_tips.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace qz;

namespace {

// Every event the rule raises, in order, as short words: "down1", "click1", ...
class EventLog
{
public:
    explicit EventLog(ShellIconClicks &clicks)
    {
        // The signal's member pointer is taken as an auto parameter, so one helper can connect all
        // five signals that carry a button number. Each name is a string literal, so it outlives
        // every connection.
        auto log = [this, &clicks](const char *name, auto signal) {
            QObject::connect(&clicks, signal, &clicks, [this, name](int button) {
                // Left is 1 and right is 2 in the expected strings; for example, RightButtonDown
                // gives "down2".
                events << QString::fromLatin1(name) + QString::number(button);
            });
        };
        log("down", &ShellIconClicks::MouseDown);
        log("up", &ShellIconClicks::MouseUp);
        log("dbl", &ShellIconClicks::DblClick);
        log("click", &ShellIconClicks::Click);
        log("single", &ShellIconClicks::SingleClick);
        // These two signals carry no button, so their words have no number.
        QObject::connect(&clicks, &ShellIconClicks::MouseMove, &clicks,
                         [this] { events << QStringLiteral("move"); });
        QObject::connect(&clicks, &ShellIconClicks::sysMenuRequested, &clicks,
                         [this] { events << QStringLiteral("menu"); });
    }
    // Joins the words with single spaces and empties the list, so each check sees only what
    // happened since the last take; no events give an empty string.
    QString take()
    {
        const QString s = events.join(QLatin1Char(' '));
        events.clear();
        return s;
    }
    QStringList events;
};

} // namespace

TEST(ShellIconClicks, RawMessagesRaiseTheirEvents)
{
    using C = ShellIconClicks;
    const struct
    {
        const char *name;
        std::vector<int> messages;
        // Passed to setSysMenu before any message. When it is on, a right release raises "menu"
        // after down2 instead of up2 and click2.
        bool sysMenu;
        const char *events;
        // Whether a single click is still waiting for its wait to end after the last message. It
        // is false after a double click, because the double ends the wait.
        bool singlePending;
    } cases[] = {
        {"move", {C::MouseMoveMessage}, true, "move", false},
        {"single left click", {C::LeftButtonDown, C::LeftButtonUp}, true, "down1 up1 click1", true},
        {"double left click",
         {C::LeftButtonDown, C::LeftButtonUp, C::LeftButtonDoubleClick, C::LeftButtonUp},
         true,
         "down1 up1 click1 dbl1 up1 click1",
         false},
        {"right click with the system menu",
         {C::RightButtonDown, C::RightButtonUp},
         true,
         "down2 menu",
         false},
        {"right click without it",
         {C::RightButtonDown, C::RightButtonUp},
         false,
         "down2 up2 click2",
         false},
        {"right double click", {C::RightButtonDoubleClick}, false, "dbl2", false},
        {"unknown message", {600}, false, "", false},
    };
    for (const auto &c : cases) {
        // A fresh object and log for each case, so no pending click carries over from one case to
        // the next.
        ShellIconClicks clicks;
        clicks.setSysMenu(c.sysMenu);
        EventLog log(clicks);
        for (int m : c.messages)
            clicks.handleMouseMessage(m);
        EXPECT_EQ(log.take(), QString::fromLatin1(c.events)) << c.name;
        EXPECT_EQ(clicks.singleClickPending(), c.singlePending) << c.name;
    }
}

TEST(ShellIconClicks, SingleClickFollowsOnlyWhenTheWaitRunsOut)
{
    ShellIconClicks clicks;
    EventLog log(clicks);

    clicks.handleMouseMessage(ShellIconClicks::LeftButtonDown);
    clicks.handleMouseMessage(ShellIconClicks::LeftButtonUp);
    // Discards down1 up1 click1, so the next check sees only what the timer step raised.
    log.take();
    clicks.singleClickTimerStep();
    EXPECT_EQ(log.take(), QStringLiteral("single1"));
    EXPECT_FALSE(clicks.singleClickPending());

    // A click after the wait ran out starts a new one rather than ending it.
    clicks.handleMouseMessage(ShellIconClicks::LeftButtonDown);
    clicks.handleMouseMessage(ShellIconClicks::LeftButtonUp);
    EXPECT_TRUE(clicks.singleClickPending());
}

TEST(ShellIconClicks, TrayActivationsFollowTheSameRule)
{
    using C = ShellIconClicks;
    const struct
    {
        const char *name;
        // Each reason goes to activated. One Trigger gives the whole down1 up1 click1 sequence,
        // and a Trigger or DoubleClick arriving while a click is pending becomes the double.
        std::vector<int> reasons;
        const char *events;
        bool singlePending;
    } cases[] = {
        {"one click", {C::Trigger}, "down1 up1 click1", true},
        // X11 trays: the second press arrives as DoubleClick only.
        {"double click reported",
         {C::Trigger, C::DoubleClick},
         "down1 up1 click1 dbl1 up1 click1",
         false},
        // StatusNotifierItem trays report each click and never a double.
        {"two quick clicks", {C::Trigger, C::Trigger}, "down1 up1 click1 dbl1 up1 click1", false},
        {"two clicks and a reported double",
         {C::Trigger, C::Trigger, C::DoubleClick},
         "down1 up1 click1 dbl1 up1 click1",
         false},
        {"three quick clicks",
         {C::Trigger, C::DoubleClick, C::Trigger},
         "down1 up1 click1 dbl1 up1 click1 down1 up1 click1",
         true},
        {"lone double click", {C::DoubleClick}, "dbl1 up1 click1", false},
        {"context", {C::Context}, "down2 menu", false},
        {"middle click", {C::MiddleClick, C::Unknown}, "", false},
    };
    for (const auto &c : cases) {
        ShellIconClicks clicks;
        EventLog log(clicks);
        for (int r : c.reasons)
            clicks.activated(r);
        EXPECT_EQ(log.take(), QString::fromLatin1(c.events)) << c.name;
        EXPECT_EQ(clicks.singleClickPending(), c.singlePending) << c.name;
    }

    // Two clicks further apart than the wait are two single clicks.
    ShellIconClicks clicks;
    EventLog log(clicks);
    // Stepping the timer after each Trigger closes that click, so the second Trigger starts afresh
    // instead of being taken as a double.
    clicks.activated(C::Trigger);
    clicks.singleClickTimerStep();
    clicks.activated(C::Trigger);
    clicks.singleClickTimerStep();
    EXPECT_EQ(log.take(), QStringLiteral("down1 up1 click1 single1 down1 up1 click1 single1"));
}

TEST(ShellIconClicks, TheTimerRaisesSingleClickByItself)
{
    ShellIconClicks clicks;
    QSignalSpy single(&clicks, &ShellIconClicks::SingleClick);
    QElapsedTimer elapsed;
    elapsed.start();
    // No step is called here: QSignalSpy::wait runs the event loop for up to 5000 ms until the
    // object's own timer raises SingleClick.
    clicks.activated(ShellIconClicks::Trigger);
    ASSERT_TRUE(single.wait(5000));
    // A coarse timer may fire up to 5% early (475 ms), never sooner; both
    // clocks count whole milliseconds, so one more may seem to be missing.
    EXPECT_GE(elapsed.elapsed(), 474);
    // The first argument of the first recorded emission is the button, 1 for left.
    EXPECT_EQ(single.at(0).at(0).toInt(), 1);
    EXPECT_FALSE(clicks.singleClickPending());
}

TEST(TrayTips, Texts)
{
    EXPECT_EQ(trayTipAtStart(), QStringLiteral("QZ Client"));
    EXPECT_EQ(trayTipWithTransfers(0, 0), QStringLiteral("QZ Client - 0 Downloads - 0 Uploads."));
    EXPECT_EQ(trayTipWithTransfers(12, 3), QStringLiteral("QZ Client - 12 Downloads - 3 Uploads."));
}

TEST(TrayTips, LongTipsKeepTheirFirst63Characters)
{
    const QString eighty(80, QLatin1Char('x'));
    // Longer tips are cut to 63 UTF-16 units; exactly 63 units and an empty string come back
    // unchanged.
    EXPECT_EQ(fitTrayTip(eighty), eighty.left(63));
    const QString full(63, QLatin1Char('y'));
    EXPECT_EQ(fitTrayTip(full), full);
    EXPECT_EQ(fitTrayTip(QString()), QString());

    // A character outside the BMP straddling the cut is dropped whole.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // With 62 'z's in front, the surrogate pair fills units 63 and 64, so keeping 63 units would
    // split it; only the 62 'z's remain.
    const QString straddling = QString(62, QLatin1Char('z')) + emoji + QStringLiteral("tail");
    EXPECT_EQ(fitTrayTip(straddling), QString(62, QLatin1Char('z')));
}
