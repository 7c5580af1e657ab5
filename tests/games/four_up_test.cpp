#include "games/four_up.h"

#include "protocol/cp1252.h"
#include "scripted_random.h"
#include "support/recording_hub_sender.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace qz;
using games::FourUp;

namespace {

struct Player
{
    Player(int number, QString name)
        : number(number)
        , name(std::move(name))
    {}
    int number;
    QString name;
    test::RecordingHubSender hub;
    test::ScriptedRandom random;
    FourUp game{hub, random, [](int user) { return QStringLiteral("user%1").arg(user); }, nullptr};
    QList<std::pair<QString, QString>> boxes;
    int hides = 0;
    int shows = 0;
    void watch()
    {
        QObject::connect(&game, &FourUp::messageBox, &game,
                         [this](const QString &title, const QString &text, FourUp::Icon) {
                             boxes.append({title, text});
                         });
        QObject::connect(&game, &FourUp::hideWindow, &game, [this] { ++hides; });
        QObject::connect(&game, &FourUp::showWindow, &game, [this] { ++shows; });
    }
};

// Two players whose private messages go through a pretend hub: "!", 5 with
// the recipient becomes MSGIN on the recipient with the sender's number.
struct FourUpMatch : ::testing::Test
{
    Player a{1, QStringLiteral("alice")};
    Player b{2, QStringLiteral("bob")};
    QStringList wire; // every game text that went over, "from>to:text"

    void SetUp() override
    {
        a.watch();
        b.watch();
    }

    // Delivers every message sent so far, in order, until none is left.
    void pump()
    {
        for (bool moved = true; moved;) {
            moved = false;
            for (Player *from : {&a, &b}) {
                while (!from->hub.sent.isEmpty()) {
                    const QByteArray m = from->hub.sent.takeFirst();
                    ASSERT_GE(m.size(), 6);
                    ASSERT_EQ(m[0], '!');
                    ASSERT_EQ(m[1], 5);
                    const int to = (quint8(m[2]) << 8) | quint8(m[3]);
                    const int length = (quint8(m[4]) << 8) | quint8(m[5]);
                    const QString text = fromWire(m.sliced(6));
                    ASSERT_EQ(text.size(), length);
                    ASSERT_TRUE(text.startsWith(QLatin1String("fourupgm:")));
                    wire
                        << QStringLiteral("%1>%2:%3").arg(from->number).arg(to).arg(text.sliced(9));
                    Player *target = to == a.number ? &a : &b;
                    target->game.MSGIN(from->number, text.sliced(9));
                    target->game.finishDrop();
                    moved = true;
                }
            }
        }
    }

    // Challenge, accept, both choose; `bobDraw` is the draw of the second
    // chooser (bob): 50..99 gives him the first move.
    void start(int bobDraw, int aliceColour = FourUp::Yellow, int bobColour = FourUp::Red)
    {
        a.game.challenge(b.number);
        pump();
        b.game.accept();
        pump();
        a.game.chooseColour(aliceColour);
        pump();
        b.random.script({bobDraw}, 100);
        b.game.chooseColour(bobColour);
        pump();
    }

    void play(Player &p, int column)
    {
        ASSERT_TRUE(p.game.myTurn()) << p.name.toStdString();
        p.game.clickCell(column);
        p.game.finishDrop();
        pump();
    }
};

} // namespace

