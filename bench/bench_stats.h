#pragma once

// What the benchmarks that pair us with an outside tool share: the rounds to
// run, the machine's load average, and min and median of a series.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <vector>

namespace qz::bench {

// Runs the event loop (in slices of at most sliceMs) until done() or ms have
// passed; whether done.
inline bool waitUntil(const std::function<bool()> &done, int ms, int sliceMs = 50)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, sliceMs);
    }
    return true;
}

// QZ_BENCH_ROUNDS, at least 3; `fallback` when unset.
inline int rounds(int fallback)
{
    const int asked = qEnvironmentVariableIntValue("QZ_BENCH_ROUNDS");
    return std::max(3, asked > 0 ? asked : fallback);
}

// The three load averages of /proc/loadavg, as "1.20 0.80 0.50".
inline QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.mid(0, 3).join(' ');
}

inline double minOf(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

inline double medianOf(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace qz::bench
