// Load generator for qzhub, on plain sockets and epoll (no Qt event loop, so
// the generator is not the bottleneck). For each user count N it measures, in
// one run:
//
//   baseline  a loopback writer (a child process) that takes N connections
//             and sends each the very bytes the hub would send in a join
//             storm (handshake answer, full list, every later join), with
//             one write per connection per loop turn;
//   storm     N users log in to a real qzhub (started as its own process)
//             and each must receive every later join, byte for byte;
//   memory    the hub's resident memory per idle logged-in user;
//   chat      ten users send chat at doubling rates; a rate counts when
//             every line reaches every user within the step plus a second.
//
// The storm is reported as a ratio to the baseline of the same run.
//
//   hub_load [--hub PATH] [--users 2000,5000] [--chat-users 5000]
//            [--step-seconds 2] [--max-rate 12800] [--in-flight 500]
//            [--idle-seconds 11] [--baseline no] [--min-rate 100]
//            [--soak-seconds 60 --soak-rate 20 --hostile 100]
//            [--spread-addresses yes] [--hub-set KEY=VALUE ...]
//
// The soak (with --soak-seconds) follows the chat steps: the users chat for
// that long while the hostile connections attack (large messages before the
// login, passive-flag floods, operator password guesses, garbage), each
// reconnecting as soon as the hub drops it. No well-behaved user may be
// dropped; the latency of each line to the slowest user is reported.
//
// Not run by CI (only built).

#include "protocol/client_to_hub.h"
#include "protocol/hub_to_client.h"
#include "protocol/user_list.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Passed to posix_spawn, so qzhub and InspIRCd inherit the generator's environment.
extern char **environ;

namespace {

using namespace qz::hub;
using Clock = std::chrono::steady_clock;

// Line k is sent by user k % kSenders, so the first ten users do all the sending in the chat steps
// and the soak.
constexpr int kSenders = 10;
constexpr int kNickDigits = 6; // "u000123": every record and join the same size
// Every chat step and the soak send this one line, so every chat message received has the same
// size, Wire::line, and byte counts divide into whole lines.
const QString kLine = QStringLiteral("load test line of thirty-two ch."); // 32 characters

// The length is given explicitly, so zero bytes inside the message are copied too.
std::string str(const QByteArray &b)
{
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// Zero-pads the index to kNickDigits digits after "u": 123 gives "u000123". An index above 999999
// would give a longer nickname and break the equal sizes Wire relies on.
std::string nickOf(int i)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "u%0*d", kNickDigits, i);
    return buf;
}

// Elapsed wall time as a fraction, for example 1.5 after 1500 ms.
double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Sizes of what the hub sends, from the protocol's own builders.
struct Wire
{
    std::size_t record = 0; // one full-list record
    std::size_t join = 0;   // one join
    std::size_t line = 0;   // one chat line as received
    std::string handshake, reply, chat;
    // The login user i sends after the handshake reply. attack() takes login(0) and overwrites its
    // nickname in place.
    std::string login(int i) const
    {
        const QString nick = QString::fromStdString(nickOf(i));
        return str(build(toHub::ShareSize{100}) + build(toHub::LoginUserInfo{4001, nick}) +
                   build(toHub::PassiveFlag{0}) + build(toHub::MaxSlots{3}) +
                   build(toHub::LoginComplete{}));
    }
    // Measures one record, one join and one received chat line by building them for user 0's
    // nickname. Because every nickname has the same length, these sizes hold for every user, and
    // the readers turn byte counts into records, joins and lines by dividing by them.
    Wire()
    {
        const QString nick = QString::fromStdString(nickOf(0));
        record =
            static_cast<std::size_t>(buildUserList({UserRecord{1, 4001, 0, 100, 0, nick}}).size());
        join =
            static_cast<std::size_t>(build(toClient::UserJoined{1, 3001, 0, 100, 0, nick}).size());
        line = static_cast<std::size_t>(build(toClient::Chat{1, kLine}).size());
        handshake = str(build(toHub::Handshake{}));
        reply = str(build(toClient::HandshakeReply{}));
        chat = str(build(toHub::Chat{kLine}));
    }
};

// With --spread-addresses users and attackers come from loopback addresses
// of their own and the hub applies its per-address limits to them.
bool g_spread = false;

// The socket gets this source address before connect, so the hub sees the connection as coming
// from it.
void bindTo(int fd, uint32_t address)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
}

// Used on the baseline listener, so accept4 in the writer's loop returns once the queue is empty
// instead of blocking.
void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Port and address are converted to network order. Port 0 makes bind pick a free port, which
// getsockname then reads back.
sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Returns the number after `key` on the first line that starts with it, or -1 when no line does or
// the file cannot be opened. atol skips the spaces and stops at the unit, so "VmRSS:   12345 kB"
// gives 12345.
long procField(pid_t pid, const char *file, const char *key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    }
    return -1;
}

// Resident memory of the process in KiB, or -1 once the process is gone.
long residentKib(pid_t pid)
{
    return procField(pid, "status", "VmRSS:");
}

// Packets the kernel dropped from its per-CPU input queues (on loopback a
// burst of sends larger than net.core.netdev_max_backlog), summed over the
// CPUs, and the TCP segments sent again: a dropped chat packet reaches its
// user only when TCP probes for the loss, some 200 ms later.
long loopbackDrops()
{
    // Each line of softnet_stat is one CPU with hexadecimal fields: the first counts packets
    // processed, the second packets dropped. A second field of 00000010 adds 16.
    std::ifstream in("/proc/net/softnet_stat");
    long drops = 0;
    std::string processed, dropped;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (fields >> processed >> dropped)
            drops += std::strtol(dropped.c_str(), nullptr, 16);
    }
    return drops;
}

// In /proc/net/snmp each line of field names is followed by a line of values with the same prefix.
// The loop reads them in pairs and walks names and values together until RetransSegs. It returns
// -1 when there is no Tcp pair.
long tcpRetransmissions()
{
    std::ifstream in("/proc/net/snmp");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("Tcp:", 0) != 0)
            continue;
        std::istringstream n(names), v(values);
        for (std::string name, value; n >> name && v >> value;) {
            if (name == "RetransSegs")
                return std::atol(value.c_str());
        }
    }
    return -1;
}

// Processor seconds, user plus system, the process has used so far.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in field 2 is in parentheses and may hold spaces, so parsing starts two
    // characters after the last ')', at field 3. That makes utime and stime, fields 14 and 15, the
    // tokens at indices 11 and 12.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    long long utime = 0, stime = 0;
    for (int i = 0; i < 13 && fields >> f; ++i) {
        if (i == 11)
            utime = std::atoll(f.c_str());
        if (i == 12)
            stime = std::atoll(f.c_str());
    }
    // Clock ticks to seconds: 250 ticks at 100 per second are 2.5 s.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// ---- the simulated users ----

struct User
{
    int fd = -1;
    int index = 0;
    // In order: connect pending; handshake sent, reply awaited; login sent, full list awaited;
    // list received, counting what follows.
    enum State { Connecting, Handshake, Login, Online } state = Connecting;
    std::string in;           // until the full list is whole
    std::string out;          // not yet written
    std::size_t rank = 0;     // records in the full list: users online before, plus itself
    std::size_t expected = 0; // join bytes due after the list
    // Counts join bytes in the storm. chat() and soak() reset it and then count chat bytes
    // instead.
    std::size_t received = 0; // bytes after the list
};