TEST_F(FourUpMatch, AWholeGameEndsInAWinOnOneSideAndALossOnTheOther)
{
    start(80); // bob draws 80: he starts
    EXPECT_EQ(wire, (QStringList{QStringLiteral("1>2:newgame?"), QStringLiteral("2>1:NewGameY"),
                                 QStringLiteral("1>2:COMMENCE"), QStringLiteral("2>1:COMMENCE"),
                                 QStringLiteral("2>1:STARTER0")}));
    EXPECT_EQ(a.game.opponent(), 2);
    EXPECT_EQ(b.game.opponent(), 1);
    EXPECT_EQ(b.game.opponentName(), QStringLiteral("user1"));
    EXPECT_FALSE(a.game.coverVisible());
    EXPECT_FALSE(b.game.coverVisible());
    EXPECT_TRUE(b.game.myTurn());
    EXPECT_FALSE(a.game.myTurn());
    EXPECT_EQ(a.game.note(), QStringLiteral("Waiting for other player to take their go."));

    // Bob stacks column 3, alice answers in column 0: bob's fourth wins.
    for (int i = 0; i < 3; ++i) {
        play(b, 3);
        play(a, 0);
    }
    play(b, 3);
    EXPECT_TRUE(wire.contains(QStringLiteral("2>1:COLUMN_3")));

    // Each side sees its own counters in its own colour.
    EXPECT_EQ(b.game.board()[38], FourUp::Red);
    EXPECT_EQ(a.game.board()[38], FourUp::Red); // alice plays yellow: bob is red to her
    EXPECT_EQ(a.game.board()[35], FourUp::Yellow);

    ASSERT_EQ(b.boxes.size(), 1);
    EXPECT_EQ(b.boxes[0], std::make_pair(QStringLiteral("WINNER!!!"),
                                         QStringLiteral("Well done, you've won.")));
    ASSERT_EQ(a.boxes.size(), 1);
    EXPECT_EQ(a.boxes[0],
              std::make_pair(QStringLiteral("LOSER!!!"), QStringLiteral("Unlucky, you've lost.")));
    // Both keep the final board, the winning four marked, until they close
    // the window; the note says how it ended.
    const std::array<int, 4> four{17, 24, 31, 38};
    for (Player *p : {&a, &b}) {
        EXPECT_EQ(p->game.opponent(), FourUp::kNoOpponent);
        EXPECT_FALSE(p->game.coverVisible());
        EXPECT_EQ(p->hides, 0);
        EXPECT_TRUE(p->game.windowVisible());
        EXPECT_EQ(p->game.winLine(), four);
    }
    EXPECT_EQ(b.game.note(),
              QStringLiteral("Well done, you've won. Your winning four are marked."));
    EXPECT_EQ(a.game.note(),
              QStringLiteral("Unlucky, you've lost: user2's winning four are marked."));
    a.game.clickCell(0); // over: nothing is sent
    EXPECT_TRUE(a.hub.sent.isEmpty());
    a.game.windowClosed();
    EXPECT_FALSE(a.game.winLine().has_value());
    EXPECT_EQ(a.game.board()[38], FourUp::Empty);
}

// Every step before the first move says in words what the game waits for.
TEST_F(FourUpMatch, EachSideSeesInWordsWhatTheGameWaitsFor)
{
    a.game.challenge(b.number);
    EXPECT_TRUE(a.game.windowVisible());
    EXPECT_FALSE(a.game.colourChoicesVisible());
    EXPECT_EQ(a.game.note(), QStringLiteral("Challenge sent to user2. Waiting for an answer..."));
    pump();
    EXPECT_TRUE(b.game.windowVisible());
    b.game.accept();
    EXPECT_EQ(b.game.note(), QStringLiteral("Please choose the color you wish to play as."));
    pump();
    EXPECT_TRUE(a.game.colourChoicesVisible());
    EXPECT_EQ(a.game.note(), QStringLiteral("user2 has accepted the challenge."));

    // Alice chooses first: bob's board is uncovered, but a click there only
    // tells him to choose his colour.
    a.game.chooseColour(FourUp::Yellow);
    pump();
    EXPECT_FALSE(b.game.coverVisible());
    EXPECT_EQ(b.game.note(), QStringLiteral("user1 is ready. Choose your colour to start."));
    b.game.clickCell(3);
    EXPECT_EQ(b.game.note(),
              QStringLiteral("Choose your colour first: Play As Red or Play As Yellow."));
    EXPECT_TRUE(b.hub.sent.isEmpty());
    EXPECT_EQ(b.game.board()[38], FourUp::Empty);
}

