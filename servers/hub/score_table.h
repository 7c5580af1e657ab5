#pragma once

// The Mixle high scores the hub keeps: the best five, persisted in a text
// file in the form of the 255, 4 message (name{score} back to back).

#include "protocol/high_scores.h"

#include <QList>
#include <QString>

namespace qz::server {

class ScoreTable
{
public:
    static constexpr int kKept = 5;

    // An empty path keeps the table in memory only.
    explicit ScoreTable(QString path = {});
    bool load(QString *error = nullptr);

    // The text of the 255, 4 message: always five entries, empty places as
    // "???{0}" like a fresh client table.
    QString text() const;

    // Takes the score when its check code is the one scoreCheckCode() gives
    // under the key and the score is a whole number; false otherwise. A taken
    // score that is not among the best five changes nothing but still counts
    // as taken.
    bool submit(const QString &nick, const QString &score, const QString &checkCode,
                const QString &key);

    const QList<games::HighScoreEntry> &entries() const { return m_entries; }

    // Why the last accepted score could not be written; empty when it was.
    QString lastSaveError() const { return m_saveError; }

private:
    QString m_path;
    QString m_saveError;
    QList<games::HighScoreEntry> m_entries; // best first
};

} // namespace qz::server
