/*
 * Tests drive one Mixle game with a fake clock, scripted random draws and a hub sender that
 * records bytes, so every timed step can be checked exactly. A test loads a known board with
 * start, swaps with two left clicks, then advances time with step or settle, each tick moving the
 * clock before calling tick. Draws from the script become the kinds of refilled cells, so a test
 * knows every board the game will reach. The checks cover points per pass, the shrink and grow
 * timing, undone swaps, resets, the end of a game with its score report, high scores and replay
 * from a seed.
 */
#include "games/mixle.h"

#include "protocol/client_to_hub.h"
#include "protocol/high_scores.h"
#include "scripted_random.h"
#include "support/fake_clock.h"
#include "support/recording_hub_sender.h"
#include "support/wire_bytes.h"

#include <gtest/gtest.h>

using namespace qz;
using games::Mixle;
using Board = std::array<quint8, Mixle::kCells>;

namespace {

// Row-major index: cell(1, 0) is kSide, and the test below treats cells 7 and 8 as the end of row
// 0 and the start of row 1.
constexpr int cell(int row, int column)
{
    return row * Mixle::kSide + column;
}

// A board without a single pair of equal neighbours: kind (row + 2 column) mod 5.
Board baseBoard()
{
    Board b{};
    // Moving one column adds 2 and moving one row adds 1 to the kind, and neither is 0 mod 5. So
    // no two neighbours match: row 0 reads 0 2 4 1 3 0 2 4.
    for (int r = 0; r < Mixle::kSide; ++r)
        for (int c = 0; c < Mixle::kSide; ++c)
            b[static_cast<std::size_t>(cell(r, c))] = static_cast<quint8>((r + 2 * c) % 5);
    return b;
}

// Later pairs overwrite earlier ones on the base board. start still rejects a result that already
// holds a line.
Board withCells(std::initializer_list<std::pair<int, int>> cells)
{
    Board b = baseBoard();
    for (auto [at, kind] : cells)
        b[static_cast<std::size_t>(at)] = static_cast<quint8>(kind);
    return b;
}

// The game's hub wiring reads `loggedIn` on each call, so a test can go offline by changing the
// field. The last part, "k", is the key that feeds scoreCheckCode in the end-of-game test.
struct MixleFixture : ::testing::Test
{
    test::FakeClock clock;
    test::ScriptedRandom random;
    test::RecordingHubSender hub;
    bool loggedIn = true;
    Mixle game{clock, random,
               Mixle::Hub{&hub, [this] { return loggedIn; }, [] { return QStringLiteral("ann"); },
                          QStringLiteral("k")},
               nullptr};

    // Ticks the 100 ms timer until the click's work is done.
    void settle()
    {
        // Capped at 200 ticks, so a game that never stops being busy fails the test instead of
        // hanging it.
        for (int i = 0; i < 200 && game.busy(); ++i)
            step();
    }
    void step(int ms = Mixle::kTickMs)
    {
        clock.advanceMs(ms);
        game.tick();
    }
    // loadBoard replaces the random board that newGame dealt. The check ensures that any points
    // come from the swap alone.
    void start(const Board &board)
    {
        game.newGame();
        game.loadBoard(board);
        ASSERT_TRUE(Mixle::findLines(game.board()).empty());
    }
    // The first click selects a cell. The second swaps only if the two cells are neighbours.
    void swap(int a, int b)
    {
        game.leftClick(a);
        game.leftClick(b);
    }
};

} // namespace

TEST(MixleRules, PassPointsAndNeighbours)
{
    // Points for the cells one pass clears. Lines of 3, 4 and 5 give 30, 50 and 80, and 12 tops
    // out at 870.
    const int points[][2] = {{0, 0},   {3, 30},  {4, 50},  {5, 80},   {6, 110},
                             {7, 170}, {8, 280}, {9, 590}, {10, 850}, {12, 870}};
    for (const auto &p : points)
        EXPECT_EQ(Mixle::passPoints(p[0]), p[1]) << p[0];
    // Index neighbours count even across a row end. 10 and 2 are one kSide apart, a cell is not
    // its own neighbour, and 0 and 9 are diagonal.
    EXPECT_TRUE(Mixle::neighbours(7, 8)); // end of row 0 and start of row 1
    EXPECT_TRUE(Mixle::neighbours(10, 2));
    EXPECT_FALSE(Mixle::neighbours(3, 3));
    EXPECT_FALSE(Mixle::neighbours(0, 9));
}