// Drives every simulated user from one epoll set, with each socket's epoll data holding the user's
// index. The storm, the chat steps, settle and the soak reuse the same connections in that order.
// m_complete counts users that have everything due in the current phase.
class Users
{
public:
    Users(const Wire &wire, int count, quint16 port, int inFlight)
        : m_wire(wire)
        , m_count(count)
        , m_port(port)
        , m_inFlight(inFlight)
        , m_users(static_cast<std::size_t>(count))
    {
        // One epoll set for every user socket. In the forked attackers' process runAttackers
        // replaces it with one of its own.
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
    }
    ~Users()
    {
        for (User &u : m_users) {
            if (u.fd >= 0)
                ::close(u.fd);
        }
        ::close(m_epoll);
    }

    // Connects and logs in every user; true when each has its list and every
    // later join within the time.
    bool storm(double timeoutSeconds)
    {
        const Clock::time_point start = Clock::now();
        // With HUB_LOAD_PROGRESS set, counts per state go to stderr every quarter second.
        double report = 0.25;
        while (seconds(start) < timeoutSeconds) {
            if (std::getenv("HUB_LOAD_PROGRESS") && seconds(start) > report) {
                report += 0.25;
                int states[4] = {};
                for (int i = 0; i < m_started; ++i)
                    ++states[m_users[std::size_t(i)].state];
                std::fprintf(stderr,
                             "  %.0f s: %d connected (%d connecting, %d handshake, %d login), %d "
                             "online, %d complete\n",
                             seconds(start), m_started, states[0], states[1], states[2], m_online,
                             m_complete);
            }
            // Keeps at most m_inFlight users between connect and their full list. With 500 in
            // flight, user 500 starts only once some user is online.
            while (m_started < m_count && m_started - m_online < m_inFlight)
                connectUser(m_started++);
            // Both counts are needed: m_online alone would accept users still owed joins.
            if (m_online == m_count && m_complete == m_count)
                return true;
            // poll returns false once any user has failed, which ends the storm at once.
            if (!poll(50))
                return false;
        }
        std::fprintf(stderr, "hub_load: %d of %d online, %d complete\n", m_online, m_count,
                     m_complete);
        return false;
    }

    // Sends `lines` chat lines from the first senders at `rate` a second;
    // true when all reach all users within the time.
    bool chat(int rate, int lines, double timeoutSeconds)
    {
        // Resets each user's counter, so take measures chat bytes against m_chatExpected, which
        // replaces the storm's join target.
        for (User &u : m_users)
            u.received = 0;
        // Every user, senders included, must receive every line: 200 lines of L bytes make a
        // target of 200·L bytes per user.
        m_chatExpected = static_cast<std::size_t>(lines) * m_wire.line;
        m_complete = 0;
        const Clock::time_point start = Clock::now();
        int sent = 0;
        while (seconds(start) < timeoutSeconds) {
            // Lines due by now: at rate 400, after 0.5 s it is 201, because the +1 sends the first
            // line at once. The count is capped at `lines`.
            const int due = std::min(lines, int(seconds(start) * rate) + 1);
            for (; sent < due; ++sent)
                queue(m_users[static_cast<std::size_t>(sent % kSenders)], m_wire.chat);
            if (sent == lines && m_complete == m_count)
                return true;
            // Polls for 1 ms while lines remain to be sent, to keep the sending rate close to
            // `rate`, and for 50 ms once all are sent.
            if (!poll(sent == lines ? 50 : 1))
                return false;
        }
        // After a timeout, reports the slowest user's whole lines, how many users are short, and
        // the bytes the senders have not written yet.
        std::size_t least = SIZE_MAX;
        for (const User &u : m_users)
            least = std::min(least, u.received);
        std::size_t behind = 0;
        for (const User &u : m_users)
            behind += u.received < m_chatExpected;
        std::size_t unsent = 0;
        for (int i = 0; i < kSenders; ++i)
            unsent += m_users[std::size_t(i)].out.size();
        std::fprintf(stderr,
                     "hub_load: %d of %d lines sent (%zu bytes unsent); the slowest user has %zu, "
                     "%zu behind\n",
                     sent, lines, unsent, least / m_wire.line, behind);
        // HUB_LOAD_WAIT keeps reading for 20 more seconds to show whether the lines still arrive
        // late. The step still counts as failed.
        if (std::getenv("HUB_LOAD_WAIT")) {
            const Clock::time_point w = Clock::now();
            while (seconds(w) < 20)
                poll(50);
            least = SIZE_MAX;
            for (const User &u : m_users)
                least = std::min(least, u.received);
            std::fprintf(stderr, "hub_load: 5 s later the slowest user has %zu\n",
                         least / m_wire.line);
        }
        return false;
    }

