// The content hashing of a share against `openssl dgst -sha256` (one process
// at a time, so one core) over the same files, interleaved round by round:
//   small  QZ_BENCH_FILES files of 1 MiB (default 20,000)
//   large  one sparse file of QZ_BENCH_LARGE_MB MiB (default 2048)
// Each round hashes into an empty store (a first pass). Then a restart: the
// pass again with the store from disk (files hashed: 0 expected). Then the
// store's resident memory per file with QZ_BENCH_STORE files (default
// 1,000,000) loaded. Files are made once in QZ_BENCH_DIR (default under
// /tmp) and read once before the rounds, so both sides read the page cache
// when it holds them.
#include "bench_stats.h"
#include "share/content_hasher.h"
#include "share/hash_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>

using namespace qz;
using namespace qz::share;

namespace {

// Processor seconds (user and system) of this process, or of its children waited for.
double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    // Seconds and microseconds are summed separately and the microseconds divided once, so a sum
    // above a million is still right; e.g. 1 s 600000 µs user plus 0 s 700000 µs system gives 1 +
    // 1.3 = 2.3 s.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Returns this process's VmRSS in bytes; it is 0 when the status file cannot be opened or has no
// VmRSS line.
qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // The kernel gives the value in kB after the label, e.g. "VmRSS:   123456 kB" yields the
        // first word 123456, times 1024.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Makes count files of kLeafBytes each, named f000000.bin upward, and returns all their paths. A
// file already at the right size is left as it is, so later runs over the same QZ_BENCH_DIR reuse
// it.
QStringList makeSmallFiles(const QString &dir, int count)
{
    QDir().mkpath(dir);
    QStringList paths;
    QByteArray block(kLeafBytes, '\0');
    for (int i = 0; i < count; ++i) {
        const QString p = dir + QStringLiteral("/f%1.bin").arg(i, 6, 10, QLatin1Char('0'));
        paths << p;
        if (QFileInfo(p).size() == kLeafBytes)
            continue;
        // Only every 64th byte is set from the file's index, so each file differs from the others
        // while one buffer is reused; e.g. for i = 1, byte 64 gets 131 + 64 = 195, cut to a char.
        for (qsizetype j = 0; j < block.size(); j += 64)
            block[j] = static_cast<char>(i * 131 + j);
        QFile f(p);
        // qFatal aborts the whole bench on a failed open or short write, so no round runs on a
        // partial set.
        if (!f.open(QIODevice::WriteOnly) || f.write(block) != block.size())
            qFatal("cannot write %s", qPrintable(p));
    }
    return paths;
}

// One file of the given size made by resize rather than by writing bytes, so it is sparse and
// reads back as zeros. An existing file of that size is kept.
QString makeLargeFile(const QString &dir, qint64 bytes)
{
    QDir().mkpath(dir);
    const QString p = dir + QStringLiteral("/large.bin");
    QFile f(p);
    if (f.size() != bytes && (!f.open(QIODevice::WriteOnly) || !f.resize(bytes)))
        qFatal("cannot make %s", qPrintable(p));
    return p;
}

// Reads each file through once in 1 MiB pieces and discards the data, so the first timed round
// does not alone pay for reading from disk; files that cannot be opened are skipped.
void readAll(const QStringList &paths)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const QString &p : paths) {
        QFile f(p);
        if (f.open(QIODevice::ReadOnly))
            while (f.read(buffer.data(), buffer.size()) > 0) {
            }
    }
}

// Wall time of one runHashPass over paths. With no home it hashes into a fresh temporary
// directory, so each call starts with an empty store; passing home reuses the store an earlier
// call wrote there. The outcome is handed back when outcome is given.
double timeOurs(const QStringList &paths, HashPassOutcome *outcome = nullptr,
                const QString &home = {})
{
    QTemporaryDir fresh;
    HashPassJob job;
    job.paths = paths;
    job.home = home.isEmpty() ? fresh.path() : home;
    // pair prints the same clamp, so the thread count shown matches the one used.
    job.threads = std::clamp(QThread::idealThreadCount(), 1, 4);
    QElapsedTimer t;
    t.start();
    HashPassOutcome out = runHashPass(job);
    // Timing stops before the outcome is moved out and before fresh is removed, so neither is
    // counted.
    const double s = double(t.nsecsElapsed()) / 1e9;
    if (outcome)
        *outcome = std::move(out);
    return s;
}

// Wall time of hashing every regular file under dir through find and xargs with openssl. Its
// output is discarded and a non-zero exit aborts the bench.
double timeOpenssl(const QString &dir)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("find '%1' -type f -print0 | xargs -0 openssl dgst -sha256").arg(dir)});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        qFatal("openssl failed");
    return double(t.nsecsElapsed()) / 1e9;
}

