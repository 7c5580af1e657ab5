#pragma once

// The news board's thread list, the text of the hub's "9", "P" message: rows
// separated by CR LF, empty rows skipped, each row seven fields separated by
// "|":
//
//   thread number | replies | started | title | type code | last poster | last post
//
// Type codes: 0 or 50 normal, 1 or 51 sticky, 2 or 52 announcement. The
// fields stay text here; the news board reads the numbers out of them.

#include <QList>
#include <QString>
#include <QStringView>

namespace qz::news {

struct ThreadListRow
{
    QString number;
    QString replies;
    QString started;
    QString title;
    QString type;
    QString lastPoster;
    QString lastPost;
    // False when the row had fewer than seven fields; the missing ones are
    // empty.
    bool complete = true;

    bool operator==(const ThreadListRow &) const = default;
};

// Every non-empty row; a row with fewer than seven fields gets empty ones
// and is marked incomplete. A lone LF ends a row too.
QList<ThreadListRow> parseThreadList(QStringView list);

// The list text for the rows. The format has no escape, so a "|" inside a
// field becomes a broken bar and a line break a blank.
QString buildThreadList(const QList<ThreadListRow> &rows);

} // namespace qz::news
