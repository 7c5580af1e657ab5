#include "app/client.h"

#include "app/clock.h"

#include <QDir>

namespace qz {

Client::Client(ClientOptions options, QObject *parent)
    : QObject(parent)
    , m_home(std::move(options.home))
    , m_ownClock(options.clock ? nullptr : std::make_unique<SystemClock>())
    , m_clock(options.clock ? options.clock : m_ownClock.get())
    , m_debugLog(homePath(QStringLiteral("debug.log")))
    , m_alerts(std::make_unique<AlertService>(*m_clock))
    , m_network(NetworkConfig::load(homePath(QStringLiteral("data/network.conf"))))
{}

Client::~Client() = default;

QString Client::homePath(const QString &relative) const
{
    return QDir(m_home).filePath(relative);
}

} // namespace qz
