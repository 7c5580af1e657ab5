/*
 * Re-emits the ticks of three precise timers as signals: housekeeping every 250 ms, inbound and
 * outbound every 50 ms. The slow tick also drives the tray icon swap counter. start() and stop()
 * act on all three timers together.
 */
#include "app/main_timers.h"

namespace qz {

MainTimers::MainTimers(QObject *parent)
    : QObject(parent)
{
    m_timer1.setInterval(250);
    m_timer2.setInterval(50);
    m_timer3.setInterval(50);
    for (QTimer *t : {&m_timer1, &m_timer2, &m_timer3})
        t->setTimerType(Qt::PreciseTimer);
    connect(&m_timer1, &QTimer::timeout, this, &MainTimers::Timer1);
    connect(&m_timer2, &QTimer::timeout, this, &MainTimers::Timer2);
    connect(&m_timer3, &QTimer::timeout, this, &MainTimers::Timer3);
}

void MainTimers::start()
{
    m_timer1.start();
    m_timer2.start();
    m_timer3.start();
}

void MainTimers::stop()
{
    m_timer1.stop();
    m_timer2.stop();
    m_timer3.stop();
}

void MainTimers::Timer1()
{
    Q_EMIT housekeepingTick();
    ++m_trayCounter;
    // At 250 ms a tick, count 7 comes 1.75 s after start and icon 1 returns one tick later. The
    // reset at 200 gives a 50 s cycle.
    if (m_trayCounter == 7)
        Q_EMIT trayIconSwap(2);
    else if (m_trayCounter == 8)
        Q_EMIT trayIconSwap(1);
    else if (m_trayCounter >= 200)
        m_trayCounter = 0;
}

} // namespace qz
