/*
 * Checks MainState and its DividerRules helper. DividerRules is pure arithmetic on layout units:
 * whether a dragged divider may move, where it lands on release, and the widths and offsets
 * derived from its position. MainState holds the status bar texts, a table of translatable word
 * slots and the hub status line. It rebuilds texts from the words when they change and emits
 * statusChanged when something shown changes.
 */
#include "core/main_state.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace qz;

TEST(DividerRules, DragAndReleaseBounds)
{
    const int width = 12000; // layout units
    struct Case
    {
        int current, proposed;
        bool moves;
    } drags[] = {
        {3300, 4000, true},          {3300, 450, true},           {3300, 449, false}, // below 450
        {3300, width - 2400, true},  {3300, width - 2399, false}, // past the right bound
        {300, 3000, false},          // the bar stuck at the left edge does not move
        {width - 2400, 3000, false}, // nor at the right edge
    };
    // With width 12000, a move is allowed only for proposals from 450 to width - 2400 = 9600. It
    // is also refused from current 300 and from current 9600.
    for (const auto &d : drags)
        EXPECT_EQ(DividerRules::mayMove(width, d.current, d.proposed), d.moves)
            << d.current << " -> " << d.proposed;

    // A release below 450 keeps the old position, 3300.
    EXPECT_EQ(DividerRules::release(width, 3300, 400), 3300); // dragged to 400: stays
    EXPECT_EQ(DividerRules::release(width, 3300, 5000), 5000);
    // 11900 lies past the bound, so the release clamps to width - 2700 = 9300, not to the drag
    // limit of 9600.
    EXPECT_EQ(DividerRules::release(width, 3300, width - 100), width - 2700);
    // From position 3300 the user list is 120 narrower (3180), the chat starts 60 further right
    // (3360), and the chat width is 12000 - 3720 = 8280.
    EXPECT_EQ(DividerRules::userListWidth(3300), 3180);
    EXPECT_EQ(DividerRules::chatLeft(3300), 3360);
    EXPECT_EQ(DividerRules::chatWidth(width, 3300), width - 3720);
}

TEST(MainState, StatusItemClicksToggleHubStatistics)
{
    MainState state;
    QSignalSpy changed(&state, &MainState::statusChanged);
    EXPECT_FALSE(state.hubStatisticsVisible());
    state.statusItemClicked(MainState::ItemShared);
    EXPECT_TRUE(state.hubStatisticsVisible());
    // Clicking another item while the statistics already show changes nothing and emits nothing,
    // so only two signals arrive.
    state.statusItemClicked(MainState::ItemUploads); // already shown: no change
    state.statusItemClicked(MainState::ItemHubStatistics);
    EXPECT_FALSE(state.hubStatisticsVisible());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(state.statusText(MainState::ItemStatus),
              QStringLiteral("      Status: Not Connected."));
}

TEST(MainState, StatusWordsHaveNoSlotNine)
{
    MainState state;
    EXPECT_EQ(state.statusWord(MainState::WordNotConnected), QStringLiteral("Not Connected"));
    EXPECT_EQ(state.statusWord(MainState::WordPerSlot),
              QStringLiteral("per slot on new connections"));
    // Slot 9 is ignored on write and reads back as empty.
    state.setStatusWord(9, QStringLiteral("x"));
    EXPECT_TRUE(state.statusWord(9).isEmpty());
    state.setStatusWord(MainState::WordNotConnected, QStringLiteral("Nicht verbunden"));
    // Slot 4 is the WordNotConnected slot, read here by its number.
    EXPECT_EQ(state.statusWord(4), QStringLiteral("Nicht verbunden"));
    // Our own words follow the design's slots; nothing lies beyond them.
    EXPECT_EQ(state.statusWord(MainState::WordStatus), QStringLiteral("Status"));
    EXPECT_TRUE(state.statusWord(MainState::WordResultFoundOne + 1).isEmpty());
}