void pair(const char *title, const QStringList &paths, const QString &dir, qint64 bytes)
{
    const int count = bench::rounds(5);
    std::vector<double> ours, ref, ratio, ourCpu, refCpu;
    const QByteArray before = bench::loadAverage();
    for (int r = 0; r < count; ++r) {
        // Processor time is the difference around each call: RUSAGE_SELF covers our hashing
        // threads, RUSAGE_CHILDREN the shell, find, xargs and openssl, counted once timeOpenssl
        // has waited for them.
        double cpu = cpuSeconds(RUSAGE_SELF);
        ours.push_back(timeOurs(paths));
        ourCpu.push_back(cpuSeconds(RUSAGE_SELF) - cpu);
        cpu = cpuSeconds(RUSAGE_CHILDREN);
        ref.push_back(timeOpenssl(dir));
        refCpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - cpu);
        ratio.push_back(ref.back() / ours.back());
    }
    // bytes is the data size main passes in, used both for MiB/s and for processor seconds per
    // GiB.
    const double mib = double(bytes) / (1 << 20);
    std::printf("\n%s: %lld files, %.0f MiB (%d rounds, load average %s -> %s)\n", title,
                static_cast<long long>(paths.size()), mib, count, before.constData(),
                bench::loadAverage().constData());
    std::printf("  ours (%d threads)      min %.3f s  median %.3f s  (%.0f MiB/s at the median)\n",
                std::clamp(QThread::idealThreadCount(), 1, 4), bench::minOf(ours),
                bench::medianOf(ours), mib / bench::medianOf(ours));
    std::printf("  openssl dgst -sha256  min %.3f s  median %.3f s  (%.0f MiB/s at the median)\n",
                bench::minOf(ref), bench::medianOf(ref), mib / bench::medianOf(ref));
    std::printf("  throughput ours / openssl: min %.2fx  median %.2fx  (goal >= 1.6x)\n",
                bench::minOf(ratio), bench::medianOf(ratio));
    const double gib = double(bytes) / double(qint64(1) << 30);
    std::printf("  processor seconds per GiB (median): ours %.3f  openssl %.3f\n",
                bench::medianOf(ourCpu) / gib, bench::medianOf(refCpu) / gib);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Line buffering makes each result line appear as it is printed, even when stdout is a pipe or
    // file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Each size comes from its environment variable when set; a set but non-numeric value reads as
    // 0, which skips that part below.
    const int files = qEnvironmentVariableIsSet("QZ_BENCH_FILES")
                          ? qEnvironmentVariableIntValue("QZ_BENCH_FILES")
                          : 20000;
    const qint64 largeMb = qEnvironmentVariableIsSet("QZ_BENCH_LARGE_MB")
                               ? qEnvironmentVariableIntValue("QZ_BENCH_LARGE_MB")
                               : 2048;
    const int storeFiles = qEnvironmentVariableIsSet("QZ_BENCH_STORE")
                               ? qEnvironmentVariableIntValue("QZ_BENCH_STORE")
                               : 1000000;
    const QString base = qEnvironmentVariableIsSet("QZ_BENCH_DIR")
                             ? qEnvironmentVariable("QZ_BENCH_DIR")
                             : QDir::tempPath() + QStringLiteral("/qz_hash_bench");
    // The file count is part of the folder name, so runs with different counts keep separate sets
    // that makeSmallFiles can reuse.
    const QString smallDir = base + QStringLiteral("/small%1").arg(files);
    const QString largeDir = base + QStringLiteral("/large");

    if (files > 0) {
        const QStringList small = makeSmallFiles(smallDir, files);
        readAll(small);
        pair("small files", small, smallDir, qint64(files) * kLeafBytes);

        // A restart: the store written by a first pass, read again.
        QTemporaryDir home;
        HashPassOutcome first, again;
        // The first call writes its store into home; the second, with the same home, is timed and
        // reports how many files it still hashed.
        timeOurs(small, &first, home.path());
        const double s = timeOurs(small, &again, home.path());
        std::printf("\nrestart over %lld files: %lld hashed again (first pass: %lld), %.3f s\n",
                    static_cast<long long>(small.size()), static_cast<long long>(again.filesHashed),
                    static_cast<long long>(first.filesHashed), s);
    }
    if (largeMb > 0) {
        // largeMb is a qint64, so the shift to bytes does not overflow; e.g. 2048 gives 2 GiB.
        const QString large = makeLargeFile(largeDir, largeMb << 20);
        readAll({large});
        pair("one large file (sparse)", {large}, largeDir, largeMb << 20);
    }
    if (storeFiles > 0) {
        QTemporaryDir home;
        const QString path = home.path() + QLatin1Char('/') + QLatin1String(kHashStoreFile);
        {
            std::vector<HashStore::Added> added;
            added.reserve(size_t(storeFiles));
            for (int i = 0; i < storeFiles; ++i) {
                HashStore::Added a;
                // The keys differ in the second field, 1000 + i, for every i; the first field
                // steps every 400,000 entries and the third wraps at 900,000.
                a.key = {quint64(2049 + i / 400000), quint64(1000 + i), quint64(i % 900000),
                         1700000000000000000 + i};
                a.root[0] = static_cast<unsigned char>(i);
                added.push_back(a);
            }
            // The store is written from an empty HashStore plus the added entries, inside a scope
            // so the vector is freed before memory is measured.
            if (!HashStore::write(path, HashStore(), std::move(added), -1, {}))
                qFatal("store not written");
        }
        // Hands freed heap back to the system, so pages of the released vector are less likely to
        // remain in the resident figure taken next.
        malloc_trim(0);
        // Growth in VmRSS across load is credited to the loaded store; any other allocation in
        // that span would be counted with it.
        const qint64 rssBefore = residentBytes();
        QElapsedTimer t;
        t.start();
        const auto store = HashStore::load(path);
        const double s = double(t.nsecsElapsed()) / 1e9;
        const qint64 rssAfter = residentBytes();
        // Per-file figures divide by at least 1, so an empty store does not divide by zero.
        // memoryBytes is the store's own count, shown beside the resident growth.
        std::printf("\nstore of %lld files: file %lld bytes, loaded in %.3f s; resident +%lld "
                    "bytes = %.1f bytes a file (goal <= 64); held %lld bytes = %.1f a file\n",
                    static_cast<long long>(store->size()),
                    static_cast<long long>(QFileInfo(path).size()), s,
                    static_cast<long long>(rssAfter - rssBefore),
                    double(rssAfter - rssBefore) / double(std::max<qsizetype>(1, store->size())),
                    static_cast<long long>(store->memoryBytes()),
                    double(store->memoryBytes()) / double(std::max<qsizetype>(1, store->size())));
    }
    return 0;
}
