/*
 * Runs content-hash passes over the shared files and keeps their results for lookup by path or by
 * root. runHashPass gathers every shared path, with index lines first and then the extra paths,
 * and skips files the HashStore already knows by their FileKey. It splits the rest into pieces of
 * up to 64 leaves, which worker threads claim from a shared counter. When a file's last piece
 * ends, the pass computes the root, parks the leaves of a multi-leaf file in an unnamed scratch
 * file, and queues the file for the store, writing checkpoints now and then. ContentHasher runs
 * one pass at a time on a single-thread pool; a newer request stops the running pass, and passDone
 * installs the new store and root index on the object's thread, then starts any pending pass.
 */
#include "share/content_hasher.h"

#include "core/debug_log.h"
#include "core/read_at.h"
#include "protocol/cp1252.h"
#include "protocol/field_encodings.h"
#include "share/rapid_index.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::share {

namespace {

// A large file is hashed in pieces of this many leaves, so that every thread
// can work on it.
constexpr quint64 kLeavesPerPiece = 64;
// The least gap, in milliseconds, between two progress callbacks.
constexpr qint64 kProgressEveryMs = 250;

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A file to hash, while it is being hashed.
struct Todo
{
    QString path;
    FileKey key;
    std::vector<Digest> leaves;
    // Whichever thread first takes a piece of this file sizes the leaf vector; call_once makes the
    // other threads wait, so no leaf is written into an unsized vector.
    std::once_flag sized;
    // Counts down as pieces end; the thread that takes it from 1 to 0 finishes the file.
    std::atomic<quint64> piecesLeft{0};
    // Set by any piece that fails; the file's later pieces then skip reading, and the file is not
    // added.
    std::atomic_bool failed{false};
};

struct Piece
{
    quint32 todo = 0;
    quint64 firstLeaf = 0;
    quint64 leaves = 0;
};

class Scratch
{
public:
    // Leaf hashes of the files hashed in this pass wait in a file that has no
    // name: nothing is left behind, whatever happens.
    explicit Scratch(const QString &home)
    {
        const QByteArray path = QFile::encodeName(home + QStringLiteral("/ContentHashes.leaves"));
        // Unlinked right after opening, so the name goes but the descriptor stays usable until
        // close. If open fails, m_fd stays -1 and every put returns -1.
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            ::unlink(path.constData());
    }
    ~Scratch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    int fd() const { return m_fd; }
    // The slot the leaves were written at; -1 when they could not be.
    qint64 put(const std::vector<Digest> &leaves)
    {
        // fetch_add reserves a range of slots, counted in digests, so threads can pwrite disjoint
        // ranges without a lock. The first put of 3 leaves gets slot 0 at byte 0, and the next put
        // gets slot 3 at byte 96.
        const qint64 slot = m_next.fetch_add(static_cast<qint64>(leaves.size()));
        const qint64 bytes = static_cast<qint64>(leaves.size()) * kDigestBytes;
        const char *from = reinterpret_cast<const char *>(leaves.data());
        qint64 at = slot * kDigestBytes;
        for (qint64 done = 0; m_fd >= 0 && done < bytes;) {
            const ssize_t n = ::pwrite(m_fd, from + done, static_cast<size_t>(bytes - done), at);
            // A failed write leaves its reserved slots unused; only the caller's file fails.
            if (n <= 0)
                return -1;
            done += n;
            at += n;
        }
        return m_fd >= 0 ? slot : -1;
    }

private:
    int m_fd = -1;
    std::atomic<qint64> m_next{0};
};

bool sameFile(int fd, const FileKey &key)
{
    struct stat st
    {
    };
    // Compares size, modification time in nanoseconds, inode and device with the key taken when
    // the file was queued; any difference means the file changed or is another file.
    return ::fstat(fd, &st) == 0 && quint64(st.st_size) == key.size &&
           qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec == key.modifiedNs &&
           quint64(st.st_ino) == key.inode && quint64(st.st_dev) == key.device;
}

} // namespace