// A language's words: the start-up texts that still stand are composed anew,
// texts the engines wrote since are left to them.
TEST(MainState, NewStatusWordsRecomposeTheTextsStillShownFromTheStart)
{
    MainState state;
    EXPECT_EQ(state.statusText(MainState::ItemShared), QStringLiteral("       Shared: Nothing!!!"));
    EXPECT_EQ(state.statusText(MainState::ItemStatus),
              QStringLiteral("      Status: Not Connected."));
    EXPECT_EQ(state.HubStatusLine(), QStringLiteral("Select a tracker to retrieve hublist."));
    // Uploads is written before the words change, so the rebuild must leave it as it is.
    state.setStatusText(MainState::ItemUploads, QStringLiteral("      Uploads: 1/3"));
    QSignalSpy changed(&state, &MainState::statusChanged);
    const struct
    {
        int slot;
        const char *word;
    } german[] = {{MainState::WordShared, "Freigegeben"},
                  {MainState::WordNothing, "Nichts"},
                  {MainState::WordStatus, "Status"},
                  {MainState::WordNotConnected, "Nicht verbunden"},
                  {MainState::WordUploads, "Hochladen"},
                  {MainState::WordDownloads, "Herunterladen"},
                  {MainState::WordHubStatistics, "Hub-Statistik"},
                  {MainState::WordSelectTracker, "Tracker w\u00e4hlen."}};
    for (const auto &g : german)
        state.setStatusWord(g.slot, QString::fromUtf8(g.word));
    EXPECT_GT(changed.count(), 0);
    EXPECT_EQ(state.statusText(MainState::ItemShared),
              QStringLiteral("       Freigegeben: Nichts!!!"));
    EXPECT_EQ(state.statusText(MainState::ItemDownloads),
              QStringLiteral("      Herunterladen: N/A"));
    EXPECT_EQ(state.statusText(MainState::ItemStatus),
              QStringLiteral("      Status: Nicht verbunden."));
    EXPECT_EQ(state.statusText(MainState::ItemHubStatistics),
              QStringLiteral("      Hub-Statistik: Nicht verbunden"));
    EXPECT_EQ(state.statusText(MainState::ItemUploads), QStringLiteral("      Uploads: 1/3"));
    // The hub status line still showed its start-up text, so it takes the new WordSelectTracker
    // word.
    EXPECT_EQ(state.HubStatusLine(), QString::fromUtf8("Tracker w\u00e4hlen."));

    // The line the hub session wrote stays when the words change again.
    state.setHubStatusLine(QStringLiteral("Connecting..."));
    // Once setHubStatusLine has written the line, later words no longer rebuild it.
    state.setStatusWord(MainState::WordSelectTracker, QStringLiteral("Pick one."));
    EXPECT_EQ(state.HubStatusLine(), QStringLiteral("Connecting..."));
}

// The word after a count: singular for one, unless a language translated
// only the plural (a file written for the original table).
TEST(MainState, CountedWordTakesTheSingularForOne)
{
    const struct
    {
        const char *plural;   // null: English
        const char *singular; // null: English
        qint64 count;
        const char *expected;
    } cases[] = {
        {nullptr, nullptr, 1, "result found."},
        {nullptr, nullptr, 0, "results found."},
        {nullptr, nullptr, 2, "results found."},
        {"Ergebnisse gefunden.", "Ergebnis gefunden.", 1, "Ergebnis gefunden."},
        {"Ergebnisse gefunden.", "Ergebnis gefunden.", 5, "Ergebnisse gefunden."},
        {"Ergebnisse gefunden.", nullptr, 1, "Ergebnisse gefunden."},
    };
    // A fresh MainState for each case keeps words set in earlier cases out.
    for (const auto &c : cases) {
        MainState state;
        if (c.plural)
            state.setStatusWord(MainState::WordResultsFound, QString::fromUtf8(c.plural));
        if (c.singular)
            state.setStatusWord(MainState::WordResultFoundOne, QString::fromUtf8(c.singular));
        // With only the plural set, a count of 1 still gets that plural rather than the English
        // singular.
        EXPECT_EQ(
            state.countedWord(c.count, MainState::WordResultFoundOne, MainState::WordResultsFound),
            QString::fromUtf8(c.expected))
            << c.count << " " << (c.plural ? c.plural : "-");
    }
}
