#pragma once

#include "net/mapping_backend.h"
#include "net/port_mapper.h"

#include <QThread>

#include <memory>
#include <vector>

namespace qz::net {

class MappingWorker;

// The real router: UPnP IGD first, then NAT-PMP, asked on a thread of its
// own so that a router that is slow to answer (or absent: discovery waits
// its full time) never holds up the program. Answers come back queued.
// Destroying it takes away what it still forwards, waiting at most ten
// seconds.
class RouterPortMapper final : public PortMapper
{
    Q_OBJECT
public:
    // backends: tried in this order; empty for UPnP IGD and NAT-PMP.
    explicit RouterPortMapper(std::vector<std::unique_ptr<MappingBackend>> backends = {},
                              QObject *parent = nullptr);
    ~RouterPortMapper() override;

    void requestMapping(const qz::net::MappingRequest &request) override;
    void requestRemoval(quint16 internalPort, quint16 externalPort) override;

private:
    QThread *m_thread = new QThread;   // kept when it does not end in time
    MappingWorker *m_worker = nullptr; // lives on m_thread
};

// Runs on the mapping thread: keeps the backend that found the router and
// looks for one again when it stops answering.
class MappingWorker final : public QObject
{
    Q_OBJECT
public:
    explicit MappingWorker(std::vector<std::unique_ptr<MappingBackend>> backends);

    void map(const qz::net::MappingRequest &request);
    void remove(quint16 internalPort, quint16 externalPort);
    // At exit: every forward still held, away.
    void removeAll();

Q_SIGNALS:
    void replied(const qz::net::MappingReply &reply);

private:
    MappingBackend *findRouter();

    struct Held
    {
        MappingBackend *backend;
        quint16 internalPort;
        quint16 externalPort;
    };
    std::vector<std::unique_ptr<MappingBackend>> m_backends;
    MappingBackend *m_active = nullptr;
    std::vector<Held> m_held;
};

} // namespace qz::net
