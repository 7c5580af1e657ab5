#include "share/share_index_build.h"

#include "share/folder_listing.h"
#include "share/large_files.h"
#include "share/shared_folders.h"

#include "protocol/cp1252.h"
#include "protocol/field_encodings.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QSaveFile>
#include <QSet>

#include <array>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace qz::share {

namespace {

// A file's bytes as they are on disk, mapped rather than copied (a rebuild
// goes through tens of megabytes of its own files); read whole where the
// file system cannot map. The files are ours and only ever replaced by a
// rename, so the mapped bytes cannot shrink underneath.
class FileBytes
{
public:
    explicit FileBytes(const QString &path)
        : m_file(path)
    {
        if (!m_file.open(QIODevice::ReadOnly))
            return;
        m_open = true;
        const qint64 size = m_file.size();
        if (size <= 0)
            return;
        if (const uchar *data = m_file.map(0, size)) {
            m_view = QByteArrayView(reinterpret_cast<const char *>(data), size);
        } else {
            m_copy = m_file.readAll();
            m_view = m_copy;
        }
    }
    bool isOpen() const { return m_open; }
    QByteArrayView bytes() const { return m_view; }
    // The mapped pages before `at` are not needed again: they leave the
    // process (the file's pages stay cached), so that going through a large
    // file holds only the part being read.
    void release(qsizetype at) const
    {
        if (m_copy.isEmpty() && m_view.size() > 0) {
            static const qsizetype page = sysconf(_SC_PAGESIZE);
            const qsizetype whole = at / page * page;
            if (whole > 0)
                madvise(const_cast<char *>(m_view.data()), static_cast<size_t>(whole),
                        MADV_DONTNEED);
        }
    }

private:
    QFile m_file;
    QByteArray m_copy;
    QByteArrayView m_view;
    bool m_open = false;
};

// The cache of the last build: file id, size, modification time and native
// path of every file indexed, one tab-separated line each, in index order.
class BuildCache
{
public:
    struct Entry
    {
        QByteArrayView path;
        QByteArrayView line; // the whole line, without its end
        quint64 size = 0;
        qint64 modified = 0;
        std::array<char, kFileIdBytes> id{};
    };

    explicit BuildCache(const QString &path)
        : m_file(path)
    {
        const QByteArrayView all = m_file.bytes();
        qsizetype at = 0;
        while (at < all.size()) {
            qsizetype end = all.indexOf('\n', at);
            if (end < 0)
                end = all.size();
            const QByteArrayView line = all.sliced(at, end - at);
            at = end + 1;
            const qsizetype t1 = line.indexOf('\t');
            const qsizetype t2 = t1 < 0 ? -1 : line.indexOf('\t', t1 + 1);
            const qsizetype t3 = t2 < 0 ? -1 : line.indexOf('\t', t2 + 1);
            if (t1 != kFileIdTextLength || t3 < 0)
                continue;
            bool okSize = false;
            bool okTime = false;
            Entry e;
            e.size = line.sliced(t1 + 1, t2 - t1 - 1).toULongLong(&okSize);
            e.modified = line.sliced(t2 + 1, t3 - t2 - 1).toLongLong(&okTime);
            e.path = line.sliced(t3 + 1);
            e.line = line;
            if (okSize && okTime && readId(line.first(t1), e.id))
                m_entries.push_back(e);
        }
    }

    const std::vector<Entry> &entries() const { return m_entries; }

