// What one more chat line costs the view after 1,000 and after 100,000 lines.
//
// The view appends only what the chat body gained: the reader continues from
// where it stopped and the new runs go to the end of the document. The old
// way, reading the whole document again for every line, is measured
// beside it at 1,000 and 10,000 lines for comparison. The figures printed at
// the end are ratios of times measured in this run.

#include "chat/chat_directory.h"
#include "chat/public_chat.h"
#include "chat/rich_text.h"
#include "chat/rtf_reader.h"
#include "chat/sound_player.h"
#include "core/clock.h"
#include "core/main_state.h"
#include "settings/settings.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <ctime>
#include <map>

namespace {

class Directory final : public qz::chat::ChatDirectory
{
public:
    std::optional<User> user(int number) const override
    {
        return User{QStringLiteral("user%1").arg(number), number % 20 == 0 ? 12 : 1};
    }
    bool isIgnored(int) const override { return false; }
    QStringList nicknames() const override { return {}; }
};

class Silent final : public qz::chat::SoundPlayer
{
public:
    void play(const QString &) override {}
};

class FixedClock final : public qz::Clock
{
public:
    QDateTime now() const override { return QDateTime(QDate(2026, 1, 5), QTime(14, 3, 9)); }
};

// The chat and what the view does with each render, minus the widget.
struct World
{
    qz::Settings settings{qz::SettingsDefaults{}};
    FixedClock clock;
    qz::MainState mainState;
    Directory directory;
    Silent sound;
    qz::chat::PublicChat chat{settings, clock, mainState, directory, sound, QString()};
    qz::chat::RtfReader reader;
    bool fullEveryLine = false;
    qsizetype shown = 0; // characters shown, so the work cannot be skipped

    World()
    {
        settings.set<qz::SettingKey::SND_CHAT>(false);
        settings.set<qz::SettingKey::TIMESTMP>(true);
        QObject::connect(&chat, &qz::chat::PublicChat::rendered, &chat,
                         [this](bool full, const QString &added) {
                             if (fullEveryLine) {
                                 shown = 0;
                                 for (const auto &run : qz::chat::RtfReader::read(chat.document()))
                                     shown += run.text.size();
                                 return;
                             }
                             if (full) {
                                 reader = qz::chat::RtfReader();
                                 reader.feed(qz::chat::documentStart(chat.adminColour()));
                                 reader.feed(chat.chatBody());
                             } else {
                                 reader.feed(added);
                             }
                             for (const auto &run : reader.takeRuns())
                                 shown += run.text.size();
                             qz::chat::RtfReader end = reader; // the provisional tail
                             end.feed(qz::chat::documentEnd());
                             end.finish();
                             shown += end.takeRuns().size();
                         });
    }

    void line(int i)
    {
        chat.chatMessage(i % 50, QStringLiteral("line %1 with a link http://example.org/%1 and "
                                                "some more words to make it a usual length")
                                     .arg(i));
    }
};

std::map<std::pair<bool, int>, double> g_perLine; // (full, lines) -> ns per line

// CPU time of this thread: the machine may be busy with other work.
double threadNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void appendAfter(benchmark::State &state, bool fullEveryLine)
{
    const int lines = static_cast<int>(state.range(0));
    World world;
    for (int i = 0; i < lines; ++i)
        world.line(i);
    world.fullEveryLine = fullEveryLine;
    int i = lines;
    const double start = threadNs();
    for (auto _ : state)
        world.line(i++);
    const double ns = threadNs() - start;
    benchmark::DoNotOptimize(world.shown);
    g_perLine[{fullEveryLine, lines}] = ns / static_cast<double>(state.iterations());
}

void BM_AppendLine(benchmark::State &state)
{
    appendAfter(state, false);
}
void BM_FullRenderPerLine(benchmark::State &state)
{
    appendAfter(state, true);
}

BENCHMARK(BM_AppendLine)->Arg(1000)->Arg(100000)->Iterations(2000);
BENCHMARK(BM_FullRenderPerLine)->Arg(1000)->Arg(10000)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto ratio = [](bool full, int a, int b) {
        const auto x = g_perLine.find({full, a});
        const auto y = g_perLine.find({full, b});
        return x == g_perLine.end() || y == g_perLine.end() ? -1.0 : x->second / y->second;
    };
    std::printf("appending line 100,000 / appending line 1,000: %.2f (target at most 2)\n",
                ratio(false, 100000, 1000));
    std::printf("full render per line, 10,000 / 1,000 lines:   %.2f (whole document each line)\n",
                ratio(true, 10000, 1000));
    return 0;
}