// With a language's words the notes and boxes read in it; the name goes
// into its place as it is, even one that looks like a place holder.
TEST_F(FourUpMatch, NotesAndBoxesTakeTheLanguagesWords)
{
    const QHash<QString, QString> words{
        {QStringLiteral("%1 is challenging you to a game!!"),
         QStringLiteral("%1 fordert Sie heraus!!")},
        {QStringLiteral("%1 has left the hub."), QStringLiteral("%1 ist weg.")},
        {QStringLiteral("Opponent Quit!!"), QStringLiteral("Gegner weg!!")},
        {QStringLiteral("Your opponent has bailed out."), QStringLiteral("Aufgegeben.")}};
    b.game.setShownWords(words);
    a.game.challenge(b.number);
    pump();
    EXPECT_EQ(b.game.note(), QStringLiteral("user1 fordert Sie heraus!!"));
    b.game.MSGIN(a.number, QStringLiteral("QUITQUIT"));
    ASSERT_FALSE(b.boxes.isEmpty());
    EXPECT_EQ(b.boxes.last(),
              std::pair(QStringLiteral("Gegner weg!!"), QStringLiteral("Aufgegeben.")));

    // A name with "%2" in it, and back to English for a note it has no word for.
    FourUp odd{b.hub, b.random, [](int) { return QStringLiteral("100%2 %1"); }, nullptr};
    odd.setShownWords(words);
    odd.MSGIN(7, QStringLiteral("NEWGAME?"));
    EXPECT_EQ(odd.note(), QStringLiteral("100%2 %1 fordert Sie heraus!!"));
    odd.partnerLeft(7);
    EXPECT_EQ(odd.note(), QStringLiteral("100%2 %1 ist weg."));
    odd.setShownWords({});
    EXPECT_EQ(odd.note(), QStringLiteral("100%2 %1 has left the hub."));
}

TEST_F(FourUpMatch, TheDrawGivesTheFirstMoveToTheFirstChooserBelowFifty)
{
    start(49);
    EXPECT_TRUE(wire.contains(QStringLiteral("2>1:STARTER1")));
    EXPECT_TRUE(a.game.myTurn());
    EXPECT_FALSE(b.game.myTurn());
    EXPECT_EQ(b.game.note(), QStringLiteral("Waiting for other player to take their turn."));
}

TEST_F(FourUpMatch, AFullBoardWithoutALineIsADrawAndKeepsTheOpponent)
{
    start(80);
    // Columns filled in pairs of moves so no four ever line up: each column
    // is filled bottom-up with the pattern the two players' turns give.
    const int order[] = {0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 2, 3, 2, 3, 2, 3, 3, 2, 3,
                         2, 3, 2, 4, 5, 4, 5, 4, 5, 5, 4, 5, 4, 5, 4, 6, 6, 6, 6, 6, 6};
    bool bobsTurn = true;
    for (int column : order) {
        play(bobsTurn ? b : a, column);
        bobsTurn = !bobsTurn;
        ASSERT_TRUE(a.boxes.isEmpty() || a.boxes.last().first == QLatin1String("Game Drawn!!!"))
            << "a line was made; the move order is wrong";
    }
    for (Player *p : {&a, &b}) {
        ASSERT_EQ(p->boxes.size(), 1) << p->name.toStdString();
        EXPECT_EQ(p->boxes[0], std::make_pair(QStringLiteral("Game Drawn!!!"),
                                              QStringLiteral("It's a draw!!!")));
        EXPECT_NE(p->game.opponent(), FourUp::kNoOpponent);
        EXPECT_EQ(p->hides, 0);
    }
    // Until the window closes a new challenge is answered "busy".
    a.game.MSGIN(3, QStringLiteral("newgame?"));
    ASSERT_EQ(a.hub.sent.size(), 1);
    EXPECT_TRUE(a.hub.sent[0].startsWith(QByteArray("!\x05\x00\x03", 4)));
    EXPECT_TRUE(a.hub.sent[0].endsWith("fourupgm:NEWGAMEB"));
    a.hub.sent.clear();
    a.game.windowClosed();
    a.game.MSGIN(3, QStringLiteral("NEWGAME?"));
    EXPECT_EQ(a.game.opponent(), 3);
    EXPECT_TRUE(a.hub.sent.isEmpty());
}

TEST_F(FourUpMatch, ForeignOutOfTurnAndImpossibleMovesAreIgnored)
{
    start(80); // bob to play
    const auto before = a.game.board();
    const struct
    {
        int sender;
        const char *text;
    } ignoredMoves[] = {
        {3, "COLUMN_2"}, // not the opponent
        {2, "COLUMN_7"}, // no such column
        {2, "COLUMN_x"}, // not a digit
        {2, "COLUMN_"},  // no digit at all
        {3, "STARTER1"}, // a stranger cannot hand out the turn
        {3, "NEWGAMEY"}, // nor accept a challenge we never made
    };
    for (const auto &m : ignoredMoves) {
        a.game.MSGIN(m.sender, QString::fromLatin1(m.text));
        a.game.finishDrop();
        EXPECT_EQ(a.game.board(), before) << m.text;
        EXPECT_FALSE(a.game.myTurn()) << m.text;
        EXPECT_EQ(a.game.opponent(), 2) << m.text;
    }

    // Bob moves; a second move from him before alice's turn is out of turn.
    play(b, 2);
    EXPECT_EQ(a.game.board()[37], FourUp::Red);
    a.game.MSGIN(2, QStringLiteral("column_4"));
    a.game.finishDrop();
    EXPECT_EQ(a.game.board()[39], FourUp::Empty);

    // A full column takes no more and the player keeps the turn.
    play(a, 2);
    play(b, 2);
    play(a, 2);
    play(b, 2);
    play(a, 2);
    EXPECT_EQ(FourUp::lowestEmpty(b.game.board(), 2), -1);
    b.hub.sent.clear();
    b.game.clickCell(2);
    EXPECT_TRUE(b.hub.sent.isEmpty());
    EXPECT_TRUE(b.game.myTurn());
    // ... and a move into it from the opponent changes nothing.
    const auto full = a.game.board();
    a.game.MSGIN(2, QStringLiteral("COLUMN_2"));
    a.game.finishDrop();
    EXPECT_EQ(a.game.board(), full);
    EXPECT_FALSE(a.game.myTurn());
}

