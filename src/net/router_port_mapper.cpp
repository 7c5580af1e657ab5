#include "net/router_port_mapper.h"

#include "net/natpmp_backend.h"
#include "net/upnp_backend.h"

namespace qz::net {

namespace {

std::vector<std::unique_ptr<MappingBackend>> defaultBackends()
{
    std::vector<std::unique_ptr<MappingBackend>> list;
    list.push_back(std::make_unique<UpnpBackend>());
    list.push_back(std::make_unique<NatPmpBackend>());
    return list;
}

} // namespace

MappingWorker::MappingWorker(std::vector<std::unique_ptr<MappingBackend>> backends)
    : m_backends(std::move(backends))
{}

MappingBackend *MappingWorker::findRouter()
{
    if (m_active)
        return m_active;
    for (const auto &backend : m_backends) {
        if (backend->discover()) {
            m_active = backend.get();
            break;
        }
    }
    return m_active;
}

void MappingWorker::map(const MappingRequest &request)
{
    MappingReply reply;
    reply.internalPort = request.internalPort;
    reply.externalPort = request.externalPort;
    // A router that stopped answering is looked for once more at once: it
    // may have restarted, or the other protocol may answer now.
    for (int attempt = 0; attempt < 2; ++attempt) {
        MappingBackend *backend = findRouter();
        if (!backend) {
            reply.status = MapStatus::NoRouter;
            break;
        }
        reply = backend->add(request);
        if (reply.status != MapStatus::NoRouter)
            break;
        m_active = nullptr;
    }
    if (reply.status == MapStatus::Mapped) {
        std::erase_if(m_held,
                      [&](const Held &h) { return h.internalPort == request.internalPort; });
        m_held.push_back({m_active, reply.internalPort, reply.externalPort});
    }
    Q_EMIT replied(reply);
}

void MappingWorker::remove(quint16 internalPort, quint16 externalPort)
{
    for (auto it = m_held.begin(); it != m_held.end(); ++it) {
        if (it->internalPort == internalPort && it->externalPort == externalPort) {
            it->backend->remove(internalPort, externalPort);
            m_held.erase(it);
            return;
        }
    }
}

void MappingWorker::removeAll()
{
    for (const Held &h : m_held)
        h.backend->remove(h.internalPort, h.externalPort);
    m_held.clear();
}

RouterPortMapper::RouterPortMapper(std::vector<std::unique_ptr<MappingBackend>> backends,
                                   QObject *parent)
    : PortMapper(parent)
{
    qRegisterMetaType<qz::net::MappingRequest>();
    qRegisterMetaType<qz::net::MappingReply>();
    m_worker = new MappingWorker(backends.empty() ? defaultBackends() : std::move(backends));
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &MappingWorker::replied, this, &PortMapper::replied, Qt::QueuedConnection);
    m_thread->setObjectName(QStringLiteral("port mapping"));
    m_thread->start();
}

RouterPortMapper::~RouterPortMapper()
{
    // Queued behind whatever is still asked, then the thread ends.
    MappingWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] {
        worker->removeAll();
        QThread::currentThread()->quit();
    });
    if (m_thread->wait(std::chrono::seconds(10))) {
        delete m_thread;
        return;
    }
    // Every library call has a time limit of its own, yet a run of them
    // (discovery, then several requests) adds up: the program ends without
    // the thread, which is left to the end of the process rather than
    // destroyed while it runs (Qt aborts on that).
    qWarning("port mapping: the router did not answer in time; its forwards run out by themselves");
}

void RouterPortMapper::requestMapping(const MappingRequest &request)
{
    MappingWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, request] { worker->map(request); });
}

void RouterPortMapper::requestRemoval(quint16 internalPort, quint16 externalPort)
{
    MappingWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, internalPort, externalPort] {
        worker->remove(internalPort, externalPort);
    });
}

} // namespace qz::net
