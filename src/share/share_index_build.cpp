#include "share/share_index_build.h"

#include "share/folder_listing.h"

#include "protocol/cp1252.h"
#include "protocol/field_encodings.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>

namespace qz::share {

namespace {

struct CacheEntry
{
    quint64 size = 0;
    qint64 modified = 0;
    QByteArray fileId;
};

QHash<QByteArray, CacheEntry> readCache(const QString &path)
{
    QHash<QByteArray, CacheEntry> cache;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cache;
    const QByteArray all = file.readAll();
    qsizetype at = 0;
    while (at < all.size()) {
        qsizetype end = all.indexOf('\n', at);
        if (end < 0)
            end = all.size();
        // file id, size, modification time, path; tab-separated
        const QByteArrayView line = QByteArrayView(all).sliced(at, end - at);
        at = end + 1;
        const qsizetype t1 = line.indexOf('\t');
        const qsizetype t2 = t1 < 0 ? -1 : line.indexOf('\t', t1 + 1);
        const qsizetype t3 = t2 < 0 ? -1 : line.indexOf('\t', t2 + 1);
        if (t1 != kFileIdTextLength || t3 < 0)
            continue;
        bool okSize = false;
        bool okTime = false;
        CacheEntry e{line.sliced(t1 + 1, t2 - t1 - 1).toULongLong(&okSize),
                     line.sliced(t2 + 1, t3 - t2 - 1).toLongLong(&okTime),
                     QByteArray::fromHex(line.first(t1).toByteArray())};
        if (okSize && okTime && e.fileId.size() == kFileIdBytes)
            cache.insert(line.sliced(t3 + 1).toByteArray(), e);
    }
    return cache;
}

bool saveWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

// The folder as every path in it begins: a separator added only when the
// folder does not end with one (a root).
QString folderPrefix(const QString &folder)
{
    const QString f = QDir::fromNativeSeparators(folder);
    return QDir::toNativeSeparators(f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/'));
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
        const QByteArray wire = cp1252::encode(QString::fromUtf8(l.sliced(kFileIdTextLength)));
        memory->append(HexToBytes(l.first(kFileIdTextLength)), wire);
    }
    memory->squeeze();
    return memory;
}

bool writeBuckets(const QString &home, const QList<QByteArray> &lines, const RapidIndex &memory)
{
    bool ok = true;
    const QDir dir(home);
    for (int i = 0; i < kBucketCount; ++i) {
        const char c = static_cast<char>('@' + i);
        const QString path = dir.filePath(bucketFileName(c));
        const std::vector<quint32> &members = memory.bucket(c);
        if (members.empty()) {
            if (QFile::exists(path) && !QFile::remove(path))
                ok = false;
            continue;
        }
        QByteArray bytes;
        for (quint32 line : members)
            bytes += lines.at(line) + "\r\n";
        if (!saveWhole(path, bytes))
            ok = false;
    }
    return ok;
}

} // namespace

bool writeBucketFiles(const QString &home, const QList<QByteArray> &lines)
{
    return writeBuckets(home, lines, *memoryOf(lines));
}

BuildOutcome runShareBuild(BuildJob &job, const ProgressFn &progressFn)
{
    BuildOutcome out;
    Throttle progress(progressFn);
    out.debugLines << QStringLiteral("BuildStart");
    const QDir home(job.home);

    // Folder phase: the files directly in each listed folder, in list order.
    // A link is followed only when it ends in one of the listed folders.
    QSet<QString> sharedFolders;
    for (const QString &folder : job.folders) {
        const QString canonical = QFileInfo(QDir::fromNativeSeparators(folder)).canonicalFilePath();
        if (!canonical.isEmpty())
            sharedFolders.insert(canonical);
    }
    QStringList paths;
    QStringList wirePaths;
    for (qsizetype i = 0; i < job.folders.size(); ++i) {
        const QString &folder = job.folders.at(i);
        const std::optional<QList<FolderFile>> entries = listFolderFiles(folder);
        if (!entries) {
            out.folderFailed = true;
            out.debugLines << QStringLiteral("Share folder cannot be listed: ") + folder;
            continue;
        }
        const QString prefix = folderPrefix(folder);
        const QString wirePrefix = wirePathOf(prefix);
        for (const FolderFile &e : *entries) {
            const QString path = prefix + e.name;
            if (e.link && !sharedFolders.contains(
                              QFileInfo(QFileInfo(path).canonicalFilePath()).absolutePath())) {
                out.debugLines << QStringLiteral("Not shared (link out of the shared folders): ") +
                                      path;
                continue;
            }
#ifndef Q_OS_WIN
            if (e.name.contains(QLatin1Char('\\'))) {
                // The wire separates folders by backslashes: such a name
                // would reach other users as a different path.
                out.debugLines << QStringLiteral("Not shared (backslash in its name): ") + path;
                continue;
            }
#endif
            paths << path;
            wirePaths << wirePrefix + e.name;
        }
        if (progress.due())
            progress.report({QStringLiteral("Building folders ") +
                                 percentText(i, job.folders.size()) + QLatin1Char('%'),
                             0, 0});
    }
    out.debugLines << QStringLiteral("BuildPart2");

    // File phase.
    out.debugLines << QStringLiteral("BuildPart3");
    const QHash<QByteArray, CacheEntry> cache = readCache(home.filePath(QLatin1String(kCacheFile)));
    QList<QByteArray> lines;
    lines.reserve(paths.size());
    auto memory = std::make_shared<RapidIndex>();
    memory->reserve(paths.size(), paths.size() * 64);
    QByteArray cacheBytes;
    quint64 kilobytes = 0;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (job.stop.load(std::memory_order_relaxed)) {
            out.stopped = true;
            break;
        }
        const QString &path = paths.at(i);
        const QByteArray utf8Path = path.toUtf8();
        // A file seen before is looked at (stat) and, unchanged, keeps its id;
        // any other is opened and its head read.
        std::optional<FileStat> st;
        QByteArray id;
        const auto hit = cache.constFind(utf8Path);
        if (hit != cache.cend()) {
            st = statFile(path);
            if (st && st->size == hit->size && st->modified == hit->modified && st->size > 0) {
                id = hit->fileId;
                ++out.filesReused;
            }
        }
        if (id.isEmpty()) {
            const std::optional<FileHead> head = readFileHead(path, kSampleWindow);
            if (!head) {
                out.debugLines << QStringLiteral("Not shared (cannot be read): ") + path;
                continue;
            }
            st = head->stat;
            if (st->size == 0) {
                // An empty file cannot be served, and a size of 0 in the
                // index reads as "files have changed" at every start.
                out.debugLines << QStringLiteral("Not shared (empty): ") + path;
                continue;
            }
            id = ComputeFileId(head->bytes, st->size);
            ++out.filesRead;
        }
        const quint64 size = st->size;
        const qint64 modified = st->modified;
        const QByteArray hex = fileIdText(id);
        const QString &wirePath = wirePaths.at(i);
        lines << hex + wirePath.toUtf8();
        memory->append(id, cp1252::encode(wirePath));
        cacheBytes += hex + '\t' + QByteArray::number(size) + '\t' + QByteArray::number(modified) +
                      '\t' + utf8Path + '\n';
        if (job.logEachFile)
            out.debugLines << QStringLiteral("Added file: ") + wirePath + QStringLiteral("\r\n");
        ++out.fileCount;
        out.sharedBytes += size;
        kilobytes += size / 1024;
        out.sharedMegabytes = static_cast<quint32>(kilobytes / 1024);
        if (progress.due())
            progress.report({QStringLiteral("Building shares: ") + percentText(i, paths.size()) +
                                 QStringLiteral("% (") + QString::number(out.fileCount) +
                                 QStringLiteral(" files)"),
                             static_cast<int>(i * 1000 / std::max<qsizetype>(1, paths.size())),
                             out.sharedMegabytes});
    }
    out.debugLines << QStringLiteral("BuildPart4");