TEST_F(FourUpMatch, TheOpponentLeavingEndsTheGameAndASendThenSaysTheUserIsLost)
{
    start(80);
    play(b, 3);
    a.game.partnerLeft(5); // someone else: nothing happens
    EXPECT_EQ(a.game.opponent(), 2);
    a.game.partnerLeft(2);
    EXPECT_EQ(a.game.opponent(), FourUp::kNoOpponent);
    EXPECT_FALSE(a.game.myTurn());
    EXPECT_TRUE(a.game.coverVisible());
    EXPECT_EQ(a.game.note(), QStringLiteral("user2 has left the hub."));
    a.game.clickCell(0);
    EXPECT_TRUE(a.hub.sent.isEmpty());

    // With no opponent a game message goes nowhere and the window hides.
    a.game.chooseColour(FourUp::Red);
    ASSERT_FALSE(a.boxes.isEmpty());
    EXPECT_EQ(a.boxes.last(), std::make_pair(QStringLiteral("WTF?\?!?!"),
                                             QStringLiteral("Other user has been lost!!!")));
    EXPECT_TRUE(a.hub.sent.isEmpty());
    EXPECT_FALSE(a.game.windowVisible());
}

TEST_F(FourUpMatch, RefusalAndBusyAnswersReachTheChallenger)
{
    a.game.challenge(b.number);
    pump();
    EXPECT_TRUE(b.game.answerVisible());
    EXPECT_EQ(b.game.note(), QStringLiteral("user1 is challenging you to a game!!"));
    b.game.refuse();
    pump();
    EXPECT_EQ(a.game.note(), QStringLiteral("Other user has refused game."));
    EXPECT_EQ(b.game.opponent(), FourUp::kNoOpponent);
    EXPECT_EQ(b.hides, 1);

    // Bob is now busy with cy: alice's challenge is answered busy, and cy
    // hears nothing of it.
    b.game.MSGIN(3, QStringLiteral("NEWGAME?"));
    b.hub.sent.clear();
    a.game.challenge(b.number);
    pump();
    EXPECT_EQ(wire.last(), QStringLiteral("2>1:NEWGAMEB"));
    EXPECT_EQ(a.game.note(), QStringLiteral("Other user is already playing against someone."));
    EXPECT_EQ(b.game.opponent(), 3);
}

TEST(FourUpLines, LinesAreFoundInTheirOrder)
{
    const struct
    {
        std::vector<int> cells;
        std::optional<std::array<int, 4>> line;
    } cases[] = {
        {{35, 36, 37, 38}, std::array<int, 4>{35, 36, 37, 38}},
        {{38, 32, 26, 20}, std::array<int, 4>{20, 26, 32, 38}},
        {{0, 8, 16, 24}, std::array<int, 4>{0, 8, 16, 24}},
        {{6, 13, 20, 27}, std::array<int, 4>{6, 13, 20, 27}},
        {{35, 36, 37}, std::nullopt},
        {{6, 7, 8, 9}, std::nullopt}, // wraps from row 0 to row 1: no line
        {{0, 6, 12, 18}, std::nullopt},
    };
    for (const auto &c : cases) {
        std::array<quint8, FourUp::kCells> board{};
        for (int cell : c.cells)
            board[static_cast<std::size_t>(cell)] = FourUp::Yellow;
        EXPECT_EQ(FourUp::findLine(board), c.line) << c.cells.front();
    }
}
