#pragma once

#include <QFile>
#include <QString>

namespace qz::daemon {

// The daemon's log: one line per event,
//
//   2026-12-13 16:50:01.234 INFO login hub=127.0.0.1:7314
//
// on standard error or in a file that SIGHUP reopens (after a rotation).
// Texts from other users (alerts name files and nicknames) cannot forge a
// line: line breaks and control characters are written as escapes.
class DaemonLog
{
public:
    // An empty path: standard error.
    bool open(const QString &path, QString *error = nullptr);
    bool reopen(QString *error = nullptr) { return open(m_path, error); }
    const QString &path() const { return m_path; }

    void info(const QString &event) { write("INFO", event); }
    void warn(const QString &event) { write("WARN", event); }

    // Control characters as \n, \r, \t or \xHH; everything else as it is.
    static QString printable(const QString &text);

private:
    void write(const char *level, const QString &event);

    QString m_path;
    QFile m_file;
};

} // namespace qz::daemon
