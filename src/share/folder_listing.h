#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace qz::share {

// A folder's path (native or with "/") as the file system's calls take it.
QByteArray fileSystemPath(const QString &folder);

// One file directly in a shared folder.
struct FolderFile
{
    QString name;
    QByteArray nativeName; // the name as the file system holds it
    bool link = false;     // reached through a symbolic link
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

// A shared folder held open while its files are looked at and read: each file
// is reached by its name relative to the folder, not through the whole path.
class OpenFolder
{
public:
    explicit OpenFolder(const QString &folder);
    ~OpenFolder();
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;

    bool isOpen() const;
    // Size and modification time of a regular file (links followed).
    std::optional<FileStat> stat(const FolderFile &file) const;
    // The first `want` bytes of a file (fewer when it is shorter) with the size
    // and modification time of the open file; nothing when it cannot be read.
    // The bytes stay valid until the next call.
    std::optional<QByteArrayView> readHead(const FolderFile &file, qsizetype want, FileStat &stat);

private:
#ifdef Q_OS_UNIX
    int m_fd = -1;
#else
    QString m_folder;
#endif
    QByteArray m_buffer;
};

} // namespace qz::share