TEST_F(MixleFixture, SwapsScoreByTheCellsEachPassClears)
{
    // Worked example for "three": cell(1, 2) on the base board is kind (1 + 4) mod 5 = 0, so
    // swapping it into (0, 2) gives row 0 the run 0 0 0. For "crossing five", (0, 2) also
    // completes column 2 with (1, 2) and (2, 2), and the shared cell is counted once, for 80.
    const struct
    {
        const char *name;
        Board board;
        int a, b;
        std::initializer_list<int> refill; // kinds of the cleared cells, pass by pass
        int score;
    } cases[] = {
        // Row 0 becomes 0 0 0 when (0,2) and (1,2) trade places.
        {"three", withCells({{cell(0, 1), 0}}), cell(0, 2), cell(1, 2), {3, 0, 2}, 30},
        {"four",
         withCells({{cell(0, 1), 0}, {cell(0, 3), 0}}),
         cell(0, 2),
         cell(1, 2),
         {3, 0, 2, 4},
         50},
        // A row and a column of three that share the swapped cell: 5 cells.
        {"crossing five",
         withCells({{cell(0, 1), 0}, {cell(0, 3), 0}, {cell(2, 2), 0}}),
         cell(0, 2),
         cell(0, 3),
         {3, 0, 2, 4, 1},
         80},
        // The refill makes a second line of three: 30 + 30, not the bonus for 6.
        {"cascade", withCells({{cell(0, 1), 0}}), cell(0, 2), cell(1, 2), {3, 1, 1, 0, 2, 4}, 60},
    };
    for (const auto &c : cases) {
        start(c.board);
        // Each scripted value is one refilled kind, so the list length must equal the number of
        // cells cleared across all passes. Cascade uses 3 + 3 draws. The `left() == 0` check below
        // enforces that count.
        random.script(c.refill, Mixle::kKinds);
        swap(c.a, c.b);
        EXPECT_TRUE(game.busy()) << c.name;
        settle();
        EXPECT_EQ(game.score(), c.score) << c.name;
        EXPECT_EQ(random.left(), 0) << c.name;
        EXPECT_TRUE(Mixle::findLines(game.board()).empty()) << c.name;
        for (int i = 0; i < Mixle::kCells; ++i) {
            // Once settled, every cell is back at full size and shows the icon for its new kind.
            ASSERT_EQ(game.inset(i), 0) << c.name;
            ASSERT_EQ(game.picture(i), game.iconSet() + game.board()[static_cast<std::size_t>(i)]);
        }
        // End this game so the next case can start one.
        step(Mixle::kGameSeconds * 1000);
        ASSERT_FALSE(game.playing());
    }
}

TEST_F(MixleFixture, AClearedCellShowsItsOldPictureShrunkForASecondThenGrowsBack)
{
    start(withCells({{cell(0, 1), 0}}));
    random.script({3, 0, 2}, Mixle::kKinds);
    swap(cell(0, 2), cell(1, 2));
    // The cleared cell shrinks at once but keeps its old icon for a full 1000 ms. The 900 ms step
    // shows no change; the next 100 ms swaps in the refilled kind 3.
    EXPECT_EQ(game.inset(0), Mixle::kShrink);
    EXPECT_EQ(game.picture(0), game.iconSet() + 0); // the old icon, until the wait ends
    step(900);
    EXPECT_EQ(game.picture(0), game.iconSet() + 0);
    step(100);
    EXPECT_EQ(game.picture(0), game.iconSet() + 3);
    EXPECT_EQ(game.score(), 0); // points come after the grow steps
    // Growth takes kGrowSteps ticks, each lowering the inset by kGrowStep. The 30 points arrive
    // only after the last of them.
    for (int s = 1; s <= Mixle::kGrowSteps; ++s) {
        step();
        EXPECT_EQ(game.inset(0), Mixle::kShrink - s * Mixle::kGrowStep);
    }
    EXPECT_EQ(game.score(), 30);
    EXPECT_FALSE(game.busy());
}

