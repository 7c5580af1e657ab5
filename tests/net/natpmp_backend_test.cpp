// The NAT-PMP backend against a router on 127.0.0.1 that answers by a
// script: what the backend asks for, byte for byte, and how it reads the
// answers.
#include "net/natpmp_backend.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qz::net {
namespace {

constexpr quint32 kLoopback = 0x7F000001;

// NAT-PMP fields are written high byte first, so be16(40004) gives 0x9C 0x44.
QByteArray be16(quint16 v)
{
    QByteArray out;
    out.append(char(v >> 8)).append(char(v & 0xFF));
    return out;
}
QByteArray be32(quint32 v)
{
    return be16(quint16(v >> 16)) + be16(quint16(v & 0xFFFF));
}

// A NAT-PMP router on 127.0.0.1:5351 answering each request with what the
// script returns for it, and keeping the requests.
class ScriptedRouter
{
public:
    using Answer = std::function<QByteArray(const QByteArray &request)>;

    // Binding happens before the thread starts, so a port clash returns false and the test can
    // skip. The thread then serves the script in order, one answer per request.
    bool start(std::vector<Answer> script)
    {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(5351);
        address.sin_addr.s_addr = htonl(kLoopback);
        // Never held up for long when the backend sends less than expected.
        timeval limit{5, 0};
        setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        // requests is filled only by this thread, so the tests read it after finish has joined the
        // thread.
        m_thread = std::thread([this, script = std::move(script)] {
            for (const Answer &answer : script) {
                char buffer[64];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n = recvfrom(m_socket, buffer, sizeof buffer, 0,
                                           reinterpret_cast<sockaddr *>(&from), &length);
                if (n <= 0)
                    return;
                const QByteArray request(buffer, int(n));
                requests.push_back(request);
                const QByteArray reply = answer(request);
                // The reply goes to the address and port the request came from.
                sendto(m_socket, reply.constData(), size_t(reply.size()), 0,
                       reinterpret_cast<sockaddr *>(&from), length);
            }
        });
        return true;
    }
    // Waits for the script's end; the requests may be read after it.
    void finish()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    ~ScriptedRouter()
    {
        finish();
        if (m_socket >= 0)
            close(m_socket);
    }

    std::vector<QByteArray> requests;

private:
    int m_socket = -1;
    std::thread m_thread;
};

// A NAT-PMP public address reply: a header, result 0, a seconds counter of 1, then the address.
// The request itself is not read.
QByteArray publicAddress(const QByteArray &)
{
    return QByteArray("\x00\x80\x00\x00", 4) + be32(1) + be32(0xCB007107); // 203.0.113.7
}

ScriptedRouter::Answer mapping(quint16 result, quint16 publicPort, quint32 lifetime)
{
    // Copies request bytes 4 and 5, which hold the private port asked for, into the reply, so the
    // answer matches that request. The result, public port and lifetime come from the arguments.
    return [=](const QByteArray &request) {
        return QByteArray("\x00\x82", 2) + be16(result) + be32(1) + request.mid(4, 2) +
               be16(publicPort) + be32(lifetime);
    };
}

TEST(NatPmpBackend, MapsAndLearnsTheOutsideAddressAndPort)
{
    ScriptedRouter router;
    // The script has one answer per expected request: the address lookup, the add and the remove.
    if (!router.start({publicAddress, mapping(0, 40100, 1800), mapping(0, 0, 0)}))
        GTEST_SKIP() << "UDP port 5351 on 127.0.0.1 is in use";
    NatPmpBackend backend(kLoopback);
    ASSERT_TRUE(backend.discover());
    const MappingReply reply = backend.add(MappingRequest{40004, 40004, 3600});
    // remove is given the outside port the router chose, 40100.
    backend.remove(40004, 40100);
    // The thread is joined before the requests are read, because the router thread writes them.
    router.finish();

    EXPECT_EQ(reply.status, MapStatus::Mapped) << reply.detail.toStdString();
    EXPECT_EQ(reply.externalPort, 40100) << "the router chose another outside port";
    EXPECT_EQ(reply.leaseSeconds, 1800u);
    EXPECT_EQ(reply.externalAddress, QStringLiteral("203.0.113.7"));
    EXPECT_EQ(reply.method, QStringLiteral("NAT-PMP"));
    ASSERT_EQ(router.requests.size(), 3u);
    EXPECT_EQ(router.requests[0], QByteArray("\x00\x00", 2));
    // TCP, private 40004, public 40004, an hour.
    EXPECT_EQ(router.requests[1],
              QByteArray("\x00\x02\x00\x00", 4) + be16(40004) + be16(40004) + be32(3600));
    // Taken away: the same private port, public port and lifetime 0.
    EXPECT_EQ(router.requests[2],
              QByteArray("\x00\x02\x00\x00", 4) + be16(40004) + be16(0) + be32(0));
}

TEST(NatPmpBackend, RouterRefusalsAndAnswersForAnotherPort)
{
    struct Case
    {
        const char *name;
        ScriptedRouter::Answer answer;
        MapStatus expected;
    };
    // Refusal codes 2 and 4, and a success reply for private port 5000, all leave the mapping
    // Refused.
    const Case cases[] = {
        {"not authorised", mapping(2, 0, 0), MapStatus::Refused},
        {"out of resources", mapping(4, 0, 0), MapStatus::Refused},
        {"answer for another private port",
         [](const QByteArray &) {
             return QByteArray("\x00\x82\x00\x00", 4) + be32(1) + be16(5000) + be16(5000) +
                    be32(60);
         },
         MapStatus::Refused},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh router. It is destroyed at the end of the iteration, which closes
        // port 5351 before the next case binds it.
        ScriptedRouter router;
        if (!router.start({publicAddress, c.answer}))
            GTEST_SKIP() << "UDP port 5351 on 127.0.0.1 is in use";
        NatPmpBackend backend(kLoopback);
        ASSERT_TRUE(backend.discover()) << c.name;
        EXPECT_EQ(backend.add(MappingRequest{40004, 40004, 3600}).status, c.expected) << c.name;
        router.finish();
    }
}

TEST(NatPmpBackend, NothingIsAskedBeforeARouterWasFound)
{
    NatPmpBackend backend(kLoopback);
    // Without discover, an add reports NoRouter.
    EXPECT_EQ(backend.add(MappingRequest{40004, 40004, 3600}).status, MapStatus::NoRouter);
}

} // namespace
} // namespace qz::net
