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
    for (const auto &d : drags)
        EXPECT_EQ(DividerRules::mayMove(width, d.current, d.proposed), d.moves)
            << d.current << " -> " << d.proposed;

    EXPECT_EQ(DividerRules::release(width, 3300, 400), 3300); // dragged to 400: stays
    EXPECT_EQ(DividerRules::release(width, 3300, 5000), 5000);
    EXPECT_EQ(DividerRules::release(width, 3300, width - 100), width - 2700);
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
    state.setStatusWord(9, QStringLiteral("x"));
    EXPECT_TRUE(state.statusWord(9).isEmpty());
    state.setStatusWord(MainState::WordNotConnected, QStringLiteral("Nicht verbunden"));
    EXPECT_EQ(state.statusWord(4), QStringLiteral("Nicht verbunden"));
    EXPECT_TRUE(state.statusWord(11).isEmpty());
}
