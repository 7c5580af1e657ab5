#include "hub/hub_server.h"

#include "hub/tracker_announcer.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryFile>

#include <asio.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace qz::server {

namespace {

using asio::ip::tcp;

// One read takes at most this much; all connections share the buffer.
constexpr std::size_t kReadBufferBytes = 64 * 1024;
// Reads per connection in one loop turn before the others get theirs.
constexpr int kReadsPerTurn = 4;
// Buffers in one gathered write.
constexpr std::size_t kBuffersPerWrite = 64;
// A message shorter than this (a join, a leave, a chat line) is copied onto
// the end of the connection's own buffer instead of being queued by
// reference, so that a loop turn's worth of them goes out as one piece of
// one write; longer ones (the full list) are queued by reference.
constexpr qsizetype kCopyBelow = 1024;
// The connection's own buffer grows to this much, then a new one begins.
constexpr qsizetype kOwnBufferBytes = 64 * 1024;
// A closing connection whose peer does not read is cut after this long.
constexpr auto kLinger = std::chrono::seconds(10);
// The longest pause between two flushes, however long the last one took.
constexpr auto kMaxFlushPause = std::chrono::milliseconds(50);
// Connections taken in one loop turn.
constexpr int kAcceptsPerTurn = 256;
// After accept() failed for want of descriptors, no accepting for this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);

bool outOfDescriptors(const asio::error_code &ec)
{
    return ec == asio::error::no_descriptors || ec.value() == ENFILE ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

} // namespace

struct HubServer::Link
{
    explicit Link(tcp::socket s)
        : socket(std::move(s))
    {}

    tcp::socket socket;
    quint32 id = 0;
    // Unsent arrays from queue[head] on; the first of them from offset on.
    std::vector<QByteArray> queue;
    std::size_t head = 0;
    qsizetype offset = 0;
    qint64 pending = 0;
    bool ownTail = false;      // queue.back() is this connection's own buffer
    bool dirty = false;        // listed for this turn's write
    bool waitingWrite = false; // the kernel's buffer was full
    bool closing = false;      // the core has forgotten it; flushing out
    bool dead = false;         // closed; handlers still queued do nothing
    std::unique_ptr<asio::steady_timer> linger;
};

struct HubServer::Loop
{
    explicit Loop(HubServer &s)
        : server(s)
        , io(1)
        , acceptor(io)
        , housekeeping(io)
        , acceptPause(io)
        , flushTimer(io)
        , readBuffer(kReadBufferBytes)
    {}

    HubServer &server;
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::steady_timer housekeeping;
    asio::steady_timer acceptPause;
    // Writes are paced: the next flush waits at least as long as the last
    // one took, so a busy hub spends no more than half its time in send
    // calls and writes more per call, while a quiet one writes at once.
    asio::steady_timer flushTimer;
    std::chrono::steady_clock::time_point nextFlush;
    std::unique_ptr<TrackerAnnouncer> announcer;
    std::unordered_map<quint32, std::shared_ptr<Link>> links;  // known to the core
    std::unordered_map<Link *, std::shared_ptr<Link>> closing; // flushing out
    std::vector<std::shared_ptr<Link>> dirty;
    bool flushPosted = false;
    int trimCountdown = 0;
    std::vector<char> readBuffer;
    int spareDescriptor = -1;
    quint32 nextId = 1;
    std::thread thread;
    std::atomic<bool> started{false};
    // Password checks (thousands of hash rounds each) run here, not on the
    // loop's thread.
    asio::thread_pool workers{1};

