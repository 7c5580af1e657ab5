/*
 * Announces the hub to a tracker over TCP with asio. announceNow() resolves the tracker address,
 * connects, writes one announce message and reads until a whole reply frame arrives, with one
 * deadline over the whole exchange. At most one Attempt is live, held in m_attempt, and finish()
 * ends it, closes its socket and logs the outcome. start() announces once and arms the regular
 * interval. noteUserCount() arms a one-shot timer for an earlier announce after the user count
 * changes, and that announce restarts the interval.
 */
#include "hub/tracker_announcer.h"

#include "protocol/tracker_protocol.h"

#include <asio.hpp>

namespace qz::server {

namespace {
// Covers the resolve, connect, write and read together.
constexpr auto kAnnounceDeadline = std::chrono::seconds(20);
using asio::ip::tcp;
} // namespace

struct TrackerAnnouncer::Timers
{
    explicit Timers(asio::io_context &io)
        : interval(io)
        , soon(io)
    {}
    asio::steady_timer interval;
    asio::steady_timer soon;
};

// One announce connection. Its handlers may run after the announcer gave it
// up; owner is then null and they do nothing.
struct TrackerAnnouncer::Attempt
{
    explicit Attempt(asio::io_context &io)
        : resolver(io)
        , socket(io)
        , deadline(io)
    {}
    TrackerAnnouncer *owner = nullptr;
    tcp::resolver resolver;
    tcp::socket socket;
    asio::steady_timer deadline;
    QByteArray out;
    // The read chunk. reply accumulates every chunk received.
    std::array<char, 64> in{};
    QByteArray reply;
};

TrackerAnnouncer::TrackerAnnouncer(asio::io_context &io, const HubConfig &config, quint16 hubPort,
                                   Log log, std::function<int()> userCount)
    : m_io(io)
    , m_config(config)
    , m_hubPort(hubPort)
    , m_log(std::move(log))
    , m_userCount(std::move(userCount))
    , m_timers(std::make_unique<Timers>(io))
{}

TrackerAnnouncer::~TrackerAnnouncer()
{
    if (m_attempt) {
        // owner is cleared first, so handlers that complete with errors after the close and
        // cancels do nothing.
        m_attempt->owner = nullptr;
        asio::error_code ec;
        m_attempt->socket.close(ec);
        m_attempt->resolver.cancel();
        m_attempt->deadline.cancel();
    }
}

void TrackerAnnouncer::start()
{
    announceNow();
    scheduleInterval();
}

void TrackerAnnouncer::scheduleInterval()
{
    // expires_after() cancels a pending wait, so rescheduling from the change timer replaces the
    // running interval; the old handler then sees an error.
    m_timers->interval.expires_after(std::chrono::milliseconds(m_config.announceIntervalMs));
    m_timers->interval.async_wait([this](const asio::error_code &ec) {
        if (ec)
            return; // cancelled, or the announcer is gone
        announceNow();
        scheduleInterval();
    });
}

bool TrackerAnnouncer::changeAnnouncePending() const
{
    return m_soonPending;
}

void TrackerAnnouncer::noteUserCount(int users)
{
    // Skipped when the count matches the last announce or an early announce is already waiting, so
    // a burst of changes yields one announce.
    if (users == m_announcedUsers || m_soonPending)
        return;
    m_soonPending = true;
    m_timers->soon.expires_after(std::chrono::milliseconds(kChangeDelayMs));
    m_timers->soon.async_wait([this](const asio::error_code &ec) {
        if (ec)
            return;
        m_soonPending = false;
        announceNow();
        scheduleInterval(); // the regular interval counts from here
    });
}

QByteArray TrackerAnnouncer::announceMessage() const
{
    tracker::toTracker::Announce a;
    a.name = m_config.name;
    a.description = m_config.description;
    // An empty host asks the tracker to list the address it sees us at.
    a.address = m_config.publicAddress.isEmpty() ? QStringLiteral(":%1").arg(m_hubPort)
                                                 : m_config.publicAddress;
    // A negative count is sent as 0.
    a.users = static_cast<quint32>(std::max(0, m_userCount()));
    a.maxUsers = static_cast<quint32>(m_config.maxUsers);
    return tracker::build(a);
}

void TrackerAnnouncer::announceNow()
{
    // Recorded before any check, so noteUserCount() compares against it even when this announce
    // then fails.
    m_announcedUsers = std::max(0, m_userCount());
    // A previous attempt still running is ended and logged as a failure before the new one starts.
    if (m_attempt)
        finish(QStringLiteral("still running at the next announce"));
    // The host is what comes before the last colon. "host:7000" gives port 7000, "host" gives the
    // default port, and "host:" fails the number parse and is refused.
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
    const QByteArray bytes = announceMessage();
    // An empty message is how tracker::build() signals fields that are too long.
    if (bytes.isEmpty()) {
        m_log.warn(QStringLiteral("announce-failed tracker=%1 error=%2")
                       .arg(quoted(m_config.tracker),
                            quoted(QStringLiteral("name, description or address too long"))));
        return;
    }
    auto a = std::make_shared<Attempt>(m_io);
    a->owner = this;
    a->out = bytes;
    m_attempt = a;
    a->deadline.expires_after(kAnnounceDeadline);
    // When finish() cancels the timer, ec is set and nothing happens.
    a->deadline.async_wait([a](const asio::error_code &ec) {
        if (!ec && a->owner)
            a->owner->finish(QStringLiteral("no answer in time"));
    });
    const auto failed = [a](const asio::error_code &ec) {
        if (a->owner)
            a->owner->finish(QString::fromStdString(ec.message()));
    };
    a->resolver.async_resolve(
        host.toStdString(), std::to_string(port),
        [a, failed](const asio::error_code &ec, const tcp::resolver::results_type &results) {
            // Every step checks owner first, because finish() or the destructor may already have
            // given up this attempt.
            if (!a->owner)
                return;
            if (ec)
                return failed(ec);
            asio::async_connect(
                a->socket, results, [a, failed](const asio::error_code &e, const tcp::endpoint &) {
                    if (!a->owner)
                        return;
                    if (e)
                        return failed(e);
                    asio::async_write(
                        a->socket, asio::buffer(a->out.constData(), std::size_t(a->out.size())),
                        [a, failed](const asio::error_code &we, std::size_t) {
                            if (!a->owner)
                                return;
                            if (we)
                                return failed(we);
                            // The answer, read until it is whole or wrong.
                            auto readMore = std::make_shared<std::function<void()>>();
                            *readMore = [a, failed, readMore] {
                                // readMore holds a shared_ptr to itself, which keeps the function
                                // alive between reads. Every exit path sets it to null so that the
                                // cycle is freed.
                                a->socket.async_read_some(
                                    asio::buffer(a->in),
                                    [a, failed, readMore](const asio::error_code &re,
                                                          std::size_t n) {
                                        if (!a->owner) {
                                            *readMore = nullptr; // break the cycle
                                            return;
                                        }
                                        if (re) {
                                            *readMore = nullptr;
                                            return failed(re);
                                        }
                                        a->reply.append(a->in.data(), qsizetype(n));
                                        // The whole accumulated buffer is framed again after each
                                        // chunk.
                                        const auto f = tracker::frameTrackerReply(a->reply);
                                        // A complete AnnounceAck succeeds. A malformed or complete
                                        // frame of another kind fails, and anything else reads
                                        // again.
                                        if (f.isComplete() &&
                                            f.entry == tracker::TrackerReply::AnnounceAck) {
                                            *readMore = nullptr;
                                            a->owner->finish({});
                                        } else if (f.status == ParseStatus::Malformed ||
                                                   f.isComplete()) {
                                            *readMore = nullptr;
                                            a->owner->finish(QStringLiteral("unexpected answer"));
                                        } else {
                                            (*readMore)();
                                        }
                                    });
                            };
                            (*readMore)();
                        });
                });
        });
}

void TrackerAnnouncer::finish(const QString &failure)
{
    if (!m_attempt)
        return;
    // Moving m_attempt out makes a second call return early, while the local keeps the attempt
    // alive through the cleanup.
    std::shared_ptr<Attempt> a = std::move(m_attempt);
    a->owner = nullptr;
    asio::error_code ec;
    a->deadline.cancel();
    a->resolver.cancel();
    a->socket.close(ec);
    if (failure.isEmpty()) {
        m_log.info(QStringLiteral("announced tracker=%1 users=%2")
                       .arg(quoted(m_config.tracker))
                       .arg(m_userCount()));
        if (onAcknowledged)
            onAcknowledged();
    } else {
        m_log.warn(QStringLiteral("announce-failed tracker=%1 error=%2")
                       .arg(quoted(m_config.tracker), quoted(failure)));
    }
}

} // namespace qz::server
