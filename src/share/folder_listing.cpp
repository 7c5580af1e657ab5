/*
 * Lists the regular files directly in a folder and reads their sizes, times and first bytes,
 * through directory descriptors on POSIX systems and through Qt elsewhere. listFolderFiles fills a
 * FolderListing through add and sorts it once; OpenFolder then takes the listing's native names
 * and link flags, and its POSIX calls pass a name's data straight to fstatat and openat because
 * every name in the block is followed by a NUL.
 */
#include "share/folder_listing.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qz::share {

#ifdef Q_OS_UNIX
namespace {
FileStat fromStat(const struct stat &st)
{
    // The modification time is in whole milliseconds, truncated: 12 s and 345678901 ns give 12345.
    return {static_cast<quint64>(st.st_size),
            static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000};
}
} // namespace
#endif

QByteArray fileSystemPath(const QString &folder)
{
    return QFile::encodeName(QDir::fromNativeSeparators(folder));
}

void FolderListing::add(QByteArrayView name, bool link)
{
    // The entry is recorded before appending, so `at` is the block's old size; the NUL after each
    // name is what lets a name's data serve as a C string.
    m_entries.push_back({m_names.size(), name.size(), link});
    m_names.append(name);
    m_names.append('\0');
}

void FolderListing::sortByName()
{
    // By name, case-insensitive: each name folded once, not at every comparison.
    std::vector<Entry> &e = m_entries;
    const bool ascii = std::all_of(m_names.cbegin(), m_names.cend(),
                                   [](char c) { return static_cast<quint8>(c) < 0x80; });
    if (ascii) {
        // Folding is lower-casing, and the names compare as bytes.
        QByteArray folded(m_names.size(), Qt::Uninitialized);
        // The folded block has the same offsets as m_names, so one Entry indexes both.
        std::transform(m_names.cbegin(), m_names.cend(), folded.begin(), [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        });
        const auto view = [](const QByteArray &block, const Entry &x) {
            return std::string_view(block.constData() + x.at, static_cast<size_t>(x.length));
        };
        std::sort(e.begin(), e.end(), [&](const Entry &x, const Entry &y) {
            const int c = view(folded, x).compare(view(folded, y));
            // Ties between names that fold alike are broken by their raw bytes, which fixes the
            // order: "b", "a", "A" sort as "A", "a", "b".
            return c != 0 ? c < 0 : view(m_names, x) < view(m_names, y);
        });
        return;
    }
    // Otherwise each name is decoded and compared as a (case-folded, original) pair; indices are
    // sorted and the entries rebuilt in that order, while the name block itself is never moved.
    std::vector<std::pair<QString, QString>> keys; // folded, as it is
    keys.reserve(e.size());
    for (qsizetype i = 0; i < size(); ++i) {
        QString n = name(i);
        keys.emplace_back(n.toCaseFolded(), std::move(n));
    }
    std::vector<size_t> order(e.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return keys[x] < keys[y]; });
    std::vector<Entry> sorted;
    sorted.reserve(e.size());
    for (size_t i : order)
        sorted.push_back(e[i]);
    e = std::move(sorted);
}

std::optional<FolderListing> listFolderFiles(const QString &folder)
{
    FolderListing out;
#ifdef Q_OS_UNIX
    DIR *dir = ::opendir(fileSystemPath(folder).constData());
    if (!dir)
        return std::nullopt;
    const int fd = ::dirfd(dir);
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        bool link = e->d_type == DT_LNK;
        // A DT_REG entry is taken without any stat call, which keeps large folders cheap.
        if (e->d_type != DT_REG) {
            // A link or a file system that does not say: look at what it is.
            struct stat target
            {
            };
            if (::fstatat(fd, e->d_name, &target, 0) != 0 || !S_ISREG(target.st_mode))
                continue; // a folder, a device, a broken link
            // The first fstatat followed the link; only when the type is unknown is a second,
            // non-following call needed to tell whether the entry is a link.
            if (e->d_type == DT_UNKNOWN) {
                struct stat own
                {
                };
                link = ::fstatat(fd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISLNK(own.st_mode);
            }
        }
        out.add(QByteArrayView(e->d_name), link);
    }
    ::closedir(dir);
#else
    const QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;
    for (const QFileInfo &e : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort))
        out.add(e.fileName().toUtf8(), e.isSymLink());