    // The soak: chat from the senders at `rate` for `seconds` while
    // `hostile` connections attack the hub, reconnecting whenever it drops
    // them. Fails when a well-behaved user is dropped; reports how long the
    // slowest user took to get each line.
    bool soak(int rate, double seconds, int hostile, pid_t hub)
    {
        // Processor, drop and retransmission counters are read before the soak, so only the soak's
        // share is reported.
        const double hubCpu = cpuSeconds(hub);
        const double ownCpu = cpuSeconds(getpid());
        const long drops = loopbackDrops();
        const long retransmissions = tcpRetransmissions();
        // The attackers run in a process of their own, as other machines
        // would: their reconnections must not delay this loop's reading, or
        // the latency measured would be the generator's own.
        int stopPipe[2] = {-1, -1};
        int countPipe[2] = {-1, -1};
        pid_t attackers = -1;
        // When hostile is 0 or a pipe cannot be made, no attacker process starts and attackers
        // stays -1.
        if (hostile > 0 && ::pipe2(stopPipe, O_CLOEXEC) == 0 &&
            ::pipe2(countPipe, O_CLOEXEC) == 0) {
            // The child enters runAttackers, which never returns. stopPipe carries the stop byte
            // to it, and countPipe brings back its reconnection count.
            attackers = fork();
            if (attackers == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the generator
                ::close(stopPipe[1]);
                ::close(countPipe[0]);
                runAttackers(hostile, stopPipe[0], countPipe[1]);
            }
            ::close(stopPipe[0]);
            ::close(countPipe[1]);
        }
        for (User &u : m_users)
            u.received = 0;
        // For example, 20 lines a second for 60 s are 1200 lines.
        const int lines = int(rate * seconds);
        m_chatExpected = static_cast<std::size_t>(lines) * m_wire.line;
        m_complete = 0;
        // The send time of each line and the number of users holding it, so noteLines can turn the
        // moment the last user gets a line into a latency.
        m_sentAt.assign(static_cast<std::size_t>(lines), Clock::time_point{});
        m_reached.assign(static_cast<std::size_t>(lines), 0);
        m_latencies.clear();
        // From now on online users parse message by message, because the hostile users' joins and
        // leaves arrive mixed with the chat and would spoil a plain byte count.
        m_parse = true;
        // Sends the stop byte, reads the child's count (or -1 when the read falls short), reaps
        // the child and closes the pipes. Setting attackers to -1 makes a second call do nothing.
        const auto stopAttackers = [&] {
            if (attackers <= 0)
                return;
            const char stop = 's';
            static_cast<void>(::write(stopPipe[1], &stop, 1));
            if (::read(countPipe[0], &m_hostileReconnects, sizeof m_hostileReconnects) !=
                sizeof m_hostileReconnects)
                m_hostileReconnects = -1;
            waitpid(attackers, nullptr, 0);
            ::close(stopPipe[1]);
            ::close(countPipe[0]);
            attackers = -1;
        };
        const Clock::time_point start = Clock::now();
        int sent = 0;
        // Allows ten seconds beyond the soak for the last lines to arrive.
        while (::seconds(start) < seconds + 10) {
            const int due = std::min(lines, int(::seconds(start) * rate) + 1);
            for (; sent < due; ++sent) {
                m_sentAt[std::size_t(sent)] = Clock::now();
                queue(m_users[static_cast<std::size_t>(sent % kSenders)], m_wire.chat);
            }
            if (sent == lines && m_complete == m_count)
                break;
            // A failed poll means a user was dropped or got an unexpected message. The attackers
            // are stopped before returning.
            if (!poll(1)) {
                stopAttackers();
                return false;
            }
        }
        const double elapsed = ::seconds(start);
        // Shares are percentages of wall time: 30 processor seconds over 60 s are 50%.
        const double hubShare = 100 * (cpuSeconds(hub) - hubCpu) / elapsed;
        const double ownShare = 100 * (cpuSeconds(getpid()) - ownCpu) / elapsed;
        // The attackers' whole processor time counts, since their process started with the soak.
        // It is read before stopAttackers reaps the child.
        const double attackShare = attackers > 0 ? 100 * cpuSeconds(attackers) / elapsed : 0;
        stopAttackers();
        std::printf("%5d users  soak: %ld packets dropped by the kernel's input queues (every "
                    "CPU, every network namespace), %ld TCP segments sent again (this one)\n",
                    m_count, loopbackDrops() - drops, tcpRetransmissions() - retransmissions);
        // at(q) takes index q·(n−1), rounded down. With 1200 latencies, p99 is index 1187
        // (0.99·1199 = 1187.01). It gives -1 when no line reached every user.
        std::sort(m_latencies.begin(), m_latencies.end());
        const auto at = [&](double q) {
            return m_latencies.empty() ? -1.0
                                       : m_latencies[std::size_t(q * (m_latencies.size() - 1))];
        };
        std::printf("%5d users  soak %d lines/s for %.0f s with %d hostile connections "
                    "(%ld reconnections): %s; latency to the slowest user median %.0f ms, "
                    "p99 %.0f ms, max %.0f ms; CPU: hub %.0f%%, users %.0f%%, attackers %.0f%%\n",
                    m_count, rate, seconds, hostile, m_hostileReconnects,
                    m_complete == m_count ? "every line reached every user"
                                          : "NOT every line delivered",
                    at(0.5), at(0.99), at(1.0), hubShare, ownShare, attackShare);
        // Passes only when every user received every line.
        return m_complete == m_count;
    }

    // Waits until nothing has arrived for quietMs.
    void settle(int quietMs)
    {
        // m_bytes grows with every read. The wait ends once it has stayed unchanged for quietMs,
        // checked after each 20 ms poll.
        Clock::time_point last = Clock::now();
        while (std::chrono::duration<double, std::milli>(Clock::now() - last).count() < quietMs) {
            if (m_bytes != m_lastBytes) {
                m_lastBytes = m_bytes;
                last = Clock::now();
            }
            poll(20);
        }
    }

    int online() const { return m_online; }
    bool failed() const { return m_failed; }

private:
    // Non-blocking connect. Success or failure shows up in poll as EPOLLOUT or EPOLLERR while the
    // user is still Connecting. TCP_NODELAY sends small messages without delay.
    void connectUser(int i)
    {
        User &u = m_users[static_cast<std::size_t>(i)];
        u.index = i;
        u.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(u.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (g_spread) {
            // Five users a loopback address, as distinct machines would be.
            const int host = i / 5;
            bindTo(u.fd, 0x7F000000u | (uint32_t(host / 250) << 8) | uint32_t(host % 250 + 1));
        }
        const sockaddr_in a = loopback(m_port);
        ::connect(u.fd, reinterpret_cast<const sockaddr *>(&a), sizeof a);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, u.fd, &ev);
    }

    // When bytes are already waiting, the new ones go behind them and the EPOLLOUT flush sends
    // them in order.
    void queue(User &u, const std::string &bytes)
    {
        const bool wasEmpty = u.out.empty();
        u.out += bytes;
        if (wasEmpty)
            flush(u);
    }

