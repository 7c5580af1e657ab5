// Feeds random bytes to the hub's logic on a few connections at once: one
// logged in as an operator, one as a user, one fresh. Chunks of the input go
// to the connection its control byte names, or move the clock and run the
// housekeeping. Nothing may crash, hang or read past a buffer.
#include "hub/hub_core.h"
#include "hub/operator_accounts.h"
#include "protocol/client_to_hub.h"

#include <cstdint>

namespace {

struct NullTransport : qz::server::HubTransport
{
    void send(quint32, const QByteArray &b) override { sent += b.size(); }
    void close(quint32, bool) override {}
    qint64 pendingOutput(quint32) const override { return 0; }
    qint64 sent = 0;
};

QByteArray loginBytes(const QString &nick, const QString &credentials)
{
    using namespace qz::hub::toHub;
    QByteArray b = qz::hub::build(Handshake{});
    if (!credentials.isEmpty())
        b += qz::hub::build(OperatorLogin{credentials});
    b += qz::hub::build(ShareSize{10}) + qz::hub::build(LoginUserInfo{4005, nick}) +
         qz::hub::build(PassiveFlag{1}) + qz::hub::build(MaxSlots{3}) +
         qz::hub::build(LoginComplete{});
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NullTransport transport;
    qz::server::HubConfig config;
    config.maxMessageBytes = 4096;
    config.maxChatPerWindow = 1000;
    config.maxSearchesPerWindow = 1000;
    config.maxPushesPerWindow = 1000;
    qz::server::HubCore core(config, transport, qz::server::Log([](const QString &) {}));
    qint64 clock = 0;
    core.setClocks([&clock] { return clock; }, [] { return QDateTime(); });
    core.accounts().put(qz::server::makeAccount(QStringLiteral("op"), QStringLiteral("pw"), 11, 1));

    core.opened(1, 0x7F000001);
    core.receive(1, loginBytes(QStringLiteral("Op"), QStringLiteral("oppw")));
    core.opened(2, 0x7F000002);
    core.receive(2, loginBytes(QStringLiteral("User"), {}));
    core.opened(3, 0x7F000003);

    size_t pos = 0;
    while (pos < size) {
        const uint8_t control = data[pos++];
        const quint32 connection = control & 3;
        const size_t length = std::min<size_t>(control >> 2, size - pos);
        if (connection == 0) {
            clock += static_cast<qint64>(control) * 1000;
            core.housekeeping();
            if (control == 0xFC)
                core.closed(2);
            continue;
        }
        core.receive(connection, QByteArrayView(reinterpret_cast<const char *>(data + pos),
                                                static_cast<qsizetype>(length)));
        pos += length;
    }
    return 0;
}
