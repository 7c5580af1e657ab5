#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace qz::share {

// A shared folder as the index and other users know it.
//
// The index files in the program folder keep each file's whole path. Other
// users see a path only from the shared folder's own name down
// ("music\song.mp3", never "\home\alice\music\song.mp3"): the folders
// above it would tell them the login name and the layout of the disk. A shared folder inside
// another shared folder is sent under that one's name ("music\rock\"), so the
// browse window still shows it where it is. Two folders that would be sent
// under the same name (two folders called "music" in different places) get
// " (2)", " (3)" ... after the name, in the order of the share-path list;
// folders are compared as other users compare them: in the code page, without
// case.
struct SharedFolder
{
    QString local;       // the folder with a separator at its end, native
    QString localWire;   // that path in wire form, as the index lines begin
    QString sent;        // what other users see, ending with a backslash
    QByteArray sent1252; // the same in the code page
};

// The folders of the share-path list, in list order (a folder listed twice
// is named once and kept once).
std::vector<SharedFolder> sharedFolders(const QStringList &folders);

// A folder as every path in it begins: a separator added only when the folder
// does not end with one (a root).
QString folderPrefix(const QString &folder);

// Whether a file name can stand in an index line: no line break (a name with
// one would split its line and make a line of its own), no backslash (the
// wire separates folders by backslashes) and nothing that is not text.
// `utf8` is the name as the file system holds it.
enum class NameFault { None, LineBreak, Backslash, NotText };
NameFault indexNameFault(QByteArrayView utf8);

} // namespace qz::share
