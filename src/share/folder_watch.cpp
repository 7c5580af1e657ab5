#include "share/folder_watch.h"

#include "share/folder_listing.h"

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace qz::share {

#ifdef Q_OS_LINUX
namespace {

constexpr uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems on which every change is made by this kernel and so reported.
// Network and layered file systems (NFS, SMB, FUSE, overlay) change behind
// its back and are read in full every time.
bool localFileSystem(const QByteArray &path)
{
    struct statfs fs
    {
    };
    if (::statfs(path.constData(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:     // ext2, ext3, ext4
    case 0x58465342UL: // xfs
    case 0x9123683EUL: // btrfs
    case 0x01021994UL: // tmpfs
    case 0xF2F52010UL: // f2fs
        return true;
    default:
        return false;
    }
}

} // namespace

FolderWatch::FolderWatch()
    : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{}

FolderWatch::~FolderWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void FolderWatch::collect()
{
    if (m_fd < 0)
        return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return; // EAGAIN: nothing more
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
            if (e->mask & IN_Q_OVERFLOW) {
                for (Watched &w : m_folders)
                    w.changed = true;
            } else {
                markChanged(e->wd);
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

void FolderWatch::markChanged(int wd)
{
    // Two paths to one folder share one watch.
    for (Watched &w : m_folders) {
        if (w.wd == wd)
            w.changed = true;
    }
}

bool FolderWatch::arm(const QString &folder)
{
    if (m_fd < 0)
        return false;
    const QByteArray path = fileSystemPath(folder);
    if (!localFileSystem(path)) {
        forget(folder);
        return false;
    }
    const int wd = ::inotify_add_watch(m_fd, path.constData(), kMask);
    struct stat st
    {
    };
    if (wd < 0 || ::stat(path.constData(), &st) != 0) {
        forget(folder);
        return false;
    }
    // Events already queued for the folder belong to before this reading.
    collect();
    m_folders.insert(folder,
                     {wd, static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino), false});
    return true;
}

bool FolderWatch::unchanged(const QString &folder) const
{
    const auto it = m_folders.constFind(folder);
    if (it == m_folders.cend() || it->changed)
        return false;
    // The watch follows the folder, the build follows the path: both must
    // still be the same folder.
    struct stat st
    {
    };
    return ::stat(fileSystemPath(folder).constData(), &st) == 0 &&
           static_cast<quint64>(st.st_dev) == it->device &&
           static_cast<quint64>(st.st_ino) == it->inode;
}

void FolderWatch::forget(const QString &folder)
{
    const auto it = m_folders.constFind(folder);
    if (it == m_folders.cend())
        return;
    const int wd = it->wd;
    m_folders.erase(it);
    for (const Watched &w : std::as_const(m_folders)) {
        if (w.wd == wd)
            return; // still watched for another path
    }
    ::inotify_rm_watch(m_fd, wd);
}

void FolderWatch::keepOnly(const QStringList &folders)
{
    const QStringList watched = m_folders.keys();
    for (const QString &f : watched) {
        if (!folders.contains(f))
            forget(f);
    }
}
#else
// Elsewhere nothing is watched: every rebuild looks at every file.
FolderWatch::FolderWatch() = default;
FolderWatch::~FolderWatch() = default;
void FolderWatch::collect() {}
void FolderWatch::markChanged(int) {}
bool FolderWatch::arm(const QString &)
{
    return false;
}
bool FolderWatch::unchanged(const QString &) const
{
    return false;
}
void FolderWatch::forget(const QString &) {}
void FolderWatch::keepOnly(const QStringList &) {}
#endif

} // namespace qz::share
