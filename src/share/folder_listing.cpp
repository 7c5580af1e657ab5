#include "share/folder_listing.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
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

std::optional<QList<FolderFile>> listFolderFiles(const QString &folder)
{
    QList<FolderFile> out;
#ifdef Q_OS_UNIX
    DIR *dir = ::opendir(QFile::encodeName(QDir::fromNativeSeparators(folder)).constData());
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
        out.append({QFile::decodeName(e->d_name), link});
    }
    ::closedir(dir);
#else
    const QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;
    for (const QFileInfo &e : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort))
        out.append({e.fileName(), e.isSymLink()});
#endif
    // By name, case-insensitive: each name folded once, not at every comparison.
    std::vector<std::pair<QString, qsizetype>> keys;
    keys.reserve(static_cast<size_t>(out.size()));
    for (qsizetype i = 0; i < out.size(); ++i)
        keys.emplace_back(out.at(i).name.toCaseFolded(), i);
    std::sort(keys.begin(), keys.end(), [&out](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first
                                  : out.at(a.second).name < out.at(b.second).name;
    });
    QList<FolderFile> sorted;
    sorted.reserve(out.size());
    for (const auto &k : keys)
        sorted.append(out.at(k.second));
    return sorted;
}

std::optional<FileStat> statFile(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return fromStat(st);
#else
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    return FileStat{static_cast<quint64>(info.size()), info.lastModified().toMSecsSinceEpoch()};
#endif
}

std::optional<FileHead> readFileHead(const QString &path, qsizetype want)
{
    FileHead head;
    head.bytes.resize(want);
    qsizetype got = 0;
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    head.stat = fromStat(st);
    while (got < want) {
        const ssize_t n = ::read(fd, head.bytes.data() + got, static_cast<size_t>(want - got));
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
#else
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    head.stat = FileStat{static_cast<quint64>(file.size()),
                         QFileInfo(file).lastModified().toMSecsSinceEpoch()};
    while (got < want) {
        const qint64 n = file.read(head.bytes.data() + got, want - got);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
    }
#endif
    // A file shorter than its size said was cut while we read: never guess the rest.
    if (static_cast<quint64>(got) < std::min<quint64>(head.stat.size, static_cast<quint64>(want)))
        return std::nullopt;
    head.bytes.truncate(got);
    return head;
}

} // namespace qz::share