TEST_F(MixleFixture, ASwapWithoutALineIsUndoneAfterOneSecondAndScoresNothing)
{
    start(baseBoard());
    const Board before = game.board();
    // The board changes at once and the selection clears. The swap is undone only after 1000 ms,
    // because it made no line.
    swap(cell(0, 7), cell(1, 0)); // cells 7 and 8 count as neighbours
    EXPECT_NE(game.board(), before);
    EXPECT_EQ(game.selected(), -1);

    // A click while the swap waits is ignored.
    game.leftClick(cell(5, 5));
    EXPECT_EQ(game.selected(), -1);

    step(900);
    EXPECT_NE(game.board(), before);
    step(100);
    EXPECT_EQ(game.board(), before);
    EXPECT_EQ(game.score(), 0);
    EXPECT_FALSE(game.busy());

    // Two cells that are not neighbours: nothing swaps, the selection goes.
    swap(cell(0, 0), cell(3, 3));
    EXPECT_EQ(game.board(), before);
    EXPECT_FALSE(game.busy());
    EXPECT_EQ(game.selected(), -1);
}

TEST_F(MixleFixture, TheResetCostsOneHundredFiftyEvenBelowZero)
{
    start(baseBoard());
    // A right click redraws the board for 150 points. Starting from 0, the score goes to -150,
    // with no floor at zero. Cells such as 17 shrink as in a clear.
    game.rightClick(0);
    EXPECT_TRUE(game.busy());
    EXPECT_EQ(game.inset(17), Mixle::kShrink);
    settle();
    EXPECT_EQ(game.score(), -150);
    EXPECT_TRUE(Mixle::findLines(game.board()).empty());
    EXPECT_EQ(game.inset(17), 0);
}

