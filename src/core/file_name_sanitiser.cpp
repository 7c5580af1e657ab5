/*
 * Turns a name received from elsewhere into one local file name. It cuts away any path, drops C0
 * and C1 controls and DEL, and trims trailing dots and blanks. It then shortens the name to
 * kMaxLocalNameBytes of UTF-8, and falls back to the file id when nothing usable is left.
 */
#include "core/file_name_sanitiser.h"

namespace qz {

namespace {

bool isControl(QChar c)
{
    const ushort u = c.unicode();
    return u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0);
}

} // namespace

QString SanitiseFileName(const QString &wireName, const QString &fileIdText)
{
    QString name = wireName;
    // lastIndexOf gives -1 for a missing separator, so a result of -1 means neither separator is
    // present.
    const qsizetype cut =
        std::max(name.lastIndexOf(QLatin1Char('\\')), name.lastIndexOf(QLatin1Char('/')));
    if (cut >= 0)
        name = name.mid(cut + 1);

    QString clean;
    clean.reserve(name.size());
    for (QChar c : name) {
        if (!isControl(c))
            clean.append(c);
    }
    clean = clean.trimmed();
    // Trailing dots and blanks make names other systems cannot open.
    while (clean.endsWith(QLatin1Char('.')) || clean.endsWith(QLatin1Char(' ')))
        clean.chop(1);

    if (clean.toUtf8().size() > kMaxLocalNameBytes) {
        // Keep a short extension; cut the stem by whole characters.
        const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
        // A dot at position 0 is not taken as an extension, so ".profile" is cut as a stem. An
        // extension longer than 16 characters counting its dot is not kept.
        const QString ext = (dot > 0 && clean.size() - dot <= 16) ? clean.mid(dot) : QString();
        QString stem = clean.left(clean.size() - ext.size());
        const qsizetype budget = kMaxLocalNameBytes - ext.toUtf8().size();
        while (!stem.isEmpty() && stem.toUtf8().size() > budget) {
            stem.chop(1);
            // Removing one code unit can leave half of a surrogate pair; the dangling high
            // surrogate goes too.
            if (!stem.isEmpty() && stem.back().isHighSurrogate())
                stem.chop(1);
        }
        clean = stem + ext;
    }

    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return fileIdText;
    return clean;
}

} // namespace qz