QString hashProgressText(const HashProgress &p, const QString &words)
{
    // Counts are grouped by the English locale whatever the system locale is; `words` takes files
    // done, files total and the bytes left.
    const QLocale english(QLocale::English);
    return QString(words).arg(english.toString(p.filesDone), english.toString(p.filesTotal),
                              FormatBytes(static_cast<qint64>(p.bytesLeft)));
}

QString localPathOfLine(const RapidIndex &index, qsizetype line)
{
    const QByteArrayView sent = index.wirePath(line);
    // cut is the folder part's length including its backslash. For "dir\file" it is 4; with no
    // backslash, lastIndexOf gives -1, so cut is 0 and the whole wire path is the name.
    const qsizetype cut = sent.lastIndexOf('\\') + 1;
    const QString folder = index.localFolder(sent.first(cut));
    if (folder.isEmpty())
        return {};
    // The whole name is preferred when the index has one; otherwise the sent name is decoded from
    // cp1252.
    const QString name = index.wholeName(line).value_or(cp1252::decode(sent.sliced(cut)));
    // A name that is empty, "." or "..", or that holds a separator or NUL would not name a file
    // directly in the folder, so the line gets no path.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') ||
        name.contains(QDir::separator()) || name.contains(u'\0'))
        return {};
    return folder + name;
}

QStringList sharedLocalPaths(const RapidIndex &index)
{
    QStringList out;
    out.reserve(index.size());
    for (qsizetype line = 0; line < index.size(); ++line) {
        QString path = localPathOfLine(index, line);
        // Lines without a path are dropped, so positions in the result do not match line numbers.
        if (!path.isEmpty())
            out.push_back(std::move(path));
    }
    return out;
}

RootIndex::RootIndex(std::shared_ptr<const RapidIndex> index, QStringList paths,
                     std::vector<std::pair<quint64, quint32>> entries)
    : m_index(std::move(index))
    , m_paths(std::move(paths))
{
    // Sorting by prefix, then by ref, puts equal prefixes side by side for the equal_range in
    // candidates.
    std::sort(entries.begin(), entries.end());
    m_prefixes.reserve(entries.size());
    m_refs.reserve(entries.size());
    for (const auto &[prefix, ref] : entries) {
        m_prefixes.push_back(prefix);
        m_refs.push_back(ref);
    }
}

namespace {
quint64 rootPrefix(const Digest &root)
{
    quint64 v = 0;
    // The root's first 8 bytes, read big-endian.
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | root[static_cast<size_t>(i)];
    return v;
}
} // namespace

std::vector<QString> RootIndex::candidates(const Digest &root) const
{
    std::vector<QString> out;
    const quint64 prefix = rootPrefix(root);
    const auto [from, to] = std::equal_range(m_prefixes.begin(), m_prefixes.end(), prefix);
    const qsizetype lines = m_index ? m_index->size() : 0;
    // A prefix match can be a collision, so callers still compare full roots; at most 16
    // candidates are returned. Refs below the index's line count are index lines, and the rest
    // index m_paths, the same numbering runHashPass uses.
    for (auto it = from; it != to && out.size() < 16; ++it) {
        const quint32 ref = m_refs[static_cast<size_t>(it - m_prefixes.begin())];
        if (ref < lines)
            out.push_back(localPathOfLine(*m_index, ref));
        else if (ref - lines < m_paths.size())
            out.push_back(m_paths[ref - lines]);
    }
    return out;
}

