#pragma once

#include <QObject>
#include <QTimer>

namespace qz {

// The three timers that drive all network work, plus the tray refresh that
// rides on the first one. Each tick is also a public function, so tests step
// the engines without waiting.
class MainTimers final : public QObject
{
    Q_OBJECT
public:
    explicit MainTimers(QObject *parent = nullptr);

    void start();
    void stop();

    // Every 250 ms: time-outs, retries and housekeeping, then the tray refresh.
    void Timer1();
    // Every 50 ms: the inbound pass over the upload sockets.
    void Timer2() { Q_EMIT inboundTick(); }
    // Every 50 ms: the outbound pass over the download sockets.
    void Timer3() { Q_EMIT outboundTick(); }

    int TrayCounter() const { return m_trayCounter; }

Q_SIGNALS:
    void housekeepingTick();
    void inboundTick();
    void outboundTick();
    // The tray icon is removed and re-added through a second instance for one
    // tick, 2 s after start and then every 50 s: which icon shows now (1 or 2).
    void trayIconSwap(int visibleIcon);

private:
    QTimer m_timer1;
    QTimer m_timer2;
    QTimer m_timer3;
    int m_trayCounter = 0;
};

} // namespace qz
