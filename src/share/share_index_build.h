#pragma once

#include "share/folder_watch.h"
#include "share/rapid_index.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace qz::share {

// The index files in the program folder.
inline constexpr char kIndexFile[] = "CRCList.qzc";
inline constexpr char kBrowseFile[] = "CRCFull.qzc";
// Our own cache beside them: file id, size, modification time and path of
// every file indexed last time, so a rebuild reads no unchanged file.
inline constexpr char kCacheFile[] = "ShareCache.qzc";
// CheckShareIndex logs at most this many of the index lines it drops.
inline constexpr int kCheckLinesLogged = 100;

struct BuildProgress
{
    QString text;     // the title status line
    int permille = 0; // for the progress bar
    quint32 megabytes = 0;
    // What the line says, for the words of the chosen language: the folder
    // or file phase of a build with its percentage and files so far, or the
    // start-up check with its items so far; any other line is shown as text.
    enum Stage { Other, Folders, Files, Checking } stage = Other;
    QString percent;
    qint64 files = 0;
};
using ProgressFn = std::function<void(const BuildProgress &)>;

// Size and times of a file, to know it again.
struct FileStamp
{
    quint64 size = 0;
    qint64 modified = 0;
    qint64 changed = 0;
    bool valid = false;
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

// What a build leaves for the next one in the same session: the shared
// folders watched for changes, and where the files of each folder that was
// read whole stand in the cache the build wrote. A rebuild takes a folder in
// which nothing has happened from the cache without looking at its files.
struct BuildHistory
{
    struct Kept
    {
        qsizetype first = 0; // line in the cache
        qsizetype count = 0;
    };
    FolderWatch watch;
    QHash<QString, Kept> folders;
    FileStamp cacheStamp; // the cache file as written
};

// Everything a build needs; it runs on a worker thread and touches nothing
// else. `stop` ends the file phase after the current file.
struct BuildJob
{
    QStringList folders; // the share-path list, native paths
    QString home;        // where the index files are written
    bool logEachFile = false;
    std::atomic_bool stop{false};
    // The owner's history, kept from build to build; none: every file is looked at.
    std::shared_ptr<BuildHistory> history;
};

struct BuildOutcome
{
    quint32 fileCount = 0;
    quint32 sharedMegabytes = 0;
    quint64 sharedBytes = 0;
    bool folderFailed = false; // a share folder could not be listed
    bool stopped = false;
    bool writeFailed = false;  // CRCList.qzc or CRCFull.qzc could not be written
    bool bucketFailed = false; // a bucket file could not be written
    int filesRead = 0;         // file ids computed from file data
    int filesReused = 0;       // file ids taken from the cache
    int foldersKept = 0;       // folders taken whole from the cache, their files not looked at
    QStringList filesTooLarge; // left out for their size, 4 GiB or more (native paths)
    QStringList debugLines;    // written by the owner, in order
    std::shared_ptr<const RapidIndex> memory;
};

// BuildShareIndex's work: lists the folders, computes or reuses every file id,
// writes CRCList.qzc, CRCFull.qzc, the bucket files and the cache (each
// through a temporary file renamed into place), and returns the index in
// memory.
BuildOutcome runShareBuild(BuildJob &job, const ProgressFn &progress = {});

struct CheckOutcome
{
    bool indexEmpty = false;   // missing or empty: a build is due
    bool changedFiles = false; // a line of size 0: "Your files have changed."
    quint32 fileCount = 0;
    quint32 sharedMegabytes = 0;
    quint64 sharedBytes = 0;
    QStringList debugLines;
    std::shared_ptr<const RapidIndex> memory;
};

// CheckShareIndex's work at start-up: totals from the index (every line)
// and the index loaded into memory. Reads only the index; a line
// that is not a file directly in one of `folders` (the share-path list) is
// dropped and not counted.
CheckOutcome runShareCheck(const QString &home, const QStringList &folders,
                           const ProgressFn &progress = {});

// Writes every bucket file of the index lines (hex + wire path, no line end)
// in `home`; an empty bucket leaves no file. False when one could not be written.
bool writeBucketFiles(const QString &home, const QList<QByteArray> &lines);

} // namespace qz::share
