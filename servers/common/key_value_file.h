#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace qz::server {

// A config file of "key = value" lines: blanks around key and value are
// dropped, a line starting with "#" is a comment, empty lines are skipped.
// A value is taken as it stands (it may hold "=" and "#"). UTF-8; a file that
// is not valid UTF-8 is read as Windows-1252.
struct KeyValue
{
    QString key;
    QString value;
    int line = 0;
};

struct KeyValueFile
{
    QList<KeyValue> entries;
    QStringList errors; // "file:line: ..." for lines that are not key = value
};

KeyValueFile parseKeyValueText(const QString &text, const QString &fileName);
// A missing or unreadable file gives one error.
KeyValueFile readKeyValueFile(const QString &path);

// Reads a file that may not exist yet: a missing file (or an empty path)
// gives true and no bytes; a file that exists but cannot be read gives false
// and "path: reason" in error.
bool readFileIfPresent(const QString &path, QByteArray &bytes, QString *error = nullptr);

// Writes the bytes to a temporary file beside path and renames it into place,
// so that a crash never leaves half a file. Creates the folder when missing.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// "2" -> 2000, "0.05" -> 50; false for text that is not a non-negative number.
bool secondsToMilliseconds(const QString &text, qint64 &ms);

} // namespace qz::server
