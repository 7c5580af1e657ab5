/*
 * Reads language files into key/value entries and applies them to the UI texts. fields splits the
 * text the way a comma-delimited reader does. readLanguageText turns each field into an entry, or
 * stops at a broken one. LoadLanguage resets the texts to English and then applies the entries in
 * file order. ListLanguages takes the language names from the file names in the data folder.
 */
#include "settings/language_file.h"

#include "core/debug_log.h"
#include "protocol/alert_sink.h"
#include "protocol/cp1252.h"
#include "settings/ui_texts.h"

#include <QDir>
#include <QFile>

namespace qz {

namespace {

bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r';
}

// The comma- and line-separated fields of the text, as a comma-delimited
// reader sees them.
QStringList fields(QStringView text)
{
    QStringList out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && (text[i] == u' ' || text[i] == u'\t'))
            ++i;
        QString field;
        // Inside quotes, commas are kept, but a line end closes the field even without a closing
        // quote.
        if (i < n && text[i] == u'"') {
            ++i;
            while (i < n && text[i] != u'"' && !isLineEnd(text[i]))
                field += text[i++];
            if (i < n && text[i] == u'"')
                ++i;
            while (i < n && text[i] != u',' && !isLineEnd(text[i]))
                ++i; // after the closing quote, up to the separator
        } else {
            while (i < n && text[i] != u',' && !isLineEnd(text[i]))
                field += text[i++];
        }
        out.append(field);
        if (i < n) {
            // A CR LF pair counts as one line end, so it does not produce an extra empty field.
            if (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            ++i; // the comma or the line end
        }
    }
    return out;
}

} // namespace

LanguageRead readLanguageText(QStringView text)
{
    LanguageRead read;
    for (const QString &entry : fields(text)) {
        if (entry.isEmpty())
            continue;
        // The split is at the last colon, so a key may hold colons: "a:b: c" gives key "a:b" and
        // value "c".
        const qsizetype colon = entry.lastIndexOf(u':');
        if (colon < 0)
            continue;
        // A colon as the final character leaves no value. Reading stops there, and the entries
        // read so far are kept.
        if (colon == entry.size() - 1) {
            read.complete = false;
            break;
        }
        read.entries.append({entry.left(colon), entry.mid(colon + 2)});
    }
    return read;
}

LanguageRead readLanguageEntries(QByteArrayView bytes)
{
    return readLanguageText(decodeLocalText(bytes));
}

QString languageFileAlert(const QString &fileName)
{
    return QStringLiteral("Cannot find language file '") + fileName + QStringLiteral("'.");
}

QStringList ListLanguages(const QString &dataFolder)
{
    QDir dir(dataFolder);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    // Only names that really end in "_lang.dat": a "x_lang.dat.bak" would
    // otherwise be listed under a name whose file does not exist.
    const QStringList files =
        dir.entryList({QStringLiteral("*_lang.dat")}, QDir::Files, QDir::Name);
    QStringList names;
    for (const QString &f : files)
        names.append(f.chopped(9));
    return names;
}

QString builtInLanguageName()
{
    return QStringLiteral("English");
}

bool LoadLanguage(const QString &dataFolder, const QString &fileName, UiTexts &texts,
                  AlertSink *alerts, const DebugLog *log)
{
    WriteDebugLog(log, QStringLiteral("LoadLanguage"));
    QFile file(QDir(dataFolder).filePath(fileName));
    bool whole = false;
    if (file.open(QIODevice::ReadOnly)) {
        const LanguageRead read = readLanguageEntries(file.readAll());
        // The texts are reset only after the file has opened, so a missing file leaves the current
        // texts as they are.
        texts.resetToEnglish();
        for (const LanguageEntry &e : read.entries)
            texts.applyEntry(e.key, e.value);
        // A read error during readAll also counts as an incomplete file.
        whole = read.complete && file.error() == QFileDevice::NoError;
    }
    if (!whole && alerts)
        alerts->ShowAlert(0, languageFileAlert(fileName));
    return whole;
}

} // namespace qz
