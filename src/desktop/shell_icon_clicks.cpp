#include "desktop/shell_icon_clicks.h"

namespace qz {

ShellIconClicks::ShellIconClicks(QObject *parent)
    : QObject(parent)
{
    m_singleClickTimer.setSingleShot(true);
    m_singleClickTimer.setInterval(kSingleClickMs);
    connect(&m_singleClickTimer, &QTimer::timeout, this, &ShellIconClicks::singleClickTimerStep);
}

void ShellIconClicks::singleClickTimerStep()
{
    m_singleClickTimer.stop();
    emit SingleClick(kLeftButton);
}

void ShellIconClicks::leftRelease()
{
    emit MouseUp(kLeftButton);
    emit Click(kLeftButton);
    // The first release starts the wait, a second one within it ends it.
    if (m_singleClickTimer.isActive())
        m_singleClickTimer.stop();
    else
        m_singleClickTimer.start();
}

void ShellIconClicks::doubleClickRelease()
{
    emit MouseUp(kLeftButton);
    emit Click(kLeftButton);
    m_singleClickTimer.stop();
}

void ShellIconClicks::rightRelease()
{
    if (m_sysMenu) {
        emit sysMenuRequested();
        return;
    }
    emit MouseUp(kRightButton);
    emit Click(kRightButton);
}

void ShellIconClicks::handleMouseMessage(int message)
{
    switch (message) {
    case MouseMoveMessage:
        emit MouseMove();
        break;
    case LeftButtonDown:
        emit MouseDown(kLeftButton);
        break;
    case LeftButtonUp:
        leftRelease();
        break;
    case LeftButtonDoubleClick:
        emit DblClick(kLeftButton);
        break;
    case RightButtonDown:
        emit MouseDown(kRightButton);
        break;
    case RightButtonUp:
        rightRelease();
        break;
    case RightButtonDoubleClick:
        emit DblClick(kRightButton);
        break;
    default:
        break;
    }
}

void ShellIconClicks::activated(int reason)
{
    const bool afterSynthesizedDouble = m_synthesizedDouble;
    m_synthesizedDouble = false;
    switch (reason) {
    case Trigger:
        if (m_singleClickTimer.isActive()) {
            // The second click of a pair on a tray that does not report doubles.
            m_synthesizedDouble = true;
            emit DblClick(kLeftButton);
            doubleClickRelease();
            return;
        }
        emit MouseDown(kLeftButton);
        leftRelease();
        break;
    case DoubleClick:
        // A tray that reports a DoubleClick after the two Triggers of the same
        // pair raises the double once.
        if (afterSynthesizedDouble)
            return;
        emit DblClick(kLeftButton);
        doubleClickRelease();
        break;
    case Context:
        emit MouseDown(kRightButton);
        rightRelease();
        break;
    default:
        break;
    }
}

} // namespace qz
