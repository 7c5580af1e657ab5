/*
 * Runs one FourUp game against a hub user; moves go out as private messages prefixed "fourupgm:",
 * and each side keeps its own board. A game is set up when a challenge is answered, through
 * challenge, the NEWGAME branches of MSGIN, and accept or refuse. After that, chooseColour sends
 * COMMENCE, and the side whose COMMENCE goes out second draws who starts. A move arrives either
 * through clickCell or as a COLUMN_n message, and both paths end in INSERTTOKEN. INSERTTOKEN
 * places the counter, decides the outcome at once and starts the drop timer. That outcome waits in
 * m_pending until finishDrop lands the counter and presents it, and every state change is
 * announced through changed() for the window to redraw.
 */
#include "games/four_up.h"

#include "core/debug_log.h"
#include "games/random_source.h"
#include "hub/hub_sender.h"
#include "protocol/client_to_hub.h"

#include <algorithm>

namespace qz::games {

namespace {

const QString kPrefix = QStringLiteral("fourupgm:");
const QString kYouToPlay = QStringLiteral("You to play!!");
const QString kWaitingGo = QStringLiteral("Waiting for other player to take their go.");

} // namespace

FourUp::FourUp(HubSender &hub, RandomSource &random, std::function<QString(int)> nameOf,
               const DebugLog *log, QObject *parent)
    : QObject(parent)
    , m_hub(hub)
    , m_random(random)
    , m_nameOf(std::move(nameOf))
    , m_log(log)
{
    // The timer runs only while a counter falls: INSERTTOKEN starts it, and finishDrop or an
    // inactive dropStep stops it.
    m_dropTimer.setInterval(kDropIntervalMs);
    connect(&m_dropTimer, &QTimer::timeout, this, &FourUp::dropStep);
}

void FourUp::setNote(const QString &english, bool low, const QString &name)
{
    m_note = english;
    m_noteName = name;
    m_noteLow = low;
}

QString FourUp::note() const
{
    // The name is passed along only when the stored English note has a %1 placeholder.
    return m_note.contains(QLatin1String("%1")) ? m_words(m_note, m_noteName) : m_words(m_note);
}

void FourUp::setShownWords(QHash<QString, QString> words)
{
    m_words.set(std::move(words));
    Q_EMIT changed();
}

void FourUp::box(const QString &title, const QString &text, Icon icon)
{
    Q_EMIT messageBox(m_words(title), m_words(text), icon);
}

void FourUp::show()
{
    m_visible = true;
    Q_EMIT showWindow();
}

void FourUp::hide()
{
    m_visible = false;
    Q_EMIT hideWindow();
}

void FourUp::ignored(int sender, const QString &message, const QString &why) const
{
    // Only the first 16 characters of the message reach the log.
    WriteDebugLog(m_log, QStringLiteral("FourUp: ignored \"%1\" from user %2: %3")
                             .arg(message.left(16))
                             .arg(sender)
                             .arg(why));
}

bool FourUp::sendTo(int user, const QString &message)
{
    // The cast keeps the low 16 bits, so kNoOpponent (65536) would turn into user 0; GAMEMSG stops
    // before that. An empty build and a failed send both give false.
    const QByteArray bytes =
        wire::build(hub::toHub::PrivateMessage{static_cast<quint16>(user), kPrefix + message});
    return !bytes.isEmpty() && m_hub.sendToHub(bytes);
}

bool FourUp::GAMEMSG(const QString &message)
{
    // Without an opponent, nothing is sent, the player is warned and the window hidden;
    // chooseColour acts on the false result.
    if (m_opponent == kNoOpponent) {
        box(QStringLiteral("WTF?\?!?!"), QStringLiteral("Other user has been lost!!!"),
            Icon::Warning);
        hide();
        return false;
    }
    return sendTo(m_opponent, message);
}

void FourUp::CLEARBOARD()
{
    // Clearing m_drop means a later finishDrop returns early, so no pending outcome is presented
    // from here.
    m_board.fill(Empty);
    m_drop = {};
    m_dropTimer.stop();
}

void FourUp::startGame()
{
    // A new game starts from scratch: what the last one left (its
    // "commenced", its turn, its colour) must not decide this one.
    resetGame();
}

// Opponent, challenge, answer and visibility are left alone; callers set or clear them themselves.
void FourUp::resetGame()
{
    CLEARBOARD();
    m_winLine.reset();
    m_winner.clear();
    m_token = 0;
    m_commenced = false;
    m_waitingForCommence = false;
    m_myTurn = false;
    m_over = false;
    m_pending = Outcome::None;
    m_colourChoices = true;
    m_cover = true;
    setNote(QStringLiteral("Please choose the color you wish to play as."));
}

void FourUp::challenge(int user)
{
    if (m_opponent != kNoOpponent) {
        // One game at a time: the running game's window comes forward.
        show();
        return;
    }
    // Only this user's answers pass the check in MSGIN.
    m_challenged = user;
    // The challenger sees the window at once and what it waits for; the
    // colour choice comes with the answer.
    resetGame();
    // The colour buttons stay hidden until the answer arrives.
    m_colourChoices = false;
    m_answer = false;
    // An unset lookup gives an empty name.
    const QString name = m_nameOf ? m_nameOf(user) : QString();
    if (sendTo(user, QStringLiteral("newgame?")))
        setNote(QStringLiteral("Challenge sent to %1. Waiting for an answer..."), false, name);
    else
        setNote(QStringLiteral("The challenge could not be sent: not connected to a hub."));
    Q_EMIT changed();
    show();
}

void FourUp::MSGIN(int sender, const QString &original)
{
    // Codes compare upper-cased on their first eight characters, so "NewGameY" from accept matches
    // NEWGAMEY, and any text after a code is ignored.
    const QString message = original.toUpper();
    const QString code = message.left(8);
    const bool fromOpponent = m_opponent != kNoOpponent && sender == m_opponent;

    if (code == u"NEWGAME?") {
        if (m_opponent != kNoOpponent) {
            // The challenger hears that we are busy; the opponent does not.
            sendTo(sender, QStringLiteral("NEWGAMEB"));
            return;
        }
        // The board is reset before the new opponent is recorded, because resetGame does not touch
        // m_opponent.
        startGame();
        m_opponent = sender;
        m_opponentName = m_nameOf ? m_nameOf(sender) : QString();
        setNote(QStringLiteral("%1 is challenging you to a game!!"), false, m_opponentName);
        m_answer = true;
        Q_EMIT changed();
        show();
        return;
    }
    if (code == u"NEWGAMEB" || code == u"NEWGAMEY" || code == u"NEWGAMEN") {
        // An answer counts only from the user we challenged, and only while no game runs.
        if (sender != m_challenged || m_opponent != kNoOpponent) {
            ignored(sender, original, QStringLiteral("no challenge of ours to that user"));
            return;
        }
        m_challenged = kNoOpponent;
        if (code == u"NEWGAMEB") {
            setNote(QStringLiteral("Other user is already playing against someone."));
        } else if (code == u"NEWGAMEN") {
            setNote(QStringLiteral("Other user has refused game."));
        } else {
            // resetGame shows the colour buttons again, so both sides now choose a colour.
            startGame();
            m_opponent = sender;
            m_opponentName = m_nameOf ? m_nameOf(sender) : QString();
            setNote(QStringLiteral("%1 has accepted the challenge."), false, m_opponentName);
            m_answer = false;
            Q_EMIT changed();
            show();
            return;
        }
        Q_EMIT changed();
        return;
    }

    if (!fromOpponent) {
        ignored(sender, original, QStringLiteral("not the opponent"));
        return;
    }
    if (message.startsWith(u"COLUMN_")) {
        // Only the one character after "COLUMN_" is read: "COLUMN_12" means column 1.
        const QChar digit = message.size() > 7 ? message[7] : QChar();
        const int column = digit.isDigit() ? digit.digitValue() : -1;
        // The checks run in this order, and the first that fails names the logged reason.
        if (column < 0 || column >= kColumns) {
            ignored(sender, original, QStringLiteral("no such column"));
        } else if (m_token == 0) {
            ignored(sender, original, QStringLiteral("no colour chosen yet"));
        } else if (m_myTurn || m_over) {
            ignored(sender, original, QStringLiteral("not the opponent's turn"));
        } else if (lowestEmpty(m_board, column) < 0) {
            ignored(sender, original, QStringLiteral("column full"));
        } else {
            // The opponent's counter is taken as the other colour: 3-1 gives 2, and 3-2 gives 1.
            INSERTTOKEN(column, 3 - m_token);
            // A move that ended the game leaves m_myTurn false.
            if (!m_over) {
                m_myTurn = true;
                setNote(kYouToPlay);
            }
            Q_EMIT changed();
        }
        return;
    }
    // Each side sends COMMENCE on choosing a colour; receiving it sets m_commenced, so if this
    // side chooses later, its own chooseColour takes the starter draw.
    if (code == u"COMMENCE") {
        if (m_commenced) {
            ignored(sender, original, QStringLiteral("the game has already commenced"));
            return;
        }
        m_commenced = true;
        CLEARBOARD();
        m_cover = false;
        m_waitingForCommence = false;
        // The board is uncovered now, but takes no counter until this side
        // has its colour: say so.
        if (m_token == 0)
            setNote(QStringLiteral("%1 is ready. Choose your colour to start."), false,
                    m_opponentName);
        Q_EMIT changed();
    } else if (code == u"QUITQUIT") {
        box(QStringLiteral("Opponent Quit!!"), QStringLiteral("Your opponent has bailed out."),
            Icon::Information);
    } else if (code == u"STARTER0") {
        m_myTurn = false;
        setNote(kWaitingGo);
        Q_EMIT changed();
    } else if (code == u"STARTER1") {
        m_myTurn = true;
        setNote(kYouToPlay);
        Q_EMIT changed();
    } else {
        ignored(sender, original, QStringLiteral("unknown game message"));
    }
}

void FourUp::accept()
{
    GAMEMSG(QStringLiteral("NewGameY"));
    m_answer = false;
    setNote(QStringLiteral("Please choose the color you wish to play as."));
    Q_EMIT changed();
}

void FourUp::refuse()
{
    // The refusal is sent before the opponent is cleared, because GAMEMSG needs m_opponent.
    GAMEMSG(QStringLiteral("NewGameN"));
    m_opponent = kNoOpponent;
    m_opponentName.clear();
    m_answer = false;
    Q_EMIT changed();
    hide();
}

void FourUp::chooseColour(int token)
{
    if (token != Yellow && token != Red)
        return;
    m_token = token;
    m_colourChoices = false;
    // On a failed send, the chosen colour stays set and the buttons stay hidden.
    if (!GAMEMSG(QStringLiteral("COMMENCE"))) {
        Q_EMIT changed();
        return;
    }
    if (m_commenced) {
        // The opponent chose first: this side draws who starts.
        if (m_random.below(100) > 49) {
            m_myTurn = true;
            setNote(kYouToPlay);
            GAMEMSG(QStringLiteral("STARTER0"));
        } else {
            m_myTurn = false;
            setNote(QStringLiteral("Waiting for other player to take their turn."));
            GAMEMSG(QStringLiteral("STARTER1"));
        }
        CLEARBOARD();
        m_cover = false;
    } else {
        // The opponent's "COMMENCE" clears the board and lifts the cover.
        setNote(QStringLiteral("Waiting for other player to initiate."), true);
        m_waitingForCommence = true;
    }
    Q_EMIT changed();
}

void FourUp::clickCell(int cell)
{
    // A click before a colour is chosen, during a game, only changes the note.
    if (m_opponent != kNoOpponent && !m_over && m_token == 0) {
        // A click before the colour is chosen says why nothing happens.
        setNote(QStringLiteral("Choose your colour first: Play As Red or Play As Yellow."));
        Q_EMIT changed();
        return;
    }
    if (!m_myTurn || m_over || m_token == 0 || cell < 0 || cell >= kCells)
        return;
    // Any cell stands for its column: cell 15 is column 15 % 7 = 1.
    const int column = cell % kColumns;
    if (lowestEmpty(m_board, column) < 0)
        return; // a full column takes nothing; the turn stays
    INSERTTOKEN(column, m_token);
    Q_EMIT changed();
}

int FourUp::lowestEmpty(const std::array<quint8, kCells> &board, int column)
{
    if (column < 0 || column >= kColumns)
        return -1;
    // Rows are scanned from the bottom (row 5) upward, with cells numbered row * 7 + column from
    // the top: in an empty board column 3 gives 5 * 7 + 3 = 38.
    for (int row = kRows - 1; row >= 0; --row) {
        if (board[static_cast<std::size_t>(row * kColumns + column)] == Empty)
            return row * kColumns + column;
    }
    return -1;
}

void FourUp::INSERTTOKEN(int column, int token)
{
    const int cell = lowestEmpty(m_board, column);
    if (cell < 0)
        return;
    // Only this side's own moves are sent; a move received as a message is not echoed back.
    if (token == m_token) {
        GAMEMSG(QStringLiteral("COLUMN_") + QString::number(column));
        setNote(kWaitingGo);
        m_myTurn = false;
    }
    // The board takes the counter at once, so that the next move finds the
    // right cell; the window shows it falling until it lands.
    finishDrop();
    m_board[static_cast<std::size_t>(cell)] = static_cast<quint8>(token);
    // The counter starts one cell above the board. Example: cell 38 is row 5, so its target is
    // 3600, and the fall from -720 takes 4320 / 90 = 48 steps, about 576 ms.
    m_drop = Drop{true, cell, token, -kCellUnits, (cell / kColumns) * kCellUnits};

    // CHECKWINS: the game's end is decided now and shown when the counter lands.
    Outcome outcome = Outcome::None;
    if (const auto line = findLine(m_board)) {
        // The line's first cell decides it: our colour means a win. Clearing the opponent makes
        // later moves from that user ignored and stops GAMEMSG from sending.
        outcome =
            m_board[static_cast<std::size_t>((*line)[0])] == m_token ? Outcome::Won : Outcome::Lost;
        m_over = true;
        m_myTurn = false;
        m_winLine = line;
        m_winner = outcome == Outcome::Won ? QString() : m_opponentName;
        m_opponent = kNoOpponent;
        m_opponentName.clear();
    } else if (std::find(m_board.begin(), m_board.end(), Empty) == m_board.end()) {
        outcome = Outcome::Draw;
        m_over = true;
        m_myTurn = false;
    }
    m_pending = outcome;
    m_dropTimer.start();
}

void FourUp::dropStep()
{
    if (!m_drop.active) {
        m_dropTimer.stop();
        return;
    }
    // Each tick moves the counter 90 units and redraws; reaching the target lands it.
    m_drop.top += kDropStep;
    if (m_drop.top >= m_drop.target) {
        finishDrop();
        return;
    }
    Q_EMIT changed();
}

void FourUp::finishDrop()
{
    m_dropTimer.stop();
    if (!m_drop.active)
        return;
    m_drop = {};
    const Outcome outcome = m_pending;
    // m_pending is cleared before changed(), so winLine(), which stays empty while an outcome is
    // pending, shows the line in that redraw.
    m_pending = Outcome::None;
    Q_EMIT changed();
    present(outcome);
}

void FourUp::present(Outcome outcome)
{
    switch (outcome) {
    case Outcome::None:
        return;
    case Outcome::Draw:
        setNote(QStringLiteral("It's a draw!!!"));
        Q_EMIT changed();
        box(QStringLiteral("Game Drawn!!!"), QStringLiteral("It's a draw!!!"), Icon::Information);
        return;
    case Outcome::Won:
    case Outcome::Lost:
        // The final board stays, the winning four marked, until the player
        // closes the window.
        if (outcome == Outcome::Won) {
            setNote(QStringLiteral("Well done, you've won. Your winning four are marked."));
            box(QStringLiteral("WINNER!!!"), QStringLiteral("Well done, you've won."),
                Icon::Information);
        } else {
            setNote(QStringLiteral("Unlucky, you've lost: %1's winning four are marked."), false,
                    m_winner);
            box(QStringLiteral("LOSER!!!"), QStringLiteral("Unlucky, you've lost."),
                Icon::Information);
        }
        Q_EMIT changed();
        return;
    }
}

std::optional<std::array<int, 4>> FourUp::findLine(const std::array<quint8, kCells> &board)
{
    // Returns the four cells when all hold the same non-empty colour as the start cell s.
    const auto match = [&board](int s, int step) -> std::optional<std::array<int, 4>> {
        const std::array<int, 4> cells{s, s + step, s + 2 * step, s + 3 * step};
        const quint8 first = board[static_cast<std::size_t>(s)];
        if (first == Empty)
            return std::nullopt;
        for (int c : cells) {
            if (board[static_cast<std::size_t>(c)] != first)
                return std::nullopt;
        }
        return cells;
    };
    // Horizontal, vertical, diagonal down to the left, diagonal down to the right.
    for (int row = 0; row < kRows; ++row)
        for (int col = 0; col <= 3; ++col)
            if (auto l = match(row * kColumns + col, 1))
                return l;
    // Steps 7, 6 and 8 go one row down, down-left and down-right. The start ranges keep all four
    // cells on the board without wrapping rows: 3, 9, 15, 21 runs from row 0 column 3 to row 3
    // column 0.
    for (int row = 0; row <= 2; ++row)
        for (int col = 0; col < kColumns; ++col)
            if (auto l = match(row * kColumns + col, 7))
                return l;
    for (int row = 0; row <= 2; ++row)
        for (int col = 3; col < kColumns; ++col)
            if (auto l = match(row * kColumns + col, 6))
                return l;
    for (int row = 0; row <= 2; ++row)
        for (int col = 0; col <= 3; ++col)
            if (auto l = match(row * kColumns + col, 8))
                return l;
    return std::nullopt;
}

void FourUp::windowClosed()
{
    // resetGame then brings back the cover and the colour buttons, so the next opening starts
    // covered.
    m_opponent = kNoOpponent;
    m_opponentName.clear();
    m_visible = false;
    m_answer = false;
    resetGame();
    Q_EMIT changed();
}

void FourUp::partnerLeft(int user)
{
    if (m_opponent == kNoOpponent || user != m_opponent)
        return;
    // The board stays as it was; m_over blocks further clicks, and the cover returns.
    m_opponent = kNoOpponent;
    m_myTurn = false;
    m_over = true;
    setNote(QStringLiteral("%1 has left the hub."), false, m_opponentName);
    m_opponentName.clear();
    m_cover = true;
    Q_EMIT changed();
}

void FourUp::hideCover()
{
    // changed() is emitted only when the cover actually goes.
    if (!m_cover)
        return;
    m_cover = false;
    Q_EMIT changed();
}

} // namespace qz::games
