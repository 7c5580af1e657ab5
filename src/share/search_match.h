#pragma once

#include "share/rapid_index.h"

#include <QByteArray>
#include <QString>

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

    bool isBrowse() const { return query == u":"; }
};

struct SearchAnswer
{
    QByteArray block; // result records back to back
    int results = 0;  // records counted against the limit (a browse counts none)
};

// Whether a path (cp1252, folded or not) ends like the file-type category.
bool matchesFileType(QByteArrayView path, quint8 fileType);

// AnswerSearch's choice of lines and its matching rules, served from memory.
SearchAnswer answerFromMemory(const RapidIndex &index, const SearchQuery &q);

// The same answer read the long way, from CRCList.qzc or one bucket file in
// `folder`, line by line: kept to check the memory form against and as the
// benchmark's baseline.
SearchAnswer answerFromFiles(const QString &folder, const SearchQuery &q);

} // namespace qz::share
