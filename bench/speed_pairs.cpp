// Speed against the tools people know. Each pair runs interleaved (ours,
// reference, ours, reference, ...), QZ_BENCH_ROUNDS rounds (default 7, at
// least 3), and prints the min and median of each side and of the ratio
// reference / ours (above 1: ours is faster), with the load average before
// and after, since the machine may be shared.
//
//   speed_pairs search [N]  N shared files (default 1,000,000), loaded by the
//                           start-up check from CRCList.qzc as a restarted
//                           client loads them; a search for a rare name
//                           answered by the search responder (through-the-hub
//                           form, the message built) against `grep -F -i`
//                           over the same bucket file (a process of its own),
//                           and against the scan of that bucket file line by
//                           line (as the responder once answered)
//   speed_pairs hub [N]     the same share in a client core on a real qzhub
//                           (started beside this program): a passive searcher
//                           (answers come through the hub) searches for a rare
//                           name, timed until its results list shows the
//                           file, against `grep -F -i` over the bucket file
//   speed_pairs stall [N]   the same share; a 10 ms timer runs while 100
//                           searches of every kind (rare and common names,
//                           hex digits, two characters, CRC, type and size
//                           filters) reach the responder from the event loop:
//                           how late the timer fires
//   speed_pairs build [N]   N files of 20 KiB (default 100,000, made once in
//                           QZ_BENCH_DIR, default /tmp/qz_share_bench, as
//                           share_index_bench makes them): the share index
//                           build in a fresh process (a new program folder
//                           each time, so every file is read) against
//                           read_heads, a C loop that opens each file, reads
//                           16,456 bytes and closes it, also a fresh process
//   speed_pairs storm [N] [K]  a join storm of N users (default 2,000), K
//                           logins in flight (default 500), each user
//                           receiving the full list and every later join:
//                           qzhub against the batched loopback writer (the
//                           same bytes, one write per socket per loop turn)
//                           and against InspIRCd (N users joining one
//                           channel; skipped with a note when it is not
//                           installed); each storm is a hub_load process of
//                           its own, the server started fresh each time
//
// Every file of a search share has its own file id. Not run by CI (only built).
#include "bench_files.h"
#include "bench_stats.h"

#include "app/client.h"
#include "core/clock.h"
#include "core/heap_release.h"
#include "hub/hub_sender.h"
#include "hub/hub_session.h"
#include "hub/user_table.h"
#include "settings/settings.h"
#include "share/file_id.h"
#include "share/search_match.h"
#include "share/search_responder.h"
#include "share/search_session.h"
#include "share/share_index.h"
#include "share/shared_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

extern char **environ;

using namespace qz;
using namespace qz::share;

