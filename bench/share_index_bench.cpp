// Indexing a share: the share index build over N files of 20 KiB (warm page
// cache) against a plain loop that opens each file, reads 16456 bytes and
// closes it (the baseline), and a rebuild of the same unchanged share against
// the first build, with the history the program keeps between builds (an
// untouched folder is taken whole) and without (every file looked at, as in
// the first rebuild after a start). N is QZ_BENCH_FILES (default 100000); the
// files are made once in QZ_BENCH_DIR (default a folder in /tmp) and kept for
// later runs. QZ_BENCH_ROUNDS rounds (default 3), the fastest of each counts.
// Prints the ratios at the end. Times are the process's CPU time (user and
// system), which a busy machine disturbs less than wall time.
#include "bench_files.h"

#include "share/file_id.h"
#include "share/share_index_build.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int fileCount()
{
    const int n = qEnvironmentVariableIntValue("QZ_BENCH_FILES");
    return n > 0 ? n : 100000;
}

QString shareFolder()
{
    const QString dir = qEnvironmentVariable("QZ_BENCH_DIR");
    return (dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/qz_share_bench") : dir) +
           QStringLiteral("/files%1").arg(fileCount());
}

QStringList makeFiles()
{
    return qz::bench::makeTrackFiles(shareFolder(), fileCount());
}

double plainLoopSeconds(const QStringList &paths)
{
    std::vector<QByteArray> native;
    native.reserve(static_cast<size_t>(paths.size()));
    for (const QString &p : paths)
        native.push_back(QFile::encodeName(p));
    std::vector<char> buffer(qz::share::kSampleWindow);
    const double start = cpuSeconds();
    long long sum = 0;
    for (const QByteArray &p : native) {
        const int fd = ::open(p.constData(), O_RDONLY);
        if (fd < 0)
            continue;
        sum += ::read(fd, buffer.data(), buffer.size());
        ::close(fd);
    }
    const double s = cpuSeconds() - start;
    if (sum <= 0)
        std::printf("baseline read nothing\n");
    return s;
}

} // namespace

int main()
{
    const QStringList paths = makeFiles();
    const QString home = QDir::tempPath() + QStringLiteral("/qz_share_bench_home");
    const int rounds = std::max(1, qEnvironmentVariableIntValue("QZ_BENCH_ROUNDS") > 0
                                       ? qEnvironmentVariableIntValue("QZ_BENCH_ROUNDS")
                                       : 3);

    // Warm the page cache. Then each round measures the baseline and the
    // builds side by side; the fastest of the rounds counts for each, which
    // leaves out what other work on the machine added.
    plainLoopSeconds(paths);
    double plain = 1e9, build = 1e9, rebuild = 1e9, lookRebuild = 1e9;
    qz::share::BuildOutcome first, again, looked;
    for (int r = 0; r < rounds; ++r) {
        plain = std::min(plain, plainLoopSeconds(paths));

        QDir(home).removeRecursively();
        QDir().mkpath(home);
        // As the program runs it: the share index keeps a history from build
        // to build, so a rebuild takes an untouched folder whole.
        qz::share::BuildJob job;
        job.folders << shareFolder();
        job.home = home;
        job.history = std::make_shared<qz::share::BuildHistory>();
        double t = cpuSeconds();
        first = qz::share::runShareBuild(job);
        build = std::min(build, cpuSeconds() - t);
        t = cpuSeconds();
        again = qz::share::runShareBuild(job);
        rebuild = std::min(rebuild, cpuSeconds() - t);
        // The first rebuild of a session has no history: every file is looked at.
        job.history.reset();
        t = cpuSeconds();
        looked = qz::share::runShareBuild(job);
        lookRebuild = std::min(lookRebuild, cpuSeconds() - t);
    }

    std::printf("files: %d (read %d, then reused %d and %d); fastest of %d rounds\n",
                int(first.fileCount), first.filesRead, again.filesReused, looked.filesReused,
                rounds);
    std::printf("plain open/read 16456/close loop: %.3f s (%.0f files/s)\n", plain,
                paths.size() / plain);
    std::printf("first build:                      %.3f s (%.0f files/s)\n", build,
                paths.size() / build);
    std::printf("rebuild, nothing changed:         %.3f s (%d folders taken whole)\n", rebuild,
                again.foldersKept);
    std::printf("rebuild looking at every file:    %.3f s\n", lookRebuild);
    std::printf("build rate / plain loop rate = %.2f (at least 0.5 wanted)\n", plain / build);
    std::printf("first build / rebuild        = %.2f (at least 5 wanted)\n", build / rebuild);
    std::printf("first build / rebuild looking at every file = %.2f\n", build / lookRebuild);
    QDir(home).removeRecursively();
    return 0;
}
