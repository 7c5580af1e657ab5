/*
 * Runs one Mixle game as state the window reads. A click swaps two cells of m_board; tick(),
 * called by m_timer every kTickMs, then walks the phases that shrink each line's cells, reroll
 * their kinds, grow them back, score the pass and look again, undoing a swap that made no line.
 * m_busy holds from a swap or reset until its phases end, and blocks clicks. m_picture changes
 * only in REDRAW, so rerolled kinds stay hidden until their wait ends. When time runs out,
 * finishGame stops the timer, blanks the board and may send the score; the hub's table returns
 * through highScores.
 */
#include "games/mixle.h"

#include "core/clock.h"
#include "core/debug_log.h"
#include "games/random_source.h"
#include "hub/hub_sender.h"
#include "protocol/client_to_hub.h"
#include "protocol/high_scores.h"

#include <algorithm>

namespace qz::games {

namespace {

constexpr char kInstructionsParagraph[] =
    "Swap any two icons to try and create 3-in-a-line.  You get points for every match.  "
    "The more icons you clear in a move, the larger bonus you will receive.  There is a two "
    "minute time limit.  If you think you are stuck and cannot go, you can reset the board "
    "by pressing the right mouse button but you will get 150 point penalty!";
// These lines tell the player what passPoints adds for a pass of that many cells, so the two
// tables must agree; the entry for 10 also covers any larger pass.
constexpr std::pair<int, int> kBonusLines[] = {{4, 10},  {5, 30},  {6, 50},  {7, 100},
                                               {8, 200}, {9, 500}, {10, 750}};

// The instructions beside the board: the language gives the headings, the
// paragraph and the bonus line.
QString composeInstructions(const ShownWords &words)
{
    // Lines end in CR LF, and each heading and the paragraph are followed by a blank line.
    const QString end = QStringLiteral("\r\n");
    QString text = words(QStringLiteral("Instructions")) + end + end +
                   words(QLatin1String(kInstructionsParagraph)) + end + end +
                   words(QStringLiteral("Bonuses")) + QLatin1Char(':') + end + end;
    // Each entry fills %1 with the icon count and %2 with the bonus, e.g. 5 and 30, giving one
    // line per entry.
    for (const auto &[icons, bonus] : kBonusLines)
        text += words(QStringLiteral("%1 icons = %2 point bonus"), QString::number(icons),
                      QString::number(bonus)) +
                end;
    return text;
}

} // namespace

Mixle::Mixle(const Clock &clock, RandomSource &random, Hub hub, const DebugLog *log,
             QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_random(random)
    , m_hub(std::move(hub))
    , m_log(log)
{
    // Every cell shows the blank picture until a game draws a board.
    m_picture.fill(kBlank);
    m_timer.setInterval(kTickMs);
    // tick() runs only while the timer runs: newGame starts it and finishGame stops it.
    connect(&m_timer, &QTimer::timeout, this, &Mixle::tick);
}

int Mixle::passPoints(int n)
{
    // No cells scores nothing; this also keeps a negative n out of the table.
    if (n <= 0)
        return 0;
    static constexpr int bonus[] = {0, 0, 0, 0, 10, 30, 50, 100, 200, 500};
    // The table covers n = 0..9 and 10 or more takes 750, e.g. n = 3 gives 30, n = 5 gives 50 + 30
    // = 80, n = 12 gives 120 + 750 = 870.
    return 10 * n + (n >= 10 ? 750 : bonus[n]);
}

bool Mixle::neighbours(int a, int b)
{
    // Clicking the same cell twice gives d = 0, which is not a neighbour, so leftClick only drops
    // the selection.
    const int d = a > b ? a - b : b - a;
    return d == 1 || d == kSide;
}

std::vector<int> Mixle::findLines(const std::array<quint8, kCells> &board)
{
    // One mark per cell, so a cell in two lines or in a run longer than three is listed once; e.g.
    // four equal kinds at columns 2..5 match at c = 2 and c = 3 and yield four cells, not six.
    std::array<bool, kCells> in{};
    const auto at = [&board](int r, int c) {
        return board[static_cast<std::size_t>(r * kSide + c)];
    };
    for (int r = 0; r < kSide; ++r) {
        // c + 2 < kSide keeps the third cell inside the row, so starts run 0..5 on an 8-wide
        // board.
        for (int c = 0; c + 2 < kSide; ++c) {
            if (at(r, c) == at(r, c + 1) && at(r, c) == at(r, c + 2))
                for (int k = 0; k < 3; ++k)
                    in[static_cast<std::size_t>(r * kSide + c + k)] = true;
        }
    }
    for (int r = 0; r + 2 < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
            if (at(r, c) == at(r + 1, c) && at(r, c) == at(r + 2, c))
                for (int k = 0; k < 3; ++k)
                    in[static_cast<std::size_t>((r + k) * kSide + c)] = true;
        }
    }
    // Cells come out in ascending index order; an empty result means the board holds no line.
    std::vector<int> cells;
    for (int i = 0; i < kCells; ++i) {
        if (in[static_cast<std::size_t>(i)])
            cells.push_back(i);
    }
    return cells;
}

QString Mixle::GENCODE(const QString &uname, const QString &sc0re) const
{
    // The key comes from the Hub given at construction.
    return scoreCheckCode(uname, sc0re, m_hub.scoreKey);
}

QString Mixle::instructions()
{
    // Uses a default ShownWords, unlike shownInstructions, which uses the words set through
    // setShownWords.
    return composeInstructions(ShownWords());
}

qint64 Mixle::nowMs() const
{
    return m_clock.now().toMSecsSinceEpoch();
}

qint64 Mixle::elapsedMs() const
{
    // Counts from m_startMs, which newGame sets from the same injected clock.
    return nowMs() - m_startMs;
}

void Mixle::REDRAW()
{
    // Picture = icon set + kind; with sets 0..5 and kinds 0..4 it stays in 0..9, e.g. set 5 and
    // kind 4 give picture 9.
    for (int i = 0; i < kCells; ++i)
        m_picture[static_cast<std::size_t>(i)] = m_iconSet + m_board[static_cast<std::size_t>(i)];
}

void Mixle::RESETPOSITIONS()
{
    // An inset of 0 draws every cell at full size.
    m_inset.fill(0);
}

void Mixle::RESETBOARD()
{
    // below(6) gives a set 0..5, the same range loadBoard clamps to.
    m_iconSet = m_random.below(6);
    for (quint8 &k : m_board)
        k = static_cast<quint8>(m_random.below(kKinds));
    // Only the cells in lines are rerolled, then the board is checked again, until findLines finds
    // none, so a new board never starts with a match ready.
    for (std::vector<int> lines = findLines(m_board); !lines.empty(); lines = findLines(m_board)) {
        for (int c : lines)
            m_board[static_cast<std::size_t>(c)] = static_cast<quint8>(m_random.below(kKinds));
    }
    REDRAW();
}

void Mixle::loadBoard(const std::array<quint8, kCells> &kinds, int iconSet)
{
    m_board = kinds;
    // Any value is reduced to a kind 0..4, e.g. 7 becomes 2, so later code can rely on the kind
    // range.
    for (quint8 &k : m_board)
        k = static_cast<quint8>(k % kKinds);
    m_iconSet = std::clamp(iconSet, 0, 5);
    REDRAW();
    Q_EMIT changed();
}

void Mixle::newGame()
{
    // A second press while a game runs does nothing.
    if (m_playing)
        return;
    m_finalVisible = false;
    m_newGameEnabled = false;
    m_acceptClicks = true;
    m_playing = true;
    m_timeUp = false;
    m_busy = false;
    m_phase = Phase::Ready;
    m_score = 0;
    m_selected = -1;
    RESETBOARD();
    RESETPOSITIONS();
    REDRAW();
    // The time count starts here; with m_timeText cleared, timeText shows the full time until the
    // first tick sets it.
    m_startMs = nowMs();
    m_timeText.clear();
    m_timer.start();
    Q_EMIT changed();
}

void Mixle::leftClick(int cell)
{
    // Clicks are ignored before a game, after the time is up, while a cascade or reset runs, and
    // for cells outside 0..63.
    if (!m_acceptClicks || m_busy || cell < 0 || cell >= kCells)
        return;
    // The first click only marks the cell.
    if (m_selected < 0) {
        m_selected = cell;
        Q_EMIT changed();
        return;
    }
    const int other = m_selected;
    m_selected = -1;
    // A second click on a cell that is not next to the first just drops the selection.
    if (!neighbours(other, cell)) {
        Q_EMIT changed();
        return;
    }
    m_busy = true;
    // The pair is kept so UndoWait can swap the same two cells back.
    m_swapA = other;
    m_swapB = cell;
    // The swap is drawn at once; startPass then rerolls the line cells without a redraw, so the
    // player sees the swapped icons shrunk for a second.
    std::swap(m_board[static_cast<std::size_t>(other)], m_board[static_cast<std::size_t>(cell)]);
    REDRAW();
    // Cleared for this move; PassGrow sets it, and endOfScan reads it to choose between keeping
    // and undoing the swap.
    m_lineMade = false;
    startPass();
    Q_EMIT changed();
}

void Mixle::startPass()
{
    // SCANLINES, one pass: the cells of every line get new kinds now, shrunk;
    // their new pictures show after a second.
    m_passCells = findLines(m_board);
    // No line left: the move's cascade is over.
    if (m_passCells.empty()) {
        endOfScan();
        return;
    }
    for (int c : m_passCells) {
        m_board[static_cast<std::size_t>(c)] = static_cast<quint8>(m_random.below(kKinds));
        // The kind changes now, but m_picture keeps the old icon until PassWait's REDRAW.
        m_inset[static_cast<std::size_t>(c)] = kShrink;
    }
    m_phase = Phase::PassWait;
    m_deadline = nowMs() + kWaitMs;
}

void Mixle::endOfScan()
{
    // A swap that made no line at all is swapped back after kWaitMs.
    if (!m_lineMade) {
        m_phase = Phase::UndoWait;
        m_deadline = nowMs() + kWaitMs;
        return;
    }
    // At least one pass scored, so the swap stays.
    m_phase = Phase::Ready;
    m_busy = false;
}

void Mixle::rightClick(int)
{
    if (!m_acceptClicks || m_busy)
        return;
    m_busy = true;
    // Every cell shrinks to kShrink and grows back over kGrowSteps ticks (90 - 6 x 15 = 0); each
    // step costs kResetStepPenalty, so a reset costs 6 x 25 = 150 points.
    m_inset.fill(kShrink);
    RESETBOARD();
    m_phase = Phase::ResetGrow;
    m_step = 0;
    Q_EMIT changed();
}

void Mixle::tick()
{
    const qint64 now = nowMs();
    // Phases advance only while a move or reset is running.
    if (m_busy) {
        switch (m_phase) {
        case Phase::Ready:
            break;
        case Phase::UndoWait:
            if (now >= m_deadline) {
                // Swaps back the pair kept by leftClick; the pictures need REDRAW to show it.
                std::swap(m_board[static_cast<std::size_t>(m_swapA)],
                          m_board[static_cast<std::size_t>(m_swapB)]);
                REDRAW();
                m_phase = Phase::Ready;
                m_busy = false;
            }
            break;
        case Phase::PassWait:
            if (now >= m_deadline) {
                REDRAW();
                // Points come from the number of cells in this pass, e.g. seven cells give 70 +
                // 100 = 170.
                m_passPoints = passPoints(static_cast<int>(m_passCells.size()));
                m_step = 0;
                m_phase = Phase::PassGrow;
            }
            break;
        case Phase::PassGrow:
            // Each tick grows the pass cells by kGrowStep; after six ticks their inset is back to
            // 0.
            for (int c : m_passCells)
                m_inset[static_cast<std::size_t>(c)] -= kGrowStep;
            // The pass is scored only once its grow ends, and startPass then looks for lines the
            // refill made, so a cascade scores pass by pass.
            if (++m_step >= kGrowSteps) {
                m_score += m_passPoints;
                m_lineMade = true;
                startPass();
            }
            break;
        case Phase::ResetGrow:
            for (int &i : m_inset)
                i -= kGrowStep;
            // There is no floor, so resets can take the score below zero.
            m_score -= kResetStepPenalty;
            REDRAW();
            if (++m_step >= kGrowSteps) {
                m_phase = Phase::Ready;
                m_busy = false;
            }
            break;
        }
    }
    if (m_playing)
        updateTime();
    // Once time is up, the game ends at the first tick with nothing running, or at kEndWaitMs
    // after time ran out even if a cascade still runs.
    if (m_timeUp && (!m_busy || now >= m_endDeadline))
        finishGame();
    // Emitted on every tick, whether or not anything changed.
    Q_EMIT changed();
}

QString Mixle::timeText() const
{
    // Before the first tick of a game this shows the full kGameSeconds.
    if (m_timeText.isEmpty())
        return m_words(QStringLiteral("%1 seconds"), QString::number(kGameSeconds));
    return m_timeText;
}

QString Mixle::finalScoreLine() const
{
    // Empty until the first game ends.
    if (m_finalScore.isEmpty())
        return {};
    return m_words(QStringLiteral("End Game Score")) + QStringLiteral(": ") + m_finalScore;
}

QString Mixle::shownInstructions() const
{
    return composeInstructions(m_words);
}

void Mixle::setShownWords(QHash<QString, QString> words)
{
    m_words.set(std::move(words));
    Q_EMIT changed();
}

void Mixle::updateTime()
{
    // Integer division rounds the elapsed seconds down, e.g. 119400 ms elapsed gives 120 - 119 = 1
    // second left.
    const qint64 left = kGameSeconds - elapsedMs() / 1000;
    if (m_timeUp)
        return;
    // Clamped so that a late tick shows 0, not a negative count.
    m_timeText = QString::number(std::max<qint64>(left, 0));
    if (left <= 0) {
        // Time is up: no more clicks; a cascade still running may finish,
        // for at most five seconds.
        m_timeUp = true;
        m_acceptClicks = false;
        m_selected = -1;
        m_endDeadline = nowMs() + kEndWaitMs;
    }
}

void Mixle::finishGame()
{
    // A cascade cut off by the wait scores no further, so the score sent is
    // the one shown and the one the check code is made from.
    m_busy = false;
    m_phase = Phase::Ready;
    m_playing = false;
    m_timeUp = false;
    m_timer.stop();
    const QString score = QString::number(m_score);
    // If the Hub has no nickname function, an empty name goes into both the check code and the
    // report.
    const QString nick = m_hub.nickname ? m_hub.nickname() : QString();
    const QString code = GENCODE(nick, score);
    m_finalScore = score;
    m_finalVisible = true;
    m_newGameEnabled = true;
    m_acceptClicks = false;
    // The score is sent only with a sender and a logged-in check that returns true; empty built
    // bytes or a failed send are only logged, and the game still ends.
    if (m_hub.sender && m_hub.loggedIn && m_hub.loggedIn()) {
        const QByteArray bytes = wire::build(hub::toHub::ScoreReport{nick, score, code});
        if (bytes.isEmpty() || !m_hub.sender->sendToHub(bytes))
            WriteDebugLog(m_log, QStringLiteral("Mixle: the score could not be sent"));
    }
    // Covers the high-score table until the hub's answer reaches highScores.
    m_covered = true;
    RESETPOSITIONS();
    // Only the pictures are blanked; m_board still holds the last kinds.
    m_picture.fill(kBlank);
}

void Mixle::retrieveHighScores()
{
    // Same condition as in finishGame.
    if (m_hub.sender && m_hub.loggedIn && m_hub.loggedIn())
        m_hub.sender->sendToHub(wire::build(hub::toHub::HighScoreRequest{}));
}

void Mixle::highScores(const QString &text)
{
    // Entry i fills row i; a table with fewer than five entries leaves the
    // rows it lacks in their fresh state rather than showing an older hub's.
    const QList<HighScoreEntry> entries = parseHighScores(text);
    for (int i = 0; i < kHighScoreRows; ++i) {
        auto &row = m_rows[static_cast<std::size_t>(i)];
        row = i < entries.size() ? HighScoreRow{entries[i].name, entries[i].score} : HighScoreRow{};
    }
    // Uncovers the table that finishGame covered.
    m_covered = false;
    Q_EMIT changed();
}

} // namespace qz::games