namespace {

int rounds()
{
    return bench::rounds(7);
}

using bench::loadAverage;
using bench::medianOf;
using bench::minOf;

long residentKilobytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

long peakKilobytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

double threadMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Times each side in turn, round by round, and prints the figures.
void pair(const char *title, const char *oursName, const char *refName, int count,
          const std::function<double(int)> &ours, const std::function<double(int)> &reference,
          const char *unit = "ms", double scale = 1e3)
{
    const QByteArray before = loadAverage();
    std::vector<double> a, b, ratio;
    for (int r = 0; r < count; ++r) {
        a.push_back(ours(r));
        b.push_back(reference(r));
        ratio.push_back(a.back() > 0 ? b.back() / a.back() : 0);
    }
    std::printf("\n%s (%d rounds, load average %s -> %s)\n", title, count, before.constData(),
                loadAverage().constData());
    std::printf("  %-34s min %10.3f %s  median %10.3f %s\n", oursName, minOf(a) * scale, unit,
                medianOf(a) * scale, unit);
    std::printf("  %-34s min %10.3f %s  median %10.3f %s\n", refName, minOf(b) * scale, unit,
                medianOf(b) * scale, unit);
    std::printf("  %-34s min %10.2fx    median %10.2fx   (above 1: ours is faster)\n",
                "reference / ours", minOf(ratio), medianOf(ratio));
    std::fflush(stdout);
}

// Runs a program to its end with its output thrown away; wall seconds.
double runProcess(const std::vector<QByteArray> &args, QByteArray *output = nullptr)
{
    std::vector<char *> argv;
    for (const QByteArray &a : args)
        argv.push_back(const_cast<char *>(a.constData()));
    argv.push_back(nullptr);
    const QString outPath = QDir::tempPath() + QStringLiteral("/qz_speed_pairs_out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, QFile::encodeName(outPath).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        QFile f(outPath);
        f.open(QIODevice::ReadOnly);
        *output = f.readAll();
    }
    return seconds;
}

// The through-the-hub answers, counted.
class CountingHub final : public HubSender
{
public:
    bool isConnected() const override { return true; }
    bool sendToHub(const QByteArray &bytes) override
    {
        ++messages;
        bytesSent += bytes.size();
        return true;
    }
    int messages = 0;
    qint64 bytesSent = 0;
};

const char *const kWords[] = {"love",  "night", "song",  "live",  "blue",   "road",  "dream",
                              "fire",  "rain",  "heart", "gold",  "summer", "river", "stone",
                              "light", "world", "time",  "angel", "sky",    "ocean"};
const char *const kExts[] = {".mp3", ".ogg", ".flac", ".avi", ".jpg", ".txt", ".zip", ".mpg"};

// A share of n files in one home: CRCList.qzc and the bucket files as a build
// writes them, each file with its own file id. Returns the names.
struct SearchShare
{
    QString home;
    QString folder;
    QStringList names;
    qint64 indexBytes = 0;
};

SearchShare makeSearchShare(int n)
{
    SearchShare s;
    const QString root = QDir::tempPath() + QStringLiteral("/qz_speed_pairs");
    QDir(root).removeRecursively();
    s.home = root + QStringLiteral("/home");
    s.folder = root + QStringLiteral("/Music");
    QDir().mkpath(s.home);
    QDir().mkpath(s.folder);
    const QByteArray prefix = sharedFolders({s.folder}).front().localWire.toUtf8();
    QRandomGenerator rng(11);
    QList<QByteArray> lines;
    lines.reserve(n);
    QByteArray crcList;
    crcList.reserve(qsizetype(n) * (prefix.size() + 60));
    for (int i = 0; i < n; ++i) {
        QByteArray id(12, '\0');
        // Distinct ids: the file number in the first sums, noise in the rest.
        for (int b = 0; b < 4; ++b)
            id[b] = static_cast<char>((i >> (24 - 8 * b)) & 0xFF);
        for (int b = 4; b < 8; ++b)
            id[b] = static_cast<char>(rng.bounded(256));
        const quint32 size = 1 + rng.bounded(20u * 1048576u);
        for (int b = 0; b < 4; ++b)
            id[8 + b] = static_cast<char>((size >> (24 - 8 * b)) & 0xFF);
        const QByteArray name = QByteArray(kWords[rng.bounded(20)]) + ' ' +
                                kWords[rng.bounded(20)] + ' ' + QByteArray::number(i) +
                                kExts[rng.bounded(8)];
        s.names << QString::fromLatin1(name);
        lines << fileIdText(id) + prefix + name;
        crcList += lines.last() + "\r\n";
    }
    QFile f(QDir(s.home).filePath(QLatin1String(kIndexFile)));
    f.open(QIODevice::WriteOnly);
    f.write(crcList);
    s.indexBytes = crcList.size();
    writeBucketFiles(s.home, lines);
    return s;
}

// The share loaded as a restarted client loads it.
struct Loaded
{
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ShareIndex> index;
    double checkSeconds = 0;
    long rssBefore = 0;
    long rssAfter = 0;
};

Loaded load(const SearchShare &s)
{
    Loaded l;
    l.rssBefore = residentKilobytes();
    l.settings = std::make_unique<Settings>(SettingsDefaults::forProgramFolder(s.home));
    l.index = std::make_unique<ShareIndex>(s.home, nullptr, nullptr);
    const QString folder = s.folder;
    l.index->setSharePathSource([folder] { return QStringList{folder}; });
    QElapsedTimer t;
    t.start();
    QObject::connect(l.index.get(), &ShareIndex::indexReady, QCoreApplication::instance(),
                     [] { QCoreApplication::exit(0); });
    l.index->CheckShareIndex();
    QCoreApplication::exec();
    l.checkSeconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    l.rssAfter = residentKilobytes();
    return l;
}

QString rareQuery(const SearchShare &s, int r)
{
    // A file's words and number: one file has them.
    const QString name = s.names.at((r * 7919 + 12345) % s.names.size());
    return name.left(name.lastIndexOf(u'.'));
}

int searchMode(int n)
{
    const SearchShare share = makeSearchShare(n);
    Loaded l = load(share);
    std::printf("share: %d files, CRCList.qzc %.1f MB\n", n, share.indexBytes / 1048576.0);
    std::printf("start-up check (restart) of the whole index: %.2f s, %lld files served\n",
                l.checkSeconds, static_cast<long long>(l.index->fileCount()));
    std::printf("resident memory: %.1f MB before the load, %.1f MB after (%.2fx CRCList.qzc "
                "over the empty share); index structures %.1f MB (%.2fx)\n",
                l.rssBefore / 1024.0, l.rssAfter / 1024.0,
                (l.rssAfter - l.rssBefore) * 1024.0 / static_cast<double>(share.indexBytes),
                l.index->memory()->memoryBytes() / 1048576.0,
                l.index->memory()->memoryBytes() / static_cast<double>(share.indexBytes));
    CountingHub hub;
    SystemClock clock;
    SearchResponder responder(*l.index, *l.settings, hub, clock, {});
    int answered = 0;
    int deep = 0;
    std::vector<double> work;
    const auto ours = [&](int r) {
        const SearchQuery q{rareQuery(share, r), 0, 0, 65535, 250};
        const int before = hub.messages;
        QElapsedTimer t;
        t.start();
        responder.AnswerSearch(q, 1, QByteArray("\x00\x01", 2));
        const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
        answered += hub.messages - before;
        deep += responder.deepSearches() > 0 ? 1 : 0;
        if (responder.deepSearches() > 0) {
            // Not answered at once: let the slices run to the answer.
            QObject::connect(
                &responder, &SearchResponder::deepSearchDone, QCoreApplication::instance(),
                [] { QCoreApplication::exit(0); }, Qt::SingleShotConnection);
            QCoreApplication::exec();
        }
        work.push_back(static_cast<double>(answerFromMemory(*l.index->memory(), q).work));
        return s;
    };
    const auto bucketOf = [&](int r) {
        return QFile::encodeName(
            QDir(share.home).filePath(bucketFileName(bucketCharacter(rareQuery(share, r).at(0)))));
    };
    const int count = rounds();
    pair("Search for a rare name: responder vs grep -F -i over the bucket file",
         "responder (index in memory)", "grep -F -i (own process)", count, ours, [&](int r) {
             return runProcess(
                 {"grep", "-F", "-i", "--", rareQuery(share, r).toUtf8(), bucketOf(r)});
         });
    int scanFound = 0;
    pair("Search for a rare name: responder vs the bucket-file scan", "responder (index in memory)",
         "bucket file scan (in process)", count, ours, [&](int r) {
             QElapsedTimer t;
             t.start();
             const SearchAnswer a =
                 answerFromFiles(share.home, {rareQuery(share, r), 0, 0, 65535, 250});
             const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
             scanFound += a.results;
             return s;
         });
    std::printf("\nanswered at once: %d of %d searches, a slice at a time: %d; lines looked "
                "at per search: min %.0f, median %.0f; found by the bucket scan: %d of %d\n",
                answered, 2 * count, deep, minOf(work), medianOf(work), scanFound, count);
    QDir(QFileInfo(share.home).path()).removeRecursively();
    return 0;
}

// Runs the event loop until `done` holds or `ms` pass; whether it holds.
bool runUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        if (done() || t.elapsed() > ms)
            QCoreApplication::exit(0);
    });
    poll.start();
    if (!done())
        QCoreApplication::exec();
    return done();
}