    // Sends until the socket would block, then asks for EPOLLOUT only while bytes remain, so idle
    // sockets wake only for input. Any error other than EAGAIN fails the run.
    void flush(User &u)
    {
        while (!u.out.empty()) {
            const ssize_t n = ::send(u.fd, u.out.data(), u.out.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN)
                    fail(u, "send failed");
                break;
            }
            u.out.erase(0, static_cast<std::size_t>(n));
        }
        epoll_event ev{};
        ev.events = EPOLLIN | (u.out.empty() ? 0u : uint32_t(EPOLLOUT));
        ev.data.u32 = static_cast<uint32_t>(u.index);
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, u.fd, &ev);
    }

    // Only the first failure is printed, with errno as it stands then. Later failures only keep
    // m_failed set.
    void fail(User &u, const char *why)
    {
        if (!m_failed)
            std::fprintf(stderr, "hub_load: user %d: %s (%s)\n", u.index, why,
                         std::strerror(errno));
        m_failed = true;
    }

    bool poll(int timeoutMs)
    {
        // data.u32 is the user index set in connectUser and flush. At most 512 events are taken
        // per call; the rest come on the next call.
        epoll_event events[512];
        const int n = epoll_wait(m_epoll, events, 512, timeoutMs);
        for (int e = 0; e < n; ++e) {
            User &u = m_users[events[e].data.u32];
            // Connect finished: SO_ERROR tells success from refusal, and a refusal ends the run.
            if (u.state == User::Connecting && (events[e].events & (EPOLLOUT | EPOLLERR))) {
                int error = 0;
                socklen_t len = sizeof error;
                getsockopt(u.fd, SOL_SOCKET, SO_ERROR, &error, &len);
                if (error) {
                    errno = error;
                    fail(u, "connect failed");
                    return false;
                }
                u.state = User::Handshake;
                queue(u, m_wire.handshake);
            } else if (events[e].events & EPOLLOUT) {
                flush(u);
            }
            // EPOLLHUP also goes to readFrom, where recv returning 0 marks the user failed.
            if (events[e].events & (EPOLLIN | EPOLLHUP))
                readFrom(u);
        }
        return !m_failed;
    }

    // Reads until EAGAIN. A return of 0, or any error other than EAGAIN, counts as the hub closing
    // the user. Online users' bytes are counted rather than kept, except during the soak. Before
    // that, bytes collect in `in` until the reply and then the full list are whole.
    void readFrom(User &u)
    {
        for (;;) {
            const ssize_t n = ::recv(u.fd, m_buffer, sizeof m_buffer, 0);
            if (n < 0 && errno == EAGAIN)
                return;
            if (n <= 0) {
                fail(u, "the hub closed the connection");
                return;
            }
            m_bytes += static_cast<std::size_t>(n);
            if (u.state == User::Online && m_parse) {
                u.in.append(m_buffer, static_cast<std::size_t>(n));
                parseOnline(u);
                continue;
            }
            if (u.state == User::Online) {
                take(u, static_cast<std::size_t>(n));
                continue;
            }
            u.in.append(m_buffer, static_cast<std::size_t>(n));
            // The reply is recognized by its size alone; its bytes are not compared.
            if (u.state == User::Handshake && u.in.size() >= m_wire.reply.size()) {
                u.in.erase(0, m_wire.reply.size());
                u.state = User::Login;
                queue(u, m_wire.login(u.index));
            }
            // "I", 1, own number, BE32 length, the records.
            if (u.state == User::Login && u.in.size() >= 8) {
                const auto *p = reinterpret_cast<const unsigned char *>(u.in.data());
                const std::size_t length =
                    (std::size_t(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
                if (p[0] != 'I' || p[1] != 1) {
                    fail(u, "no full list after the login");
                    return;
                }
                if (u.in.size() >= 8 + length) {
                    // The list includes the user itself. With 300 users online before, it holds
                    // 301 records, so rank is 301. With 2000 users in all, 1699 joins are then
                    // due.
                    u.rank = length / m_wire.record;
                    u.expected = (static_cast<std::size_t>(m_count) - u.rank) * m_wire.join;
                    u.state = User::Online;
                    ++m_online;
                    const std::size_t rest = u.in.size() - 8 - length;
                    u.in.clear();
                    // Swapping with an empty string frees the capacity that clear() keeps, since
                    // online users no longer buffer input outside the soak.
                    std::string().swap(u.in);
                    if (u.expected == 0)
                        ++m_complete;
                    // Bytes after the list in the same read are already joins and count toward
                    // `expected`.
                    take(u, rest);
                }
            }
        }
    }

    // round is the attack number. After the attack is sent it is stored as -1-round, so a negative
    // value means the attack was sent and the connection only reads now.
    struct Hostile
    {
        int fd = -1;
        int round = 0;
    };
    // Set in a hostile socket's epoll data and masked off before indexing m_hostile.
    static constexpr uint32_t kHostileBit = 0x80000000u;

    // In the attackers' process: runs `hostile` connections until a byte
    // arrives on stopFd, then writes the number of reconnections to countFd.
    [[noreturn]] void runAttackers(int hostile, int stopFd, int countFd)
    {
        // The users' sockets and epoll stay the parent's.
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        // The stop pipe is registered as UINT32_MAX, which masking never yields for a connection
        // index.
        epoll_event stop{};
        stop.events = EPOLLIN;
        stop.data.u32 = UINT32_MAX;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, stopFd, &stop);
        m_hostile.assign(static_cast<std::size_t>(hostile), Hostile{});
        for (int i = 0; i < hostile; ++i)
            openHostile(i);
        for (;;) {
            epoll_event events[512];
            // The 1 s timeout only loops again; the stop byte is the only way out.
            const int n = epoll_wait(m_epoll, events, 512, 1000);
            for (int e = 0; e < n; ++e) {
                if (events[e].data.u32 == UINT32_MAX) {
                    const long count = m_hostileReconnects;
                    static_cast<void>(::write(countFd, &count, sizeof count));
                    _exit(0);
                }
                hostileEvent(events[e].data.u32 & ~kHostileBit);
            }
        }
    }

    // Four attacks in turn: a large message before the login, a logged-in
    // user toggling its passive flag, operator password guesses, garbage.
    void openHostile(int i)
    {
        Hostile &h = m_hostile[std::size_t(i)];
        h.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (g_spread)
            bindTo(h.fd, 0x7F010000u | uint32_t(i % 4 + 1)); // four attacking machines
        const sockaddr_in a = loopback(m_port);
        ::connect(h.fd, reinterpret_cast<const sockaddr *>(&a), sizeof a);
        epoll_event ev{};
        // Only writability is awaited at first: the attack is sent once connect completes.
        ev.events = EPOLLOUT;
        ev.data.u32 = static_cast<uint32_t>(i) | kHostileBit;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, h.fd, &ev);
    }
    std::string attack(int i, int round) const
    {
        // The nickname is padded with zeros and cut to seven characters: i = 7, round 12 gives
        // "x7r1200". It keeps the login's length, so nothing else in the login changes.
        const std::string nick = "x" + std::to_string(i) + "r" + std::to_string(round);
        std::string login = m_wire.handshake + m_wire.login(0);
        // The login's nickname: "u000000" becomes this one, same length.
        login.replace(login.find("u000000"), 7, (nick + "0000000").substr(0, 7));
        // The kind is (i + round) % 4, so each reconnection moves a connection on to the next
        // kind, and neighbouring connections start at different kinds.
        switch ((i + round) % 4) {
        case 0: { // 4 MB announced before the login
            std::string m = m_wire.handshake;
            m += std::string{'%', 2, 0, 2, 9, char(0x9C), 0x44, 1, 3, 0, 0x3F, 0, 0};
            return m + std::string(16 * 1024, 'x');
        }
        case 1: { // toggling the passive flag, each toggle announced to all
            std::string m = login;
            // 200 toggles alternating 0 and 1.
            for (int k = 0; k < 200; ++k)
                m += str(build(toHub::PassiveFlag{quint8(k % 2)}));
            return m;
        }
        case 2: { // operator password guesses
            std::string m = m_wire.handshake;
            for (int k = 0; k < 5; ++k)
                m += str(build(toHub::OperatorLogin{QStringLiteral("opguess%1").arg(k)}));
            return m;
        }
        default:
            // 4 KiB of one repeated byte, with no handshake.
            return std::string(4096, char(0xEE));
        }
    }
    // On the first event after connect, if the connect succeeded, the whole attack is sent once (a
    // partial send is ignored) and the socket switches to reading. Later events drain input. End
    // of stream, a real error or a failed connect closes the socket and reconnects with the next
    // round.
    void hostileEvent(uint32_t i)
    {
        Hostile &h = m_hostile[i];
        char sink[65536];
        int error = 0;
        socklen_t len = sizeof error;
        getsockopt(h.fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error == 0 && h.round >= 0) {
            const std::string m = attack(int(i), h.round);
            const ssize_t n = ::send(h.fd, m.data(), m.size(), MSG_NOSIGNAL);
            static_cast<void>(n);
            h.round = -1 - h.round; // sent: now only read until the hub closes
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u32 = i | kHostileBit;
            epoll_ctl(m_epoll, EPOLL_CTL_MOD, h.fd, &ev);
            return;
        }
        ssize_t n = 0;
        while ((n = ::recv(h.fd, sink, sizeof sink, 0)) > 0) {
        }
        if (n == 0 || (n < 0 && errno != EAGAIN) || error) {
            // A round stored as -4 (attack 3 sent) goes on to 4. A connect that failed before
            // sending, with round still 2, goes on to 3.
            const int next = h.round < 0 ? -h.round : h.round + 1;
            ::close(h.fd);
            ++m_hostileReconnects;
            openHostile(int(i));
            // openHostile only replaces the socket, so the round is set afterwards for the next
            // EPOLLOUT.
            m_hostile[i].round = next;
        }
    }
    // In the soak users also see the hostile users come and go: chat lines
    // are counted message by message.
    void parseOnline(User &u)
    {
        // Walks whole messages in `in`. Chat ('I', 4) has the line size, a leave ('J', 2) is 4
        // bytes, and a join ('J', 1) is 13 bytes plus the value of byte 12, so 7 there gives 20.
        // Only chat reaches take. A partial message stays in `in` for the next read.
        std::size_t at = 0;
        const auto *p = reinterpret_cast<const unsigned char *>(u.in.data());
        for (;;) {
            const std::size_t left = u.in.size() - at;
            if (left < 2)
                break;
            std::size_t size = 0;
            if (p[at] == 'I' && p[at + 1] == 4)
                size = m_wire.line;
            else if (p[at] == 'J' && p[at + 1] == 2)
                size = 4;
            else if (p[at] == 'J' && p[at + 1] == 1) {
                if (left < 13)
                    break;
                size = 13 + p[at + 12];
            } else {
                fail(u, "unexpected message during the soak");
                return;
            }
            if (left < size)
                break;
            if (p[at] == 'I')
                take(u, size);
            at += size;
        }
        u.in.erase(0, at);
    }
    void noteLines(std::size_t before, std::size_t after)
    {
        const std::size_t from = before / m_wire.line;
        const std::size_t to = std::min(after / m_wire.line, m_reached.size());
        for (std::size_t k = from; k < to; ++k) {
            if (++m_reached[k] == m_count)
                m_latencies.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - m_sentAt[k]).count());
        }
    }

    void take(User &u, std::size_t n)
    {
        if (!m_reached.empty())
            noteLines(u.received, u.received + n);
        // The target is m_chatExpected during chat and the soak, and the user's join bytes
        // otherwise. m_complete rises once, on the read that crosses it.
        const std::size_t want = m_chatExpected ? m_chatExpected : u.expected;
        const bool before = u.received >= want;
        u.received += n;
        if (!before && u.received >= want)
            ++m_complete;
        // Overshooting fails only in the storm, where extra bytes would be joins nobody was owed.
        if (u.received > want && !m_chatExpected)
            fail(u, "more bytes than the joins due");
    }

    // A reference: the Wire must outlive the Users, as main's does.
    const Wire &m_wire;
    int m_count;
    quint16 m_port;
    int m_inFlight;
    std::vector<User> m_users;
    int m_epoll = -1;
    // m_started users have sockets (indices below it), m_online have their full list, and
    // m_complete have reached the current phase's target.
    int m_started = 0;
    int m_online = 0;
    int m_complete = 0;
    bool m_failed = false;
    // Zero outside chat and the soak, which makes take use each user's join target.
    std::size_t m_chatExpected = 0;
    std::vector<Hostile> m_hostile;
    bool m_parse = false;
    long m_hostileReconnects = 0;
    std::vector<Clock::time_point> m_sentAt;
    std::vector<int> m_reached;
    std::vector<double> m_latencies;
    // Total bytes read from the hub by all users, watched by settle.
    std::size_t m_bytes = 0;
    std::size_t m_lastBytes = 0;
    // One receive buffer for every user, since reads are handled one at a time.
    char m_buffer[256 * 1024];
};

