/*
 * Turns SIGTERM, SIGINT and SIGHUP into Qt signals. The signals are blocked and then read from a
 * signalfd that a QSocketNotifier watches on the event loop. If blocking or creating the
 * descriptor fails, the constructor returns early with m_fd still -1 and no notifier.
 */
#include "daemon/signal_watcher.h"

#include <QSocketNotifier>

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace qz::daemon {

SignalWatcher::SignalWatcher(QObject *parent)
    : QObject(parent)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    // Blocking must come before signalfd; otherwise the default action of each signal would still
    // end the process instead of queueing it.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    m_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalWatcher::readSignals);
}

SignalWatcher::~SignalWatcher()
{
    // The notifier is destroyed before the descriptor it watches is closed.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void SignalWatcher::readSignals()
{
    signalfd_siginfo info{};
    // Reads until the non-blocking descriptor is empty (read then fails with EAGAIN), so several
    // queued signals are all handled in one activation.
    for (;;) {
        const ssize_t n = ::read(m_fd, &info, sizeof info);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof info))
            return;
        if (info.ssi_signo == SIGHUP)
            Q_EMIT reopenLogRequested();
        else
            Q_EMIT stopRequested(static_cast<int>(info.ssi_signo));
    }
}

} // namespace qz::daemon