int hubMode(int n)
{
#ifndef QZ_QZHUB_PATH
    std::fprintf(stderr, "built without qzhub beside it\n");
    return 1;
#else
    const SearchShare share = makeSearchShare(n);
    const QString root = QFileInfo(share.home).path();
    QDir().mkpath(root + QStringLiteral("/hub"));
    QProcess hub;
    hub.start(QStringLiteral(QZ_QZHUB_PATH),
              {QStringLiteral("--home"), root + QStringLiteral("/hub"), QStringLiteral("--port"),
               QStringLiteral("0"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1")});
    QString hubLog;
    quint16 port = 0;
    const QRegularExpression listening(QStringLiteral("listening.*port=(\\d+)"));
    runUntil(
        [&] {
            hubLog += QString::fromUtf8(hub.readAllStandardError());
            const auto m = listening.match(hubLog);
            port = m.hasMatch() ? m.captured(1).toUShort() : 0;
            return port != 0;
        },
        10000);
    if (port == 0) {
        std::fprintf(stderr, "qzhub did not start: %s\n", qPrintable(hubLog));
        return 1;
    }
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);

    Client sharer{{share.home}};
    sharer.settings().set<SettingKey::USERNAME>(QStringLiteral("sharer"));
    sharer.settings().set<SettingKey::SHARPATH>(QStringList{share.folder});
    sharer.openListeners(QStringLiteral("47600"), QStringLiteral("47650"));
    bool loaded = false;
    QObject::connect(&sharer.shareIndex(), &ShareIndex::indexReady, &sharer.shareIndex(),
                     [&] { loaded = true; });
    sharer.CheckShareIndex();
    runUntil([&] { return loaded; }, 120000);
    std::printf("share: %d files loaded by the start-up check: %u served\n", n,
                sharer.shareIndex().fileCount());

    const QString searcherHome = root + QStringLiteral("/searcher");
    QDir().mkpath(searcherHome);
    Client searcher{{searcherHome}};
    searcher.settings().set<SettingKey::USERNAME>(QStringLiteral("searcher"));
    searcher.settings().set<SettingKey::PASSCONN>(true);
    searcher.openListeners(QStringLiteral("47700"), QStringLiteral("47750"));
    sharer.hubSession().ConnectHubAddress(address);
    searcher.hubSession().ConnectHubAddress(address);
    const bool met = runUntil(
        [&] {
            for (int i = 0; i < kUserSlots; ++i)
                if (searcher.userTable().slot(i).name == u"sharer")
                    return true;
            return false;
        },
        10000);
    if (!met) {
        std::fprintf(stderr, "the clients did not meet on the hub\n");
        return 1;
    }
    SearchSession &search = searcher.searchSession();
    int found = 0;
    const auto ours = [&](int r) {
        const QString query = rareQuery(share, r);
        QElapsedTimer t;
        t.start();
        search.searchButton(query, QStringLiteral("0"), QStringLiteral("1024"), 0);
        const bool got = runUntil([&] { return search.results().rowCount() > 0; }, 5000);
        const double seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
        found += got ? 1 : 0;
        return seconds;
    };
    const auto bucketOf = [&](int r) {
        return QFile::encodeName(
            QDir(share.home).filePath(bucketFileName(bucketCharacter(rareQuery(share, r).at(0)))));
    };
    pair("Search for a rare name through a real hub (passive searcher) vs grep -F -i",
         "search to result shown, via qzhub", "grep -F -i (own process)", rounds(), ours,
         [&](int r) {
             return runProcess(
                 {"grep", "-F", "-i", "--", rareQuery(share, r).toUtf8(), bucketOf(r)});
         });
    std::printf("  searches that found their file: %d of %d\n", found, rounds());
    hub.kill();
    hub.waitForFinished(3000);
    QDir(root).removeRecursively();
    return 0;
#endif
}

int stallMode(int n)
{
    const SearchShare share = makeSearchShare(n);
    Loaded l = load(share);
    CountingHub hub;
    SystemClock clock;
    SearchResponder responder(*l.index, *l.settings, hub, clock, {});
    QList<SearchQuery> queries;
    QRandomGenerator rng(5);
    for (int i = 0; i < 100; ++i) {
        SearchQuery q{rareQuery(share, i), 0, 0, 65535, 250};
        switch (i % 8) {
        case 1:
            q.query = QString::fromLatin1(kWords[i % 20]);
            break; // common
        case 2:
            q.query = QString::number(1900 + i);
            break; // hex digits
        case 3:
            q.query = q.query.left(2);
            break; // two characters
        case 4:
            q.query = QStringLiteral("#") + QString::fromLatin1(fileIdText(QByteArray(12, '\0')));
            break;
        case 5:
            q.query = QString::fromLatin1(kWords[i % 20]);
            q.fileType = 6;
            q.minimumMegabytes = 100;
            break; // filtered out
        case 6:
            q.query = QStringLiteral("music\\") + q.query.left(4);
            break; // across the folder
        default:
            break;
        }
        queries << q;
    }
    // One round: the timer runs while the searches come in (or, for the
    // reference, for as long with no search at all); the latest fire.
    std::vector<double> medians[2];
    std::vector<std::pair<double, QString>> calls;
    double latest = 0;
    const auto round = [&](bool withSearches) {
        std::vector<double> late;
        int sent = 0;
        QElapsedTimer since;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(10);
        QTimer searches;
        searches.setTimerType(Qt::PreciseTimer);
        searches.setInterval(7);
        QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
            late.push_back(
                std::max<double>(0, static_cast<double>(since.nsecsElapsed()) / 1e6 - 10));
            since.restart();
            if (sent == queries.size() && responder.deepSearches() == 0)
                QCoreApplication::exit(0);
        });
        QObject::connect(&searches, &QTimer::timeout, &searches, [&] {
            if (sent < queries.size()) {
                if (withSearches) {
                    // The call's own processor time: a busy machine may
                    // take the processor away in the middle of it.
                    const double from = threadMs();
                    responder.AnswerSearch(queries.at(sent), 1, QByteArray("\x00\x01", 2));
                    const double ms = threadMs() - from;
                    calls.push_back({ms, queries.at(sent).query});
                }
                ++sent;
            }
        });
        since.start();
        tick.start();
        searches.start();
        QCoreApplication::exec();
        medians[withSearches ? 0 : 1].push_back(medianOf(late));
        return *std::max_element(late.begin(), late.end()) / 1e3;
    };
    pair(
        qPrintable(QStringLiteral("Latest fire of a 10 ms timer: 100 searches on %1 files vs "
                                  "no search")
                       .arg(n)),
        "during 100 searches (at most 5 wanted)", "the same time without searches", rounds(),
        [&](int) {
            const double worst = round(true);
            latest = std::max(latest, worst);
            return worst;
        },
        [&](int) { return round(false); });
    std::printf(
        "  median lateness: %.3f ms during the searches, %.3f ms without; answers sent: %d\n",
        medianOf(medians[0]), medianOf(medians[1]), hub.messages);
    std::printf("  latest fire in all rounds during the searches: %.3f ms\n", latest * 1e3);
    // The calls that took longest, by their own processor time.
    std::sort(calls.begin(), calls.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    std::printf("  longest AnswerSearch calls (processor time of the event loop's thread):");
    for (size_t i = 0; i < std::min<size_t>(5, calls.size()); ++i)
        std::printf(" %.3f ms \"%s\"%s", calls[i].first, qPrintable(calls[i].second),
                    i < 4 ? "," : "\n");
    QDir(QFileInfo(share.home).path()).removeRecursively();
    return 0;
}

QString buildFolder(int n)
{
    const QString dir = qEnvironmentVariable("QZ_BENCH_DIR");
    return (dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/qz_share_bench") : dir) +
           QStringLiteral("/files%1").arg(n);
}

// The child: a fresh process that builds the index of one folder and ends.
int buildChild(const QString &folder, const QString &home)
{
    ShareIndex index(home, nullptr, nullptr);
    index.setSharePathSource([folder] { return QStringList{folder}; });
    QObject::connect(&index, &ShareIndex::buildFinished, &index, [] { QCoreApplication::exit(0); });
    const long before = residentKilobytes();
    index.BuildShareIndex();
    QCoreApplication::exec();
    // Files, then resident kB before the build, after it and at the peak,
    // the bytes of CRCList.qzc and the bytes read.
    // And the bytes the process read from files (read calls, page cache or not).
    QFile io(QStringLiteral("/proc/self/io"));
    long long readBytes = -1;
    if (io.open(QIODevice::ReadOnly))
        for (const QByteArray &line : io.readAll().split('\n'))
            if (line.startsWith("rchar:"))
                readBytes = line.mid(6).trimmed().toLongLong();
    std::printf(
        "%u %ld %ld %ld %lld %lld\n", index.fileCount(), before, residentKilobytes(),
        peakKilobytes(),
        static_cast<long long>(QFileInfo(QDir(home).filePath(QLatin1String(kIndexFile))).size()),
        readBytes);
    return 0;
}

int buildMode(int n, const char *self)
{
    bench::makeTrackFiles(buildFolder(n), n);
    const QByteArray folder = QFile::encodeName(buildFolder(n));
    const QByteArray home =
        QFile::encodeName(QDir::tempPath() + QStringLiteral("/qz_speed_build_home"));
    QList<QByteArray> lastMemory;
    const QByteArray readHeads =
        QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/read_heads"));
    const auto ours = [&](int) {
        QDir(QFile::decodeName(home)).removeRecursively();
        QDir().mkpath(QFile::decodeName(home));
        QByteArray out;
        const double s = runProcess({self, "build-child", folder, home}, &out);
        const QList<QByteArray> f = out.trimmed().split(' ');
        if (f.size() != 6 || f.at(0).toInt() != n)
            std::fprintf(stderr, "the build indexed %s files of %d\n", out.trimmed().constData(),
                         n);
        else
            lastMemory = f;
        return s;
    };
    const auto reference = [&](int) {
        QByteArray out;
        const double s = runProcess({readHeads, folder}, &out);
        if (out.split(' ').first().toInt() != n)
            std::fprintf(stderr, "read_heads read %s\n", out.constData());
        return s;
    };
    // Both once first, so that both read from a warm page cache.
    ours(0);
    reference(0);
    pair(qPrintable(
             QStringLiteral("Index build of %1 files of 20 KiB, each in a fresh process").arg(n)),
         "share index build (first build)", "C open/read 16,456/close loop", rounds(), ours,
         reference, "s", 1);
    // A restart: the same share built again by a fresh process in the home
    // the last build left (its cache), against a first build in a new home.
    const QByteArray restartHome =
        QFile::encodeName(QDir::tempPath() + QStringLiteral("/qz_speed_rebuild_home"));
    QDir(QFile::decodeName(restartHome)).removeRecursively();
    QDir().mkpath(QFile::decodeName(restartHome));
    QByteArray firstOut;
    runProcess({self, "build-child", folder, restartHome}, &firstOut);
    double rebuildRead = -1;
    pair(
        qPrintable(QStringLiteral("Rebuild of the unchanged share after a restart vs the first "
                                  "build, %1 files, each in a fresh process")
                       .arg(n)),
        "rebuild after a restart", "first build (new program folder)", rounds(),
        [&](int) {
            QByteArray out;
            const double s = runProcess({self, "build-child", folder, restartHome}, &out);
            const QList<QByteArray> f = out.trimmed().split(' ');
            if (f.size() != 6 || f.at(0).toInt() != n)
                std::fprintf(stderr, "the rebuild indexed %s\n", out.trimmed().constData());
            else
                rebuildRead = f.at(5).toDouble();
            return s;
        },
        ours, "s", 1);
    std::printf("  bytes the rebuild's process read from files: %.1f MB (the files' heads: "
                "%.1f MB)\n",
                rebuildRead / 1048576.0, n * 16456.0 / 1048576.0);
    QDir(QFile::decodeName(restartHome)).removeRecursively();
    // The same process on an empty folder: what a client sharing nothing holds.
    const QString emptyFolder = QDir::tempPath() + QStringLiteral("/qz_speed_empty_share");
    QDir().mkpath(emptyFolder);
    QDir(QFile::decodeName(home)).removeRecursively();
    QDir().mkpath(QFile::decodeName(home));
    QByteArray emptyOut;
    runProcess({self, "build-child", QFile::encodeName(emptyFolder), home}, &emptyOut);
    const QList<QByteArray> empty = emptyOut.trimmed().split(' ');
    if (lastMemory.size() == 6 && empty.size() == 6) {
        const double crcList = lastMemory.at(4).toDouble() / 1024.0;
        const double after = lastMemory.at(2).toDouble();
        const double peak = lastMemory.at(3).toDouble();
        std::printf("  the build's process: resident %.1f MB after the build (%.1f MB sharing "
                    "nothing: %.2fx CRCList.qzc over it), peak %.1f MB (%.1f MB: %.2fx); "
                    "CRCList.qzc %.1f MB\n",
                    after / 1024, empty.at(2).toDouble() / 1024,
                    (after - empty.at(2).toDouble()) / crcList, peak / 1024,
                    empty.at(3).toDouble() / 1024, (peak - empty.at(3).toDouble()) / crcList,
                    crcList / 1024);
    }
    QDir(QFile::decodeName(home)).removeRecursively();
    return 0;
}

// One storm of hub_load against one side: wall seconds, and the server's
// processor seconds; 0 when it failed, -1 when the side is not there.
std::pair<double, double> storm(const char *side, int n, int inFlight)
{
    const QByteArray hubLoad =
        QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/hub_load"));
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QFile::decodeName(hubLoad),
            {QStringLiteral("--storm-only"), QString::fromLatin1(side), QStringLiteral("--users"),
             QString::number(n), QStringLiteral("--in-flight"), QString::number(inFlight)});
    p.waitForFinished(-1);
    if (p.exitCode() == 3)
        return {-1, 0};
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    if (p.exitCode() != 0 || f.size() != 3 || f.at(0) != "storm") {
        std::fprintf(stderr, "the %s storm of %d users failed\n", side, n);
        return {0, 0};
    }
    return {f.at(1).toDouble(), f.at(2).toDouble()};
}

int stormMode(int n, int inFlight)
{
    const int count = rounds();
    const QByteArray before = loadAverage();
    std::vector<double> hub, writer, irc, hubCpu, ircCpu, toWriter, toIrc;
    // QZ_BENCH_INSPIRCD=no leaves it out (at 20 logins in flight its
    // registration, done on a one-second timer, makes a storm take minutes).
    bool haveIrc = qEnvironmentVariable("QZ_BENCH_INSPIRCD") != u"no";
    for (int r = 0; r < count; ++r) {
        const auto h = storm("qzhub", n, inFlight);
        const auto w = storm("writer", n, inFlight);
        const auto i = haveIrc ? storm("inspircd", n, inFlight) : std::pair<double, double>{-1, 0};
        if (h.first <= 0 || w.first <= 0)
            return 1;
        hub.push_back(h.first);
        hubCpu.push_back(h.second);
        writer.push_back(w.first);
        toWriter.push_back(h.first / w.first);
        if (i.first < 0) {
            haveIrc = false;
            continue;
        }
        if (i.first == 0)
            return 1;
        irc.push_back(i.first);
        ircCpu.push_back(i.second);
        toIrc.push_back(i.first / h.first);
    }
    std::printf("\nJoin storm of %d users, %d logins in flight (%d rounds, load average %s -> "
                "%s)\n",
                n, inFlight, count, before.constData(), loadAverage().constData());
    const auto line = [](const char *name, const std::vector<double> &v, const char *unit) {
        std::printf("  %-40s min %9.3f %s  median %9.3f %s\n", name, minOf(v), unit, medianOf(v),
                    unit);
    };
    line("qzhub", hub, "s");
    line("  its processor time", hubCpu, "s");
    line("batched loopback writer", writer, "s");
    if (haveIrc) {
        line("InspIRCd (one channel)", irc, "s");
        line("  its processor time", ircCpu, "s");
    }
    line("qzhub / writer (at most 4 wanted)", toWriter, "x");
    if (haveIrc)
        line("InspIRCd / qzhub (above 1: ours faster)", toIrc, "x");
    else
        std::printf("  InspIRCd: left out or not installed (scripts/bootstrap installs it)\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // As the client does.
    returnLargeBlocksToTheSystem();
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == u"build-child" && argc == 4)
        return buildChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    const int n = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;
    if (mode == u"search")
        return searchMode(n > 0 ? n : 1000000);
    if (mode == u"hub")
        return hubMode(n > 0 ? n : 1000000);
    if (mode == u"stall")
        return stallMode(n > 0 ? n : 1000000);
    if (mode == u"build")
        return buildMode(n > 0 ? n : 100000, argv[0]);
    if (mode == u"storm")
        return stormMode(n > 0 ? n : 2000,
                         argc > 3 ? std::max(1, QString::fromLocal8Bit(argv[3]).toInt()) : 500);
    std::fprintf(stderr, "usage: speed_pairs search|hub|stall|build|storm [N]\n");
    return 2;
}
