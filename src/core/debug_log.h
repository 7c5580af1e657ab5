#pragma once

#include <QString>

namespace qz {

// "debug.log" in the program folder: one line per call, CR LF ended, written
// only while "Enable Debugging" is ticked. That switch is never stored, so the
// log is off at every start.
class DebugLog
{
public:
    explicit DebugLog(QString path)
        : m_path(std::move(path))
    {}

    void setEnabled(bool on) { m_enabled = on; }
    bool enabled() const { return m_enabled; }
    const QString &path() const { return m_path; }

    // Appends text and CR LF while enabled; a write that fails is not reported.
    void WriteDebugLog(const QString &text) const;

    // The start-up size check: opens the file (creating it empty when missing)
    // and returns its length, or -1 when it cannot be opened.
    qint64 touchAndSize() const;

    // The clear-the-log answer: makes sure the file exists, then deletes it.
    void clear() const;

    static constexpr qint64 kQuestionSize = 5242880; // a larger log raises the question

private:
    QString m_path;
    bool m_enabled = false;
};

// Free-function form for code that holds an optional log.
inline void WriteDebugLog(const DebugLog *log, const QString &text)
{
    if (log)
        log->WriteDebugLog(text);
}

} // namespace qz
