#include "hub/tracker_announcer.h"

#include "protocol/tracker_protocol.h"

#include <QTcpSocket>

namespace qz::server {

namespace {
constexpr int kAnnounceDeadlineMs = 20'000;
}

TrackerAnnouncer::TrackerAnnouncer(const HubConfig &config, quint16 hubPort, Log log,
                                   std::function<int()> userCount, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_hubPort(hubPort)
    , m_log(std::move(log))
    , m_userCount(std::move(userCount))
{
    m_interval.setInterval(
        static_cast<int>(std::min<qint64>(m_config.announceIntervalMs, INT_MAX)));
    connect(&m_interval, &QTimer::timeout, this, &TrackerAnnouncer::announceNow);
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(kAnnounceDeadlineMs);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { finish(QStringLiteral("no answer in time")); });
    m_soon.setSingleShot(true);
    m_soon.setInterval(kChangeDelayMs);
    connect(&m_soon, &QTimer::timeout, this, [this] {
        announceNow();
        m_interval.start(); // the regular interval counts from here
    });
}

void TrackerAnnouncer::start()
{
    announceNow();
    m_interval.start();
}

void TrackerAnnouncer::noteUserCount(int users)
{
    if (users != m_announcedUsers && !m_soon.isActive())
        m_soon.start();
}

QByteArray TrackerAnnouncer::announceMessage() const
{
    tracker::toTracker::Announce a;
    a.name = m_config.name;
    a.description = m_config.description;
    // An empty host asks the tracker to list the address it sees us at.
    a.address = m_config.publicAddress.isEmpty() ? QStringLiteral(":%1").arg(m_hubPort)
                                                 : m_config.publicAddress;
    a.users = static_cast<quint32>(std::max(0, m_userCount()));
    a.maxUsers = static_cast<quint32>(m_config.maxUsers);
    return tracker::build(a);
}

void TrackerAnnouncer::announceNow()
{
    m_announcedUsers = std::max(0, m_userCount());
    if (m_socket)
        finish(QStringLiteral("still running at the next announce"));
    const qsizetype colon = m_config.tracker.lastIndexOf(QLatin1Char(':'));
    const QString host = colon < 0 ? m_config.tracker : m_config.tracker.first(colon);
    bool ok = colon < 0;
    const uint port =
        colon < 0 ? tracker::kDefaultPort : m_config.tracker.sliced(colon + 1).toUInt(&ok);
    if (host.isEmpty() || !ok || port == 0 || port > 65535) {
        m_log.warn(QStringLiteral("announce-failed tracker=%1 error=\"bad tracker address\"")
                       .arg(quoted(m_config.tracker)));
        return;
    }
    m_reply.clear();
    m_socket = new QTcpSocket(this);
    QTcpSocket *socket = m_socket;
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        const QByteArray bytes = announceMessage();
        if (bytes.isEmpty()) {
            finish(QStringLiteral("name, description or address too long"));
            return;
        }
        socket->write(bytes);
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        m_reply += socket->readAll();
        const auto f = tracker::frameTrackerReply(m_reply);
        if (f.isComplete() && f.entry == tracker::TrackerReply::AnnounceAck)
            finish({});
        else if (f.status == ParseStatus::Malformed || f.isComplete())
            finish(QStringLiteral("unexpected answer"));
    });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, socket] { finish(socket->errorString()); });
    m_deadline.start();
    socket->connectToHost(host, static_cast<quint16>(port));
}

void TrackerAnnouncer::finish(const QString &failure)
{
    if (!m_socket)
        return;
    m_deadline.stop();
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (failure.isEmpty()) {
        m_log.info(QStringLiteral("announced tracker=%1 users=%2")
                       .arg(quoted(m_config.tracker))
                       .arg(m_userCount()));
        emit acknowledged();
    } else {
        m_log.warn(QStringLiteral("announce-failed tracker=%1 error=%2")
                       .arg(quoted(m_config.tracker), quoted(failure)));
    }
}

} // namespace qz::server
