#include "share/folder_listing.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <numeric>
#include <string>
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
    return {static_cast<quint64>(st.st_size),
            static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000};
}
} // namespace
#endif

QByteArray fileSystemPath(const QString &folder)
{
    return QFile::encodeName(QDir::fromNativeSeparators(folder));
}

std::optional<QList<FolderFile>> listFolderFiles(const QString &folder)
{
    QList<FolderFile> out;
#ifdef Q_OS_UNIX
    DIR *dir = ::opendir(fileSystemPath(folder).constData());
    if (!dir)
        return std::nullopt;
    const int fd = ::dirfd(dir);
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        bool link = e->d_type == DT_LNK;
        if (e->d_type != DT_REG) {
            // A link or a file system that does not say: look at what it is.
            struct stat target
            {
            };
            if (::fstatat(fd, e->d_name, &target, 0) != 0 || !S_ISREG(target.st_mode))
                continue; // a folder, a device, a broken link
            if (e->d_type == DT_UNKNOWN) {
                struct stat own
                {
                };
                link = ::fstatat(fd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISLNK(own.st_mode);
            }
        }
        out.append({QFile::decodeName(e->d_name), QByteArray(e->d_name), link});
    }
    ::closedir(dir);
#else
    const QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;
    for (const QFileInfo &e : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort))
        out.append({e.fileName(), QFile::encodeName(e.fileName()), e.isSymLink()});
#endif
    // By name, case-insensitive: each name folded once, not at every comparison.
    std::vector<qsizetype> order(static_cast<size_t>(out.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    const bool ascii = std::all_of(out.cbegin(), out.cend(), [](const FolderFile &f) {
        return std::all_of(f.name.cbegin(), f.name.cend(),
                           [](QChar c) { return c.unicode() < 0x80; });
    });
    if (ascii) {
        // Folding is lower-casing, and the code units compare as bytes.
        std::string folded;
        std::vector<std::pair<size_t, size_t>> spans; // into `folded`
        spans.reserve(order.size());
        for (const FolderFile &f : std::as_const(out)) {
            spans.emplace_back(folded.size(), static_cast<size_t>(f.name.size()));
            for (QChar c : f.name) {
                const char b = static_cast<char>(c.unicode());
                folded += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : b;
            }
        }
        const auto key = [&](qsizetype i) {
            const auto &s = spans[static_cast<size_t>(i)];
            return std::string_view(folded).substr(s.first, s.second);
        };
        std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            const int c = key(a).compare(key(b));
            return c != 0 ? c < 0 : out.at(a).name < out.at(b).name;
        });
    } else {
        std::vector<QString> keys;
        keys.reserve(order.size());
        for (const FolderFile &f : std::as_const(out))
            keys.push_back(f.name.toCaseFolded());
        std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            const QString &ka = keys[static_cast<size_t>(a)];
            const QString &kb = keys[static_cast<size_t>(b)];
            return ka != kb ? ka < kb : out.at(a).name < out.at(b).name;
        });
    }
    QList<FolderFile> sorted;
    sorted.reserve(out.size());
    for (qsizetype i : order)
        sorted.append(std::move(out[i]));
    return sorted;
}

#ifdef Q_OS_UNIX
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

std::optional<FileStat> OpenFolder::stat(const FolderFile &file) const
{
    struct stat st
    {
    };
    if (m_fd < 0 || ::fstatat(m_fd, file.nativeName.constData(), &st, 0) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    return fromStat(st);
}

std::optional<QByteArrayView> OpenFolder::readHead(const FolderFile &file, qsizetype want,
                                                   FileStat &stat)
{
    if (m_fd < 0)
        return std::nullopt;
    const int fd = ::openat(m_fd, file.nativeName.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    stat = fromStat(st);
    if (m_buffer.size() < want)
        m_buffer.resize(want);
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
OpenFolder::OpenFolder(const QString &folder)
    : m_folder(QDir::fromNativeSeparators(folder))
{}

OpenFolder::~OpenFolder() = default;

bool OpenFolder::isOpen() const
{
    return QFileInfo(m_folder).isDir();
}

std::optional<FileStat> OpenFolder::stat(const FolderFile &file) const
{
    const QFileInfo info(m_folder + QLatin1Char('/') + file.name);
    if (!info.isFile())
        return std::nullopt;
    return FileStat{static_cast<quint64>(info.size()), info.lastModified().toMSecsSinceEpoch()};
}

std::optional<QByteArrayView> OpenFolder::readHead(const FolderFile &file, qsizetype want,
                                                   FileStat &stat)
{
    QFile f(m_folder + QLatin1Char('/') + file.name);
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
