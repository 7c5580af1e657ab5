#pragma once

#include <QString>

#include <functional>

namespace qz::server {

// One line per event, on stderr by default:
//
//   2024-05-01 14:03:09.123 INFO login user=3 nick="Bob" address=127.0.0.1
//
// a time stamp, a level word and the event with key=value fields, so that
// grep and cut can take it apart. Passwords never reach a log line.
class Log
{
public:
    enum class Level { Info, Warn };
    using Sink = std::function<void(const QString &line)>;

    // Lines go to the sink without the time stamp; the default sink (an
    // empty one) writes them, stamped, to stderr.
    explicit Log(Sink sink = {});

    void info(const QString &event) const { write(Level::Info, event); }
    void warn(const QString &event) const { write(Level::Warn, event); }
    void write(Level level, const QString &event) const;

private:
    Sink m_sink;
};

// A text for a log field: in double quotes, with quotes, backslashes and
// control characters escaped, so that a nickname cannot forge a log line.
QString quoted(const QString &text);

} // namespace qz::server
