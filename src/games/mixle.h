#pragma once

#include "core/shown_words.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <vector>

namespace qz {

class Clock;
class DebugLog;
class HubSender;

namespace games {

class RandomSource;

// Mixle: swap neighbouring icons on an 8 x 8 board to make lines of three,
// which vanish, score and are refilled, perhaps in a cascade; 120 seconds a
// game; the score goes to the hub, which keeps the table of the best five.
//
// The waits and animations (a second before an unproductive swap is undone,
// a second before a pass's new icons show, the six grow steps, up to five
// seconds for a cascade at the end) are states advanced by tick(), which the
// 100 ms timer calls while a game or its last cascade runs. Everything the
// window shows is state here: the picture and inset of every cell, the
// texts, which buttons take clicks.
class Mixle final : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSide = 8;
    static constexpr int kCells = kSide * kSide;
    static constexpr int kKinds = 5;
    static constexpr int kPictures = 10; // pictures 0..9; 10 is the blank one
    static constexpr int kBlank = 10;
    static constexpr int kGameSeconds = 120;
    static constexpr int kTickMs = 100;
    static constexpr int kWaitMs = 1000;
    static constexpr int kEndWaitMs = 5000;
    static constexpr int kShrink = 90; // units on each side
    static constexpr int kGrowStep = 15;
    static constexpr int kGrowSteps = 6;
    static constexpr int kResetStepPenalty = 25;
    static constexpr int kHighScoreRows = 5;

    struct Hub
    {
        HubSender *sender = nullptr;
        std::function<bool()> loggedIn;    // up and logged in
        std::function<QString()> nickname; // USERNAME
        QString scoreKey;                  // the check-code key the hub uses
    };

    Mixle(const Clock &clock, RandomSource &random, Hub hub, const DebugLog *log,
          QObject *parent = nullptr);

    // Points for one pass that clears n distinct cells: 10 a cell plus the
    // bonus for n (10 for 4, 30 for 5, ... 750 for 10 or more).
    static int passPoints(int n);
    // Cells whose indices differ by 1 or 8 are neighbours, so the last cell of
    // a row and the first of the next one are too.
    static bool neighbours(int a, int b);
    // Every cell of every horizontal or vertical line of three, once each.
    static std::vector<int> findLines(const std::array<quint8, kCells> &board);
    // GENCODE: the check code of a score, the rule the hub applies.
    QString GENCODE(const QString &uname, const QString &sc0re) const;

    void newGame();
    void leftClick(int cell);
    void rightClick(int cell);
    // The 100 ms timer.
    void tick();
    // "Retrieve High Scores": asks the hub when logged in.
    void retrieveHighScores();
    // The hub's 255, 4 answer.
    void highScores(const QString &text);
    // RESETBOARD: a new board with a new icon set and no line on it.
    void RESETBOARD();
    // Puts a board in place, as a game in progress would have it (tests).
    void loadBoard(const std::array<quint8, kCells> &kinds, int iconSet = 0);

    bool playing() const { return m_playing; }
    bool busy() const { return m_busy; }
    bool boardTakesClicks() const { return m_acceptClicks; }
    bool newGameEnabled() const { return m_newGameEnabled; }
    int score() const { return m_score; }
    // The time left and the final score, in the chosen language.
    QString timeText() const;
    QString finalScoreLine() const;
    // The instructions beside the board, in the chosen language.
    QString shownInstructions() const;
    // The language's words for the texts above (English text to text shown).
    void setShownWords(QHash<QString, QString> words);
    const ShownWords &shownWords() const { return m_words; }
    bool finalScoreVisible() const { return m_finalVisible; }
    int selected() const { return m_selected; }
    int iconSet() const { return m_iconSet; }
    const std::array<quint8, kCells> &board() const { return m_board; }
    // The picture a cell image shows (0..9, or kBlank) and how far it is
    // shrunk on each side, in units of a 480-unit cell.
    int picture(int cell) const { return m_picture[static_cast<std::size_t>(cell)]; }
    int inset(int cell) const { return m_inset[static_cast<std::size_t>(cell)]; }
    struct HighScoreRow
    {
        QString name = QStringLiteral("???");
        QString score = QStringLiteral("0");
        bool operator==(const HighScoreRow &) const = default;
    };
    const std::array<HighScoreRow, kHighScoreRows> &highScoreRows() const { return m_rows; }
    bool highScoresCovered() const { return m_covered; }
    static QString instructions();

Q_SIGNALS:
    void changed();

private:
    enum class Phase { Ready, UndoWait, PassWait, PassGrow, ResetGrow };

    void REDRAW();
    void RESETPOSITIONS();
    void startPass();
    void endOfScan();
    void finishGame();
    void updateTime();
    qint64 elapsedMs() const;
    qint64 nowMs() const;

    const Clock &m_clock;
    RandomSource &m_random;
    Hub m_hub;
    const DebugLog *m_log;
    QTimer m_timer;

    std::array<quint8, kCells> m_board{};
    std::array<int, kCells> m_picture{};
    std::array<int, kCells> m_inset{};
    int m_iconSet = 0;
    int m_score = 0;
    QString m_timeText; // seconds left; empty before the first tick of a game
    QString m_finalScore;
    ShownWords m_words;
    bool m_finalVisible = false;
    bool m_playing = false;
    bool m_timeUp = false;
    bool m_busy = false;
    bool m_acceptClicks = false;
    bool m_newGameEnabled = true;
    int m_selected = -1;
    bool m_lineMade = false;

    Phase m_phase = Phase::Ready;
    qint64 m_deadline = 0;
    int m_step = 0;
    std::vector<int> m_passCells;
    int m_passPoints = 0;
    int m_swapA = -1;
    int m_swapB = -1;
    qint64 m_startMs = 0;
    qint64 m_endDeadline = 0;

    std::array<HighScoreRow, kHighScoreRows> m_rows{};
    bool m_covered = true;
};

} // namespace games
} // namespace qz
