#pragma once

#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

namespace qz {

// A folder as the share-path list keeps it: absolute, native separators, no
// trailing separator except on a root ("/", "C:\").
QString sharePathText(const QString &folder);

// Every folder below `folder`, depth first: each folder's entries in name
// order (case-insensitive), a sub-folder listed right before its own
// sub-folders. Names beginning with "." are skipped with everything below
// them; a folder that cannot be listed adds nothing below it. A folder reached
// a second time (through a link) is skipped, so link loops end. `stop`, when
// given and set, ends the walk early.
QStringList subFoldersDepthFirst(const QString &folder, const std::atomic_bool *stop = nullptr);

// Appends `path` unless the list already holds exactly that text.
bool addSharePath(QStringList &sharePaths, const QString &path);

// The list after adding a folder and then each of its sub-folders in order,
// every one only when not yet present.
QStringList withAddedSharePaths(QStringList sharePaths, const QString &folder,
                                const QStringList &subFolders);

// Runs subFoldersDepthFirst on a worker thread, so a large tree never freezes
// the window. `finished` arrives on the owner's thread; a cancelled or
// replaced walk never reports.
class SubFolderWalk final : public QObject
{
    Q_OBJECT
public:
    explicit SubFolderWalk(QObject *parent = nullptr);
    ~SubFolderWalk() override;

    void start(const QString &folder);
    void cancel();
    bool isRunning() const { return m_job != nullptr; }

signals:
    void finished(const QString &folder, const QStringList &subFolders);

private:
    struct Job
    {
        std::atomic_bool stop{false};
        QStringList subFolders;
    };
    std::shared_ptr<Job> m_job;
};

} // namespace qz
