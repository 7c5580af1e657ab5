#pragma once

#include <QDateTime>
#include <QTime>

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
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace qz
