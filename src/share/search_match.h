#pragma once

#include "share/rapid_index.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace qz::share {

// One incoming search: the query (":" browses, "#" + 24 characters searches
// by file id), the file-type code 0..6, the size window in whole megabytes
// and the most results to return (RESLTOUT).
struct SearchQuery
{
    QString query;
    quint8 fileType = 0;
    quint16 minimumMegabytes = 0;
    quint16 maximumMegabytes = 0;
    int resultLimit = 250;
    // After the answer of the query's bucket, while the limit leaves room:
    // the files of the other buckets with a word in their name that begins
    // with the query ("twenty" finds "big twenty.bin").
    bool wordsInNames = false;

    bool isBrowse() const { return query == u":"; }
};

struct SearchAnswer
{
    QByteArray block; // result records back to back
    int results = 0;  // records counted against the limit (a browse counts none)
    qint64 work = 0;  // lines looked at to find them
};

// Whether a path (cp1252, folded or not) ends like the file-type category.
bool matchesFileType(QByteArrayView path, quint8 fileType);

// AnswerSearch's choice of lines and its matching rules, served from the
// memory index: the lines a bucket scan would find, in the same order, found
// through the index's tables. It can stop after a given amount of work and
// go on later (from another thread too: it only reads the finished index,
// which must outlive it).
//
// Which lines are looked at: a query matches a line when it stands in the
// line's file id text, in its folder, in its name, or across their borders.
// The name's three-character pieces give the lines whose name can hold the
// query; the folders are few and are each checked once; the borders are
// checked per folder; only a query of hex digits alone (which can stand
// inside a file id) and a query shorter than three characters read the whole
// bucket.
class SearchCursor
{
public:
    SearchCursor(const RapidIndex &index, const SearchQuery &q);
    ~SearchCursor();
    SearchCursor(SearchCursor &&) noexcept;
    SearchCursor &operator=(SearchCursor &&) = delete;

    // Goes on for at most about `work` more lines; true when the answer is complete.
    bool run(qint64 work);
    bool isDone() const;
    const SearchAnswer &answer() const;
    SearchAnswer takeAnswer();

private:
    struct State;
    std::unique_ptr<State> d;
};

SearchAnswer answerFromMemory(const RapidIndex &index, const SearchQuery &q);

// The same answer read the long way, from CRCList.qzc or one bucket file in
// `folder`, line by line: kept to check the memory form against and as the
// benchmark's baseline.
SearchAnswer answerFromFiles(const QString &folder, const SearchQuery &q);

} // namespace qz::share
