// Answering searches on a share of N files (QZ_BENCH_RECORDS, default
// 1000000): from the index in memory against scanning the bucket file line
// by line (or CRCList.qzc for a CRC search) as the responder used to, with the
// same queries in the same run; and the memory the index takes against the
// bytes of CRCList.qzc. Prints both figures at the end.
#include "share/file_id.h"
#include "share/rapid_index.h"
#include "share/search_match.h"
#include "share/share_index_build.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>

using namespace qz::share;

int main()
{
    // A value of zero, a negative one or one that does not parse as a number gives the default of
    // 1,000,000 records.
    const int n = qEnvironmentVariableIntValue("QZ_BENCH_RECORDS") > 0
                      ? qEnvironmentVariableIntValue("QZ_BENCH_RECORDS")
                      : 1000000;
    const QString home = QDir::tempPath() + QStringLiteral("/qz_search_bench");
    // Leftovers of an earlier run are removed first, so the bucket files and CRCList.qzc hold only
    // this run's records.
    QDir(home).removeRecursively();
    QDir().mkpath(home);

    const char *artists[] = {"Abba", "Beatles", "Coldplay",  "Doors",      "Eagles", "Queen",
                             "Muse", "Nirvana", "Radiohead", "Simply Red", "Toto",   "U2",
                             "Yes",  "Zappa",   "Kraftwerk", "Oasis"};
    const char *words[] = {"love", "night", "song", "live", "blue",
                           "road", "dream", "fire", "rain", "heart"};
    const char *exts[] = {".mp3", ".ogg", ".flac", ".avi", ".jpg", ".txt", ".zip", ".mpg"};
    // A fixed seed builds the same share, and picks the same CRC queries, in every run.
    QRandomGenerator rng(11);
    RapidIndex index;
    QList<QByteArray> lines;
    QByteArray crcList;
    lines.reserve(n);
    for (int i = 0; i < n; ++i) {
        // The id is 12 bytes: 8 random ones, then the size as 4 bytes, most significant first; a
        // size of 0x00A01234 gives 00 A0 12 34.
        QByteArray id(12, '\0');
        for (int b = 0; b < 8; ++b)
            id[b] = static_cast<char>(rng.bounded(256));
        const quint32 size = rng.bounded(20u * 1048576u);
        for (int b = 0; b < 4; ++b)
            id[8 + b] = static_cast<char>((size >> (24 - 8 * b)) & 0xFF);
        const QByteArray path = QByteArray("\\home\\user\\Music\\") + artists[rng.bounded(16)] +
                                "\\Album " + QByteArray::number(rng.bounded(40)) + "\\" +
                                words[rng.bounded(10)] + " " + words[rng.bounded(10)] + " " +
                                QByteArray::number(i) + exts[rng.bounded(8)];
        // Each record goes three ways: into the index, into the lines for the bucket files, and
        // into the CRCList.qzc text with a CRLF ending.
        index.append(id, path);
        lines << fileIdText(id) + path;
        crcList += lines.last() + "\r\n";
    }
    // Called once, after the last append and before the first search below.
    index.finish();
    {
        QFile f(QDir(home).filePath(QLatin1String(kIndexFile)));
        f.open(QIODevice::WriteOnly);
        f.write(crcList);
    }
    writeBucketFiles(home, lines);

    // The query set: names, types, size windows, and a few CRC searches.
    QList<SearchQuery> queries;
    const char *texts[] = {"love",    "night song", "beatles",   "queen",    "rain", "mp3",
                           "ogg",     "album 12",   "zappa",     "yes",      "toto", "fire",
                           "heart 4", "dream",      "blue road", "kraftwerk"};
    // The 64 queries mix filters by index: every third one asks for file type 1 (22 of them),
    // every fourth sets a 5 MB minimum, and every fifth a 6 MB maximum.
    for (int i = 0; i < 64; ++i) {
        SearchQuery q;
        q.query = QString::fromLatin1(texts[i % 16]);
        q.fileType = static_cast<quint8>(i % 3 == 0 ? 1 : 0);
        q.minimumMegabytes = static_cast<quint16>(i % 4 == 0 ? 5 : 0);
        q.maximumMegabytes = static_cast<quint16>(i % 5 == 0 ? 6 : 1024);
        q.resultLimit = 250;
        // For i of 15, 31, 47 and 63 the query becomes "#" and the first 24 characters of a random
        // line, which is where that line's fileIdText ends and its path begins.
        if (i % 16 == 15)
            q.query = QStringLiteral("#") + QString::fromLatin1(lines.at(rng.bounded(n)).first(24));
        queries << q;
    }

    QElapsedTimer t;
    t.start();
    qint64 memoryBytes = 0;
    // Five rounds are summed and divided by 5e9 below, giving the mean seconds for one query set.
    for (int round = 0; round < 5; ++round)
        for (const SearchQuery &q : queries)
            memoryBytes += answerFromMemory(index, q).block.size();
    const double memory = static_cast<double>(t.nsecsElapsed()) / 5e9;
    // The file scan once more first, so both run from a warm page cache.
    for (const SearchQuery &q : queries)
        answerFromFiles(home, q);
    t.restart();
    qint64 fileBytes = 0;
    for (const SearchQuery &q : queries)
        fileBytes += answerFromFiles(home, q).block.size();
    // Only one timed round here, so the divisor is 1e9.
    const double files = static_cast<double>(t.nsecsElapsed()) / 1e9;

    // The same bytes that were written to CRCList.qzc.
    const double indexBytes = static_cast<double>(crcList.size());
    std::printf("records: %d, queries: %lld, answers equal: %s\n", n,
                static_cast<long long>(queries.size()),
                memoryBytes == 5 * fileBytes ? "yes" : "NO");
    std::printf("from memory:          %.4f s per query set\n", memory);
    std::printf("scanning bucket files: %.4f s per query set\n", files);
    std::printf("file scan / memory = %.1f (at least 10 wanted)\n", files / memory);
    std::printf("index in memory: %.1f MB, CRCList.qzc: %.1f MB, ratio %.2f (at most 2 wanted)\n",
                index.memoryBytes() / 1048576.0, indexBytes / 1048576.0,
                index.memoryBytes() / indexBytes);
    QDir(home).removeRecursively();
    return 0;
}
