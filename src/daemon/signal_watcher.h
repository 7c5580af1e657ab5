#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace qz::daemon {

// SIGTERM, SIGINT and SIGHUP as signals of the event loop: they are blocked
// for the whole process (every thread started later inherits that) and read
// from a signalfd, so nothing runs inside a signal handler.
class SignalWatcher final : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

    // False when the signals could not be taken over (the daemon then stops
    // only by SIGKILL; it says so).
    bool isActive() const { return m_fd >= 0; }

Q_SIGNALS:
    void stopRequested(int signalNumber); // SIGTERM or SIGINT
    void reopenLogRequested();            // SIGHUP

private:
    void readSignals();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace qz::daemon
