#pragma once

#include <QObject>
#include <QTimer>

namespace qz {

// The tray icon's mouse handling: turns the tray's raw mouse messages, or the
// activations Qt reports for a tray icon, into mouse events, and tells a
// single left click from a double click with a 500 ms one-shot timer. A single
// click raises SingleClick(1) when the timer runs out; the second release of a
// double click stops the timer, so no SingleClick follows.
//
// Button 1 is the left, 2 the right button.
class ShellIconClicks final : public QObject
{
    Q_OBJECT
public:
    // The tray's raw mouse messages.
    enum MouseMessage {
        MouseMoveMessage = 512,
        LeftButtonDown = 513,
        LeftButtonUp = 514,
        LeftButtonDoubleClick = 515,
        RightButtonDown = 516,
        RightButtonUp = 517,
        RightButtonDoubleClick = 518,
    };

    // Qt's tray activations, with the numbers of QSystemTrayIcon::ActivationReason.
    enum Activation { Unknown = 0, Context = 1, DoubleClick = 2, Trigger = 3, MiddleClick = 4 };

    static constexpr int kLeftButton = 1;
    static constexpr int kRightButton = 2;
    static constexpr int kSingleClickMs = 500;

    explicit ShellIconClicks(QObject *parent = nullptr);

    // With SysMenu on (the default) a right-button release asks for the
    // owner's menu instead of raising MouseUp(2) and Click(2).
    bool sysMenu() const { return m_sysMenu; }
    void setSysMenu(bool on) { m_sysMenu = on; }

    // One raw message, raising the events of its row.
    void handleMouseMessage(int message);

    // Whether a single left click waits for the timer to tell it from a double.
    bool singleClickPending() const { return m_singleClickTimer.isActive(); }

    // What the 500 ms timer does when it fires: stop and raise SingleClick(1).
    // Tests call it instead of waiting.
    void singleClickTimerStep();

public slots:
    // Connect QSystemTrayIcon::activated here (see desktop/ui/tray_activation.h).
    // Trigger is a left press and release; DoubleClick is the double click
    // plus the second release the platform does not report. Where the tray
    // reports no double clicks at all (StatusNotifierItem trays send two
    // Triggers), a Trigger while a single click is pending counts as the
    // double click.
    void activated(int reason);

signals:
    void MouseMove();
    void MouseDown(int button);
    void MouseUp(int button);
    void DblClick(int button);
    void Click(int button);
    void SingleClick(int button);
    // SysMenu is on and the right button was released: show the owner's menu.
    void sysMenuRequested();

private:
    void leftRelease();
    void doubleClickRelease();
    void rightRelease();

    QTimer m_singleClickTimer;
    bool m_sysMenu = true;
    bool m_synthesizedDouble = false; // the last Trigger raised a pair's DblClick
};

} // namespace qz
