#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace qz::share {

// One file directly in a shared folder.
struct FolderFile
{
    QString name;
    bool link = false; // reached through a symbolic link
};

// The regular files directly in `folder`, by name (case-insensitive); hidden
// files (names beginning with ".") left out. Nothing when the folder cannot
// be listed. Files are not looked at one by one here (only links are), so a
// large share lists fast.
std::optional<QList<FolderFile>> listFolderFiles(const QString &folder);

struct FileStat
{
    quint64 size = 0;
    qint64 modified = 0; // milliseconds since the epoch
};
std::optional<FileStat> statFile(const QString &path);

// The first `want` bytes of a file (fewer when it is shorter) with its size
// and modification time from the open file; nothing when it cannot be read.
struct FileHead
{
    QByteArray bytes;
    FileStat stat;
};
std::optional<FileHead> readFileHead(const QString &path, qsizetype want);

} // namespace qz::share
