/*
 * Converts between the news board's thread-list text and ThreadListRow values. parseThreadList
 * splits the text on LF, drops one trailing CR per row and splits each row on "|". buildThreadList
 * joins each row's seven cleaned fields with "|" and ends every row with CR LF.
 */
#include "protocol/news_payloads.h"

namespace qz::news {

QList<ThreadListRow> parseThreadList(QStringView list)
{
    QList<ThreadListRow> rows;
    for (QStringView line : list.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const QList<QStringView> f = line.split(QLatin1Char('|'));
        // An index past the last field gives an empty string, so the row "7|3" yields a number and
        // replies and five empty fields. A row with more than seven fields keeps its first seven
        // and still counts as complete.
        const auto field = [&f](qsizetype i) { return i < f.size() ? f[i].toString() : QString(); };
        rows.append(ThreadListRow{field(0), field(1), field(2), field(3), field(4), field(5),
                                  field(6), f.size() >= 7});
    }
    return rows;
}

namespace {

QString cleanField(QString field)
{
    field.replace(QLatin1Char('|'), QChar(0x00A6));
    field.replace(QLatin1Char('\r'), QLatin1Char(' '));
    field.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return field;
}

} // namespace

QString buildThreadList(const QList<ThreadListRow> &rows)
{
    QString out;
    for (const ThreadListRow &r : rows) {
        const QString fields[] = {r.number, r.replies,    r.started, r.title,
                                  r.type,   r.lastPoster, r.lastPost};
        for (int i = 0; i < 7; ++i) {
            if (i > 0)
                out += QLatin1Char('|');
            out += cleanField(fields[i]);
        }
        out += QLatin1String("\r\n");
    }
    return out;
}

} // namespace qz::news
