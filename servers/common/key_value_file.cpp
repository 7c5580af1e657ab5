/*
 * Reads and writes the servers' small text files. parseKeyValueText turns text into key/value
 * entries with 1-based line numbers and per-line errors, and readKeyValueFile decodes a file's
 * bytes and hands them to the parser. Two helpers read a file that may be absent and replace a
 * file through a temporary, and secondsToMilliseconds converts duration text into milliseconds.
 */
#include "common/key_value_file.h"

#include "protocol/cp1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>

namespace qz::server {

KeyValueFile parseKeyValueText(const QString &text, const QString &fileName)
{
    KeyValueFile out;
    // trimmed() below also strips a trailing '\r', so files with CRLF line ends parse the same
    // way.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // eq is -1 when there is no '=' and 0 when the key is empty ("= x"); both are errors. Only
        // the first '=' splits the line, so "a = b=c" gives the value "b=c".
        if (eq <= 0) {
            out.errors << QStringLiteral("%1:%2: expected key = value").arg(fileName).arg(i + 1);
            continue;
        }
        out.entries.append({line.first(eq).trimmed(), line.sliced(eq + 1).trimmed(), i + 1});
    }
    return out;
}

KeyValueFile readKeyValueFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        KeyValueFile out;
        out.errors << QStringLiteral("%1: cannot read: %2").arg(path, file.errorString());
        return out;
    }
    return parseKeyValueText(decodeLocalText(file.readAll()), path);
}

bool readFileIfPresent(const QString &path, QByteArray &bytes, QString *error)
{
    // Clearing first means every return, including the early ones, leaves no stale bytes behind.
    bytes.clear();
    if (path.isEmpty())
        return true;
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    bytes = file.readAll();
    return true;
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    // The result of mkpath is not checked here; a folder that could not be made shows up as an
    // open failure below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // The checks short-circuit, so commit runs only after the whole buffer was written. Without a
    // commit, QSaveFile discards its temporary file and the old file stays in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool secondsToMilliseconds(const QString &text, qint64 &ms)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // Non-finite, negative and over-large inputs are refused. The bound of 1e9 seconds keeps
    // seconds * 1000 well inside qint64. Example: "1.5" gives 1500, and "0.0004" rounds to 0.
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 1e9)
        return false;
    ms = static_cast<qint64>(std::llround(seconds * 1000.0));
    return true;
}

} // namespace qz::server
