// Feeds random text to Mixle's high-score table as the hub's 255, 4 answer.
// The table keeps its five rows and each of the first five entries lands in
// its row; fewer entries leave the other rows fresh.
#include "core/clock.h"
#include "games/mixle.h"
#include "games/random_source.h"
#include "protocol/cp1252.h"
#include "protocol/high_scores.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct World
{
    qz::SystemClock clock;
    qz::games::SeededRandom random{1};
    qz::games::Mixle game{clock, random, {}, nullptr};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static World *world = new World;
    const QString text =
        qz::fromWire(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QList<qz::games::HighScoreEntry> entries = qz::games::parseHighScores(text);
    for (const auto &e : entries)
        check(!e.score.contains(u'}') && !e.name.contains(u'{'));

    world->game.highScores(text);
    check(!world->game.highScoresCovered());
    const auto &rows = world->game.highScoreRows();
    for (int i = 0; i < int(rows.size()); ++i) {
        if (i < entries.size())
            check(rows[std::size_t(i)].name == entries[i].name &&
                  rows[std::size_t(i)].score == entries[i].score);
        else
            check(rows[std::size_t(i)] == qz::games::Mixle::HighScoreRow{});
    }
    return 0;
}