HashPassOutcome runHashPass(HashPassJob &job,
                            const std::function<void(const HashProgress &)> &progress)
{
    HashPassOutcome outcome;
    const QString storePath = job.home + QLatin1Char('/') + QLatin1String(kHashStoreFile);
    std::shared_ptr<const HashStore> store = job.store;
    if (!store) {
        QString why;
        store = HashStore::load(storePath, &why);
        if (!why.isEmpty())
            outcome.debugLines << QStringLiteral("Content hash store ignored (%1): every file "
                                                 "is hashed again.")
                                      .arg(why);
    }
    outcome.store = store;

    // Every file with where it is: index lines first, then the other paths.
    const qsizetype lines = job.index ? job.index->size() : 0;
    const auto pathAt = [&](qsizetype ref) {
        // Refs number index lines first, then job.paths, so a ref of lines + 2 is job.paths[2].
        return ref < lines ? localPathOfLine(*job.index, ref) : job.paths[ref - lines];
    };
    const qsizetype refs = lines + job.paths.size();
    std::vector<std::pair<quint32, FileKey>> keyed;
    keyed.reserve(static_cast<size_t>(refs));

    // Which files are new or changed. Every file seen is remembered, so the
    // store forgets the files no longer shared.
    std::vector<std::pair<quint64, quint64>> seen;
    seen.reserve(static_cast<size_t>(refs));
    std::vector<std::unique_ptr<Todo>> todo;
    std::set<std::pair<quint64, quint64>> queued;
    HashProgress shown;
    for (qsizetype ref = 0; ref < refs; ++ref) {
        if (job.stop.load(std::memory_order_relaxed)) {
            outcome.stopped = true;
            break;
        }
        const QString path = pathAt(ref);
        // A file with no path or no key is neither counted as seen nor hashed.
        const std::optional<FileKey> key = path.isEmpty() ? std::nullopt : fileKeyOf(path);
        if (!key)
            continue;
        // Recorded before the store check, so files already hashed still count as shared and are
        // kept by the final write.
        seen.emplace_back(key->device, key->inode);
        keyed.emplace_back(static_cast<quint32>(ref), *key);
        if (store->root(*key))
            continue;
        // A file under two names (a hard link, a folder shared twice) is read once.
        if (!queued.insert({key->device, key->inode}).second)
            continue;
        auto t = std::make_unique<Todo>();
        t->path = path;
        t->key = *key;
        shown.bytesLeft += key->size;
        todo.push_back(std::move(t));
    }
    std::sort(seen.begin(), seen.end());
    // Sorted and unique, so filesSeen counts distinct files and the keep check can binary-search.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    outcome.filesSeen = static_cast<qint64>(seen.size());
    shown.filesTotal = static_cast<qint64>(todo.size());

    std::vector<Piece> pieces;
    for (size_t i = 0; i < todo.size(); ++i) {
        const quint64 leaves = leafCountOf(todo[i]->key.size);
        quint64 count = 0;
        // A 150 MiB file has 150 leaves, giving pieces of 64, 64 and 22 leaves and piecesLeft 3;
        // an empty file gets one piece of one leaf.
        for (quint64 first = 0; first < leaves; first += kLeavesPerPiece, ++count)
            pieces.push_back(
                {static_cast<quint32>(i), first, std::min(kLeavesPerPiece, leaves - first)});
        todo[i]->piecesLeft = count;
    }

    Scratch scratch(job.home);
    std::mutex addedLock;
    std::vector<HashStore::Added> added;
    // A long pass writes what it has hashed now and then, so that a crash
    // loses little; the store written becomes the base of the next write.
    std::mutex checkpointLock; // guards `store` while the threads work
    // Touched only while checkpointLock is held.
    qint64 checkpointed = 0;
    std::atomic<qint64> lastCheckpoint{monotonicMs()};
    std::atomic<size_t> nextPiece{0};
    std::atomic<qint64> filesDone{0};
    std::atomic<qint64> filesFailed{0};
    std::atomic<quint64> bytesDone{0};
    std::atomic<qint64> lastReport{monotonicMs()};
    const quint64 bytesTotal = shown.bytesLeft;
    if (progress && shown.filesTotal > 0)
        progress(shown);

    const auto report = [&] {
        if (!progress)
            return;
        const qint64 now = monotonicMs();
        qint64 last = lastReport.load();
        // The compare-exchange lets only one thread report per interval; a thread that loses the
        // race skips its report.
        if (now - last < kProgressEveryMs || !lastReport.compare_exchange_strong(last, now))
            return;
        progress(HashProgress{filesDone.load(), shown.filesTotal, bytesTotal - bytesDone.load()});
    };

    const auto checkpoint = [&] {
        const qint64 now = monotonicMs();
        // A thread that finds another one writing skips this checkpoint instead of waiting; its
        // files stay in `added` for a later write.
        std::unique_lock writing(checkpointLock, std::try_to_lock);
        if (!writing.owns_lock())
            return;
        std::vector<HashStore::Added> batch;
        {
            const std::lock_guard lock(addedLock);
            // Writes only once at least checkpointFiles files are waiting, or once something is
            // waiting and checkpointMs has passed since the last write.
            if (static_cast<qint64>(added.size()) < job.checkpointFiles &&
                (added.empty() || now - lastCheckpoint.load() < job.checkpointMs))
                return;
            batch.swap(added);
        }
        lastCheckpoint = now;
        const qint64 count = static_cast<qint64>(batch.size());
        QString why;
        std::shared_ptr<const HashStore> written =
            HashStore::write(storePath, *store, batch, scratch.fd(), {}, &why);
        if (written) {
            store = std::move(written);
            checkpointed += count;
        } else {
            // Kept for the write at the end.
            const std::lock_guard lock(addedLock);
            added.insert(added.end(), batch.begin(), batch.end());
        }
    };

    const auto finishFile = [&](Todo &t) {
        // The key is checked again after the last piece, so a file that changed between pieces is
        // not stored.
        if (!t.failed && fileKeyOf(t.path) == t.key) {
            HashStore::Added a{t.key, rootOfLeaves(t.leaves), -1};
            // A single-leaf file needs no parked leaves, since its leaf is its root; its slot
            // stays -1.
            if (t.leaves.size() > 1)
                a.scratchSlot = scratch.put(t.leaves);
            if (t.leaves.size() == 1 || a.scratchSlot >= 0) {
                const std::lock_guard lock(addedLock);
                added.push_back(a);
            } else {
                t.failed = true;
            }
        } else {
            t.failed = true;
        }
        if (t.failed)
            filesFailed.fetch_add(1);
        filesDone.fetch_add(1);
        // Swapping with an empty vector frees the leaves' memory now rather than at the end of the
        // pass.
        std::vector<Digest>().swap(t.leaves);
        if (!t.failed)
            checkpoint();
    };

    const auto work = [&] {
        LeafHasher hasher;
        // Each thread owns its hasher and its one-leaf buffer.
        QByteArray buffer(kLeafBytes, Qt::Uninitialized);
        for (;;) {
            if (job.stop.load(std::memory_order_relaxed))
                return;
            const size_t at = nextPiece.fetch_add(1);
            if (at >= pieces.size())
                return;
            const Piece &piece = pieces[at];
            Todo &t = *todo[piece.todo];
            std::call_once(t.sized, [&t] { t.leaves.resize(leafCountOf(t.key.size)); });
            if (!t.failed) {
                // Each piece opens the file itself, so threads can read different parts of one
                // file at the same time.
                const int fd = ::open(QFile::encodeName(t.path).constData(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || !sameFile(fd, t.key)) {
                    t.failed = true;
                } else {
                    const qint64 from = qint64(piece.firstLeaf) * kLeafBytes;
                    const qint64 to = std::min<qint64>(
                        qint64(piece.firstLeaf + piece.leaves) * kLeafBytes, qint64(t.key.size));
                    ::posix_fadvise(fd, from, to - from, POSIX_FADV_SEQUENTIAL);
                    for (quint64 i = 0; i < piece.leaves && !t.failed; ++i) {
                        if (job.stop.load(std::memory_order_relaxed))
                            break;
                        const qint64 offset = qint64(piece.firstLeaf + i) * kLeafBytes;
                        // The last leaf of a file is shorter: to minus offset.
                        const qint64 n = std::min<qint64>(kLeafBytes, to - offset);
                        // A short read fails the whole file.
                        if (qz::readAt(fd, buffer.data(), n, offset) != n) {
                            t.failed = true;
                            break;
                        }
                        t.leaves[piece.firstLeaf + i] =
                            hasher.leaf(QByteArrayView(buffer).first(n));
                        bytesDone.fetch_add(static_cast<quint64>(n));
                    }
                    // The file shrank or grew while it was read.
                    if (!sameFile(fd, t.key))
                        t.failed = true;
                }
                if (fd >= 0)
                    ::close(fd);
            }
            // On stop the thread returns without counting its piece down, so an unfinished file is
            // never finished or added.
            if (job.stop.load(std::memory_order_relaxed))
                return;
            // fetch_sub returns the value before the decrement, so 1 means this was the file's
            // last piece.
            if (t.piecesLeft.fetch_sub(1) == 1)
                finishFile(t);
            report();
        }
    };

    if (!outcome.stopped && !pieces.empty()) {
        const int threads = std::max(1, job.threads);
        std::vector<std::thread> helpers;
        for (int i = 1; i < threads; ++i)
            helpers.emplace_back(work);
        work();
        for (std::thread &h : helpers)
            h.join();
    }
    if (job.stop.load())
        outcome.stopped = true;
    // Counts the files written at checkpoints plus those still waiting in `added`.
    outcome.filesHashed = checkpointed + static_cast<qint64>(added.size());
    outcome.store = store;
    outcome.filesFailed = filesFailed.load();
    outcome.bytesHashed = bytesDone.load();

    // Whether the store holds files no longer shared. A stopped pass has not
    // seen every file: it forgets none.
    bool dropsSome = false;
    // `known` counts the seen files the store holds; if the store holds more entries than that,
    // some belong to files no longer shared.
    if (!outcome.stopped) {
        qsizetype known = 0;
        for (const auto &[device, inode] : seen)
            known += store->knowsInode(device, inode) ? 1 : 0;
        dropsSome = known < store->size();
    }
    if (!added.empty() || dropsSome) {
        const auto keep = [&](quint64 device, quint64 inode) {
            return outcome.stopped ||
                   std::binary_search(seen.begin(), seen.end(), std::pair(device, inode));
        };
        QString why;
        std::shared_ptr<const HashStore> written =
            HashStore::write(storePath, *store, std::move(added), scratch.fd(), keep, &why);
        if (written) {
            outcome.store = written;
        } else {
            outcome.writeFailed = true;
            // On failure, outcome.store stays the last checkpointed store.
            outcome.debugLines << QStringLiteral("Content hash store not written: %1").arg(why);
        }
    }
    // The files by their roots, for peers that ask by content.
    std::vector<std::pair<quint64, quint32>> byRoot;
    byRoot.reserve(keyed.size());
    for (const auto &[ref, key] : keyed) {
        // Roots come from the final store, so failed files get no entry.
        if (const std::optional<Digest> root = outcome.store->root(key))
            byRoot.emplace_back(rootPrefix(*root), ref);
    }
    outcome.roots = std::make_shared<RootIndex>(job.index, job.paths, std::move(byRoot));
    outcome.debugLines << QStringLiteral("Content hashes: %1 files shared, %2 hashed (%3 bytes), "
                                         "%4 unreadable or changed while read%5.")
                              .arg(outcome.filesSeen)
                              .arg(outcome.filesHashed)
                              .arg(outcome.bytesHashed)
                              .arg(outcome.filesFailed)
                              .arg(outcome.stopped ? QStringLiteral(", stopped") : QString());
    return outcome;
}

ContentHasher::ContentHasher(QString home, const DebugLog *log, QObject *parent)
    : QObject(parent)
    , m_home(std::move(home))
    , m_log(log)
{
    // One thread, so two passes never run at once.
    m_pool.setMaxThreadCount(1);
}

ContentHasher::~ContentHasher()
{
    // Stops the pass and waits, because the pool's task uses `this`.
    if (m_job)
        m_job->stop = true;
    m_pool.waitForDone();
}

void ContentHasher::setWords(const QString &hashing)
{
    m_words = hashing;
    // Shows the new words at once, but only while progress is being shown.
    if (m_job && m_progress.filesTotal > 0)
        Q_EMIT statusText(hashProgressText(m_progress, m_words));
}

void ContentHasher::hashShare(std::shared_ptr<const RapidIndex> index, const QStringList &morePaths)
{
    // Only the newest request is kept; an earlier pending one is replaced.
    m_pending = Pending{std::move(index), morePaths};
    if (m_job)
        m_job->stop = true; // the newer files are hashed once it has ended
    else
        start();
}

void ContentHasher::requestStop()
{
    // Dropping the pending request means passDone starts nothing after the stopped pass.
    m_pending.reset();
    if (m_job)
        m_job->stop = true;
}

std::optional<Digest> ContentHasher::rootOf(const QString &path) const
{
    const std::optional<FileKey> key = fileKeyOf(path);
    return key ? m_store->root(*key) : std::nullopt;
}

std::optional<QString> ContentHasher::pathOfRoot(const Digest &root) const
{
    // Candidates come only by prefix; each is confirmed by a fresh key and a full root comparison,
    // so a stale or colliding entry is never returned.
    for (const QString &path : m_roots->candidates(root)) {
        if (path.isEmpty())
            continue;
        const std::optional<FileKey> key = fileKeyOf(path);
        if (key && m_store->root(*key) == root)
            return path;
    }
    return std::nullopt;
}

void ContentHasher::start()
{
    if (!m_pending)
        return;
    auto job = std::make_shared<HashPassJob>();
    job->index = std::move(m_pending->index);
    job->paths = std::move(m_pending->paths);
    m_pending.reset();
    job->home = m_home;
    // A store is handed over only once a pass has read it; until then the worker loads it from
    // disk.
    job->store = m_storeRead ? m_store : nullptr;
    // Between 1 and 4 threads, whatever the machine reports.
    job->threads = std::clamp(QThread::idealThreadCount(), 1, 4);
    m_job = job;
    m_progress = {};
    // The pass runs on the pool thread; progress and the outcome are posted back with queued
    // calls, so onProgress and passDone run on this object's thread.
    m_pool.start([this, job] {
        auto report = [this](const HashProgress &p) {
            QMetaObject::invokeMethod(
                this, [this, p] { onProgress(p); }, Qt::QueuedConnection);
        };
        HashPassOutcome outcome = runHashPass(*job, report);
        QMetaObject::invokeMethod(
            this, [this, outcome = std::move(outcome)] { passDone(outcome); },
            Qt::QueuedConnection);
    });
}

void ContentHasher::onProgress(const HashProgress &p)
{
    // Progress that arrives after m_job is cleared is ignored.
    if (!m_job)
        return;
    m_progress = p;
    Q_EMIT statusText(hashProgressText(p, m_words));
}

void ContentHasher::passDone(const HashPassOutcome &outcome)
{
    m_job.reset();
    m_store = outcome.store;
    // A stopped pass saw only some files, so its root index is not installed, though its store is.
    if (!outcome.stopped)
        m_roots = outcome.roots;
    m_storeRead = true;
    if (m_log && m_log->enabled()) {
        for (const QString &l : outcome.debugLines)
            m_log->WriteDebugLog(l);
    }
    m_progress = {};
    Q_EMIT statusText(QString());
    Q_EMIT passFinished(outcome);
    // Runs the pending request, if any; start returns at once when there is none.
    start();
}

} // namespace qz::share
