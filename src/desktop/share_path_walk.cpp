/*
 * Builds lists of folders to share. subFoldersDepthFirst walks a tree depth-first in a stable name
 * order, skipping dot-names and any folder already reached through a link. The add helpers append
 * paths while skipping exact duplicates. SubFolderWalk runs the walk on a one-off QThread and
 * shares a Job with it through a shared_ptr, so either side can go away first. It emits finished
 * only for the latest start that was not cancelled.
 */
#include "desktop/share_path_walk.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>

namespace qz {

namespace {

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool stopped(const std::atomic_bool *stop)
{
    // A null stop pointer means the walk is never stopped. Only the flag itself is read, so
    // relaxed ordering is enough.
    return stop && stop->load(std::memory_order_relaxed);
}

// The sub-folders of one folder in walk order, without dot-names.
QFileInfoList childFolders(const QString &folder)
{
    QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
    // Hidden is requested so that only the leading-dot rule decides: folders marked hidden without
    // a leading dot are kept.
    entries.removeIf([](const QFileInfo &e) { return e.fileName().startsWith(QLatin1Char('.')); });
    std::sort(entries.begin(), entries.end(), [](const QFileInfo &a, const QFileInfo &b) {
        const int c = a.fileName().compare(b.fileName(), Qt::CaseInsensitive);
        // Names are sorted case-insensitively, and ties are broken case-sensitively, so "b", "B",
        // "a" sort as "a", "B", "b".
        return c != 0 ? c < 0 : a.fileName() < b.fileName();
    });
    return entries;
}

} // namespace

QString sharePathText(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
}

QStringList subFoldersDepthFirst(const QString &folder, const std::atomic_bool *stop)
{
    QStringList out;
    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QSet<QString> visited;
    // The root's canonical path is seeded so that a link pointing back to the root is not listed.
    visited.insert(QFileInfo(root).canonicalFilePath());

    // An explicit stack instead of recursion: a deep tree cannot exhaust the
    // thread's stack.
    struct Level
    {
        QString path;
        QFileInfoList children;
        qsizetype next = 0;
    };
    std::vector<Level> stack;
    stack.push_back({root, childFolders(root)});
    while (!stack.empty() && !stopped(stop)) {
        // This reference into the stack is used only before the push_back below, which may
        // reallocate the vector.
        Level &level = stack.back();
        if (level.next >= level.children.size()) {
            stack.pop_back();
            continue;
        }
        const QFileInfo &entry = level.children.at(level.next++);
        const QString canonical = entry.canonicalFilePath();
        // An empty canonical path means a broken link or a folder that vanished. A folder reached
        // twice through links is listed once, at its first position.
        if (canonical.isEmpty() || visited.contains(canonical))
            continue;
        visited.insert(canonical);
        const QString path = joinPath(level.path, entry.fileName());
        // Listed paths keep the spelling under the root rather than the canonical one, with native
        // separators.
        out << QDir::toNativeSeparators(path);
        // Children are listed when a folder is entered, so the output is in pre-order: "a", "a/x",
        // "b".
        stack.push_back({path, childFolders(path)});
    }
    return out;
}

bool addSharePath(QStringList &sharePaths, const QString &path)
{
    // Duplicates are found by exact text, so two spellings of the same folder are both kept.
    if (path.isEmpty() || sharePaths.contains(path))
        return false;
    sharePaths << path;
    return true;
}

QStringList withAddedSharePaths(QStringList sharePaths, const QString &folder,
                                const QStringList &subFolders)
{
    // The folder itself comes first, followed by its sub-folders in walk order.
    addSharePath(sharePaths, folder);
    for (const QString &sub : subFolders)
        addSharePath(sharePaths, sub);
    return sharePaths;
}

SubFolderWalk::SubFolderWalk(QObject *parent)
    : QObject(parent)
{}

SubFolderWalk::~SubFolderWalk()
{
    // The worker notices and ends on its own; nothing waits for it here.
    cancel();
}

void SubFolderWalk::start(const QString &folder)
{
    // Starting again cancels any walk still running.
    cancel();
    auto job = std::make_shared<Job>();
    m_job = job;
    // The lambda holds its own shared_ptr to the Job, so the stop flag and the result outlive this
    // object if needed.
    QThread *thread = QThread::create(
        [job, folder] { job->subFolders = subFoldersDepthFirst(folder, &job->stop); });
    // finished is emitted on the worker; both connections deliver on this
    // object's thread, and the first is dropped if this object is gone.
    connect(thread, &QThread::finished, this, [this, job, folder] {
        // Drops stale results: after cancel or a newer start, m_job no longer points to this job.
        if (m_job != job)
            return;
        m_job.reset();
        emit finished(folder, job->subFolders);
    });
    // The thread object deletes itself once it has finished, whether or not the result was used.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void SubFolderWalk::cancel()
{
    if (m_job) {
        // Sets the flag the worker checks between folders. A directory listing already in progress
        // still completes.
        m_job->stop = true;
        m_job.reset();
    }
}

} // namespace qz
