#pragma once

#include <QString>

namespace qz {

// Where a routine reports an error or a piece of information to the user.
// Kind 0 is an alert ("Alert Message"), kind 1 information ("Information").
// The application's alert service implements it; tests record into it.
class AlertSink
{
public:
    enum Kind { Alert = 0, Information = 1 };

    virtual ~AlertSink() = default;
    virtual void ShowAlert(int kind, const QString &text) = 0;
};

// Raises an information alert when a sink is given; many low-level routines
// may run without one (servers, fuzzers).
inline void raiseInformation(AlertSink *sink, const QString &text)
{
    if (sink)
        sink->ShowAlert(AlertSink::Information, text);
}

} // namespace qz