    void acceptNext();
    void accepted(tcp::socket socket);
    void shedOne();
    void tick();
    void readFrom(const std::shared_ptr<Link> &l);
    void armRead(const std::shared_ptr<Link> &l);
    void lost(const std::shared_ptr<Link> &l);
    void enqueue(const std::shared_ptr<Link> &l, const QByteArray &bytes);
    void markDirty(const std::shared_ptr<Link> &l);
    void flushAll();
    // Writes what it can; false when the connection failed and is gone.
    bool writeSome(const std::shared_ptr<Link> &l);
    void startClosing(const std::shared_ptr<Link> &l);
    void finishClosing(const std::shared_ptr<Link> &l);
    void destroy(const std::shared_ptr<Link> &l);
};

HubServer::HubServer(HubConfig config, Log log)
    : m_log(log)
    , m_core(std::move(config), *this, log)
    , m_loop(std::make_unique<Loop>(*this))
{
    m_core.setPasswordCheck([this](AccountList candidates, QString credentials,
                                   std::function<void(std::optional<Account>)> done) {
        Loop &loop = *m_loop;
        asio::post(loop.workers, [&loop, candidates = std::move(candidates),
                                  credentials = std::move(credentials),
                                  done = std::move(done)]() mutable {
            const Account *a = candidates.match(credentials);
            std::optional<Account> result = a ? std::optional<Account>(*a) : std::nullopt;
            asio::post(loop.io,
                       [done = std::move(done), result = std::move(result)] { done(result); });
        });
    });
}

HubServer::~HubServer()
{
    stop();
    // Also when start() failed after loading: the writer must not outlive
    // the loop it wakes.
    m_core.finishNewsWrites();
    // What is left closes with the sockets.
    m_loop->links.clear();
    m_loop->closing.clear();
    m_loop->dirty.clear();
    if (m_loop->spareDescriptor >= 0)
        ::close(m_loop->spareDescriptor);
}

bool HubServer::running() const
{
    return m_loop->started.load() && std::this_thread::get_id() != m_loop->thread.get_id();
}

void HubServer::post(std::function<void()> f)
{
    asio::post(m_loop->io, std::move(f));
}

int HubServer::socketCount() const
{
    return const_cast<HubServer *>(this)->call([this](HubCore &) {
        return static_cast<int>(m_loop->links.size() + m_loop->closing.size());
    });
}

bool HubServer::start(QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const HubConfig &c = m_core.config();
    if (!c.home.isEmpty()) {
        // Posts, bans and scores are kept there: a hub that cannot keep them
        // would lose them without anyone knowing.
        QDir().mkpath(c.home);
        QTemporaryFile probe(QDir(c.home).filePath(QStringLiteral(".write-test-XXXXXX")));
        if (!probe.open() || probe.write("x", 1) != 1 || !probe.flush()) {
            const QString why = QStringLiteral("the hub folder %1 cannot be written: %2")
                                    .arg(c.home, probe.errorString());
            m_log.warn(QStringLiteral("home-not-writable path=%1 error=%2")
                           .arg(quoted(c.home), quoted(probe.errorString())));
            return fail(why);
        }
    }
    m_core.loadFiles();
    // A big board takes a while to write: never on the loop.
    m_core.writeNewsInBackground([this] { post([this] { m_core.newsWritten(); }); });

    Loop &loop = *m_loop;
    const QHostAddress address = c.listenAddress.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4)
                                                           : QHostAddress(c.listenAddress);
    asio::error_code ec;
    if (address.isNull() || address.protocol() != QAbstractSocket::IPv4Protocol) {
        m_log.warn(
            QStringLiteral("listen-failed port=%1 error=\"bad listen address\"").arg(c.port));
        return fail(QStringLiteral("bad listen address"));
    }
    const tcp::endpoint endpoint(asio::ip::address_v4(address.toIPv4Address()), c.port);
    loop.acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        loop.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        loop.acceptor.bind(endpoint, ec);
    // Room for a crowd reconnecting at once after a restart.
    if (!ec)
        loop.acceptor.listen(4096, ec);
    if (ec) {
        const QString why = QString::fromStdString(ec.message());
        m_log.warn(QStringLiteral("listen-failed port=%1 error=%2").arg(c.port).arg(quoted(why)));
        loop.acceptor.close();
        return fail(why);
    }
    loop.acceptor.non_blocking(true);
    m_port = loop.acceptor.local_endpoint().port();
    // Kept so that a connection can still be taken and closed when the
    // descriptors run out.
    loop.spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    m_log.info(QStringLiteral("listening address=%1 port=%2 name=%3 max_users=%4")
                   .arg(address.toString())
                   .arg(m_port)
                   .arg(quoted(c.name))
                   .arg(c.maxUsers));
    if (c.scoreKey.isEmpty())
        m_log.warn(QStringLiteral("no-score-key: Mixle scores are refused until score_key is set"));
    if (!c.tracker.isEmpty()) {
        loop.announcer = std::make_unique<TrackerAnnouncer>(loop.io, c, m_port, m_log,
                                                            [this] { return m_core.userCount(); });
        loop.announcer->start();
    }
    loop.acceptNext();
    loop.tick();
    loop.thread = std::thread([&loop] { loop.io.run(); });
    loop.started = true;
    return true;
}

