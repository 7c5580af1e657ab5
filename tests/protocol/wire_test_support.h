#pragma once

// Helpers for the protocol tests: expected bytes written out readably.

#include <QByteArray>
#include <QString>

namespace wiretest {

inline void appendPart(QByteArray &out, int byte)
{
    out.append(static_cast<char>(byte));
}
inline void appendPart(QByteArray &out, const char *text)
{
    out.append(text);
}
inline void appendPart(QByteArray &out, const QByteArray &bytes)
{
    out.append(bytes);
}

// wireBytes('I', 4, 7, 0, 0, 2, "hi"): numbers are single bytes, strings
// their characters (without terminator).
template<class... Parts>
QByteArray wireBytes(const Parts &...parts)
{
    QByteArray out;
    (appendPart(out, parts), ...);
    return out;
}

// A text of n characters.
inline QString textOfLength(qsizetype n)
{
    return QString(n, QLatin1Char('x'));
}

} // namespace wiretest
