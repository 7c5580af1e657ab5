#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace qz::share {

// Tells a rebuild which shared folders have surely not changed since they
// were last read, so their files need not be looked at one by one. A folder
// counts as unchanged only when it was watched from before it was read, is
// still the same folder at the same path, lies on a local file system (whose
// every change passes through this machine's kernel), and no change to it or
// to a file directly in it has been reported since. When the watch is lost,
// its queue overflows or anything is in doubt, the folder counts as changed.
// Used from one thread at a time (the builds run one after another).
class FolderWatch
{
public:
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    // Takes in every change reported since the last call.
    void collect();
    // Watches `folder` from now on, forgetting what happened in it before;
    // call it before reading the folder. False when it cannot be watched.
    bool arm(const QString &folder);
    bool unchanged(const QString &folder) const;
    // Stops watching every folder not in `folders`.
    void keepOnly(const QStringList &folders);

private:
    struct Watched
    {
        int wd = -1;
        quint64 device = 0;
        quint64 inode = 0;
        bool changed = false;
    };
    void markChanged(int wd);
    void forget(const QString &folder);

    int m_fd = -1;
    QHash<QString, Watched> m_folders;
};

} // namespace qz::share
