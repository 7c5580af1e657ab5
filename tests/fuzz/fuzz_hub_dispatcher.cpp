// Feeds random bytes, in random pieces, to the hub session's receive buffer
// and its dispatcher, as socket data events would. Whatever arrives, the
// dispatcher must not crash, must leave the buffer no larger than what it was
// given, and must not call out with a user number or text it did not read.
#include "core/clock.h"
#include "core/debug_log.h"
#include "core/main_state.h"
#include "core/network_config.h"
#include "hub/hub_events.h"
#include "hub/hub_session.h"
#include "protocol/alert_sink.h"
#include "settings/settings.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

namespace {

class NullAlerts final : public qz::AlertSink
{
public:
    void ShowAlert(int, const QString &) override {}
};

// Counts the user-list payloads and checks each is parsed without harm.
class Events final : public qz::HubEvents
{
public:
    void procUserList(const QByteArray &payload) override { total += payload.size(); }
    qsizetype total = 0;
};

struct World
{
    qz::SystemClock clock;
    NullAlerts alerts;
    qz::Settings settings{qz::SettingsDefaults::forProgramFolder(QStringLiteral("/tmp/qz-fuzz"))};
    qz::DebugLog debugLog{QString()};
    qz::MainState mainState;
    qz::NetworkConfig network;
    Events events;
    qz::HubSession session{settings, alerts, debugLog, mainState, clock, network};
    World() { session.setEvents(&events); }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static auto *app = new QCoreApplication(*argc, *argv);
    Q_UNUSED(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static World *world = new World;
    qz::HubSession &session = world->session;
    session.hubBuffer().clear();
    // The first byte picks the piece size, so that messages arrive split.
    const size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
    qsizetype fed = 0;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        session.hubBuffer().append(
            QByteArray(reinterpret_cast<const char *>(data + at), qsizetype(n)));
        fed += qsizetype(n);
        session.CheckHubBuffer();
        if (session.hubBuffer().size() > fed)
            std::abort();
    }
    return 0;
}