    // The entry of `path`. A rebuild asks in the order the cache was written,
    // so the next entry is tried before the whole table.
    const Entry *find(QByteArrayView path)
    {
        if (m_next < m_entries.size() && m_entries[m_next].path == path)
            return &m_entries[m_next++];
        if (!m_indexed) {
            m_indexed = true;
            m_byPath.reserve(m_entries.size());
            for (size_t i = 0; i < m_entries.size(); ++i)
                m_byPath.emplace(view(m_entries[i].path), i);
        }
        const auto it = m_byPath.find(view(path));
        if (it == m_byPath.end())
            return nullptr;
        m_next = it->second + 1;
        return &m_entries[it->second];
    }

private:
    static std::string_view view(QByteArrayView v)
    {
        return {v.data(), static_cast<size_t>(v.size())};
    }
    static bool readId(QByteArrayView hex, std::array<char, kFileIdBytes> &id)
    {
        for (int i = 0; i < kFileIdBytes; ++i) {
            const int hi = hexDigit(hex[2 * i]);
            const int lo = hexDigit(hex[2 * i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            id[static_cast<size_t>(i)] = static_cast<char>(hi * 16 + lo);
        }
        return true;
    }

    FileBytes m_file;
    std::vector<Entry> m_entries;
    size_t m_next = 0;
    bool m_indexed = false;
    std::unordered_map<std::string_view, size_t> m_byPath;
};

bool saveWhole(const QString &path, QByteArrayView bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes.data(), bytes.size()) != bytes.size())
        return false;
    return file.commit();
}

// A file that already holds exactly these bytes is left as it is.
bool saveIfChanged(const QString &path, QByteArrayView bytes)
{
    {
        const FileBytes old(path);
        if (old.isOpen() && old.bytes() == bytes)
            return true;
    }
    return saveWhole(path, bytes);
}

// Writes a file piece by piece and leaves it as it is when the pieces add
// up to exactly its bytes: while they match the old file (mapped) nothing is
// held or written; from the first difference on they go to a temporary file
// that commit() renames into place. So a large file is never held whole.
class ChangedFileWriter
{
public:
    explicit ChangedFileWriter(const QString &path)
        : m_path(path)
        , m_old(path)
    {}

    void append(QByteArrayView bytes)
    {
        if (!m_save) {
            const QByteArrayView old = m_old.bytes();
            if (m_at + bytes.size() <= old.size() && old.sliced(m_at, bytes.size()) == bytes) {
                m_at += bytes.size();
                if (m_at - m_released >= kReleaseStep) {
                    m_old.release(m_at);
                    m_released = m_at;
                }
                return;
            }
            diverge();
        }
        if (m_ok && m_save->write(bytes.data(), bytes.size()) != bytes.size())
            m_ok = false;
    }

    bool commit()
    {
        if (!m_save) {
            if (m_old.isOpen() && m_at == m_old.bytes().size())
                return true; // the very same bytes
            diverge();
        }
        return m_ok && m_save->commit();
    }

private:
    // The bytes that matched so far, then the rest as it comes.
    void diverge()
    {
        m_save = std::make_unique<QSaveFile>(m_path);
        m_ok =
            m_save->open(QIODevice::WriteOnly) && m_save->write(m_old.bytes().data(), m_at) == m_at;
    }

    // How much of the old file is compared before its pages are let go:
    // a build compares several files at once.
    static constexpr qsizetype kReleaseStep = 64 * 1024;
    QString m_path;
    FileBytes m_old;
    qsizetype m_at = 0;
    qsizetype m_released = 0;
    std::unique_ptr<QSaveFile> m_save;
    bool m_ok = true;
};

// Identifies the cache file as a build wrote it.
FileStamp stampOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {static_cast<quint64>(info.size()), info.lastModified().toMSecsSinceEpoch(),
            info.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch(), true};
}

QString percentText(qint64 done, qint64 total)
{
    // Int(done * 1000 / total) / 10: one decimal, none when it is whole.
    const qint64 permille = total > 0 ? done * 1000 / total : 0;
    return QString::number(static_cast<double>(permille) / 10.0);
}

// Reports at most every 100 ms, so a fast build does not flood the owner.
class Throttle
{
public:
    explicit Throttle(const ProgressFn &fn)
        : m_fn(fn)
    {
        m_timer.start();
    }
    // Whether a report is due; the caller builds its texts only then.
    bool due() const { return m_fn && m_timer.elapsed() >= 100; }
    void report(const BuildProgress &p)
    {
        if (!m_fn)
            return;
        m_timer.restart();
        m_fn(p);
    }

private:
    const ProgressFn &m_fn;
    QElapsedTimer m_timer;
};

std::shared_ptr<const RapidIndex> memoryOf(const QList<QByteArray> &lines)
{
    auto memory = std::make_shared<RapidIndex>();
    qsizetype bytes = 0;
    for (const QByteArray &l : lines)
        bytes += l.size();
    memory->reserve(lines.size(), bytes);
    for (const QByteArray &l : lines) {
        const QString path = QString::fromUtf8(l.sliced(kFileIdTextLength));
        memory->append(HexToBytes(l.first(kFileIdTextLength)), cp1252::encode(path));
    }
    memory->finish();
    return memory;
}