// ---- the baseline writer ----

// In a child process: takes `count` connections and sends the k-th the
// handshake answer, a full list of k records and the joins of the users
// after it, one write per connection per loop turn, as the hub would.
[[noreturn]] void baselineWriter(int listener, const Wire &wire, int count)
{
    // UINT32_MAX marks the listener; every other event carries a connection's index in conns.
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = UINT32_MAX;
    epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &ev);
    // pending holds bytes not yet sent; blocked means a short send is waiting for EPOLLOUT.
    struct Out
    {
        int fd;
        std::string pending;
        bool blocked = false;
    };
    std::vector<Out> conns;
    conns.reserve(static_cast<std::size_t>(count));
    // Join bytes are filler of the right size, since the users count bytes after the list rather
    // than read them.
    const std::string join(wire.join, 'J');
    char sink[4096];
    for (;;) {
        epoll_event events[512];
        const int n = epoll_wait(epoll, events, 512, 1000);
        for (int e = 0; e < n; ++e) {
            if (events[e].data.u32 == UINT32_MAX) {
                for (;;) {
                    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
                    if (fd < 0)
                        break;
                    const int one = 1;
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    // A new connection owes a join to each earlier one. These are added before its
                    // own entry, so it gets none for itself.
                    for (Out &o : conns)
                        o.pending += join;
                    // The k-th connection's list holds k records: the third gets 3·R bytes of
                    // filler records.
                    const std::size_t k = conns.size() + 1;
                    std::string first = wire.reply;
                    const std::size_t length = k * wire.record;
                    // 'I', 1, two more bytes, then the length big-endian, as Users::readFrom reads
                    // it.
                    first += std::string{'I',
                                         1,
                                         0,
                                         1,
                                         char(length >> 24),
                                         char(length >> 16),
                                         char(length >> 8),
                                         char(length)};
                    first += std::string(length, 'r');
                    conns.push_back(Out{fd, std::move(first)});
                    epoll_event cev{};
                    cev.events = EPOLLIN;
                    cev.data.u32 = static_cast<uint32_t>(conns.size() - 1);
                    epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &cev);
                }
            } else {
                Out &o = conns[events[e].data.u32];
                if (events[e].events & EPOLLOUT)
                    o.blocked = false;
                // Drains the handshake and login the users send so their sockets do not fill. The
                // content is ignored.
                if (events[e].events & EPOLLIN)
                    while (::recv(o.fd, sink, sizeof sink, 0) > 0) {
                    }
            }
        }
        // One write per connection per turn.
        for (std::size_t i = 0; i < conns.size(); ++i) {
            Out &o = conns[i];
            if (o.pending.empty() || o.blocked)
                continue;
            const ssize_t w = ::send(o.fd, o.pending.data(), o.pending.size(), MSG_NOSIGNAL);
            // A send of zero or less leaves pending whole.
            if (w > 0)
                o.pending.erase(0, static_cast<std::size_t>(w));
            if (!o.pending.empty()) {
                o.blocked = true;
                epoll_event cev{};
                // Armed for one event. An EPOLLOUT clears blocked so the next turn writes again,
                // and a later short send arms it anew.
                cev.events = EPOLLIN | EPOLLOUT | EPOLLONESHOT;
                cev.data.u32 = static_cast<uint32_t>(i);
                epoll_ctl(epoll, EPOLL_CTL_MOD, o.fd, &cev);
            }
        }
    }
}

struct Storm
{
    bool ok = false;
    double seconds = 0;
};

// Listens on a free loopback port (bound to port 0, then read back), forks the writer with it, and
// runs the same Users storm as against the hub with a 300 s limit. The writer never ends on its
// own, so it is killed.
Storm runBaseline(const Wire &wire, int count, int inFlight)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(0);
    ::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(listener, 4096);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    setNonBlocking(listener);
    const pid_t child = fork();
    if (child == 0)
        baselineWriter(listener, wire, count);
    ::close(listener);
    Storm s;
    {
        // Scoped so the users' sockets are closed before the writer is killed.
        Users users(wire, count, ntohs(a.sin_port), inFlight);
        const Clock::time_point start = Clock::now();
        s.ok = users.storm(300);
        s.seconds = seconds(start);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return s;
}

