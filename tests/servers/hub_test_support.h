#pragma once

// Raw-socket clients for the hub tests: they send the client's messages and
// read back exactly the bytes the hub sends.

#include "hub/hub_server.h"
#include "protocol/client_to_hub.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace hubtest {

inline QByteArray bytes(std::initializer_list<int> parts)
{
    QByteArray out;
    for (const int b : parts)
        out.append(static_cast<char>(b));
    return out;
}

class RawClient
{
public:
    // from: the local address to connect from (another loopback address
    // looks like another machine to the hub).
    explicit RawClient(quint16 port, const QHostAddress &from = {})
    {
        if (!from.isNull())
            m_socket.bind(from);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_connected = QTest::qWaitFor(
            [&] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }

    bool connected() const { return m_connected; }

    template<class M>
    void send(const M &message)
    {
        sendRaw(qz::hub::build(message));
    }
    void sendRaw(const QByteArray &raw)
    {
        m_socket.write(raw);
        m_socket.flush();
    }

    // Exactly the next n bytes from the hub (fewer when it stops sending or
    // closes the connection).
    QByteArray read(qsizetype n)
    {
        static_cast<void>(QTest::qWaitFor(
            [&] {
                m_buffer += m_socket.readAll();
                return m_buffer.size() >= n ||
                       m_socket.state() == QAbstractSocket::UnconnectedState;
            },
            5000));
        const QByteArray out = m_buffer.first(std::min(n, m_buffer.size()));
        m_buffer.remove(0, out.size());
        return out;
    }

    // Everything the hub sent before the answer to a high-score request: the
    // hub answers in order, so this is all it had for us up to now.
    QByteArray readAllPending()
    {
        send(qz::hub::toHub::HighScoreRequest{});
        const QByteArray marker = bytes({255, 4});
        static_cast<void>(QTest::qWaitFor(
            [&] {
                m_buffer += m_socket.readAll();
                const qsizetype at = m_buffer.lastIndexOf(marker);
                return at >= 0 && m_buffer.size() >= at + 4 &&
                       m_buffer.size() >= at + 4 + (static_cast<quint8>(m_buffer[at + 2]) << 8) +
                                              static_cast<quint8>(m_buffer[at + 3]);
            },
            5000));
        const qsizetype at = m_buffer.lastIndexOf(marker);
        const QByteArray out = at < 0 ? m_buffer : m_buffer.first(at);
        m_buffer.clear();
        return out;
    }

    // True once the hub has closed the connection.
    bool waitClosed()
    {
        return QTest::qWaitFor(
            [&] {
                m_buffer += m_socket.readAll();
                return m_socket.state() == QAbstractSocket::UnconnectedState;
            },
            5000);
    }

    // Everything the hub sends until it closes the connection.
    QByteArray readUntilClosed()
    {
        waitClosed();
        return std::exchange(m_buffer, {});
    }

    // Handshake and the client's login sequence, in the client's order.
    void sendLogin(const QString &nick, quint16 loginValue = 4005, quint32 shareMegabytes = 100,
                   quint8 passive = 0, quint16 slotCount = 3, const QString &credentials = {})
    {
        using namespace qz::hub::toHub;
        send(Handshake{});
        EXPECT_EQ(read(4), QByteArray("QZLO"));
        if (!credentials.isEmpty())
            send(OperatorLogin{credentials});
        send(ShareSize{shareMegabytes});
        send(LoginUserInfo{loginValue, nick});
        send(PassiveFlag{passive});
        send(MaxSlots{slotCount});
        send(LoginComplete{});
    }

    // sendLogin(); returns the own user number from the full list, whose
    // payload is kept in `fullList`.
    quint16 login(const QString &nick, quint16 loginValue = 4005, quint32 shareMegabytes = 100,
                  quint8 passive = 0, quint16 slotCount = 3, const QString &credentials = {})
    {
        sendLogin(nick, loginValue, shareMegabytes, passive, slotCount, credentials);
        const QByteArray head = read(8);
        if (head.size() < 8 || head[0] != 'I' || head[1] != 1)
            return 0;
        const qsizetype length = (static_cast<quint8>(head[4]) << 24) |
                                 (static_cast<quint8>(head[5]) << 16) |
                                 (static_cast<quint8>(head[6]) << 8) | static_cast<quint8>(head[7]);
        fullList = read(length);
        return static_cast<quint16>((static_cast<quint8>(head[2]) << 8) |
                                    static_cast<quint8>(head[3]));
    }

    QByteArray fullList;

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
    bool m_connected = false;
};

// A hub on 127.0.0.1 with a port of its own and a throw-away folder.
class HubFixture : public ::testing::Test
{
protected:
    void startHub(qz::server::HubConfig config = {})
    {
        config.port = 0;
        config.listenAddress = QStringLiteral("127.0.0.1");
        config.home = m_home.path();
        hub = std::make_unique<qz::server::HubServer>(config,
                                                      qz::server::Log([this](const QString &line) {
                                                          const std::lock_guard lock(m_logMutex);
                                                          m_log << line;
                                                      }));
        ASSERT_TRUE(hub->start());
    }
    // The hub logs on its own thread.
    QStringList log() const
    {
        const std::lock_guard lock(m_logMutex);
        return m_log;
    }
    int userCount()
    {
        return hub->call([](qz::server::HubCore &core) { return core.userCount(); });
    }
    std::unique_ptr<RawClient> client(const QHostAddress &from = {})
    {
        auto c = std::make_unique<RawClient>(hub->port(), from);
        EXPECT_TRUE(c->connected());
        return c;
    }

    QTemporaryDir m_home;
    mutable std::mutex m_logMutex;
    QStringList m_log;
    std::unique_ptr<qz::server::HubServer> hub;
};

} // namespace hubtest