// Writes the bucket files from the index as written: `index` reads its bytes
// from the start, `starts` says where each line (with its "\r\n") begins, one
// more entry than lines, the last being the end. The index is read once, a
// slice at a time, each line going to its buckets as it comes, so neither
// the index nor a bucket is ever held whole.
bool writeBuckets(const QString &home, QIODevice &index, const std::vector<qsizetype> &starts,
                  const RapidIndex &memory)
{
    bool ok = true;
    const QDir dir(home);
    std::array<std::unique_ptr<ChangedFileWriter>, kBucketCount> out;
    std::array<size_t, kBucketCount> next{};
    for (int i = 0; i < kBucketCount; ++i) {
        const char c = static_cast<char>('@' + i);
        const QString path = dir.filePath(bucketFileName(c));
        if (memory.bucket(c).empty()) {
            if (QFile::exists(path) && !QFile::remove(path))
                ok = false;
            continue;
        }
        out[static_cast<size_t>(i)] = std::make_unique<ChangedFileWriter>(path);
    }
    constexpr qsizetype kSlice = 256 * 1024;
    QByteArray slice;
    qsizetype sliceStart = 0; // where in the index the slice begins
    const auto lines = static_cast<quint32>(starts.size() - 1);
    for (quint32 line = 0; line < lines; ++line) {
        const qsizetype from = starts[line];
        const qsizetype to = starts[line + 1];
        if (to - sliceStart > slice.size()) {
            // Keeps the rest of the slice and reads on, at least this line.
            slice.remove(0, from - sliceStart);
            sliceStart = from;
            const qsizetype have = slice.size();
            slice.resize(std::max(kSlice, to - from));
            const qint64 got = index.read(slice.data() + have, slice.size() - have);
            slice.resize(have + std::max<qint64>(0, got));
            if (to - sliceStart > slice.size())
                return false; // the index ended early
        }
        const QByteArrayView text = QByteArrayView(slice).sliced(from - sliceStart, to - from);
        for (int i = 0; i < kBucketCount; ++i) {
            const std::vector<quint32> &members = memory.bucket(static_cast<char>('@' + i));
            size_t &at = next[static_cast<size_t>(i)];
            if (at < members.size() && members[at] == line) {
                out[static_cast<size_t>(i)]->append(text);
                ++at;
            }
        }
    }
    for (const auto &o : out) {
        if (o && !o->commit())
            ok = false;
    }
    return ok;
}

// Appends the pieces with one size change (a line is many small pieces).
void appendAll(QByteArray &out, std::initializer_list<QByteArrayView> pieces)
{
    qsizetype n = 0;
    for (QByteArrayView p : pieces)
        n += p.size();
    const qsizetype at = out.size();
    out.resize(at + n);
    char *w = out.data() + at;
    for (QByteArrayView p : pieces) {
        if (!p.isEmpty())
            std::memcpy(w, p.data(), static_cast<size_t>(p.size()));
        w += p.size();
    }
}

// A file id as the index writes it: 24 upper-case hex digits.
struct IdText
{
    explicit IdText(const char *id)
    {
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (int i = 0; i < kFileIdBytes; ++i) {
            const auto b = static_cast<quint8>(id[i]);
            text[2 * i] = kHex[b >> 4];
            text[2 * i + 1] = kHex[b & 0x0F];
        }
    }
    QByteArrayView view() const { return {text, kFileIdTextLength}; }
    char text[kFileIdTextLength];
};

struct NumberText
{
    explicit NumberText(auto n) { end = std::to_chars(text, text + sizeof text, n).ptr; }
    QByteArrayView view() const { return {text, end - text}; }
    char text[24];
    char *end;
};

// A shared folder as the build goes through it.
struct ListedFolder
{
    QString folder;
    QByteArray nativePrefix; // what each cache path begins with
    QString wirePrefix;
    QByteArray wireUtf8; // the wire prefix as the index writes it
    QByteArray sent1252; // the folder as the browse list and replies carry it
    FolderListing listing;
    std::vector<qsizetype> files; // the listing's files that are shared
    bool keep = false;            // unchanged since the last build: its cache lines are taken whole
    bool watched = false;         // watched from before it was listed
    bool hasLinks = false;
};

