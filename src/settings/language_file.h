#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

namespace qz {

class AlertSink;
class DebugLog;
class UiTexts;

// A language file: "key: value" entries, separated by line ends and by
// commas. An entry that starts with a double quote runs to the closing quote
// (or its line's end) and may hold commas; what follows the closing quote up
// to the next comma is dropped. Blanks before an unquoted entry are skipped.
// The key is everything before the entry's last colon; the value starts two
// characters after it (one blank follows the colon), so a value cannot hold
// a colon. An entry without a colon does nothing.
struct LanguageEntry
{
    QString key;
    QString value;
    friend bool operator==(const LanguageEntry &, const LanguageEntry &) = default;
};

struct LanguageRead
{
    QList<LanguageEntry> entries; // in file order, those before any stop
    bool complete =
        true; // false: an entry whose last colon is its final character ended the reading
};

// Pure: the entries of a file's text (UTF-8 when valid, else cp1252).
LanguageRead readLanguageEntries(QByteArrayView bytes);
LanguageRead readLanguageText(QStringView text);

// "Cannot find language file '<name>'."
QString languageFileAlert(const QString &fileName);

// The language names of the data folder: every "<name>_lang.dat" file, by
// name. A folder that is missing is created (and then lists nothing).
QStringList ListLanguages(const QString &dataFolder);

// Reads data/<fileName> and applies its entries to the texts in file order,
// over the English texts: a text the file does not name is shown in English,
// not in the language chosen before. A file that cannot be opened raises the
// plain alert languageFileAlert(fileName) and changes nothing; an entry that
// ends the reading raises it too, and what was applied stays. Returns true
// when the whole file was applied.
bool LoadLanguage(const QString &dataFolder, const QString &fileName, UiTexts &texts,
                  AlertSink *alerts, const DebugLog *log = nullptr);

// The built-in language, which needs no file: the first entry of the
// language picker, stored as an empty LANGFILE.
QString builtInLanguageName();

} // namespace qz
