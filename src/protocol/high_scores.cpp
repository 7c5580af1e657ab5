/*
 * Reads and writes the hub's high-score text as name{score} pairs and computes the FNV-1a check
 * code of a score report. buildHighScores replaces braces in names and scores, so each entry it
 * writes reads back as exactly one entry.
 */
#include "protocol/high_scores.h"

#include "protocol/cp1252.h"

namespace qz::games {

QList<HighScoreEntry> parseHighScores(QStringView text)
{
    QList<HighScoreEntry> entries;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('{'), pos);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0)
            break;
        // The name is everything from the end of the previous entry up to the "{", so
        // "Ann{120}Bob{90}" gives (Ann, 120) and (Bob, 90). When no further "{...}" pair follows,
        // the loop ends.
        entries.append({text.sliced(pos, open - pos).toString(),
                        text.sliced(open + 1, close - open - 1).toString()});
        pos = close + 1;
    }
    return entries;
}

namespace {

QString cleanField(QString field)
{
    field.replace(QLatin1Char('{'), QLatin1Char('('));
    field.replace(QLatin1Char('}'), QLatin1Char(')'));
    return field;
}

} // namespace

QString buildHighScores(const QList<HighScoreEntry> &entries)
{
    QString out;
    for (const HighScoreEntry &e : entries)
        out += cleanField(e.name) + QLatin1Char('{') + cleanField(e.score) + QLatin1Char('}');
    return out;
}

QString scoreCheckCode(QStringView nick, QStringView score, QStringView key)
{
    // 32-bit FNV-1a over the wire bytes of key + "Mixle{nick}{score}"; the
    // empty key gives the codes of hubs without one.
    QByteArray bytes = toWire(key);
    bytes += "Mixle{";
    bytes += toWire(nick);
    bytes += "}{";
    bytes += toWire(score);
    bytes += '}';
    quint32 h = 2166136261u;
    for (const char c : bytes) {
        h ^= static_cast<quint8>(c);
        h *= 16777619u;
    }
    // The hash is an unsigned 32-bit value, so the code is a decimal from 0 to 4294967295 with no
    // sign or padding.
    return QString::number(h);
}

} // namespace qz::games
