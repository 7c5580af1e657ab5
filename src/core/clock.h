#pragma once

#include <QDateTime>
#include <QTime>

#include <chrono>

namespace qz {

// Every time the program reads comes from here, so that tests drive time with a
// fake. Times of day are local; differences are not corrected across midnight.
class Clock
{
public:
    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;

    // Milliseconds since local midnight.
    qint64 msecsSinceMidnight() const { return now().time().msecsSinceStartOfDay(); }
    // Whole seconds since local midnight (activity stamps).
    qint64 secondsSinceMidnight() const { return msecsSinceMidnight() / 1000; }
    QTime timeOfDay() const { return now().time(); }
    // Milliseconds on a clock that only moves forward, for rates and
    // deadlines inside the engines: it says nothing about the time of day,
    // never jumps at midnight or with the wall clock, and costs no look at
    // the time zone (the time of day does, on every call).
    virtual qint64 monotonicMs() const { return now().toMSecsSinceEpoch(); }
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 monotonicMs() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

} // namespace qz