// Whether the folder's lines in the cache can be taken whole: nothing happened
// in it since the last build read it, and the lines are where that build put them.
bool keepable(const BuildHistory &history, const BuildCache &cache, const QString &folder)
{
    const auto it = history.folders.constFind(folder);
    if (it == history.folders.cend() || !history.watch.unchanged(folder))
        return false;
    const auto end = static_cast<size_t>(it->first + it->count);
    if (it->first < 0 || end > cache.entries().size())
        return false;
    const QByteArray prefix = fileSystemPath(folderPrefix(folder));
    for (qsizetype k = 0; k < it->count; ++k) {
        const QByteArrayView path = cache.entries()[static_cast<size_t>(it->first + k)].path;
        if (!path.startsWith(prefix) || path.sliced(prefix.size()).contains('/') ||
            indexNameFault(path.sliced(prefix.size())) != NameFault::None)
            return false;
    }
    return true;
}

} // namespace

bool writeBucketFiles(const QString &home, const QList<QByteArray> &lines)
{
    QByteArray bytes;
    std::vector<qsizetype> starts{0};
    for (const QByteArray &l : lines) {
        bytes += l + "\r\n";
        starts.push_back(bytes.size());
    }
    QBuffer index(&bytes);
    index.open(QIODevice::ReadOnly);
    return writeBuckets(home, index, starts, *memoryOf(lines));
}

