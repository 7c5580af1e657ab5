#include "share/search_match.h"

#include "protocol/cp1252.h"
#include "protocol/field_encodings.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qz::share {

namespace {

// The endings of each category's files, lower-cased (the last 4 characters,
// and for RealMedia also the last 3).
const std::vector<std::string_view> kTypeEndings[] = {
    {},
    {".mp3", ".ogg", ".wav", "mpga", ".wma", ".ape", ".mpe", ".mpc", "flac"},
    {".avi", ".mpg", "mpeg", ".m2v", "divx", ".wmv", ".mov"},
    {".jpg", ".gif", ".bmp", ".tga", ".png"},
    {".txt", ".doc", ".wri"},
    {".exe", ".zip"},
    {".ram", ".ra", ".rm"},
};

bool endsWithFolded(QByteArrayView path, std::string_view tail)
{
    if (path.size() < static_cast<qsizetype>(tail.size()))
        return false;
    const QByteArrayView end = path.last(static_cast<qsizetype>(tail.size()));
    for (size_t i = 0; i < tail.size(); ++i) {
        if (foldByte(end[static_cast<qsizetype>(i)]) != tail[i])
            return false;
    }
    return true;
}

// What a search reads: every line, or one bucket.
struct Source
{
    bool wholeIndex = false;
    char bucket = '@';
    QByteArray needle; // folded cp1252
};

Source sourceOf(const SearchQuery &q)
{
    Source s;
    QString query = q.query;
    if (query.size() == 1 + kFileIdTextLength && query.startsWith(u'#')) {
        s.wholeIndex = true;
        query.remove(0, 1);
    } else if (!query.isEmpty()) {
        s.bucket = bucketsOfWireName(cp1252::encode(query.first(1))).name;
    }
    s.needle = foldBytes(cp1252::encode(query));
    return s;
}

bool passes(QByteArrayView foldedLine, quint32 size, const SearchQuery &q)
{
    const quint32 megabytes = size / 1048576u;
    return matchesFileType(foldedLine, q.fileType) && megabytes >= q.minimumMegabytes &&
           megabytes <= q.maximumMegabytes;
}

void appendRecord(QByteArray &block, QByteArrayView id, QByteArrayView path)
{
    const auto n = static_cast<quint16>(kFileIdBytes + path.size());
    block.append(static_cast<char>(n >> 8));
    block.append(static_cast<char>(n & 0xFF));
    block.append(id);
    block.append(path);
}

} // namespace

bool matchesFileType(QByteArrayView path, quint8 fileType)
{
    if (fileType == 0)
        return true;
    if (fileType >= std::size(kTypeEndings))
        return false;
    for (std::string_view ending : kTypeEndings[fileType])
        if (endsWithFolded(path, ending))
            return true;
    return false;
}

namespace {

constexpr quint32 kEnd = 0xFFFFFFFFu;

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool noBackslash(QByteArrayView v)
{
    return !v.contains('\\');
}

// One source of candidate lines, ascending: a list of lines (a bucket, a
// name-piece slot, the lines of one file id) or ranges of lines (folders,
// the whole index), with an optional check that skips lines early.
struct Stream
{
    enum class Check { None, Pieces, Hex };
    std::span<const quint32> lines;
    std::vector<quint32> owned;                      // when `lines` points here
    std::optional<RapidIndex::GramReader> gram;      // a name-piece slot's lines
    std::vector<std::pair<quint32, quint32>> ranges; // [from, to)
    bool useRanges = false;
    size_t at = 0;
    quint32 inRange = 0;
    Check check = Check::None;
    std::vector<RapidIndex::GramReader> pieces; // for Check::Pieces: the query's other slots

    quint32 peekRaw() const
    {
        if (gram)
            return gram->line();
        if (!useRanges)
            return at < lines.size() ? lines[at] : kEnd;
        return at < ranges.size() ? inRange : kEnd;
    }
    void step()
    {
        if (gram) {
            gram->next();
            return;
        }
        if (!useRanges) {
            ++at;
            return;
        }
        if (++inRange >= ranges[at].second && ++at < ranges.size())
            inRange = ranges[at].first;
    }
};

} // namespace

struct SearchCursor::State
{
    const RapidIndex &index;
    SearchQuery q;
    Source source;
    QByteArray needle;
    std::vector<Stream> streams;
    SearchAnswer out;
    bool done = false;
    bool counts = true;
    QByteArray line; // the line being checked, folded
    qint64 decoded = 0;
    qint64 rejected = 0;
    bool inWords = false; // the bucket is done: words in the other buckets' names
    char hex[kFileIdTextLength];

    State(const RapidIndex &i, const SearchQuery &query)
        : index(i)
        , q(query)
    {}

    bool hexHolds(quint32 l)
    {
        static constexpr char kHex[] = "0123456789abcdef";
        int k = 0;
        for (char b : index.fileId(l)) {
            hex[k++] = kHex[static_cast<quint8>(b) >> 4];
            hex[k++] = kHex[static_cast<quint8>(b) & 0x0F];
        }
        return QByteArrayView(hex, kFileIdTextLength).contains(needle);
    }

