/*
 * Maps file names to the row-icon positions of the lists, and turns names and file ids from the
 * network into the text the lists show and the two forms copied to the clipboard.
 */
#include "share/file_icons.h"

namespace qz::share {

QString fileTypeOf(QStringView fileName)
{
    // With no full stop, lastIndexOf gives -1, so the slice starts at 0 and the whole name is
    // returned upper-cased: "readme" gives "README", "a.tar.gz" gives "GZ".
    return fileName.sliced(fileName.lastIndexOf(QLatin1Char('.')) + 1).toString().toUpper();
}

int iconForExtension(QStringView ext)
{
    // The match is exact and case-sensitive, so the caller must pass the upper-cased extension;
    // "mp3" falls through to IconOther.
    auto in = [ext](std::initializer_list<const char *> list) {
        for (const char *e : list)
            if (ext == QLatin1String(e))
                return true;
        return false;
    };
    if (in({"MP3", "MPE", "MPC", "FLAC", "APE", "MPA", "OGG", "MPGA", "WAV", "WMA", "AIFF"}))
        return IconAudio;
    if (in({"EXE", "MSI"}))
        return IconProgram;
    if (in({"JPG", "JPEG", "BMP", "GIF", "TIF", "TIFF", "PNG", "TGA"}))
        return IconImage;
    if (in({"TXT", "WRI", "DOC", "RTF"}))
        return IconDocument;
    if (in({"MPG", "AVI", "DIVX", "MOV", "M2V", "WMV", "MPEG"}))
        return IconVideo;
    if (in({"ZIP", "ACE", "RAR", "ARJ", "CAB"}))
        return IconArchive;
    return IconOther;
}

QString shownText(const QString &wireText)
{
    constexpr qsizetype kLongest = 255;
    QString out =
        wireText.size() > kLongest ? wireText.first(kLongest) + QStringLiteral("...") : wireText;
    // A 300-character name becomes its first 255 characters plus "...", 258 in all, and the
    // replacement then runs over that cut text.
    for (QChar &c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F ||
            (c.unicode() >= 0x80 && c.unicode() < 0xA0))
            c = QLatin1Char('?');
    }
    return out;
}

QString crcSearchText(const QString &fileIdText)
{
    return QLatin1Char('#') + fileIdText;
}

QString hashLinkForCopy(const QString &fileIdText, const QString &fileName)
{
    QString name = fileName;
    name.replace(QLatin1Char(' '), QStringLiteral("%20"));
    return QStringLiteral("QZCRC://") + fileIdText + QLatin1Char(':') + name + QLatin1Char('/');
}

} // namespace qz::share