BuildOutcome runShareBuild(BuildJob &job, const ProgressFn &progressFn)
{
    BuildOutcome out;
    Throttle progress(progressFn);
    out.debugLines << QStringLiteral("BuildStart");
    // Each folder as one path, so that the index, the cache and the names
    // sent agree however the share-path list spells it.
    for (QString &folder : job.folders)
        folder = QDir::toNativeSeparators(QDir::cleanPath(QDir::fromNativeSeparators(folder)));
    const std::vector<SharedFolder> named = sharedFolders(job.folders);
    const auto namedAs = [&named](const QString &folder) -> const SharedFolder & {
        const QString prefix = folderPrefix(folder);
        for (const SharedFolder &n : named) {
            if (n.local == prefix)
                return n;
        }
        Q_UNREACHABLE();
    };
    const QDir home(job.home);
    const QString cachePath = home.filePath(QLatin1String(kCacheFile));
    BuildHistory *history = job.history.get();
    BuildCache cache(cachePath);
    if (history) {
        history->watch.collect();
        history->watch.keepOnly(job.folders);
        // Cache lines are taken whole only from the very file the last build wrote.
        if (!history->cacheStamp.valid || !(stampOf(cachePath) == history->cacheStamp))
            history->folders.clear();
    }

    // Folder phase: the files directly in each listed folder, in list order.
    // A link is followed only when it ends in one of the listed folders.
    QSet<QString> canonicalFolders;
    for (const QString &folder : job.folders) {
        const QString canonical = QFileInfo(QDir::fromNativeSeparators(folder)).canonicalFilePath();
        if (!canonical.isEmpty())
            canonicalFolders.insert(canonical);
    }
    // Whether each folder is unchanged is decided once, before any is watched anew.
    QHash<QString, bool> unchanged;
    if (history) {
        for (const QString &folder : job.folders) {
            if (!unchanged.contains(folder))
                unchanged.insert(folder, keepable(*history, cache, folder));
        }
    }
    std::vector<ListedFolder> listed;
    listed.reserve(static_cast<size_t>(job.folders.size()));
    qsizetype totalFiles = 0;
    for (qsizetype i = 0; i < job.folders.size(); ++i) {
        const QString &folder = job.folders.at(i);
        ListedFolder f;
        f.folder = folder;
        const QString prefix = folderPrefix(folder);
        f.nativePrefix = fileSystemPath(prefix);
        f.wirePrefix = wirePathOf(prefix);
        f.wireUtf8 = f.wirePrefix.toUtf8();
        f.sent1252 = namedAs(folder).sent1252;
        if (unchanged.value(folder)) {
            f.keep = true;
            totalFiles += history->folders.value(folder).count;
            listed.push_back(std::move(f));
            continue;
        }
        if (history)
            f.watched = history->watch.arm(folder);
        std::optional<FolderListing> entries = listFolderFiles(folder);
        if (!entries) {
            out.folderFailed = true;
            out.debugLines << QStringLiteral("Share folder cannot be listed: ") + folder;
            continue;
        }
        f.listing = std::move(*entries);
        f.files.reserve(static_cast<size_t>(f.listing.size()));
        for (qsizetype k = 0; k < f.listing.size(); ++k) {
            if (f.listing.isLink(k)) {
                f.hasLinks = true;
                const QString path = prefix + f.listing.name(k);
                if (!canonicalFolders.contains(
                        QFileInfo(QFileInfo(path).canonicalFilePath()).absolutePath())) {
                    out.debugLines
                        << QStringLiteral("Not shared (link out of the shared folders): ") + path;
                    continue;
                }
            }
            switch (indexNameFault(f.listing.nativeName(k))) {
            case NameFault::None:
                break;
            case NameFault::LineBreak:
                // It would split its index line, and the part after the
                // break would read as a line of its own.
                out.debugLines << QStringLiteral("Not shared (line break in its name): ") + prefix +
                                      f.listing.name(k);
                continue;
            case NameFault::Backslash:
                // The wire separates folders by backslashes: such a name
                // would reach other users as a different path.
                out.debugLines << QStringLiteral("Not shared (backslash in its name): ") + prefix +
                                      f.listing.name(k);
                continue;
            case NameFault::NotText:
                // The index holds text: the name read back would be another.
                out.debugLines << QStringLiteral("Not shared (its name is not UTF-8): ") + prefix +
                                      f.listing.name(k);
                continue;
            }
            f.files.push_back(k);
        }
        totalFiles += static_cast<qsizetype>(f.files.size());
        listed.push_back(std::move(f));
        if (progress.due())
            progress.report({QStringLiteral("Building folders ") +
                                 percentText(i, job.folders.size()) + QLatin1Char('%'),
                             0, 0, BuildProgress::Folders, percentText(i, job.folders.size())});
    }
    out.debugLines << QStringLiteral("BuildPart2");

    // File phase.
    out.debugLines << QStringLiteral("BuildPart3");
    // The index's lines go out a slice at a time as they are made; only
    // where each begins is kept, for the bucket files.
    const QString indexPath = home.filePath(QLatin1String(kIndexFile));
    std::vector<qsizetype> indexStarts{0};
    indexStarts.reserve(static_cast<size_t>(totalFiles) + 1);
    qsizetype indexSize = 0;
    auto memory = std::make_shared<RapidIndex>();
    memory->reserve(totalFiles, totalFiles * 64);
    // The cache's lines go out a slice at a time, as they are made.
    constexpr qsizetype kCacheSlice = 256 * 1024;
    ChangedFileWriter cacheOut(cachePath);
    QByteArray cacheBytes;
    cacheBytes.reserve(kCacheSlice + 8192);
    const auto cacheFlush = [&] {
        cacheOut.append(cacheBytes);
        cacheBytes.truncate(0);
    };
    ChangedFileWriter indexOut(indexPath);
    QByteArray indexBytes;
    indexBytes.reserve(kCacheSlice + 8192);
    const auto indexFlush = [&] {
        indexOut.append(indexBytes);
        indexBytes.truncate(0);
    };
    QHash<QString, BuildHistory::Kept> kept; // for the next build
    qsizetype cacheLines = 0;
    quint64 kilobytes = 0;
    qsizetype done = 0;
    QByteArray path;

    // One file's lines in the index, the memory and the cache. A name of
    // plain ASCII is its own UTF-8 and code-page form; any other is decoded.
    QByteArray utf8Name;
    QByteArray name1252Bytes;
    // `cacheLine`: the file's line from the last cache, when it stands as it was.
    const auto add = [&](const ListedFolder &f, QByteArrayView nativeName,
                         QByteArrayView nativePath, const char *id, quint64 size, qint64 modified,
                         QByteArrayView cacheLine = {}) {
        if (!networkCanCarry(size)) {
            // Not offered to anyone. The cache keeps its line, so that a
            // folder taken whole next time still counts it.
            if (!cacheLine.isEmpty())
                appendAll(cacheBytes, {cacheLine, "\n"});
            else
                appendAll(cacheBytes, {IdText(id).view(), "\t", NumberText(size).view(), "\t",
                                       NumberText(modified).view(), "\t", nativePath, "\n"});
            ++cacheLines;
            out.filesTooLarge << QString::fromUtf8(nativePath);
            out.debugLines << QStringLiteral("Not shared (larger than 4 GiB): ") + f.wirePrefix +
                                  QString::fromUtf8(nativeName);
            return;
        }
        const bool ascii = std::all_of(nativeName.cbegin(), nativeName.cend(),
                                       [](char c) { return static_cast<quint8>(c) < 0x80; });
        const auto name = [&] { return QString::fromUtf8(nativeName); };
        const IdText hex(id);
        QByteArrayView nameUtf8 = nativeName;
        QByteArrayView name1252 = nativeName;
        if (!ascii) {
            const QString n = name();
            utf8Name = n.toUtf8();
            name1252Bytes = cp1252::encode(n);
            nameUtf8 = utf8Name;
            name1252 = name1252Bytes;
        }
        const qsizetype lineStart = indexBytes.size();
        appendAll(indexBytes, {hex.view(), f.wireUtf8, nameUtf8, "\r\n"});
        indexSize += indexBytes.size() - lineStart;
        indexStarts.push_back(indexSize);
        if (indexBytes.size() >= kCacheSlice)
            indexFlush();
        if (memory->append(QByteArrayView(id, kFileIdBytes), f.sent1252, name1252) && !ascii &&
            cp1252::decode(name1252) != name())
            memory->keepWholeName(name());
        if (!cacheLine.isEmpty())
            appendAll(cacheBytes, {cacheLine, "\n"});
        else
            appendAll(cacheBytes, {hex.view(), "\t", NumberText(size).view(), "\t",
                                   NumberText(modified).view(), "\t", nativePath, "\n"});
        ++cacheLines;
        if (cacheBytes.size() >= kCacheSlice)
            cacheFlush();
        if (job.logEachFile)
            out.debugLines << QStringLiteral("Added file: ") + f.wirePrefix + name() +
                                  QStringLiteral("\r\n");
        ++out.fileCount;
        out.sharedBytes += size;
        kilobytes += size / 1024;
        out.sharedMegabytes = static_cast<quint32>(kilobytes / 1024);
    };
    const auto report = [&] {
        if (progress.due())
            progress.report({QStringLiteral("Building shares: ") + percentText(done, totalFiles) +
                                 QStringLiteral("% (") + QString::number(out.fileCount) +
                                 QStringLiteral(" files)"),
                             static_cast<int>(done * 1000 / std::max<qsizetype>(1, totalFiles)),
                             out.sharedMegabytes, BuildProgress::Files,
                             percentText(done, totalFiles), qint64(out.fileCount)});
    };

    for (const SharedFolder &n : named)
        memory->addFolder(n.sent1252, n.local);
    for (const ListedFolder &f : listed) {
        if (job.stop.load(std::memory_order_relaxed)) {
            out.stopped = true;
            break;
        }
        const qsizetype firstLine = cacheLines;
        if (f.keep) {
            // Nothing happened in the folder: its files as the cache has them.
            const BuildHistory::Kept range = history->folders.value(f.folder);
            for (qsizetype k = 0; k < range.count; ++k) {
                const BuildCache::Entry &e = cache.entries()[static_cast<size_t>(range.first + k)];
                const QByteArrayView nativeName = e.path.sliced(f.nativePrefix.size());
                add(f, nativeName, e.path, e.id.data(), e.size, e.modified, e.line);
                ++out.filesReused;
                ++done;
            }
            kept.insert(f.folder, {firstLine, cacheLines - firstLine});
            ++out.foldersKept;
            report();
            continue;
        }
        OpenFolder folder(f.folder);
        bool complete = true;
        for (const qsizetype k : f.files) {
            if (job.stop.load(std::memory_order_relaxed)) {
                out.stopped = true;
                complete = false;
                break;
            }
            ++done;
            const QByteArrayView name = f.listing.nativeName(k);
            path.truncate(0);
            appendAll(path, {f.nativePrefix, name});
            // A file seen before is looked at (stat) and, unchanged, keeps its id;
            // any other is opened and its head read.
            if (const BuildCache::Entry *hit = cache.find(path)) {
                const std::optional<FileStat> st = folder.stat(name, f.listing.isLink(k));
                if (st && st->size == hit->size && st->modified == hit->modified && st->size > 0) {
                    add(f, name, path, hit->id.data(), st->size, st->modified);
                    ++out.filesReused;
                    report();
                    continue;
                }
            }
            FileStat st;
            const std::optional<QByteArrayView> head =
                folder.readHead(name, kSampleWindow, st, f.listing.isLink(k));
            if (!head) {
                out.debugLines << QStringLiteral("Not shared (cannot be read): ") +
                                      folderPrefix(f.folder) + f.listing.name(k);
                continue;
            }
            if (st.size == 0) {
                // An empty file cannot be served, and a size of 0 in the
                // index reads as "files have changed" at every start.
                out.debugLines << QStringLiteral("Not shared (empty): ") + folderPrefix(f.folder) +
                                      f.listing.name(k);
                continue;
            }
            const QByteArray id = ComputeFileId(*head, st.size);
            add(f, name, path, id.constData(), st.size, st.modified);
            ++out.filesRead;
            report();
        }
        // Only a folder read whole, without links (whose targets change
        // elsewhere), can be taken whole next time.
        if (complete && f.watched && !f.hasLinks)
            kept.insert(f.folder, {firstLine, cacheLines - firstLine});
    }
    out.debugLines << QStringLiteral("BuildPart4");
    // The listings go before the search tables are made, so that the
    // build's peak holds the index about once.
    std::vector<ListedFolder>().swap(listed);

    indexFlush();
    const bool indexSaved = indexOut.commit();
    if (!indexSaved)
        out.writeFailed = true;
    cacheFlush();
    const bool cacheSaved = cacheOut.commit();
    if (history) {
        history->folders = cacheSaved ? kept : QHash<QString, BuildHistory::Kept>();
        history->cacheStamp = cacheSaved ? stampOf(cachePath) : FileStamp{};
    }

    // The bucket files are made from the index as written. Where it could
    // not be written, the old index and its buckets stay together.
    {
        QFile written(indexPath);
        out.bucketFailed = !indexSaved || !written.open(QIODevice::ReadOnly) ||
                           !writeBuckets(job.home, written, indexStarts, *memory);
    }
    std::vector<qsizetype>().swap(indexStarts);

    out.debugLines << QStringLiteral("BuildPart5") << QStringLiteral("BuildBrowseOutStart");
    memory->finish();
    out.memory = memory;
    const QString browsePath = home.filePath(QLatin1String(kBrowseFile));
    if (out.memory->browseList().isEmpty()) {
        // An old list must not be served for an index that is now empty.
        QFile::remove(browsePath);
    } else if (!saveIfChanged(browsePath, out.memory->browseList())) {
        out.writeFailed = true;
    }
    out.debugLines << QStringLiteral("BuildBrowseEnd") << QStringLiteral("BuildEnd");
    return out;
}