// ---- the hub ----

class Hub
{
public:
    // Makes a home directory of its own and finds a free port by binding a probe socket to port 0
    // and closing it. It then spawns qzhub with that port and settings that lift the chat,
    // keepalive, idle and output limits, with the --hub-set values after them. The hub's stderr
    // goes to hub.log in the home directory.
    Hub(const std::string &path, int maxUsers, const std::vector<std::string> &settings)
    {
        char dir[] = "/tmp/hub_load_XXXXXX";
        m_home = mkdtemp(dir);
        // A free port, as the hub would pick, known before it starts.
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        ::bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        ::close(probe);
        std::vector<std::string> args = {path,
                                         "--home",
                                         m_home,
                                         "--listen",
                                         "127.0.0.1",
                                         "--port",
                                         std::to_string(port),
                                         "--max-users",
                                         std::to_string(maxUsers),
                                         "--set",
                                         "max_chat_per_window=1000000",
                                         "--set",
                                         "keepalive_interval=3600",
                                         "--set",
                                         "idle_timeout=3600",
                                         "--set",
                                         "max_pending_output_bytes=268435456",
                                         "--set",
                                         g_spread ? "limit_loopback=yes" : "limit_loopback=no"};
        for (const std::string &setting : settings) {
            args.push_back("--set");
            args.push_back(setting);
        }
        std::vector<char *> argv;
        for (std::string &s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (m_home + "/hub.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // pid -1 marks a failed spawn, which ready() and the destructor check.
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Stops the hub with SIGTERM and waits for it, then removes the home directory unless
    // HUB_LOAD_KEEP is set.
    ~Hub()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::string rm = "rm -rf " + m_home;
        if (std::getenv("HUB_LOAD_KEEP"))
            return;
        if (std::system(rm.c_str()) != 0)
            std::fprintf(stderr, "hub_load: could not remove %s\n", m_home.c_str());
    }
    // True once the hub takes connections.
    bool ready() const
    {
        // Up to 500 tries 10 ms apart, about five seconds. Connect succeeds once the hub listens,
        // and each probe is closed at once.
        for (int i = 0; i < 500 && pid > 0; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in a = loopback(port);
            const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
            ::close(fd);
            if (ok)
                return true;
            usleep(10'000);
        }
        return false;
    }

    pid_t pid = -1;
    quint16 port = 0;

private:
    std::string m_home;
};

// ---- InspIRCd, the reference ----

// The same storm in IRC terms: N users register with an InspIRCd and join
// one channel; each gets the channel's names (the full list) and the JOIN
// of every user after it. Every pair of users makes one JOIN line for the
// earlier of the two, N(N-1)/2 in all after the names; the storm is over
// when each user has its names and that many lines have arrived.
struct IrcUser
{
    int fd = -1;
    enum State { Connecting, Registering, Joining, Joined } state = Connecting;
    std::string in;       // until the end of the names
    std::size_t seen = 0; // of `in`, looked at already
    std::string out;
};

class IrcUsers
{
public:
    // Works like Users for IRC: at most inFlight users between connect and the end of their names.
    IrcUsers(int count, quint16 port, int inFlight)
        : m_count(count)
        , m_port(port)
        , m_inFlight(inFlight)
        , m_users(static_cast<std::size_t>(count))
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
    }
    ~IrcUsers()
    {
        for (IrcUser &u : m_users) {
            if (u.fd >= 0)
                ::close(u.fd);
        }
        ::close(m_epoll);
    }

    bool storm(double timeoutSeconds)
    {
        // N(N−1)/2 JOIN lines: 5000 users owe 12,497,500.
        const std::size_t due = std::size_t(m_count) * std::size_t(m_count - 1) / 2;
        const Clock::time_point start = Clock::now();
        while (seconds(start) < timeoutSeconds) {
            while (m_started < m_count && m_started - m_joined < m_inFlight)
                connectUser(m_started++);
            // Ends once every user has joined and enough lines have come. More lines than due
            // counts as failure.
            if (m_joined == m_count && m_lines >= due)
                return m_lines == due && !m_failed;
            if (!poll(50))
                return false;
        }
        std::fprintf(stderr, "hub_load: inspircd: %d of %d joined, %zu of %zu join lines\n",
                     m_joined, m_count, m_lines, due);
        return false;
    }

private:
    void connectUser(int i)
    {
        IrcUser &u = m_users[static_cast<std::size_t>(i)];
        u.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(u.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const sockaddr_in a = loopback(m_port);
        ::connect(u.fd, reinterpret_cast<const sockaddr *>(&a), sizeof a);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, u.fd, &ev);
    }

    // Appends and tries one send; what is left waits for EPOLLOUT. An empty string only retries.
    void send(IrcUser &u, int i, const std::string &bytes)
    {
        u.out += bytes;
        const ssize_t n = ::send(u.fd, u.out.data(), u.out.size(), MSG_NOSIGNAL);
        if (n > 0)
            u.out.erase(0, static_cast<std::size_t>(n));
        epoll_event ev{};
        ev.events = EPOLLIN | (u.out.empty() ? 0u : uint32_t(EPOLLOUT));
        ev.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, u.fd, &ev);
    }

    // True when `in` holds a reply with this numeric; drops what was read.
    static bool found(IrcUser &u, const char *numeric)
    {
        // Searches from five characters before the part already looked at, so a numeric split
        // across two reads is still found without scanning the whole buffer again.
        const std::size_t from = u.seen >= 5 ? u.seen - 5 : 0;
        const std::size_t at = u.in.find(numeric, from);
        u.seen = u.in.size();
        return at != std::string::npos;
    }

    bool poll(int timeoutMs)
    {
        epoll_event events[512];
        const int n = epoll_wait(m_epoll, events, 512, timeoutMs);
        for (int e = 0; e < n; ++e) {
            const int i = int(events[e].data.u32);
            IrcUser &u = m_users[std::size_t(i)];
            if (u.state == IrcUser::Connecting && (events[e].events & (EPOLLOUT | EPOLLERR))) {
                int error = 0;
                socklen_t len = sizeof error;
                getsockopt(u.fd, SOL_SOCKET, SO_ERROR, &error, &len);
                if (error) {
                    std::fprintf(stderr, "hub_load: inspircd: connect failed: %s\n",
                                 std::strerror(error));
                    m_failed = true;
                    return false;
                }
                u.state = IrcUser::Registering;
                const std::string nick = nickOf(i);
                send(u, i, "NICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\n");
            } else if (events[e].events & EPOLLOUT) {
                send(u, i, std::string());
            }
            if (events[e].events & (EPOLLIN | EPOLLHUP))
                readFrom(u, i);
        }
        return !m_failed;
    }

    void readFrom(IrcUser &u, int i)
    {
        for (;;) {
            const ssize_t n = ::recv(u.fd, m_buffer, sizeof m_buffer, 0);
            if (n < 0 && errno == EAGAIN)
                return;
            if (n <= 0) {
                std::fprintf(stderr, "hub_load: inspircd closed user %d: %s\n", i,
                             u.in.substr(u.in.size() > 300 ? u.in.size() - 300 : 0).c_str());
                m_failed = true;
                return;
            }
            if (u.state == IrcUser::Joined) {
                // Each newline is one line, counted as a JOIN once the user has the names.
                m_lines += std::size_t(std::count(m_buffer, m_buffer + n, '\n'));
                continue;
            }
            u.in.append(m_buffer, static_cast<std::size_t>(n));
            // 001 is the IRC welcome, after which the user may join the channel.
            if (u.state == IrcUser::Registering && found(u, " 001 ")) {
                u.state = IrcUser::Joining;
                u.in.clear();
                u.seen = 0;
                send(u, i, "JOIN #storm\r\n");
            } else if (u.state == IrcUser::Joining && found(u, " 366 ")) {
                // Whatever follows the end of the names is later joins.
                const std::size_t end = u.in.find('\n', u.in.find(" 366 "));
                if (end == std::string::npos) {
                    // The 366 line is found again on the next read. Keeping `seen` near the end
                    // lets that search start close to it.
                    u.seen = u.in.size() - 5;
                    continue; // the line's end comes with the next read
                }
                // Lines after the end of the names in the same read are joins and count already.
                m_lines += std::size_t(
                    std::count(u.in.begin() + std::ptrdiff_t(end) + 1, u.in.end(), '\n'));
                std::string().swap(u.in);
                u.state = IrcUser::Joined;
                ++m_joined;
            }
        }
    }

    int m_count;
    quint16 m_port;
    int m_inFlight;
    std::vector<IrcUser> m_users;
    int m_epoll = -1;
    int m_started = 0;
    int m_joined = 0;
    std::size_t m_lines = 0;
    bool m_failed = false;
    char m_buffer[256 * 1024];
};

// An InspIRCd of its own, configured for the storm: every user from
// 127.0.0.1, no DNS or ident lookups, no flood or clone limits, send queues
// large enough for the whole storm.
class Inspircd
{
public:
    Inspircd(const std::string &path, int maxUsers)
    {
        char dir[] = "/tmp/hub_load_irc_XXXXXX";
        m_home = mkdtemp(dir);
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        ::bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        ::close(probe);
        // Connection limits with headroom: 2000 users give 2100.
        const std::string limit = std::to_string(maxUsers + 100);
        std::ofstream conf(m_home + "/inspircd.conf");
        conf << "<config format=\"xml\">\n"
             << "<path configdir=\"" << m_home << "\" datadir=\"" << m_home << "\" logdir=\""
             << m_home << "\">\n"
             << "<server name=\"storm.bench\" description=\"bench\" network=\"bench\">\n"
             << "<admin name=\"bench\" nick=\"bench\" email=\"bench@bench\">\n"
             << "<bind address=\"127.0.0.1\" port=\"" << port << "\" type=\"clients\">\n"
             << "<connect allow=\"*\" timeout=\"600\" pingfreq=\"3600\" hardsendq=\"1073741824\""
             << " softsendq=\"1073741824\" recvq=\"65536\" threshold=\"1000000\""
             << " commandrate=\"100000000\" fakelag=\"off\" localmax=\"" << limit
             << "\" globalmax=\"" << limit << "\" limit=\"" << limit
             << "\" maxconnwarn=\"off\" resolvehostnames=\"no\" useident=\"no\">\n"
             << "<channels users=\"20\" opers=\"60\">\n"
             << "<dns server=\"127.0.0.1\" timeout=\"1\">\n"
             << "<pid file=\"" << m_home << "/inspircd.pid\">\n"
             << "<performance quietbursts=\"yes\" softlimit=\"" << limit
             << "\" somaxconn=\"4096\" netbuffersize=\"65536\" clonesonconnect=\"no\">\n"
             << "<log method=\"file\" type=\"* -USERINPUT -USEROUTPUT\" level=\"default\""
             << " target=\"" << m_home << "/ircd.log\">\n"
             << "<whowas groupsize=\"0\" maxgroups=\"0\" maxkeep=\"0\">\n";
        conf.close();
        const std::string config = "--config=" + m_home + "/inspircd.conf";
        // --nofork keeps the server in the spawned process, so pid and its processor time are the
        // server's own. --runasroot is added only when running as root.
        std::vector<std::string> args = {path, "--nofork", "--nopid", config};
        if (geteuid() == 0)
            args.push_back("--runasroot");
        std::vector<char *> argv;
        for (std::string &s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (m_home + "/stdout.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (m_home + "/stderr.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Killed outright and reaped, then its directory is removed unless HUB_LOAD_KEEP is set.
    ~Inspircd()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (std::getenv("HUB_LOAD_KEEP"))
            return;
        std::string rm = "rm -rf " + m_home;
        if (std::system(rm.c_str()) != 0)
            std::fprintf(stderr, "hub_load: could not remove %s\n", m_home.c_str());
    }
    bool ready() const
    {
        // Up to 1000 tries 10 ms apart, about ten seconds.
        for (int i = 0; i < 1000 && pid > 0; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in a = loopback(port);
            const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
            ::close(fd);
            if (ok)
                return true;
            usleep(10'000);
        }
        return false;
    }

    pid_t pid = -1;
    quint16 port = 0;

private:
    std::string m_home;
};

struct Result
{
    int users = 0;
    Storm baseline;
    Storm hub;
    // Growth of the hub's resident memory over the storm and the idle wait, divided by the users.
    double kibPerUser = 0;
    int rate = 0; // lines a second sustained
};

// One storm against one side, for a driver that runs the sides in turn:
// prints "storm SECONDS CPU" (the server's processor seconds) on success.
int stormAlone(const std::string &side, const Wire &wire, int n, int inFlight,
               const std::string &hubPath, const std::vector<std::string> &hubSettings,
               const std::string &inspircdPath)
{
    Storm s;
    double cpu = 0;
    // The writer is a forked child whose processor time is not read, so cpu stays 0.
    if (side == "writer") {
        s = runBaseline(wire, n, inFlight);
    } else if (side == "qzhub") {
        // Ten places above the storm's users. Return codes: 1 for a start or storm failure, 2 for
        // an unknown side, 3 for a missing InspIRCd.
        Hub hub(hubPath, n + 10, hubSettings);
        if (hub.pid <= 0 || !hub.ready()) {
            std::fprintf(stderr, "hub_load: qzhub %s did not start\n", hubPath.c_str());
            return 1;
        }
        Users users(wire, n, hub.port, inFlight);
        const double before = cpuSeconds(hub.pid);
        const Clock::time_point start = Clock::now();
        s.ok = users.storm(600);
        s.seconds = seconds(start);
        cpu = cpuSeconds(hub.pid) - before;
    } else if (side == "inspircd") {
        if (access(inspircdPath.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "hub_load: no %s\n", inspircdPath.c_str());
            return 3;
        }
        Inspircd irc(inspircdPath, n);
        if (irc.pid <= 0 || !irc.ready()) {
            std::fprintf(stderr, "hub_load: inspircd did not start\n");
            return 1;
        }
        IrcUsers users(n, irc.port, inFlight);
        const double before = cpuSeconds(irc.pid);
        const Clock::time_point start = Clock::now();
        s.ok = users.storm(600);
        s.seconds = seconds(start);
        cpu = cpuSeconds(irc.pid) - before;
    } else {
        std::fprintf(stderr, "hub_load: --storm-only writer|qzhub|inspircd\n");
        return 2;
    }
    if (!s.ok)
        return 1;
    std::printf("storm %.6f %.3f\n", s.seconds, cpu);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Without the build-time path, "qzhub" is taken from the current directory, since posix_spawn
    // does not search PATH.
    std::string hubPath =
#ifdef QZ_QZHUB_PATH
        QZ_QZHUB_PATH;
#else
        "qzhub";
#endif
    std::vector<int> counts = {2000, 5000};
    int chatUsers = 5000;
    double stepSeconds = 2;
    int maxRate = 12800;
    int minRate = 100;
    int inFlight = 500;
    bool baseline = true;
    // --idle-seconds 11 gives 11000 ms.
    int idleMs = 11'000;
    double soakSeconds = 0;
    int soakRate = 20;
    int hostile = 100;
    std::vector<std::string> hubSettings; // after the generator's own
    std::string stormOnly;
    std::string inspircdPath = "/usr/sbin/inspircd";
    // Options are read in pairs. An unknown option is skipped along with its value, and a trailing
    // lone argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const std::string v = argv[i + 1];
        if (a == "--hub")
            hubPath = v;
        else if (a == "--users") {
            counts.clear();
            std::istringstream in(v);
            // "2000,5000" gives {2000, 5000}.
            for (std::string n; std::getline(in, n, ',');)
                counts.push_back(std::atoi(n.c_str()));
        } else if (a == "--chat-users")
            chatUsers = std::atoi(v.c_str());
        else if (a == "--step-seconds")
            stepSeconds = std::atof(v.c_str());
        else if (a == "--min-rate")
            minRate = std::atoi(v.c_str());
        else if (a == "--max-rate")
            maxRate = std::atoi(v.c_str());
        else if (a == "--in-flight")
            inFlight = std::atoi(v.c_str());
        else if (a == "--soak-seconds")
            soakSeconds = std::atof(v.c_str());
        else if (a == "--soak-rate")
            soakRate = std::atoi(v.c_str());
        else if (a == "--hostile")
            hostile = std::atoi(v.c_str());
        else if (a == "--hub-set")
            hubSettings.push_back(v);
        else if (a == "--spread-addresses")
            g_spread = v == "yes";
        else if (a == "--idle-seconds")
            idleMs = int(std::atof(v.c_str()) * 1000);
        else if (a == "--baseline")
            baseline = v != "no";
        else if (a == "--storm-only")
            stormOnly = v;
        else if (a == "--inspircd")
            inspircdPath = v;
    }
    // Raises the open-file limit to its hard maximum, since every user is a socket: 5000 users
    // need more than 5000 descriptors.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Writing to the attackers' pipe after the child has gone would otherwise raise SIGPIPE;
    // socket sends already pass MSG_NOSIGNAL.
    signal(SIGPIPE, SIG_IGN);
    const Wire wire;
    // --storm-only runs one storm with the first user count and exits with its code.
    if (!stormOnly.empty())
        return stormAlone(stormOnly, wire, counts.front(), inFlight, hubPath, hubSettings,
                          inspircdPath);

    std::vector<Result> results;
    for (const int n : counts) {
        Result r;
        r.users = n;
        if (baseline) {
            r.baseline = runBaseline(wire, n, inFlight);
            std::printf("%5d users  baseline   %s in %.2f s\n", n,
                        r.baseline.ok ? "all received" : "FAILED", r.baseline.seconds);
        }
        // A fresh hub for each user count, with ten places spare.
        Hub hub(hubPath, n + 10, hubSettings);
        if (hub.pid <= 0 || !hub.ready()) {
            std::fprintf(stderr, "hub_load: qzhub %s did not start\n", hubPath.c_str());
            return 1;
        }
        // Resident memory before any user connects, the base for the per-user figure.
        const long baseKib = residentKib(hub.pid);
        Users users(wire, n, hub.port, inFlight);
        const double cpuBefore = cpuSeconds(hub.pid);
        const Clock::time_point start = Clock::now();
        r.hub.ok = users.storm(600);
        r.hub.seconds = seconds(start);
        std::printf("%5d users  join storm %s in %.2f s (hub CPU %.2f s)\n", n,
                    r.hub.ok ? "every join received" : "FAILED", r.hub.seconds,
                    cpuSeconds(hub.pid) - cpuBefore);
        std::fflush(stdout);
        if (!r.hub.ok)
            return 1;
        // Idle long enough for the hub to hand back what the storm left free.
        users.settle(idleMs);
        // A base of 20,000 KiB and 70,000 KiB with 5000 users give 10 KiB per user.
        r.kibPerUser = double(residentKib(hub.pid) - baseKib) / n;
        std::printf("%5d users  memory %.1f KiB per idle user (hub %ld KiB)\n", n, r.kibPerUser,
                    residentKib(hub.pid));
        if (n == chatUsers) {
            // Rates double from minRate: with the defaults 100, 200 and on to 12800, eight steps.
            // The first failure stops them, and r.rate keeps the last rate that passed.
            for (int rate = minRate; rate <= maxRate; rate *= 2) {
                // At least one line: 100 a second for 2 s are 200 lines.
                const int lines = std::max(1, int(rate * stepSeconds));
                const double hubCpu = cpuSeconds(hub.pid);
                const double ownCpu = cpuSeconds(getpid());
                const Clock::time_point t = Clock::now();
                // Each step gets one second beyond its sending time.
                const bool ok = users.chat(rate, lines, stepSeconds + 1);
                const double elapsed = seconds(t);
                std::printf("%5d users  chat %5d lines/s  %s in %.2f s, CPU: hub %.0f%%, "
                            "generator %.0f%%\n",
                            n, rate, ok ? "all delivered" : "NOT all delivered", elapsed,
                            100 * (cpuSeconds(hub.pid) - hubCpu) / elapsed,
                            100 * (cpuSeconds(getpid()) - ownCpu) / elapsed);
                std::fflush(stdout);
                if (!ok)
                    break;
                r.rate = rate;
                // A short quiet wait, so this step's stragglers arrive before the next step resets
                // the counters.
                users.settle(300);
            }
        }
        if (soakSeconds > 0) {
            // Lines of a chat step that was not all delivered are still on
            // their way: counted in the soak they would be lines not yet sent.
            users.settle(1000);
            if (!users.soak(soakRate, soakSeconds, hostile, hub.pid))
                return 1;
        }
        results.push_back(r);
    }

    // deliveries/s is rate times users: 1600 lines a second to 5000 users are 8,000,000. The ratio
    // is 0 without a baseline.
    std::printf("\n%6s %12s %12s %10s %12s %16s\n", "users", "baseline s", "storm s", "ratio",
                "KiB/user", "deliveries/s");
    for (const Result &r : results) {
        std::printf("%6d %12.2f %12.2f %10.1f %12.1f %16.0f\n", r.users, r.baseline.seconds,
                    r.hub.seconds, r.baseline.seconds > 0 ? r.hub.seconds / r.baseline.seconds : 0,
                    r.kibPerUser, double(r.rate) * r.users);
    }
    return 0;
}
