#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace qz::share {

// A folder's path (native or with "/") as the file system's calls take it.
QByteArray fileSystemPath(const QString &folder);

// The regular files directly in a shared folder, by name (case-insensitive);
// hidden files (names beginning with ".") left out. The names are kept side
// by side in one block, as the file system holds them (UTF-8), so a folder of
// many files costs no allocation per file.
class FolderListing
{
public:
    qsizetype size() const { return static_cast<qsizetype>(m_entries.size()); }
    // The name's bytes, followed by a NUL in the block.
    QByteArrayView nativeName(qsizetype i) const
    {
        const Entry &e = m_entries[static_cast<size_t>(i)];
        return QByteArrayView(m_names).sliced(e.at, e.length);
    }
    QString name(qsizetype i) const { return QString::fromUtf8(nativeName(i)); }
    bool isLink(qsizetype i) const { return m_entries[static_cast<size_t>(i)].link; }

private:
    friend std::optional<FolderListing> listFolderFiles(const QString &folder);
    struct Entry
    {
        qsizetype at = 0;
        qsizetype length = 0;
        bool link = false; // reached through a symbolic link
    };
    void add(QByteArrayView name, bool link);
    void sortByName();

    QByteArray m_names;
    std::vector<Entry> m_entries;
};

// Nothing when the folder cannot be listed. Files are not looked at one by one
// here (only links are), so a large share lists fast.
std::optional<FolderListing> listFolderFiles(const QString &folder);

struct FileStat
{
    quint64 size = 0;
    qint64 modified = 0; // milliseconds since the epoch
};

// A shared folder held open while its files are looked at and read: each file
// is reached by its name relative to the folder, not through the whole path.
// Names are a listing's native names (followed by a NUL).
class OpenFolder
{
public:
    explicit OpenFolder(const QString &folder);
    ~OpenFolder();
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;

    bool isOpen() const;
    // Size and modification time of a regular file. A link is followed only
    // when `link` says the listing found one there.
    std::optional<FileStat> stat(QByteArrayView name, bool link = false) const;
    // The first `want` bytes of a file (fewer when it is shorter) with the size
    // and modification time of the open file; nothing when it cannot be read.
    // A name that is no longer a regular file (swapped for a pipe, a device,
    // or for a link where the listing found none) is refused without waiting
    // on it. The bytes stay valid until the next call.
    std::optional<QByteArrayView> readHead(QByteArrayView name, qsizetype want, FileStat &stat,
                                           bool link = false);

private:
#ifdef Q_OS_UNIX
    int m_fd = -1;
#else
    QString m_folder;
#endif
    QByteArray m_buffer;
};

} // namespace qz::share