#endif
    out.sortByName();
    return out;
}

#ifdef Q_OS_UNIX
// m_fd stays -1 when the folder cannot be opened, and every later call then gives nothing.
OpenFolder::OpenFolder(const QString &folder)
    : m_fd(::open(fileSystemPath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{}

OpenFolder::~OpenFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool OpenFolder::isOpen() const
{
    return m_fd >= 0;
}

std::optional<FileStat> OpenFolder::stat(QByteArrayView name, bool link) const
{
    struct stat st
    {
    };
    // Without `link`, AT_SYMLINK_NOFOLLOW makes a link standing where the listing found a plain
    // file stat as a link rather than a regular file, so it is refused.
    if (m_fd < 0 || ::fstatat(m_fd, name.data(), &st, link ? 0 : AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    return fromStat(st);
}

std::optional<QByteArrayView> OpenFolder::readHead(QByteArrayView name, qsizetype want,
                                                   FileStat &stat, bool link)
{
    if (m_fd < 0)
        return std::nullopt;
    // Opening a pipe for reading waits for a writer: never wait, and look at
    // what was opened before reading it.
    const int fd = ::openat(m_fd, name.data(),
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (link ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return std::nullopt;
    struct stat st
    {
    };
    // The type is checked on the opened descriptor, so the size and time returned describe the
    // very file that is read, even if the name was swapped after the listing.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    stat = fromStat(st);
    // The buffer only grows and is reused across calls, so the returned view is overwritten by the
    // next read.
    if (m_buffer.size() < want)
        m_buffer.resize(want);
    // With want 16456, a 1000-byte file gives 1000 bytes; a file whose size says 20000 but ends
    // after 5000 is refused; a file grown past its size is read only up to want.
    qsizetype got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, m_buffer.data() + got, static_cast<size_t>(want - got));
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    // A file shorter than its size said was cut while we read: never guess the rest.
    if (static_cast<quint64>(got) < std::min<quint64>(stat.size, static_cast<quint64>(want)))
        return std::nullopt;
    return QByteArrayView(m_buffer).first(got);
}
#else
// Elsewhere the folder is kept as a '/'-separated path, and each call builds the file's full path
// from it; `link` is ignored.
OpenFolder::OpenFolder(const QString &folder)
    : m_folder(QDir::fromNativeSeparators(folder))
{}

OpenFolder::~OpenFolder() = default;

bool OpenFolder::isOpen() const
{
    return QFileInfo(m_folder).isDir();
}

std::optional<FileStat> OpenFolder::stat(QByteArrayView name, bool) const
{
    const QFileInfo info(m_folder + QLatin1Char('/') + QString::fromUtf8(name));
    if (!info.isFile())
        return std::nullopt;
    return FileStat{static_cast<quint64>(info.size()), info.lastModified().toMSecsSinceEpoch()};
}

std::optional<QByteArrayView> OpenFolder::readHead(QByteArrayView name, qsizetype want,
                                                   FileStat &stat, bool)
{
    QFile f(m_folder + QLatin1Char('/') + QString::fromUtf8(name));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    stat =
        FileStat{static_cast<quint64>(f.size()), QFileInfo(f).lastModified().toMSecsSinceEpoch()};
    if (m_buffer.size() < want)
        m_buffer.resize(want);
    qsizetype got = 0;
    while (got < want) {
        const qint64 n = f.read(m_buffer.data() + got, want - got);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
    }
    if (static_cast<quint64>(got) < std::min<quint64>(stat.size, static_cast<quint64>(want)))
        return std::nullopt;
    return QByteArrayView(m_buffer).first(got);
}
#endif

} // namespace qz::share