void HubServer::stop()
{
    Loop &loop = *m_loop;
    if (!loop.thread.joinable())
        return;
    loop.workers.join();
    asio::post(loop.io, [&loop] {
        loop.announcer.reset();
        loop.io.stop();
    });
    wait();
    // The last news change is on disk before stop() returns.
    m_core.finishNewsWrites();
}

void HubServer::wait()
{
    if (m_loop->thread.joinable() && std::this_thread::get_id() != m_loop->thread.get_id())
        m_loop->thread.join();
    m_loop->started = false;
}

// ---- accepting ----

void HubServer::Loop::acceptNext()
{
    acceptor.async_accept([this](const asio::error_code &ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted)
            return;
        if (ec) {
            if (outOfDescriptors(ec)) {
                // Not spinning on a queue that cannot be emptied: the newest
                // connection is shed and accepting waits a moment.
                server.m_log.warn(QStringLiteral("accept-failed error=%1 pause_ms=%2")
                                      .arg(quoted(QString::fromStdString(ec.message())))
                                      .arg(kAcceptPause.count()));
                shedOne();
                acceptPause.expires_after(kAcceptPause);
                acceptPause.async_wait([this](const asio::error_code &e) {
                    if (!e)
                        acceptNext();
                });
                return;
            }
            acceptNext();
            return;
        }
        accepted(std::move(socket));
        // Whoever else is waiting comes in now too, not one per loop turn.
        for (int i = 0; i < kAcceptsPerTurn; ++i) {
            asio::error_code e;
            tcp::socket next(io);
            acceptor.accept(next, e);
            if (e)
                break; // would block, or the next async accept sees it
            accepted(std::move(next));
        }
        acceptNext();
    });
}

void HubServer::Loop::shedOne()
{
    if (spareDescriptor < 0)
        return;
    ::close(spareDescriptor);
    const int shed = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (shed >= 0)
        ::close(shed);
    spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void HubServer::Loop::accepted(tcp::socket socket)
{
    asio::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec)
        return; // gone already
    socket.non_blocking(true, ec);
    socket.set_option(tcp::no_delay(true), ec);
    auto l = std::make_shared<Link>(std::move(socket));
    l->id = nextId++;
    if (nextId == 0)
        nextId = 1;
    links.emplace(l->id, l);
    const quint32 address = peer.address().is_v4() ? peer.address().to_v4().to_uint() : 0;
    server.m_core.opened(l->id, address);
    if (!l->dead)
        readFrom(l); // bytes may have come with the connection
}

// ---- reading ----

void HubServer::Loop::armRead(const std::shared_ptr<Link> &l)
{
    l->socket.async_wait(tcp::socket::wait_read, [this, l](const asio::error_code &ec) {
        if (l->dead)
            return;
        if (ec) {
            lost(l);
            return;
        }
        readFrom(l);
    });
}

