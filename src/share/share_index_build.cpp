#include "share/share_index_build.h"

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

QHash<QString, CacheEntry> readCache(const QString &path)
{
    QHash<QString, CacheEntry> cache;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cache;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != 4 || f[0].size() != kFileIdTextLength)
            continue;
        bool okSize = false;
        bool okTime = false;
        CacheEntry e{f[1].toULongLong(&okSize), f[2].toLongLong(&okTime), HexToBytes(f[0])};
        if (okSize && okTime)
            cache.insert(QString::fromUtf8(f[3]), e);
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

QString joinNative(const QString &folder, const QString &name)
{
    const QString f = QDir::fromNativeSeparators(folder);
    return QDir::toNativeSeparators(f.endsWith(QLatin1Char('/')) ? f + name
                                                                 : f + QLatin1Char('/') + name);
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
    void report(const BuildProgress &p, bool force = false)
    {
        if (!m_fn || (!force && m_timer.elapsed() < 100))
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

} // namespace

bool writeBucketFiles(const QString &home, const QList<QByteArray> &lines)
{
    std::array<QByteArray, kBucketCount> buckets;
    for (const QByteArray &l : lines) {
        const QByteArray wire = cp1252::encode(QString::fromUtf8(l.sliced(kFileIdTextLength)));
        const NameBuckets b = bucketsOfWireName(wire.sliced(wire.lastIndexOf('\\') + 1));
        if (b.extension != b.name)
            buckets[static_cast<size_t>(bucketIndex(b.extension))] += l + "\r\n";
        buckets[static_cast<size_t>(bucketIndex(b.name))] += l + "\r\n";
    }
    bool ok = true;
    const QDir dir(home);
    for (int i = 0; i < kBucketCount; ++i) {
        const QString path = dir.filePath(bucketFileName(static_cast<char>('@' + i)));
        const QByteArray &bytes = buckets[static_cast<size_t>(i)];
        if (bytes.isEmpty()) {
            if (QFile::exists(path) && !QFile::remove(path))
                ok = false;
        } else if (!saveWhole(path, bytes)) {
            ok = false;
        }
    }
    return ok;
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
    QList<QFileInfo> infos;
    for (qsizetype i = 0; i < job.folders.size(); ++i) {
        const QString &folder = job.folders.at(i);
        const QDir dir(QDir::fromNativeSeparators(folder));
        if (!dir.exists() || !dir.isReadable()) {
            out.folderFailed = true;
            out.debugLines << QStringLiteral("Share folder cannot be listed: ") + folder;
            continue;
        }
        const QFileInfoList entries =
            dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo &e : entries) {
            if (e.isSymLink() &&
                !sharedFolders.contains(QFileInfo(e.canonicalFilePath()).absolutePath())) {
                out.debugLines << QStringLiteral("Not shared (link out of the shared folders): ") +
                                      e.filePath();
                continue;
            }
#ifndef Q_OS_WIN
            if (e.fileName().contains(QLatin1Char('\\'))) {
                // The wire separates folders by backslashes: such a name
                // would reach other users as a different path.
                out.debugLines << QStringLiteral("Not shared (backslash in its name): ") +
                                      e.filePath();
                continue;
            }
#endif
            paths << joinNative(folder, e.fileName());
            infos << e;
        }
        progress.report({QStringLiteral("Building folders ") + percentText(i, job.folders.size()) +
                             QLatin1Char('%'),
                         0, 0});
    }
    out.debugLines << QStringLiteral("BuildPart2");

    // File phase.
    out.debugLines << QStringLiteral("BuildPart3");
    const QHash<QString, CacheEntry> cache = readCache(home.filePath(QLatin1String(kCacheFile)));
    QList<QByteArray> lines;
    QByteArray cacheBytes;
    quint64 kilobytes = 0;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (job.stop.load(std::memory_order_relaxed)) {
            out.stopped = true;
            break;
        }
        const QString &path = paths.at(i);
        const QFileInfo &info = infos.at(i);
        const auto size = static_cast<quint64>(info.size());
        if (size == 0) {
            // An empty file cannot be served, and a size of 0 in the index
            // reads as "files have changed" at every start.
            out.debugLines << QStringLiteral("Not shared (empty): ") + path;
            continue;
        }
        const qint64 modified = info.lastModified().toMSecsSinceEpoch();
        QByteArray id;
        const auto hit = cache.constFind(path);
        if (hit != cache.cend() && hit->size == size && hit->modified == modified) {
            id = hit->fileId;
            ++out.filesReused;
        } else {
            QFile file(path);
            std::optional<QByteArray> computed;
            if (file.open(QIODevice::ReadOnly))
                computed = ComputeFileId(file);
            if (!computed) {
                out.debugLines << QStringLiteral("Not shared (cannot be read): ") + path;
                continue;
            }
            id = *computed;
            ++out.filesRead;
        }
        const QByteArray hex = fileIdText(id);
        lines << hex + wirePathOf(path).toUtf8();
        cacheBytes += hex + '\t' + QByteArray::number(size) + '\t' + QByteArray::number(modified) +
                      '\t' + path.toUtf8() + '\n';
        if (job.logEachFile)
            out.debugLines << QStringLiteral("Added file: ") + wirePathOf(path) +
                                  QStringLiteral("\r\n");
        ++out.fileCount;
        out.sharedBytes += size;
        kilobytes += size / 1024;
        out.sharedMegabytes = static_cast<quint32>(kilobytes / 1024);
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
    out.memory = memoryOf(lines);
    const QString browsePath = home.filePath(QLatin1String(kBrowseFile));
    if (out.memory->browseList().isEmpty()) {
        // An old list must not be served for an index that is now empty.
        QFile::remove(browsePath);
    } else if (!saveWhole(browsePath, out.memory->browseList())) {
        out.writeFailed = true;
    }
    out.debugLines << QStringLiteral("BuildBrowseEnd") << QStringLiteral("BuildEnd");
    out.bucketFailed = !writeBucketFiles(job.home, lines);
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
        progress.report(
            {QStringLiteral("Checking CRC-List: ") + QString::number(i) + QStringLiteral(" items."),
             0, out.sharedMegabytes});
    }
    out.debugLines << QStringLiteral("Rebuild Pt3");
    out.memory = memoryOf(lines);
    return out;
}

} // namespace qz::share
