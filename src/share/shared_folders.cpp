/*
 * Turns the share-path list into the folder names other users see, and tells whether a file name
 * can stand in an index line. sharedFolders cleans and de-duplicates the paths and finds, for
 * each, the outermost shared folder holding it. It names those outermost folders first, then names
 * nested folders under their top's name, all through one set of taken names compared in folded
 * code-page bytes.
 */
#include "share/shared_folders.h"

#include "protocol/cp1252.h"
#include "share/file_id.h"
#include "share/rapid_index.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

namespace qz::share {

namespace {

// True for the folder itself or anything below it; the '/' check keeps "/music2" out of "/music",
// and a top already ending in '/' (a root such as "/") needs only the prefix.
bool isUnder(const QString &path, const QString &top)
{
    if (path == top)
        return true;
    if (top.endsWith(u'/'))
        return path.startsWith(top);
    return path.size() > top.size() && path.startsWith(top) && path[top.size()] == u'/';
}

// The folder's own name; a root has none of its own.
QString ownName(const QString &clean)
{
    QString name = clean.section(u'/', -1);
    name.remove(u':'); // "C:" on Windows
    // The wire separates folders by backslashes.
    name.replace(u'\\', u'_');
    return name.isEmpty() ? QStringLiteral("Root") : name;
}

// The key names are compared by: the sent name in the code page, passed through foldBytes, so
// names the fold makes equal count as taken.
QByteArray comparable(const QString &sent)
{
    return foldBytes(cp1252::encode(sent));
}

} // namespace

QString folderPrefix(const QString &folder)
{
    const QString f = QDir::fromNativeSeparators(folder);
    return QDir::toNativeSeparators(f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/'));
}

std::vector<SharedFolder> sharedFolders(const QStringList &folders)
{
    QStringList clean;
    for (const QString &f : folders) {
        // After cleaning, "C:\music\" and "C:/music" are the same path and kept once; an empty
        // entry is dropped.
        const QString c = QDir::cleanPath(QDir::fromNativeSeparators(f));
        if (!c.isEmpty() && !clean.contains(c))
            clean << c;
    }
    // The outermost shared folder each one is in (itself when none).
    QStringList tops;
    for (const QString &c : clean) {
        QString top = c;
        for (const QString &other : clean) {
            // Only folders that contain c are taken, and the shortest wins, so the outermost one
            // is found whatever the list order.
            if (other.size() < top.size() && isUnder(c, other))
                top = other;
        }
        tops << top;
    }
    QSet<QByteArray> taken;
    const auto claim = [&taken](const QString &sent) {
        QString unique = sent;
        // A second "music" tries "music (2)", then "music (3)", until its folded key is free.
        for (int n = 2; taken.contains(comparable(unique)); ++n)
            unique = sent + QStringLiteral(" (%1)").arg(n);
        taken.insert(comparable(unique));
        return unique;
    };
    // The outermost folders are named first, in list order; a name that is
    // taken gets a number.
    QHash<QString, QString> topNames;
    for (const QString &top : tops) {
        if (!topNames.contains(top))
            topNames.insert(top, claim(ownName(top)));
    }
    std::vector<SharedFolder> out;
    out.reserve(static_cast<size_t>(clean.size()));
    for (qsizetype i = 0; i < clean.size(); ++i) {
        const QString &c = clean.at(i);
        const QString &top = tops.at(i);
        QString sent = topNames.value(top);
        if (c != top) {
            // For top "/home/a/music" named "music" and c "/home/a/music/rock", below is "rock"
            // and the name claimed is "music\rock"; a backslash inside a folder name becomes '_'
            // before '/' becomes the wire separator.
            QString below = c.sliced(top.size());
            if (below.startsWith(u'/'))
                below.remove(0, 1);
            below.replace(u'\\', u'_');
            below.replace(u'/', u'\\');
            sent = claim(sent + u'\\' + below);
        }
        SharedFolder f;
        f.local = folderPrefix(QDir::toNativeSeparators(c));
        f.localWire = wirePathOf(f.local);
        f.sent = sent + u'\\';
        f.sent1252 = cp1252::encode(f.sent);
        out.push_back(std::move(f));
    }
    return out;
}

NameFault indexNameFault(QByteArrayView utf8)
{
    if (utf8.contains('\r') || utf8.contains('\n'))
        return NameFault::LineBreak;
    if (utf8.contains('\\'))
        return NameFault::Backslash;
    // Stateless, so an incomplete sequence at the end of this name counts as an error instead of
    // waiting for more bytes.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(utf8);
    if (decode.hasError())
        return NameFault::NotText;
    // The line and paragraph separators end a line for many readers too.
    if (text.contains(QChar::LineSeparator) || text.contains(QChar::ParagraphSeparator))
        return NameFault::LineBreak;
    return NameFault::None;
}

} // namespace qz::share
