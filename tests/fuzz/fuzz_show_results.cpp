// Feeds random bytes to SHOWRESULTS as a result block and to the search-reply
// recogniser as the front of a transfer connection. The results list never
// holds more than RESULTIN + 1 rows, every row has a 24-digit CRC, and the
// recogniser never consumes more than it was given.
#include "core/clock.h"
#include "core/main_state.h"
#include "hub/hub_sender.h"
#include "hub/sort_order.h"
#include "protocol/result_block.h"
#include "settings/settings.h"
#include "share/peer_reply.h"
#include "share/search_session.h"

#include <QDateTime>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct NoHub final : qz::HubSender
{
    bool isConnected() const override { return true; }
    bool sendToHub(const QByteArray &) override { return true; }
};

struct FixedClock final : qz::Clock
{
    QDateTime now() const override { return QDateTime(QDate(2026, 1, 5), QTime(12, 0)); }
};

struct World
{
    qz::Settings settings{qz::SettingsDefaults{}};
    NoHub hub;
    FixedClock clock;
    qz::MainState state;
    qz::SortOrderFlag sortOrder;
    qz::share::SearchSession session{settings, hub, clock, state, sortOrder, {}};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static World *world = new World;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    const qz::ResultBlockParse parsed = qz::parseResultBlock(bytes);
    check(parsed.consumed <= bytes.size());

    qz::share::SearchSession &session = world->session;
    world->settings.set<qz::SettingKey::RESULTIN>(250);
    if (session.results().rowCount() > 250)
        session.results().clear();
    session.SHOWRESULTS(bytes, 7, 0x0A000001, size % 2, QStringLiteral("0/3"), 40004);
    check(session.results().rowCount() <= 251);
    for (int r = 0; r < session.results().rowCount(); ++r)
        check(session.results().row(r).crc.size() == 24);
    if (session.results().rowCount() > 0) {
        session.headerClicked(int(size % 7));
        check(!session.copyLinkText(0).isEmpty());
    }

    // The reply reader, fed the bytes in pieces as a socket would hand them
    // over, never takes more than it is given nor keeps more than announced.
    qz::share::PeerReplyReader reader(
        {[](const qz::share::PeerReply &) { return true; }, [] { return 250; }});
    QByteArray held;
    const qsizetype piece = 1 + qsizetype(size % 97);
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        held += bytes.mid(at, piece);
        const qz::share::PeerReplyReader::Step step = reader.feed(0, held);
        check(step.consumed <= held.size());
        if (step.status == qz::share::PeerReplyReader::NotMine)
            break;
        held.remove(0, step.consumed);
        if (step.status == qz::share::PeerReplyReader::Handled) {
            check(step.reply.block.size() <= qsizetype(step.reply.length));
            break;
        }
        if (step.status == qz::share::PeerReplyReader::Refused)
            break;
    }
    reader.reset(0);
    check(reader.heldBytes() == 0);
    return 0;
}