void HubServer::Loop::readFrom(const std::shared_ptr<Link> &l)
{
    for (int i = 0; i < kReadsPerTurn; ++i) {
        asio::error_code ec;
        const std::size_t n = l->socket.read_some(asio::buffer(readBuffer), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            armRead(l); // drained: the next edge wakes us
            return;
        }
        if (ec || n == 0) {
            lost(l);
            return;
        }
        if (l->closing) {
            continue; // the exchange is over: read to the end and drop it
        }
        server.m_core.receive(l->id, QByteArrayView(readBuffer.data(), static_cast<qsizetype>(n)));
        if (l->dead || l->closing)
            return; // the core closed it while reading; closing reads on its own
    }
    // Not drained: the rest waits for the next turn, after the others.
    asio::post(io, [this, l] {
        if (!l->dead)
            readFrom(l);
    });
}

void HubServer::Loop::lost(const std::shared_ptr<Link> &l)
{
    if (l->dead)
        return;
    if (l->closing) {
        destroy(l);
        return;
    }
    destroy(l);
    server.m_core.closed(l->id);
}

void HubServer::Loop::destroy(const std::shared_ptr<Link> &l)
{
    l->dead = true;
    asio::error_code ec;
    l->socket.close(ec);
    if (l->linger)
        l->linger->cancel();
    l->queue.clear();
    l->ownTail = false;
    l->pending = 0;
    links.erase(l->id);
    closing.erase(l.get());
}

// ---- writing ----

void HubServer::send(quint32 connection, const QByteArray &bytes)
{
    sendAndCount(connection, bytes);
}

qint64 HubServer::sendAndCount(quint32 connection, const QByteArray &bytes)
{
    const auto it = m_loop->links.find(connection);
    if (it == m_loop->links.end())
        return 0;
    if (!bytes.isEmpty())
        m_loop->enqueue(it->second, bytes);
    return it->second->pending;
}

void HubServer::Loop::enqueue(const std::shared_ptr<Link> &l, const QByteArray &bytes)
{
    if (bytes.size() >= kCopyBelow) {
        l->queue.push_back(bytes);
        l->ownTail = false;
    } else if (l->ownTail && l->queue.back().size() + bytes.size() <= kOwnBufferBytes) {
        // Only this connection holds it: appending copies no more than bytes.
        l->queue.back().append(bytes);
    } else {
        QByteArray own;
        own.reserve(std::max<qsizetype>(256, bytes.size()));
        own.append(bytes);
        l->queue.push_back(std::move(own));
        l->ownTail = true;
    }
    l->pending += bytes.size();
    markDirty(l);
}

void HubServer::Loop::markDirty(const std::shared_ptr<Link> &l)
{
    if (l->dirty || l->waitingWrite)
        return;
    l->dirty = true;
    dirty.push_back(l);
    if (flushPosted)
        return;
    flushPosted = true;
    if (std::chrono::steady_clock::now() >= nextFlush) {
        // Runs after the handlers already due this turn, so all they send
        // goes out in one write per connection.
        asio::post(io, [this] { flushAll(); });
        return;
    }
    flushTimer.expires_at(nextFlush);
    flushTimer.async_wait([this](const asio::error_code &ec) {
        if (!ec)
            flushAll();
    });
}

void HubServer::Loop::flushAll()
{
    flushPosted = false;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Link>> due;
    due.swap(dirty);
    for (const std::shared_ptr<Link> &l : due) {
        l->dirty = false;
        if (!l->dead && !l->waitingWrite)
            writeSome(l);
    }
    const auto end = std::chrono::steady_clock::now();
    nextFlush = end + std::min<std::chrono::steady_clock::duration>(end - start, kMaxFlushPause);
}

