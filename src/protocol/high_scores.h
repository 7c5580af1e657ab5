#pragma once

// The Mixle high-score table the hub keeps: the text of its 255, 4 message is
// the entries back to back, each a name, "{", a score and "}". The hub sends
// five; fewer (a new hub) or more are read as they come.
//
// A score report (255, 5) carries a check code the hub recomputes to accept
// the score as made by a client: scoreCheckCode() is that rule, shared by the
// client and the hub. The key is a setting a hub and its users agree on (empty
// by default); the code keeps out hand-typed scores, nothing more, since every
// client holds the key.

#include <QList>
#include <QString>
#include <QStringView>

namespace qz::games {

struct HighScoreEntry
{
    QString name;
    QString score;

    bool operator==(const HighScoreEntry &) const = default;
};

// Every whole entry, in order; text after the last "}" is ignored.
QList<HighScoreEntry> parseHighScores(QStringView text);

// The text for the entries; "{" and "}" inside a name or score, which the
// format cannot carry, become "(" and ")".
QString buildHighScores(const QList<HighScoreEntry> &entries);

// The decimal check code for a nickname and a score text under a key.
QString scoreCheckCode(QStringView nick, QStringView score, QStringView key = {});

} // namespace qz::games
