/*
 * Keeps the best kKept scores, best first, loading and saving them in the high-score message form.
 * Every score is checked by scoreValue() before it is stored, so the sort and submit() dereference
 * its result without checking.
 */
#include "hub/score_table.h"

#include "common/key_value_file.h"
#include "protocol/cp1252.h"

#include <QFile>

#include <algorithm>

namespace qz::server {

namespace {

// Scores are compared as numbers; the game's reset penalty can make one
// negative.
std::optional<qint64> scoreValue(const QString &text)
{
    // The number must print back exactly as given, so "+5", "007" and " 5" are refused while "-20"
    // is taken.
    if (text.isEmpty() || text.size() > 12)
        return std::nullopt;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || QString::number(v) != text)
        return std::nullopt;
    return v;
}

} // namespace

ScoreTable::ScoreTable(QString path)
    : m_path(std::move(path))
{}

bool ScoreTable::load(QString *error)
{
    m_entries.clear();
    QByteArray bytes;
    if (!readFileIfPresent(m_path, bytes, error))
        return false;
    // Entries are kept in file order up to kKept before sorting. The stable sort keeps file order
    // among equal scores.
    for (const auto &e : games::parseHighScores(decodeLocalText(bytes).trimmed())) {
        if (scoreValue(e.score) && m_entries.size() < kKept)
            m_entries.append(e);
    }
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const auto &a, const auto &b) {
        return *scoreValue(a.score) > *scoreValue(b.score);
    });
    return true;
}

QString ScoreTable::text() const
{
    QList<games::HighScoreEntry> five = m_entries;
    while (five.size() < kKept)
        five.append({QStringLiteral("???"), QStringLiteral("0")});
    return games::buildHighScores(five);
}

bool ScoreTable::submit(const QString &nick, const QString &score, const QString &checkCode,
                        const QString &key)
{
    const std::optional<qint64> value = scoreValue(score);
    if (!value || nick.isEmpty() || checkCode != games::scoreCheckCode(nick, score, key))
        return false;
    // A later equal score ranks below the earlier one.
    qsizetype at = 0;
    // The loop skips every entry at or above the new score. With 90, 80, 80 a new 80 lands at
    // index 3.
    while (at < m_entries.size() && *scoreValue(m_entries[at].score) >= *value)
        ++at;
    // Not among the best five: nothing changes, yet the score counts as taken.
    if (at >= kKept)
        return true;
    m_entries.insert(at, {nick, score});
    while (m_entries.size() > kKept)
        m_entries.removeLast();
    m_saveError.clear();
    // Without a path nothing is written, and m_saveError stays empty.
    if (!m_path.isEmpty())
        writeFileAtomically(m_path, games::buildHighScores(m_entries).toUtf8() + '\n',
                            &m_saveError);
    return true;
}

} // namespace qz::server