    QByteArray index;
    for (const QByteArray &l : lines)
        index += l + "\r\n";
    if (!saveWhole(home.filePath(QLatin1String(kIndexFile)), index))
        out.writeFailed = true;
    saveWhole(home.filePath(QLatin1String(kCacheFile)), cacheBytes);

    out.debugLines << QStringLiteral("BuildPart5") << QStringLiteral("BuildBrowseOutStart");
    memory->squeeze();
    out.memory = memory;
    const QString browsePath = home.filePath(QLatin1String(kBrowseFile));
    if (out.memory->browseList().isEmpty()) {
        // An old list must not be served for an index that is now empty.
        QFile::remove(browsePath);
    } else if (!saveWhole(browsePath, out.memory->browseList())) {
        out.writeFailed = true;
    }
    out.debugLines << QStringLiteral("BuildBrowseEnd") << QStringLiteral("BuildEnd");
    out.bucketFailed = !writeBuckets(job.home, lines, *out.memory);
    return out;
}

CheckOutcome runShareCheck(const QString &home, const ProgressFn &progressFn)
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
    double kilobytes = 0;
    QList<QByteArray> lines;
    for (int i = 0; i < kCheckLineLimit && !file.atEnd(); ++i) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        const quint32 size = sizeOfFileIdText(line);
        if (size == 0) {
            out.changedFiles = true;
            return out;
        }
        kilobytes += size / 1024.0;
        out.sharedMegabytes = static_cast<quint32>(kilobytes / 1024.0);
        out.sharedBytes += size;
        ++out.fileCount;
        lines << QByteArray(decodeLocalText(line).toUtf8());
        if (progress.due())
            progress.report({QStringLiteral("Checking CRC-List: ") + QString::number(i) +
                                 QStringLiteral(" items."),
                             0, out.sharedMegabytes});
    }
    out.debugLines << QStringLiteral("Rebuild Pt3");
    out.memory = memoryOf(lines);
    return out;
}

} // namespace qz::share