    // Moves the stream to its next line that passes its check; false when the
    // work ran out first.
    bool settle(Stream &st, qint64 &work, qint64 budget)
    {
        while (st.check != Stream::Check::None) {
            const quint32 l = st.peekRaw();
            if (l == kEnd)
                return true;
            bool ok = true;
            if (st.check == Stream::Check::Hex) {
                ok = hexHolds(l);
                ++work;
            } else {
                // Reading the slots costs far less a line than checking one:
                // 32 numbers read count as one line.
                ++decoded;
                for (RapidIndex::GramReader &p : st.pieces) {
                    decoded += p.seek(l);
                    if (p.line() != l) {
                        ok = false;
                        break;
                    }
                }
                work += decoded / 32;
                decoded %= 32;
            }
            if (ok)
                return true;
            st.step();
            if (work >= budget)
                return false;
        }
        return true;
    }

    Stream allOf(qsizetype from, qsizetype to) const
    {
        Stream st;
        st.useRanges = true;
        if (from < to)
            st.ranges.push_back({quint32(from), quint32(to)});
        st.inRange = quint32(from);
        return st;
    }

    Stream baseLines() const
    {
        if (source.wholeIndex)
            return allOf(0, index.size());
        Stream st;
        st.lines = index.bucket(source.bucket);
        return st;
    }

    // Whether the query can stand in a line of folder `f` (lower-cased, as
    // sent) in a way that touches the folder: inside it, across its end into
    // the name, or from the end of the file id text into it.
    bool folderCanHold(QByteArrayView f, qsizetype leadingHex) const
    {
        const QByteArrayView n(needle);
        if (f.contains(n))
            return true;
        const qsizetype lastSlash = n.lastIndexOf('\\');
        if (lastSlash >= 0 && lastSlash + 1 <= f.size() && f.endsWith(n.first(lastSlash + 1)))
            return true;
        const qsizetype most = std::min<qsizetype>({leadingHex, kFileIdTextLength, n.size() - 1});
        for (qsizetype j = 1; j <= most; ++j) {
            const QByteArrayView r = n.sliced(j);
            if (r.size() <= f.size() ? f.startsWith(r)
                                     : (r.startsWith(f) && noBackslash(r.sliced(f.size()))))
                return true;
        }
        return false;
    }

    // The lines whose name can hold the query (three characters at least,
    // no backslash): those of the rarest of its pieces, checked against the
    // others.
    std::optional<Stream> nameStream() const
    {
        const qsizetype n = needle.size();
        if (n < 3 || !noBackslash(needle) || !index.isFinished())
            return std::nullopt;
        std::vector<quint32> keys;
        for (qsizetype i = 0; i + 3 <= n; ++i)
            keys.push_back(RapidIndex::gramSlot(needle[i], needle[i + 1], needle[i + 2]));
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        std::vector<RapidIndex::GramReader> readers;
        for (quint32 sl : keys)
            readers.emplace_back(index.gramBytes(sl));
        std::sort(readers.begin(), readers.end(),
                  [](const auto &a, const auto &b) { return a.bytes() < b.bytes(); });
        if (readers.front().line() == RapidIndex::GramReader::kEnd)
            return std::nullopt;
        Stream st;
        st.gram = readers.front();
        // A slot much longer than the first is read only as far as the
        // first's lines go, which for a rare first means to its end: such
        // slots are left to the check of the line itself.
        const qsizetype most = std::max<qsizetype>(1024, 4 * readers.front().bytes());
        for (size_t r = 1; r < readers.size() && readers[r].bytes() <= most; ++r)
            st.pieces.push_back(readers[r]);
        if (!st.pieces.empty())
            st.check = Stream::Check::Pieces;
        return st;
    }

    // Whether the query begins a word of the name of the folded line.
    bool beginsAWord(QByteArrayView folded) const
    {
        const QByteArrayView name = folded.sliced(folded.lastIndexOf('\\') + 1);
        for (qsizetype at = name.indexOf(needle); at >= 0; at = name.indexOf(needle, at + 1)) {
            if (at == 0)
                return true;
            const auto before = static_cast<quint8>(name[at - 1]);
            const bool letter = (before >= 'a' && before <= 'z') ||
                                (before >= '0' && before <= '9') || before >= 0xC0;
            if (!letter)
                return true;
        }
        return false;
    }

