#include "share/search_match.h"
#include "share_fixture.h"

#include "protocol/result_block.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::share;

namespace {

// An index of wire paths with distinct file ids; sizes in bytes.
struct Indexed
{
    RapidIndex index;
    QList<QByteArray> lines; // hex + path, as the index file holds them

    void add(const QByteArray &path, quint32 size)
    {
        QByteArray id(12, '\0');
        id[0] = static_cast<char>(lines.size() >> 8);
        id[1] = static_cast<char>(lines.size() & 0xFF);
        for (int b = 0; b < 4; ++b)
            id[8 + b] = static_cast<char>((size >> (24 - 8 * b)) & 0xFF);
        index.append(id, path);
        lines << fileIdText(id) + path;
    }
};

QByteArrayList namesIn(const QByteArray &block)
{
    QByteArrayList names;
    for (const ResultRecord &r : parseResultBlock(block).records)
        names << r.fileName().toLatin1();
    return names;
}

SearchQuery q(const char *text, quint8 type = 0, quint16 min = 0, quint16 max = 9999,
              int limit = 250)
{
    return {QString::fromLatin1(text), type, min, max, limit};
}

TEST(SearchMatch, BucketsDecideWhatIsRead)
{
    Indexed x;
    x.add("\\music\\song.mp3", 5'000'000);
    x.add("\\music\\mysong.mp3", 5'000'000);
    x.add("\\songs\\Shanty.ogg", 3'000'000);
    x.add("\\m\\1999.txt", 100);
    x.add("\\m\\[live] set.zip", 100);
    x.add("\\m\\clip.rm", 100);
    x.add("\\m\\track.flac", 100);
    x.add("\\m\\track.mpga", 100);

    struct Case
    {
        SearchQuery query;
        QByteArrayList names;
    } cases[] = {
        // Only bucket S: mysong.mp3 is under M; Shanty.ogg matches by its folder.
        {q("song"), {"song.mp3", "Shanty.ogg"}},
        // Bucket M holds every file whose extension starts with M.
        {q("mp3"), {"song.mp3", "mysong.mp3"}},
        {q("SONG.MP"), {"song.mp3"}},
        {q("19"), {"1999.txt"}},
        {q("[live"), {"[live] set.zip"}},
        {q("tra", 1), {"track.flac", "track.mpga"}}, // FLAC and MPGA are audio
        {q("fla", 1), {"track.flac"}},
        {q("mpg", 1), {"track.mpga"}},
        {q("rm", 6), {"clip.rm"}},
        {q("cli", 6), {"clip.rm"}},
        {q("cli", 7), {}},
        {q("song", 2), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(namesIn(answerFromMemory(x.index, c.query).block), c.names)
            << qPrintable(c.query.query);
}

TEST(SearchMatch, SizeWindowInWholeMegabytes)
{
    Indexed x;
    x.add("\\a\\under.bin", 1048575);
    x.add("\\a\\one.bin", 1048576);
    x.add("\\a\\two.bin", 2 * 1048576 + 5);
    EXPECT_EQ(namesIn(answerFromMemory(x.index, q("bin", 0, 0, 0)).block),
              QByteArrayList{"under.bin"});
    EXPECT_EQ(namesIn(answerFromMemory(x.index, q("bin", 0, 1, 1)).block),
              QByteArrayList{"one.bin"});
    EXPECT_EQ(namesIn(answerFromMemory(x.index, q("bin", 0, 1, 2)).block),
              (QByteArrayList{"one.bin", "two.bin"}));
}

TEST(SearchMatch, LimitsBrowseAndCrcSearch)
{
    Indexed x;
    for (int i = 0; i < 300; ++i)
        x.add("\\d\\file" + QByteArray::number(i) + ".dat", 10);
    SearchAnswer a = answerFromMemory(x.index, q("file"));
    EXPECT_EQ(a.results, 250);
    EXPECT_EQ(parseResultBlock(a.block).records.size(), 250);

    a = answerFromMemory(x.index, q(":", 0, 0, 0, 250));
    EXPECT_EQ(a.block, x.index.browseList());
    EXPECT_EQ(parseResultBlock(a.block).records.size(), 300);

    const QByteArray crc = "#" + x.lines.at(42).first(24);
    a = answerFromMemory(x.index, q(crc.constData()));
    EXPECT_EQ(namesIn(a.block), QByteArrayList{"file42.dat"});
    // Fewer than 24 digits: an ordinary search of bucket '@', which finds nothing here.
    a = answerFromMemory(x.index, q(crc.first(20).constData()));
    EXPECT_TRUE(a.block.isEmpty());

    // A browse request while the browse list is empty reads bucket '@' for ":".
    Indexed colon;
    EXPECT_TRUE(answerFromMemory(colon.index, q(":")).block.isEmpty());
}

// The memory index answers exactly what reading the index and bucket files
// answers, over many random queries: unfinished (every line of the bucket
// read), finished (the lines its tables give), and finished but run a few
// lines at a time. Besides words, the queries are pieces cut from random
// lines anywhere, so they start inside file ids, run from a file id into
// its folder and from a folder into its name, and hold backslashes.
TEST(SearchMatch, IndexAnswersEqualTheFileScan)
{
    test::ShareSandbox box;
    Indexed x;
    QRandomGenerator rng(7);
    const char *words[] = {"song", "Live", "demo", "[x]", "1999", "rock", "\xE9t\xE9", "mix"};
    const char *exts[] = {".mp3", ".ogg", ".avi", ".txt", ".zip", ".rm", ".flac", ""};
    const char *folders[] = {"\\share\\", "share\\", "2012 cafe\\", "a\\b\\", "", "Mix\\mix\\"};
    for (int i = 0; i < 2000; ++i) {
        QByteArray path = folders[rng.bounded(6)];
        path += words[rng.bounded(8)];
        path += "\\";
        path += words[rng.bounded(8)];
        path += QByteArray::number(rng.bounded(100));
        path += exts[rng.bounded(8)];
        x.add(path, rng.bounded(5u * 1048576u));
    }
    // A few lines share a file id, as two copies of one file do.
    x.add("\\share\\copy\\again.mp3", 1234);
    x.add("\\share\\copy\\again too.mp3", 1234);
    QList<QByteArray> utf8;
    QByteArray index;
    for (const QByteArray &l : x.lines) {
        utf8 << QString::fromLatin1(l).toUtf8();
        index += utf8.last() + "\r\n";
    }
    box.write(QStringLiteral("home/CRCList.qzc"), index);
    ASSERT_TRUE(writeBucketFiles(box.home(), utf8));
    RapidIndex finished = x.index;
    finished.finish();
    ASSERT_TRUE(finished.isFinished());
    ASSERT_FALSE(x.index.isFinished());

    int nonEmpty = 0;
    for (int i = 0; i < 600; ++i) {
        SearchQuery query =
            q(words[rng.bounded(8)], quint8(rng.bounded(8)), quint16(rng.bounded(3)),
              quint16(rng.bounded(6)), 1 + int(rng.bounded(40)));
        if (i % 10 == 0)
            query.query = QStringLiteral("#") +
                          QString::fromLatin1(x.lines.at(rng.bounded(x.lines.size())).first(24));
        if (i % 7 == 0)
            query.query = query.query.mid(1, 2);
        if (i % 2 == 1) {
            const QByteArray line = x.lines.at(rng.bounded(x.lines.size()));
            const int from = int(rng.bounded(line.size()));
            query.query = QString::fromLatin1(line.mid(from, 1 + int(rng.bounded(14))));
            query.fileType = 0;
            query.maximumMegabytes = 9999;
        }
        const SearchAnswer f = answerFromFiles(box.home(), query);
        const SearchAnswer scan = answerFromMemory(x.index, query);
        const SearchAnswer m = answerFromMemory(finished, query);
        EXPECT_EQ(scan.block, f.block) << qPrintable(query.query);
        EXPECT_EQ(m.block, f.block) << qPrintable(query.query);
        EXPECT_EQ(m.results, f.results);
        SearchCursor steps(finished, query);
        while (!steps.run(1 + rng.bounded(20))) {
        }
        EXPECT_EQ(steps.answer().block, f.block) << qPrintable(query.query);
        // Words in the other buckets' names come after the bucket's answer.
        query.wordsInNames = true;
        const SearchAnswer w = answerFromMemory(finished, query);
        EXPECT_TRUE(w.block.startsWith(f.block)) << qPrintable(query.query);
        EXPECT_LE(w.results, query.resultLimit);
        nonEmpty += m.block.isEmpty() ? 0 : 1;
    }
    EXPECT_GT(nonEmpty, 250);
}

// A search looks at the lines that can match, not at every line of its
// bucket: a rare name is found among 20,000 lines after looking at a handful,
// and a name every line has stops at the result limit.
TEST(SearchMatch, IndexLooksOnlyAtLinesThatCanMatch)
{
    Indexed x;
    const char *words[] = {"love", "night", "song", "live", "blue", "road", "dream", "fire"};
    for (int i = 0; i < 20000; ++i)
        x.add("Music\\Album " + QByteArray::number(i % 40) + "\\track " + words[i % 8] + " " +
                  QByteArray::number(i) + ".mp3",
              4'000'000);
    x.add("Music\\Misc\\big twenty.bin", 100);
    x.add("Music\\Misc\\mixed tape.ogg", 100);
    x.index.finish();

    // Only the bucket of the query's first character is read, as ever:
    // "twenty" reads bucket T and does not find "big twenty.bin".
    struct Case
    {
        const char *query;
        int results;
        qint64 mostWork;
    } cases[] = {
        {"big twenty", 1, 2},       {"BIG TWENTY.BIN", 1, 2},
        {"twenty", 0, 2},           {"misc\\mix", 1, 2},       // across the folder's end
        {"track", 500, 600},                                   // stops at the limit
        {"track love 1992", 3, 50},                            // 1992, 11992 and 19920
        {"nothing like it", 0, 0},  {"m 7\\track", 500, 2000}, // the lines of albums 7, 17, 27 and
                                                               // 37 only
    };
    for (const Case &c : cases) {
        const SearchAnswer a = answerFromMemory(x.index, q(c.query, 0, 0, 9999, 500));
        EXPECT_EQ(a.results, c.results) << c.query;
        EXPECT_LE(a.work, c.mostWork) << c.query;
    }
    // CRC searches through the file id table: both copies of one id.
    const QByteArray crc = "#" + x.lines.at(20000).first(24);
    EXPECT_EQ(namesIn(answerFromMemory(x.index, q(crc.constData())).block),
              QByteArrayList{"big twenty.bin"});
    EXPECT_LE(answerFromMemory(x.index, q(crc.constData())).work, 2);
}

// A word in a name that begins with the query is found whatever the name's
// bucket, after the files of the query's own bucket and within the limit; a
// piece inside a word is not.
TEST(SearchMatch, WordsInNamesComeAfterTheBucketsAnswer)
{
    Indexed x;
    x.add("m\\big twenty.bin", 100);
    x.add("m\\twentyfold.txt", 100);
    x.add("m\\plenty-twenty.ogg", 100);
    x.add("m\\fortytwenty.mp3", 100);
    x.add("twenty\\in the folder.bin", 100);
    x.index.finish();
    struct Case
    {
        SearchQuery query;
        QByteArrayList names;
    } cases[] = {
        {q("twenty"), {"twentyfold.txt", "big twenty.bin", "plenty-twenty.ogg"}},
        {q("twenty", 0, 0, 9999, 1), {"twentyfold.txt"}},
        {q("twenty", 1), {"plenty-twenty.ogg"}}, // audio only
        {q("wenty"), {}},                        // inside a word only
        {q("tw"), {"twentyfold.txt"}},           // too short for words: the bucket only
    };
    for (Case &c : cases) {
        c.query.wordsInNames = true;
        EXPECT_EQ(namesIn(answerFromMemory(x.index, c.query).block), c.names)
            << qPrintable(c.query.query);
    }
    EXPECT_EQ(namesIn(answerFromMemory(x.index, q("twenty")).block),
              QByteArrayList{"twentyfold.txt"});
}

} // namespace
