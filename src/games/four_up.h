#pragma once

#include "core/shown_words.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <optional>

namespace qz {

class DebugLog;
class HubSender;

namespace games {

class RandomSource;

// FourUp, four in a row against another user of the hub. The two clients
// exchange the game's messages as private messages that begin "fourupgm:";
// each keeps its own board and decides win, loss and draw by itself. There is
// one game window, so one game at a time. Everything the window shows is
// state here; the window follows changed() and the show/hide/message signals.
//
// A game message is only believed from the user it concerns: answers to a
// challenge only from the challenged user, moves and the start draw only from
// the opponent. A move out of turn, into a full column, to a column out of
// range or before this player chose a colour is ignored with a debug line.
class FourUp final : public QObject
{
    Q_OBJECT
public:
    static constexpr int kColumns = 7;
    static constexpr int kRows = 6;
    static constexpr int kCells = kColumns * kRows;
    static constexpr int kNoOpponent = 65536;
    // The drop animation: 720 units a cell, 90 a step.
    static constexpr int kCellUnits = 720;
    static constexpr int kDropStep = 90;
    static constexpr int kDropIntervalMs = 12;

    enum Cell : quint8 { Empty = 0, Yellow = 1, Red = 2 };
    enum class Icon { Information, Warning };

    // `nameOf` looks a user number up in the user list.
    FourUp(HubSender &hub, RandomSource &random, std::function<QString(int)> nameOf,
           const DebugLog *log, QObject *parent = nullptr);

    // The user menu's "Play FourUp": challenges that user.
    void challenge(int user);
    // MSGIN: a game message (the text after "fourupgm:") from a user.
    void MSGIN(int sender, const QString &message);
    // "Accept" and "Refuse" of a challenge.
    void accept();
    void refuse();
    // "Play As Yellow" (1) or "Play As Red" (2): COLOURSTEP.
    void chooseColour(int token);
    // A click on a board cell; only plays when it is this player's turn.
    void clickCell(int cell);
    // The window was closed: no opponent, board cleared, no colour. The
    // opponent is not told.
    void windowClosed();
    // The language's words for the notes and message boxes (English text to
    // text shown); the window shows them at once.
    void setShownWords(QHash<QString, QString> words);
    const ShownWords &shownWords() const { return m_words; }
    // A user left the hub; when it is the opponent the game ends.
    void partnerLeft(int user);
    // The side panel was clicked: the cover goes.
    void hideCover();

    // The drop animation: one step (the timer's), or straight to the end.
    void dropStep();
    void finishDrop();

    const std::array<quint8, kCells> &board() const { return m_board; }
    int TOKENID() const { return m_token; }
    int opponent() const { return m_opponent; }
    const QString &opponentName() const { return m_opponentName; }
    bool commenced() const { return m_commenced; }
    bool myTurn() const { return m_myTurn; }
    // The note in the chosen language.
    QString note() const;
    // The note stands lower in the panel while waiting for the opponent to choose.
    bool noteLow() const { return m_noteLow; }
    bool colourChoicesVisible() const { return m_colourChoices; }
    bool answerVisible() const { return m_answer; }
    bool coverVisible() const { return m_cover; }
    bool windowVisible() const { return m_visible; }

    // The counter falling into its cell, while the animation runs: the
    // cell shows empty until the counter lands.
    struct Drop
    {
        bool active = false;
        int cell = -1;
        int colour = 0;
        int top = 0;    // units from the board's top edge
        int target = 0; // the cell's top
    };
    const Drop &drop() const { return m_drop; }
    // The four cells of the line that ended the game, once its counter has
    // landed; they stay marked until the window closes.
    std::optional<std::array<int, 4>> winLine() const
    {
        return m_pending == Outcome::None ? m_winLine : std::nullopt;
    }

    // The first line of four found in the design's order, as four cells;
    // nothing when there is none.
    static std::optional<std::array<int, 4>> findLine(const std::array<quint8, kCells> &board);
    // The lowest empty cell of a column, or -1 when it is full.
    static int lowestEmpty(const std::array<quint8, kCells> &board, int column);

Q_SIGNALS:
    void changed();
    void showWindow();
    void hideWindow();
    void messageBox(const QString &title, const QString &text, qz::games::FourUp::Icon icon);

private:
    enum class Outcome { None, Won, Lost, Draw };

    bool GAMEMSG(const QString &message);
    bool sendTo(int user, const QString &message);
    void INSERTTOKEN(int column, int token);
    void CLEARBOARD();
    // The board and every per-game flag as a new game starts them.
    void resetGame();
    void startGame();
    void present(Outcome outcome);
    // The note by its English text; "%1" in it stands for the name.
    void setNote(const QString &english, bool low = false, const QString &name = QString());
    // A message box in the chosen language.
    void box(const QString &title, const QString &text, Icon icon);
    void ignored(int sender, const QString &message, const QString &why) const;
    void show();
    void hide();

    HubSender &m_hub;
    RandomSource &m_random;
    std::function<QString(int)> m_nameOf;
    const DebugLog *m_log;
    std::array<quint8, kCells> m_board{};
    int m_token = 0;
    int m_opponent = kNoOpponent;
    int m_challenged = kNoOpponent; // the user our challenge went to
    QString m_opponentName;
    bool m_commenced = false;
    bool m_waitingForCommence = false;
    bool m_myTurn = false;
    bool m_over = false;
    QString m_note = QStringLiteral("Please choose the color you wish to play as.");
    QString m_noteName;
    bool m_noteLow = false;
    ShownWords m_words;
    bool m_colourChoices = true;
    bool m_answer = false;
    bool m_cover = true;
    bool m_visible = false;
    Drop m_drop;
    Outcome m_pending = Outcome::None;
    std::optional<std::array<int, 4>> m_winLine;
    QString m_winner; // the opponent's name when the opponent won
    QTimer m_dropTimer;
};

} // namespace games
} // namespace qz