CheckOutcome runShareCheck(const QString &home, const QStringList &folders,
                           const ProgressFn &progressFn)
{
    CheckOutcome out;
    Throttle progress(progressFn);
    out.debugLines << QStringLiteral("rebuildSharesStart");
    QFile file(QDir(home).filePath(QLatin1String(kIndexFile)));
    if (!file.exists()) {
        QFile create(file.fileName());
        create.open(QIODevice::WriteOnly);
    }
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) {
        out.indexEmpty = true;
        return out;
    }
    out.debugLines << QStringLiteral("RebuildPt2");
    const std::vector<SharedFolder> named = sharedFolders(folders);
    auto memory = std::make_shared<RapidIndex>();
    // A record is shorter than its line: the file's size is room enough.
    memory->reserve(file.size() / 32, file.size());
    for (const SharedFolder &n : named)
        memory->addFolder(n.sent1252, n.local);
    double kilobytes = 0;
    // Every line is read: the check runs beside the window, and a restarted
    // client serves its whole share. What bounds it is the file itself and
    // the memory index (records up to 4 GiB); the lines that are dropped are
    // logged one by one up to kCheckLinesLogged, then counted.
    qint64 dropped = 0;
    const auto drop = [&](const QString &why, const QString &text) {
        if (++dropped <= kCheckLinesLogged)
            out.debugLines << why + text;
    };
    std::vector<QByteArray> wireUtf8; // each folder's localWire as the lines hold it
    for (const SharedFolder &n : named)
        wireUtf8.push_back(n.localWire.toUtf8());
    const SharedFolder *last = nullptr; // the lines of one folder come together
    const qint64 fileSize = file.size();
    const auto count = [&](quint32 size, qint64 i) {
        kilobytes += size / 1024.0;
        out.sharedMegabytes = static_cast<quint32>(kilobytes / 1024.0);
        out.sharedBytes += size;
        ++out.fileCount;
        if (progress.due())
            progress.report({QStringLiteral("Checking CRC-List: ") + QString::number(i) +
                                 QStringLiteral(" items."),
                             static_cast<int>(file.pos() * 1000 / std::max<qint64>(1, fileSize)),
                             out.sharedMegabytes, BuildProgress::Checking, QString(), i});
    };
    for (qint64 i = 0; !file.atEnd(); ++i) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        // Only a line of a file directly in one of the shared folders is
        // served: a line the build did not write as it stands (a name that
        // once split its line, a folder no longer shared) is dropped.
        if (std::all_of(line.cbegin(), line.cend(),
                        [](char c) { return static_cast<quint8>(c) < 0x80; })) {
            // Plain ASCII, as most lines are: its own text, UTF-8 and
            // code-page forms, taken as bytes.
            const QByteArrayView bytes(line);
            const QByteArrayView path = bytes.size() > kFileIdTextLength
                                            ? bytes.sliced(kFileIdTextLength)
                                            : QByteArrayView();
            const auto holds = [&](const SharedFolder &n) {
                const QByteArray &w = wireUtf8[static_cast<size_t>(&n - named.data())];
                return path.size() > w.size() && path.startsWith(w) &&
                       !path.sliced(w.size()).contains('\\');
            };
            const SharedFolder *in = last && holds(*last) ? last : nullptr;
            for (size_t k = 0; !in && k < named.size(); ++k) {
                if (holds(named[k]))
                    in = &named[k];
            }
            last = in;
            const QByteArrayView name =
                in ? path.sliced(wireUtf8[static_cast<size_t>(in - named.data())].size())
                   : QByteArrayView();
            if (!in ||
                !std::all_of(bytes.cbegin(), bytes.cbegin() + kFileIdTextLength,
                             [](char c) { return hexDigit(c) >= 0; }) ||
                name.contains('\r') || name == "." || name == "..") {
                drop(QStringLiteral("Not served (not a file of a shared folder): "),
                     QString::fromLatin1(line));
                continue;
            }
            const quint32 size = sizeOfFileIdText(line);
            if (size == 0) {
                out.changedFiles = true;
                return out;
            }
            if (!memory->append(HexToBytes(bytes.first(kFileIdTextLength)), in->sent1252, name)) {
                drop(QStringLiteral("Not served (the index in memory is full): "),
                     QString::fromLatin1(line));
                continue;
            }
            count(size, i);
            continue;
        }
        const QString text = decodeLocalText(line);
        const QByteArray id = text.size() > kFileIdTextLength
                                  ? HexToBytes(text.first(kFileIdTextLength).toLatin1())
                                  : QByteArray();
        const QString path =
            text.size() > kFileIdTextLength ? text.sliced(kFileIdTextLength) : QString();
        const auto holds = [&path](const SharedFolder &n) {
            return path.size() > n.localWire.size() && path.startsWith(n.localWire) &&
                   !QStringView(path).sliced(n.localWire.size()).contains(u'\\');
        };
        const SharedFolder *in = last && holds(*last) ? last : nullptr;
        for (size_t k = 0; !in && k < named.size(); ++k) {
            if (holds(named[k]))
                in = &named[k];
        }
        last = in;
        const QString name = in ? path.sliced(in->localWire.size()) : QString();
        if (!in || id.size() != kFileIdBytes ||
            fileIdText(id) != text.first(kFileIdTextLength).toUpper().toLatin1() ||
            indexNameFault(name.toUtf8()) != NameFault::None || name == u"." || name == u"..") {
            drop(QStringLiteral("Not served (not a file of a shared folder): "), text);
            continue;
        }
        const quint32 size = sizeOfFileIdText(line);
        if (size == 0) {
            out.changedFiles = true;
            return out;
        }
        const QByteArray name1252 = cp1252::encode(name);
        if (!memory->append(id, in->sent1252, name1252)) {
            drop(QStringLiteral("Not served (the index in memory is full): "), text);
            continue;
        }
        if (cp1252::decode(name1252) != name)
            memory->keepWholeName(name);
        count(size, i);
    }
    if (dropped > kCheckLinesLogged)
        out.debugLines
            << QStringLiteral("Not served: %1 more lines").arg(dropped - kCheckLinesLogged);
    out.debugLines << QStringLiteral("Rebuild Pt3");
    memory->finish();
    out.memory = memory;
    return out;
}

} // namespace qz::share
