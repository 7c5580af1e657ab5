#pragma once

#include "share/hash_store.h"

#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

namespace qz {
class DebugLog;
} // namespace qz

namespace qz::share {

class RapidIndex;

struct HashProgress
{
    qint64 filesDone = 0;  // hashed so far in this pass
    qint64 filesTotal = 0; // to hash in this pass (unchanged files not counted)
    quint64 bytesLeft = 0;
    friend bool operator==(const HashProgress &, const HashProgress &) = default;
};
// "Hashing 1,234 of 50,000 files, 2.1 GB left": %1 done, %2 total, %3 the size left.
inline constexpr char16_t kHashingWords[] = u"Hashing %1 of %2 files, %3 left";
QString hashProgressText(const HashProgress &p, const QString &words);

// The local path of an index line (as the upload side finds it); empty when
// its folder is none of ours or its name cannot be one.
QString localPathOfLine(const RapidIndex &index, qsizetype line);
// The same for every line that has one.
QStringList sharedLocalPaths(const RapidIndex &index);

// Which shared file has a content root: the first 8 bytes of every root,
// ordered, with where its file is (an index line, or after the lines one of
// the other paths). 12 bytes a file.
class RootIndex
{
public:
    RootIndex() = default;
    RootIndex(std::shared_ptr<const RapidIndex> index, QStringList paths,
              std::vector<std::pair<quint64, quint32>> entries);
    // Where the files with this root may be (the caller checks the whole root).
    std::vector<QString> candidates(const Digest &root) const;
    qsizetype size() const { return static_cast<qsizetype>(m_prefixes.size()); }

private:
    std::shared_ptr<const RapidIndex> m_index;
    QStringList m_paths;
    std::vector<quint64> m_prefixes;
    std::vector<quint32> m_refs;
};

// One pass over the shared files; runs on a worker and touches nothing else.
struct HashPassJob
{
    std::shared_ptr<const RapidIndex> index; // its files are hashed
    QStringList paths;                       // and these (native paths)
    // The store so far; none: read from the program folder first.
    std::shared_ptr<const HashStore> store;
    QString home;
    int threads = 2;
    // The store is also written after this many files hashed, or this long
    // after the last write with any hashed since.
    qint64 checkpointFiles = 20000;
    qint64 checkpointMs = 5 * 60 * 1000;
    std::atomic_bool stop{false};
};

struct HashPassOutcome
{
    qint64 filesSeen = 0;   // regular files among the paths
    qint64 filesHashed = 0; // read and hashed in this pass
    qint64 filesFailed = 0; // unreadable, or changed while being read
    quint64 bytesHashed = 0;
    bool stopped = false;
    bool writeFailed = false;
    QStringList debugLines;
    std::shared_ptr<const HashStore> store; // never null
    std::shared_ptr<const RootIndex> roots; // the files seen by their roots; never null
};

// Hashes every file the store does not know as it is now, on `threads`
// threads (a large file in pieces, so that all of them work on it), and
// writes the store when anything changed: what was hashed, without the files
// no longer shared. A stopped pass keeps what it hashed. `progress` is called
// from the hashing threads, a few times a second at most.
HashPassOutcome runHashPass(HashPassJob &job,
                            const std::function<void(const HashProgress &)> &progress = {});

// Hashes the shared files in the background after each build or check of the
// index, and holds the store. One pass at a time: a request while one runs
// stops it and starts again with the newer files.
class ContentHasher final : public QObject
{
    Q_OBJECT
public:
    ContentHasher(QString home, const DebugLog *log, QObject *parent = nullptr);
    ~ContentHasher() override;

    void hashShare(std::shared_ptr<const RapidIndex> index, const QStringList &morePaths);
    void requestStop();
    bool isHashing() const { return m_job != nullptr; }
    void setWords(const QString &hashing);
    const QString &words() const { return m_words; }

    // Never null; empty until the first pass has read the store.
    std::shared_ptr<const HashStore> store() const { return m_store; }
    // The content root of a shared file as it is now; none until it is hashed.
    std::optional<Digest> rootOf(const QString &path) const;
    // The shared file whose content has this root now, as of the last pass.
    std::optional<QString> pathOfRoot(const Digest &root) const;
    const HashProgress &progress() const { return m_progress; }

Q_SIGNALS:
    // The status-bar text while hashing; empty once a pass ends.
    void statusText(const QString &text);
    void passFinished(const qz::share::HashPassOutcome &outcome);

private:
    void start();
    void passDone(const HashPassOutcome &outcome);
    void onProgress(const HashProgress &p);

    QString m_home;
    const DebugLog *m_log;
    QString m_words = QString::fromUtf16(kHashingWords);
    std::shared_ptr<const HashStore> m_store = std::make_shared<HashStore>();
    std::shared_ptr<const RootIndex> m_roots = std::make_shared<RootIndex>();
    bool m_storeRead = false;
    std::shared_ptr<HashPassJob> m_job;
    struct Pending
    {
        std::shared_ptr<const RapidIndex> index;
        QStringList paths;
    };
    std::optional<Pending> m_pending;
    HashProgress m_progress;
    QThreadPool m_pool; // last: waited for before the rest goes
};

} // namespace qz::share