    void plan()
    {
        const qsizetype n = needle.size();
        if (!index.isFinished() || n < 3) {
            streams.push_back(baseLines());
            return;
        }
        // Inside the name: every piece of the query is among the name's.
        if (std::optional<Stream> st = nameStream())
            streams.push_back(std::move(*st));
        // Touching a folder: all lines of the folders where it can.
        qsizetype leadingHex = 0;
        while (leadingHex < n && isHexDigit(needle[leadingHex]))
            ++leadingHex;
        const std::vector<QByteArray> &folders = index.foldedFolders();
        std::vector<bool> can(folders.size());
        bool any = false;
        for (size_t f = 0; f < folders.size(); ++f) {
            can[f] = folderCanHold(folders[f], leadingHex);
            any = any || can[f];
        }
        if (any) {
            Stream st;
            st.useRanges = true;
            const std::vector<RapidIndex::FolderRun> &runs = index.folderRuns();
            for (size_t r = 0; r < runs.size(); ++r) {
                if (!can[runs[r].folder])
                    continue;
                const quint32 to =
                    r + 1 < runs.size() ? runs[r + 1].firstLine : quint32(index.size());
                if (!st.ranges.empty() && st.ranges.back().second == runs[r].firstLine)
                    st.ranges.back().second = to;
                else
                    st.ranges.push_back({runs[r].firstLine, to});
            }
            st.inRange = st.ranges.front().first;
            streams.push_back(std::move(st));
        }
        // Inside the file id text: hex digits alone.
        if (leadingHex == n && n == kFileIdTextLength) {
            Stream st;
            st.owned = index.linesWithFileId(QByteArray::fromHex(needle));
            st.lines = st.owned;
            streams.push_back(std::move(st));
        } else if (leadingHex == n && n < kFileIdTextLength) {
            Stream st = baseLines();
            st.check = Stream::Check::Hex;
            streams.push_back(std::move(st));
        }
    }

    bool run(qint64 budget)
    {
        if (done)
            return true;
        const qint64 limit = out.work + budget;
        while (true) {
            quint32 next = kEnd;
            for (Stream &st : streams) {
                if (!settle(st, out.work, limit))
                    return false;
                next = std::min(next, st.peekRaw());
            }
            if (next == kEnd) {
                // The bucket's answer is complete: then the words in the
                // names of the other buckets, while there is room.
                if (!q.wordsInNames || inWords || source.wholeIndex || q.isBrowse())
                    break;
                inWords = true;
                streams.clear();
                if (std::optional<Stream> st = nameStream())
                    streams.push_back(std::move(*st));
                continue;
            }
            for (Stream &st : streams)
                if (st.peekRaw() == next)
                    st.step();
            const QByteArrayView rec = index.record(next);
            const quint32 size = sizeOfFileId(rec.sliced(2, kFileIdBytes));
            const QByteArrayView path = rec.sliced(2 + kFileIdBytes);
            if (path.size() >= 4 && !passes(path, size, q)) {
                // The size and the type are read from the record without
                // folding the line: two of these cost one line's check.
                ++rejected;
                out.work += rejected / 2;
                rejected %= 2;
            } else if (++out.work;
                       source.wholeIndex || index.inBucket(next, source.bucket) != inWords) {
                index.foldLine(next, line);
                if (inWords ? beginsAWord(line) : QByteArrayView(line).contains(needle)) {
                    if (passes(line, size, q)) {
                        out.block.append(rec);
                        if (counts)
                            ++out.results;
                    }
                }
            }
            if (out.results == q.resultLimit)
                break;
            if (out.work >= limit)
                return false;
        }
        done = true;
        return true;
    }
};

SearchCursor::SearchCursor(const RapidIndex &index, const SearchQuery &q)
    : d(std::make_unique<State>(index, q))
{
    d->counts = !q.isBrowse();
    if (q.isBrowse() && !index.isEmpty()) {
        d->out.block = index.browseList();
        d->done = true;
        return;
    }
    d->source = sourceOf(q);
    d->needle = d->source.needle;
    d->plan();
}

SearchCursor::~SearchCursor() = default;
SearchCursor::SearchCursor(SearchCursor &&) noexcept = default;

bool SearchCursor::run(qint64 work)
{
    return d->run(std::max<qint64>(1, work));
}

bool SearchCursor::isDone() const
{
    return d->done;
}

const SearchAnswer &SearchCursor::answer() const
{
    return d->out;
}

SearchAnswer SearchCursor::takeAnswer()
{
    return std::move(d->out);
}

SearchAnswer answerFromMemory(const RapidIndex &index, const SearchQuery &q)
{
    SearchCursor cursor(index, q);
    cursor.run(std::numeric_limits<qint64>::max() / 2);
    return cursor.takeAnswer();
}

SearchAnswer answerFromFiles(const QString &folder, const SearchQuery &q)
{
    SearchAnswer out;
    const Source s = sourceOf(q);
    QFile file(QDir(folder).filePath(s.wholeIndex ? QStringLiteral("CRCList.qzc")
                                                  : bucketFileName(s.bucket)));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const bool counts = !q.isBrowse();
    while (!file.atEnd()) {
        QByteArray raw = file.readLine();
        while (raw.endsWith('\n') || raw.endsWith('\r'))
            raw.chop(1);
        const QByteArray line = cp1252::encode(decodeLocalText(raw));
        const QByteArray folded = foldBytes(line);
        if (folded.contains(s.needle) && line.size() >= kFileIdTextLength) {
            const QByteArray id = HexToBytes(line.first(kFileIdTextLength));
            if (passes(folded, sizeOfFileId(id), q)) {
                appendRecord(out.block, id, QByteArrayView(line).sliced(kFileIdTextLength));
                if (counts)
                    ++out.results;
            }
        }
        if (out.results == q.resultLimit)
            break;
    }
    return out;
}

} // namespace qz::share