bool HubServer::Loop::writeSome(const std::shared_ptr<Link> &l)
{
    std::array<iovec, kBuffersPerWrite> buffers;
    while (l->head < l->queue.size()) {
        std::size_t count = 0;
        for (std::size_t i = l->head; i < l->queue.size() && count < buffers.size(); ++i) {
            const QByteArray &b = l->queue[i];
            const qsizetype skip = i == l->head ? l->offset : 0;
            buffers[count].iov_base = const_cast<char *>(b.constData() + skip);
            buffers[count].iov_len = static_cast<std::size_t>(b.size() - skip);
            ++count;
        }
        msghdr message{};
        message.msg_iov = buffers.data();
        message.msg_iovlen = count;
        const ssize_t sent = ::sendmsg(l->socket.native_handle(), &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            l->waitingWrite = true;
            l->socket.async_wait(tcp::socket::wait_write, [this, l](const asio::error_code &e) {
                l->waitingWrite = false;
                if (l->dead)
                    return;
                if (e) {
                    lost(l);
                    return;
                }
                writeSome(l);
            });
            return true;
        }
        if (sent < 0) {
            lost(l);
            return false;
        }
        std::size_t written = static_cast<std::size_t>(sent);
        l->pending -= static_cast<qint64>(written);
        while (written > 0) {
            const QByteArray &b = l->queue[l->head];
            const std::size_t left = static_cast<std::size_t>(b.size() - l->offset);
            if (written < left) {
                l->offset += static_cast<qsizetype>(written);
                break;
            }
            written -= left;
            l->queue[l->head] = QByteArray();
            ++l->head;
            l->offset = 0;
        }
    }
    // All out: keep nothing allocated for an idle connection.
    if (l->queue.capacity() > 16)
        std::vector<QByteArray>().swap(l->queue);
    else
        l->queue.clear();
    l->ownTail = false;
    l->head = 0;
    l->offset = 0;
    if (l->closing)
        finishClosing(l);
    return true;
}

// ---- closing ----

void HubServer::close(quint32 connection, bool flush)
{
    Loop &loop = *m_loop;
    const auto it = loop.links.find(connection);
    if (it == loop.links.end())
        return;
    std::shared_ptr<Link> l = it->second;
    loop.links.erase(it);
    // The core has forgotten the connection: nothing may come back from it.
    if (!flush) {
        loop.destroy(l);
        return;
    }
    loop.startClosing(l);
}

void HubServer::Loop::startClosing(const std::shared_ptr<Link> &l)
{
    l->closing = true;
    closing.emplace(l.get(), l);
    // A peer that never reads would keep the socket for ever.
    l->linger = std::make_unique<asio::steady_timer>(io, kLinger);
    l->linger->async_wait([this, l](const asio::error_code &ec) {
        if (!ec && !l->dead)
            destroy(l);
    });
    if (l->head >= l->queue.size())
        finishClosing(l);
    // Otherwise the pending write finishes it.
}

void HubServer::Loop::finishClosing(const std::shared_ptr<Link> &l)
{
    // Everything written: send the end, then read until the peer closes
    // too, so that its last bytes do not make the kernel reset the
    // connection before it has read ours.
    asio::error_code ec;
    l->socket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
        destroy(l);
        return;
    }
    asio::post(io, [this, l] {
        if (!l->dead)
            readFrom(l);
    });
}

qint64 HubServer::pendingOutput(quint32 connection) const
{
    const auto it = m_loop->links.find(connection);
    return it == m_loop->links.end() ? 0 : it->second->pending;
}

// ---- housekeeping ----

void HubServer::Loop::tick()
{
    housekeeping.expires_after(std::chrono::seconds(1));
    housekeeping.async_wait([this](const asio::error_code &ec) {
        if (ec)
            return;
        server.m_core.housekeeping();
#ifdef __GLIBC__
        // What a burst of logins or a flood of output left free goes back
        // to the system, so an idle hub stays small.
        if (++trimCountdown >= 10) {
            trimCountdown = 0;
            malloc_trim(0);
        }
#endif
        if (announcer)
            announcer->noteUserCount(server.m_core.userCount());
        tick();
    });
}

} // namespace qz::server
