// What the chat pane and a private-message window cost per line, and what a
// burst of chat costs the client.
//
// Both views append only what their log gained and drop what the
// scrollback dropped, so one more line costs the same after 100,000 lines as
// after 1,000 (chat) and after 1,000 messages as after 10 (private
// messages). The old way, reading the whole document again for every line,
// is measured beside it for comparison. Then 100,000 chat lines arrive in a
// burst, worked through as the hub dispatcher would (500 lines a read), and
// the memory the client holds afterwards is measured; likewise 100 profiles
// of 1 MB. The figures printed at the end are ratios of times measured in
// this run, and the burst's lines per second and megabytes.

#include "chat_bench_fakes.h"

#include "chat/chat_directory.h"
#include "chat/private_messages.h"
#include "chat/public_chat.h"
#include "chat/rich_text.h"
#include "chat/rtf_reader.h"
#include "chat/sound_player.h"
#include "chat/ui/chat_view.h"
#include "chat/ui/private_message_window.h"
#include "chat/ui/rtf_document_writer.h"
#include "core/clock.h"
#include "core/main_state.h"
#include "hub/hub_sender.h"
#include "protocol/alert_sink.h"
#include "settings/settings.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextDocument>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

using qz::bench::FixedClock;
using qz::bench::NullAlerts;
using qz::bench::NullHub;
using qz::bench::Silent;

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

QString chatText(int i)
{
    return QStringLiteral("line %1 with a link http://example.org/%1 and some more words to make "
                          "it a usual length")
        .arg(i);
}

// The chat with its real pane.
struct ChatWorld
{
    qz::Settings settings{qz::SettingsDefaults{}};
    FixedClock clock;
    qz::MainState mainState;
    Directory directory;
    Silent sound;
    qz::chat::PublicChat chat{settings, clock, mainState, directory, sound, QString()};
    qz::chat::ChatView view{chat, mainState};
    bool fullEveryLine = false;
    qsizetype shown = 0;

    ChatWorld()
    {
        settings.set<qz::SettingKey::SND_CHAT>(false);
        settings.set<qz::SettingKey::TIMESTMP>(true);
        view.resize(900, 600);
        view.show(); // laid out as on the screen
    }

    void line(int i)
    {
        chat.chatMessage(i % 50, chatText(i));
        if (!fullEveryLine)
            return;
        // The old way: the whole document read and laid down again.
        QTextDocument doc;
        QTextCursor c(&doc);
        std::vector<qz::chat::Rgb> colours;
        const auto runs = qz::chat::RtfReader::read(chat.document(), &colours);
        qz::chat::insertRuns(c, runs, colours);
        shown += doc.characterCount();
    }
};

// The private messages with their real windows.
struct PrivateWorld
{
    qz::Settings settings{qz::SettingsDefaults{}};
    FixedClock clock;
    Directory directory;
    NullHub hub;
    NullAlerts alerts;
    Silent sound;
    qz::chat::PrivateMessages pm{settings, clock, directory, hub, alerts, sound, QString()};
    qz::chat::PrivateMessageWindows windows{pm, settings};
    bool fullEveryLine = false;
    qsizetype shown = 0;

    PrivateWorld()
    {
        settings.set<qz::SettingKey::SND_PMSG>(false);
        settings.set<qz::SettingKey::WINONTOP>(false);
    }

    void message(int i)
    {
        pm.ReceivePrivateMessage(7, chatText(i));
        if (fullEveryLine) {
            QTextDocument doc;
            QTextCursor c(&doc);
            std::vector<qz::chat::Rgb> colours;
            const auto runs = qz::chat::RtfReader::read(pm.document(10), &colours);
            qz::chat::insertRuns(c, runs, colours);
            shown += doc.characterCount();
        }
        windows.window(10)->flush();
    }
};

std::map<std::pair<std::string, int>, double> g_perLine; // (what, lines) -> ns per line

