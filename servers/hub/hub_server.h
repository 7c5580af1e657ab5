#pragma once

// The hub on real sockets: an epoll event loop (standalone Asio) whose
// connections feed a HubCore, the one-second housekeeping timer and the
// tracker announces.
//
// The loop runs on a thread of its own, started by start(); every call into
// the core happens there. Outside code reaches the core through call(),
// which runs a function on that thread and waits for it.
//
// Output: each connection keeps a queue of the byte arrays the core sent it.
// A broadcast is one encoded array that every recipient's queue references
// (QByteArray is shared, never copied per recipient). The queues are written
// once per loop turn, one gathered write per connection, after every ready
// event of the turn has been handled.

#include "hub/hub_core.h"

#include <QString>

#include <future>
#include <memory>
#include <thread>
#include <type_traits>

namespace qz::server {

class HubServer final : private HubTransport
{
public:
    explicit HubServer(HubConfig config, Log log = Log());
    ~HubServer() override;
    HubServer(const HubServer &) = delete;
    HubServer &operator=(const HubServer &) = delete;

    // Checks the hub folder, loads the hub's files, listens and starts the
    // loop thread; false with the reason when the folder cannot be written
    // or the port cannot be bound.
    bool start(QString *error = nullptr);
    // The port listened on (the chosen one when the config asked for 0).
    quint16 port() const { return m_port; }
    // Ends the loop (from any thread) and waits for its thread.
    void stop();
    // Until the loop ends.
    void wait();

    // Runs f(core) on the loop thread and returns its result. Never call it
    // from the loop thread itself.
    template<class F>
    auto call(F f) -> std::invoke_result_t<F, HubCore &>
    {
        using R = std::invoke_result_t<F, HubCore &>;
        if (!running())
            return f(m_core);
        std::packaged_task<R()> task([&] { return f(m_core); });
        std::future<R> result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

    // Connections the transport holds, the closing ones included.
    int socketCount() const;

private:
    struct Loop;
    struct Link;

    bool running() const;
    void post(std::function<void()> f);
    void send(quint32 connection, const QByteArray &bytes) override;
    void close(quint32 connection, bool flush) override;
    qint64 pendingOutput(quint32 connection) const override;
    qint64 sendAndCount(quint32 connection, const QByteArray &bytes) override;

    Log m_log;
    HubCore m_core;
    std::unique_ptr<Loop> m_loop;
    quint16 m_port = 0;
};

} // namespace qz::server
