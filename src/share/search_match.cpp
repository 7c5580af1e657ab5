#include "share/search_match.h"

#include "protocol/cp1252.h"
#include "protocol/field_encodings.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <iterator>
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

SearchAnswer answerFromMemory(const RapidIndex &index, const SearchQuery &q)
{
    SearchAnswer out;
    if (q.isBrowse() && !index.isEmpty()) {
        out.block = index.browseList();
        return out;
    }
    const Source s = sourceOf(q);
    const std::string_view needle(s.needle.constData(), static_cast<size_t>(s.needle.size()));
    const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
    const bool counts = !q.isBrowse();
    auto visit = [&](qsizetype line) {
        const QByteArrayView f = index.folded(line);
        const std::string_view hay(f.data(), static_cast<size_t>(f.size()));
        if (std::search(hay.begin(), hay.end(), searcher) != hay.end()) {
            const QByteArrayView rec = index.record(line);
            if (passes(f, sizeOfFileId(rec.sliced(2, kFileIdBytes)), q)) {
                out.block.append(rec);
                if (counts)
                    ++out.results;
            }
        }
        return out.results != q.resultLimit;
    };
    if (s.wholeIndex) {
        for (qsizetype i = 0; i < index.size(); ++i)
            if (!visit(i))
                break;
    } else {
        for (quint32 line : index.bucket(s.bucket))
            if (!visit(line))
                break;
    }
    return out;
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
