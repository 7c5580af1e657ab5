// How the hub dispatcher scales with the amount buffered: 10 MB of mixed
// small messages against 1 MB, all arriving in one piece. Consuming from
// the front with an offset keeps this linear; the ratio printed at the end
// should stay near 10 (at most 12).
#include "core/clock.h"
#include "core/debug_log.h"
#include "core/main_state.h"
#include "core/network_config.h"
#include "hub/hub_events.h"
#include "hub/hub_session.h"
#include "protocol/alert_sink.h"
#include "protocol/hub_to_client.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

namespace toClient = qz::hub::toClient;

// Swallows every alert the session raises, so alerts add nothing to the timing.
class NullAlerts final : public qz::AlertSink
{
public:
    void ShowAlert(int, const QString &) override {}
};

// Counts every event the session delivers, whatever its kind, so each dispatched message reaches a
// handler that does a little work.
class CountingEvents final : public qz::HubEvents
{
public:
    void chatMessage(quint16, const QString &) override { ++count; }
    void userJoined(const toClient::UserJoined &) override { ++count; }
    void userLeft(quint16) override { ++count; }
    void userStatusChanged(quint16, quint8) override { ++count; }
    qint64 count = 0;
};

// Repeats one pattern (a chat line, a join, a leave, a status change and a keep-alive) until at
// least `bytes` are built. The result overshoots by less than one pattern, which is why the
// reserve adds pattern.size(). For example, a request for 1 MiB gives the smallest whole number of
// patterns at or above 1,048,576 bytes.
QByteArray mixedMessages(qsizetype bytes)
{
    toClient::UserJoined joined;
    joined.user = 12;
    joined.userValue = 3004;
    joined.name = QStringLiteral("someone");
    const QByteArray pattern = qz::hub::build(toClient::Chat{3, QStringLiteral("hello there")}) +
                               qz::hub::build(joined) + qz::hub::build(toClient::UserLeft{12}) +
                               qz::hub::build(toClient::StatusChange{4, 1}) +
                               qz::hub::build(toClient::KeepAlive{});
    QByteArray out;
    out.reserve(bytes + pattern.size());
    while (out.size() < bytes)
        out += pattern;
    return out;
}

struct World
{
    qz::SystemClock clock;
    NullAlerts alerts;
    qz::Settings settings{qz::SettingsDefaults::forProgramFolder(QStringLiteral("/tmp/qz-bench"))};
    qz::DebugLog debugLog{QString()};
    qz::MainState mainState;
    qz::NetworkConfig network;
    CountingEvents events;
    qz::HubSession session{settings, alerts, debugLog, mainState, clock, network};
    World() { session.setEvents(&events); }

    // The whole input is appended at once, and CheckHubBuffer is called until the buffer is empty.
    // Each call must consume something from the front, or this loop would not end.
    void dispatch(const QByteArray &data)
    {
        session.hubBuffer().append(data);
        while (!session.hubBuffer().isEmpty())
            session.CheckHubBuffer();
    }
};

void BM_CheckHubBuffer(benchmark::State &state)
{
    World world;
    // state.range(0) is the Arg value in megabytes: 1 gives 1,048,576 bytes and 10 gives
    // 10,485,760.
    const QByteArray data = mixedMessages(state.range(0) * 1024 * 1024);
    for (auto _ : state)
        world.dispatch(data);
    // Throughput counts the built size, that is, the request rounded up to whole patterns, once
    // per iteration.
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_CheckHubBuffer)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// Dispatches the same data three times on one World and keeps the fastest time in seconds, so a
// single stall does not decide the ratio.
double secondsFor(qsizetype megabytes)
{
    World world;
    const QByteArray data = mixedMessages(megabytes * 1024 * 1024);
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        world.dispatch(data);
        best = std::min(best, double(t.nsecsElapsed()) / 1e9);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Example: 8 ms for 1 MB and 85 ms for 10 MB print a ratio of 10.62.
    const double one = secondsFor(1);
    const double ten = secondsFor(10);
    std::printf("CheckHubBuffer: 1 MB %.1f ms, 10 MB %.1f ms, ratio %.2f (linear: 10, limit 12)\n",
                one * 1e3, ten * 1e3, ten / one);
    benchmark::Shutdown();
    return 0;
}