// CPU time of this thread: the machine may be busy with other work.
double threadNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double residentMegabytes()
{
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

void chatAppend(benchmark::State &state, bool full)
{
    const int lines = static_cast<int>(state.range(0));
    ChatWorld world;
    for (int i = 0; i < lines; ++i) {
        world.line(i);
        if (i % 500 == 499)
            world.view.flush();
    }
    world.view.flush();
    world.fullEveryLine = full;
    int i = lines;
    const double start = threadNs();
    for (auto _ : state) {
        world.line(i++);
        world.view.flush(); // one render for every line: the worst case
    }
    const double ns = threadNs() - start;
    benchmark::DoNotOptimize(world.shown);
    g_perLine[{full ? "chat-full" : "chat", lines}] = ns / static_cast<double>(state.iterations());
}

void privateAppend(benchmark::State &state, bool full)
{
    const int messages = static_cast<int>(state.range(0));
    PrivateWorld world;
    for (int i = 0; i < messages; ++i)
        world.pm.ReceivePrivateMessage(7, chatText(i));
    world.windows.window(10)->flush();
    world.fullEveryLine = full;
    int i = messages;
    const double start = threadNs();
    for (auto _ : state)
        world.message(i++);
    const double ns = threadNs() - start;
    benchmark::DoNotOptimize(world.shown);
    g_perLine[{full ? "pm-full" : "pm", messages}] = ns / static_cast<double>(state.iterations());
}

void BM_ChatAppendLine(benchmark::State &state)
{
    chatAppend(state, false);
}
void BM_ChatFullRenderPerLine(benchmark::State &state)
{
    chatAppend(state, true);
}
void BM_PrivateAppendMessage(benchmark::State &state)
{
    privateAppend(state, false);
}
void BM_PrivateFullRenderPerMessage(benchmark::State &state)
{
    privateAppend(state, true);
}

BENCHMARK(BM_ChatAppendLine)->Arg(1000)->Arg(100000)->Iterations(2000);
BENCHMARK(BM_ChatFullRenderPerLine)->Arg(1000)->Arg(4000)->Iterations(10);
BENCHMARK(BM_PrivateAppendMessage)->Arg(10)->Arg(1000)->Iterations(2000);
BENCHMARK(BM_PrivateFullRenderPerMessage)->Arg(10)->Arg(1000)->Iterations(20);

struct Burst
{
    double seconds = 0;
    double megabytes = 0;
};

// 100,000 chat lines as one burst: the dispatcher works through its buffer
// a read at a time and the pane shows what is there after each read.
Burst chatBurst(int lines, int linesPerRead)
{
    const double before = residentMegabytes();
    Burst out;
    {
        ChatWorld world;
        const double start = threadNs();
        for (int i = 0; i < lines; ++i) {
            world.chat.chatMessage(i % 50, chatText(i));
            if (i % linesPerRead == linesPerRead - 1)
                QCoreApplication::sendPostedEvents(); // the turn of the event loop
        }
        QCoreApplication::sendPostedEvents();
        out.seconds = (threadNs() - start) / 1e9;
        out.megabytes = residentMegabytes() - before;
    }
    return out;
}

// The same burst with no pane: what the chat's own work costs.
double coreBurstSeconds(int lines)
{
    qz::Settings settings{qz::SettingsDefaults{}};
    FixedClock clock;
    qz::MainState mainState;
    Directory directory;
    Silent sound;
    qz::chat::PublicChat chat{settings, clock, mainState, directory, sound, QString()};
    settings.set<qz::SettingKey::SND_CHAT>(false);
    settings.set<qz::SettingKey::TIMESTMP>(true);
    const double start = threadNs();
    for (int i = 0; i < lines; ++i)
        chat.chatMessage(i % 50, chatText(i));
    return (threadNs() - start) / 1e9;
}

double profilesMegabytes(int profiles, int size)
{
    const double before = residentMegabytes();
    ChatWorld world;
    const QString profile(size, u'p');
    for (int i = 0; i < profiles; ++i) {
        world.chat.profileLine(i % 50, profile);
        QCoreApplication::sendPostedEvents();
    }
    return residentMegabytes() - before;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto ratio = [](const char *what, int a, int b) {
        const auto x = g_perLine.find({what, a});
        const auto y = g_perLine.find({what, b});
        return x == g_perLine.end() || y == g_perLine.end() ? -1.0 : x->second / y->second;
    };
    std::printf("chat: appending line 100,000 / appending line 1,000:   %.2f (target at most 2)\n",
                ratio("chat", 100000, 1000));
    std::printf("chat: full render per line, 4,000 / 1,000 lines:      %.2f (the old way)\n",
                ratio("chat-full", 4000, 1000));
    std::printf("private: appending message 1,000 / message 10:         %.2f (target at most 2)\n",
                ratio("pm", 1000, 10));
    std::printf("private: full render per message, 1,000 / 10:          %.2f (the old way)\n",
                ratio("pm-full", 1000, 10));

    const int kBurst = 100000;
    const double core = coreBurstSeconds(kBurst);
    std::printf("burst of %d chat lines without a pane: %.2f s CPU (%.0f lines/s)\n", kBurst, core,
                kBurst / core);
    const Burst folded = chatBurst(kBurst, 500);
    std::printf("burst of %d chat lines, shown after every 500: %.2f s CPU (%.0f lines/s), "
                "%.1f MB held after it\n",
                kBurst, folded.seconds, kBurst / folded.seconds, folded.megabytes);
    const Burst once = chatBurst(kBurst, kBurst);
    std::printf("burst of %d chat lines, shown once at the end:   %.2f s CPU (%.0f lines/s)\n",
                kBurst, once.seconds, kBurst / once.seconds);
    const Burst each = chatBurst(kBurst / 10, 1);
    std::printf("burst of %d chat lines, shown after every line: %.2f s CPU (%.0f lines/s); "
                "folded / every line, per line: %.2f\n",
                kBurst / 10, each.seconds, (kBurst / 10) / each.seconds,
                (folded.seconds / kBurst) / (each.seconds / (kBurst / 10)));
    std::printf("100 profiles of 1 MB: %.1f MB held after them\n", profilesMegabytes(100, 1 << 20));
    return 0;
}