TEST_F(MixleFixture, TheGameEndsAfterTwoMinutesAndSendsItsScoreWithTheCheckCode)
{
    start(withCells({{cell(0, 1), 0}}));
    EXPECT_EQ(game.timeText(), QStringLiteral("120 seconds"));
    // Before any tick the text carries the "seconds" word. After the first tick it shows the bare
    // count, still 120.
    step();
    EXPECT_EQ(game.timeText(), QStringLiteral("120"));

    // A cascade running when the time runs out is waited for, then scored.
    step(119'000 - 100);
    random.script({3, 0, 2}, Mixle::kKinds);
    swap(cell(0, 2), cell(1, 2));
    step(1000);
    EXPECT_TRUE(game.playing());
    EXPECT_FALSE(game.boardTakesClicks());
    EXPECT_EQ(game.timeText(), QStringLiteral("0"));
    settle();
    EXPECT_FALSE(game.playing());
    EXPECT_EQ(game.score(), 30);
    EXPECT_TRUE(game.finalScoreVisible());
    EXPECT_EQ(game.finalScoreLine(), QStringLiteral("End Game Score: 30"));
    // The words of a language, for the line already shown too.
    game.setShownWords({{QStringLiteral("End Game Score"), QStringLiteral("Endstand")},
                        {QStringLiteral("%1 seconds"), QStringLiteral("%1 Sekunden")}});
    EXPECT_EQ(game.finalScoreLine(), QStringLiteral("Endstand: 30"));
    EXPECT_TRUE(game.newGameEnabled());
    EXPECT_FALSE(game.boardTakesClicks());
    EXPECT_TRUE(game.highScoresCovered());
    for (int i = 0; i < Mixle::kCells; ++i)
        ASSERT_EQ(game.picture(i), Mixle::kBlank);

    const QString code = games::scoreCheckCode(u"ann", u"30", u"k");
    EXPECT_EQ(game.GENCODE(QStringLiteral("ann"), QStringLiteral("30")), code);
    ASSERT_EQ(hub.sent.size(), 1);
    // The score report is marker 255 and code 5, then name, score and check code, each preceded by
    // its length in one byte.
    QByteArray expected = test::bytes({255, 5, 3, 'a', 'n', 'n', 2, '3', '0', int(code.size())});
    expected += code.toLatin1();
    EXPECT_EQ(hub.sent[0], expected);
}

TEST_F(MixleFixture, AnEndlessCascadeIsCutOffFiveSecondsAfterTheEnd)
{
    start(withCells({{cell(0, 1), 0}}));
    // 119.5 s in, the swap clears cells that every refill rebuilds. The loop allows 80 ticks,
    // which is more than the cut-off, and exactly one score report must result.
    step(119'500);
    // Every refill makes the same line again.
    random.script(
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        Mixle::kKinds);
    swap(cell(0, 2), cell(1, 2));
    for (int i = 0; i < 80 && game.playing(); ++i)
        step();
    EXPECT_FALSE(game.playing());
    EXPECT_FALSE(game.busy());
    ASSERT_EQ(hub.sent.size(), 1);
    // What was sent is what the window shows.
    EXPECT_EQ(game.finalScoreLine(), QStringLiteral("End Game Score: %1").arg(game.score()));
    const QString score = QString::number(game.score());
    EXPECT_EQ(hub.sent[0],
              wire::build(qz::hub::toHub::ScoreReport{QStringLiteral("ann"), score,
                                                      game.GENCODE(QStringLiteral("ann"), score)}));
}

TEST_F(MixleFixture, OfflineTheGameWorksButNothingIsSent)
{
    // Offline, the game still runs to its end, but neither the score report nor the high-score
    // request is sent. Once logged in, the request is the two bytes 255, 3.
    loggedIn = false;
    game.newGame();
    step(Mixle::kGameSeconds * 1000);
    EXPECT_FALSE(game.playing());
    game.retrieveHighScores();
    EXPECT_TRUE(hub.sent.isEmpty());
    loggedIn = true;
    game.retrieveHighScores();
    ASSERT_EQ(hub.sent.size(), 1);
    EXPECT_EQ(hub.sent[0], test::bytes({255, 3}));
}

TEST_F(MixleFixture, HighScoresFillTheirRowsAndUncoverTheTable)
{
    // Entries arrive as name{score} pairs in rank order and fill the five rows. Negative scores
    // stay as text, such as "-9".
    game.highScores(QStringLiteral("ann{900}bob{50}cy{0}di{-5}ed{-9}"));
    EXPECT_FALSE(game.highScoresCovered());
    EXPECT_EQ(game.highScoreRows()[0],
              (Mixle::HighScoreRow{QStringLiteral("ann"), QStringLiteral("900")}));
    EXPECT_EQ(game.highScoreRows()[4],
              (Mixle::HighScoreRow{QStringLiteral("ed"), QStringLiteral("-9")}));
    // Fewer than five: the rows without an entry show their fresh values.
    game.highScores(QStringLiteral("zed{7}"));
    EXPECT_EQ(game.highScoreRows()[0],
              (Mixle::HighScoreRow{QStringLiteral("zed"), QStringLiteral("7")}));
    EXPECT_EQ(game.highScoreRows()[1], Mixle::HighScoreRow{});
    EXPECT_EQ(game.highScoreRows()[4], Mixle::HighScoreRow{});
}

namespace {

// Plays a whole game greedily: the first swap that makes a line, each time.
std::pair<int, QByteArray> playWholeGame(quint64 seed)
{
    test::FakeClock clock;
    games::SeededRandom random(seed);
    test::RecordingHubSender hub;
    Mixle game{clock, random,
               Mixle::Hub{&hub, [] { return true; }, [] { return QStringLiteral("ann"); }, {}},
               nullptr};
    game.newGame();
    int moves = 0;
    while (game.playing()) {
        if (!game.busy() && game.boardTakesClicks()) {
            bool swapped = false;
            for (int i = 0; i < Mixle::kCells && !swapped; ++i) {
                for (int j : {i + 1, i + Mixle::kSide}) {
                    if (j >= Mixle::kCells)
                        continue;
                    Board b = game.board();
                    std::swap(b[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(j)]);
                    if (!Mixle::findLines(b).empty()) {
                        game.leftClick(i);
                        game.leftClick(j);
                        swapped = true;
                        ++moves;
                        break;
                    }
                }
            }
            if (!swapped)
                game.rightClick(0);
        }
        clock.advanceMs(Mixle::kTickMs);
        game.tick();
    }
    // More than 10 successful swaps shows that the seeded game really played rather than only
    // resetting.
    EXPECT_GT(moves, 10);
    return {game.score(), hub.sent.value(0)};
}

} // namespace

TEST(MixleGame, AWholeGameWithAFixedSeedPlaysTheSameTwice)
{
    // Identical seeds must give an identical score and identical bytes. This confirms that the
    // fake clock and seeded source are the only inputs.
    const auto first = playWholeGame(2026);
    const auto second = playWholeGame(2026);
    EXPECT_EQ(first, second);
    EXPECT_GT(first.first, 0);
    const QString score = QString::number(first.first);
    EXPECT_EQ(first.second,
              wire::build(qz::hub::toHub::ScoreReport{QStringLiteral("ann"), score,
                                                      games::scoreCheckCode(u"ann", score)}));
}
