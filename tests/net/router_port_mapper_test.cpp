/*
 * Tests that RouterPortMapper asks its backends on a thread other than the caller's and falls back
 * from UPnP to NAT-PMP when the first finds no router. They also check that it keeps the router
 * that answered, looks again once that router stops answering, and takes away the forwards still
 * held when it is destroyed. Each ScriptedBackend reads and writes a RouterScript it shares with
 * the test, so the test sets each router's behaviour before start() and reads the recorded calls
 * afterwards. Mapper::map blocks on the replied signal, so those reads come after the mapping
 * thread's writes.
 */
#include "net/router_port_mapper.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace qz::net {
namespace {

// What one protocol's router does; read by the test only after the answer
// came back (or the mapper's thread ended).
struct RouterScript
{
    // Whether discover() reports a router; while false, add() answers NoRouter and records
    // nothing.
    bool present = false;
    quint16 grantedPort = 0; // 0: the asked one
    int discovers = 0;
    std::vector<quint16> added;
    std::vector<quint16> removed;
    // Thread that last ran discover(); the test compares it with its own thread to show the work
    // left the caller.
    QThread *calledOn = nullptr;
};

// Backend whose every answer comes from its RouterScript; the test keeps its own pointer to the
// script after the backend is moved into the mapper.
class ScriptedBackend final : public MappingBackend
{
public:
    ScriptedBackend(QString name, std::shared_ptr<RouterScript> script)
        : m_name(std::move(name))
        , m_script(std::move(script))
    {}
    QString name() const override { return m_name; }
    bool discover() override
    {
        m_script->calledOn = QThread::currentThread();
        ++m_script->discovers;
        return m_script->present;
    }
    MappingReply add(const MappingRequest &request) override
    {
        MappingReply reply;
        reply.internalPort = request.internalPort;
        reply.method = m_name;
        if (!m_script->present) {
            reply.status = MapStatus::NoRouter;
            return reply;
        }
        reply.status = MapStatus::Mapped;
        // A router granting another port: with grantedPort 40100 and a request for 40004, the
        // reply and the added list say 40100.
        reply.externalPort = m_script->grantedPort ? m_script->grantedPort : request.externalPort;
        reply.externalAddress = QStringLiteral("203.0.113.7");
        m_script->added.push_back(reply.externalPort);
        return reply;
    }
    void remove(quint16, quint16 externalPort) override
    {
        m_script->removed.push_back(externalPort);
    }

private:
    QString m_name;
    std::shared_ptr<RouterScript> m_script;
};

// Holds the two scripts for a test to set before start(), which hands the mapper UPnP first and
// NAT-PMP second.
struct Mapper
{
    std::shared_ptr<RouterScript> upnp = std::make_shared<RouterScript>();
    std::shared_ptr<RouterScript> natpmp = std::make_shared<RouterScript>();
    std::unique_ptr<RouterPortMapper> mapper;

    void start()
    {
        std::vector<std::unique_ptr<MappingBackend>> backends;
        backends.push_back(std::make_unique<ScriptedBackend>(QStringLiteral("UPnP IGD"), upnp));
        backends.push_back(std::make_unique<ScriptedBackend>(QStringLiteral("NAT-PMP"), natpmp));
        mapper = std::make_unique<RouterPortMapper>(std::move(backends));
    }
    MappingReply map(quint16 port)
    {
        // The spy exists before the request, so a reply sent at once from the mapping thread is
        // still caught.
        QSignalSpy spy(mapper.get(), &PortMapper::replied);
        mapper->requestMapping(MappingRequest{port, port, 3600});
        // Runs the event loop up to ten seconds so the queued signal can arrive; on timeout a
        // default-made reply is returned instead.
        if (!spy.wait(10000))
            return {};
        return spy.takeFirst().at(0).value<MappingReply>();
    }
};

TEST(RouterPortMapper, AsksOffTheCallersThreadAndFallsBackToNatPmp)
{
    Mapper m;
    m.natpmp->present = true;
    m.natpmp->grantedPort = 40100;
    m.start();
    const MappingReply reply = m.map(40004);
    EXPECT_EQ(reply.status, MapStatus::Mapped);
    EXPECT_EQ(reply.method, QStringLiteral("NAT-PMP"));
    EXPECT_EQ(reply.externalPort, 40100);
    EXPECT_NE(m.natpmp->calledOn, QThread::currentThread());
    // UPnP was asked first and found nothing, exactly once.
    EXPECT_EQ(m.upnp->discovers, 1);

    // The router that answered is kept: no second discovery.
    EXPECT_EQ(m.map(40005).status, MapStatus::Mapped);
    EXPECT_EQ(m.upnp->discovers, 1);
    EXPECT_EQ(m.natpmp->discovers, 1);
}

TEST(RouterPortMapper, RouterThatStopsAnsweringIsLookedForAgain)
{
    Mapper m;
    m.upnp->present = true;
    m.start();
    EXPECT_EQ(m.map(40004).method, QStringLiteral("UPnP IGD"));
    // The gateway restarted without UPnP; NAT-PMP answers now.
    m.upnp->present = false;
    m.natpmp->present = true;
    const MappingReply reply = m.map(40004);
    EXPECT_EQ(reply.status, MapStatus::Mapped);
    EXPECT_EQ(reply.method, QStringLiteral("NAT-PMP"));

    m.natpmp->present = false;
    // With neither router present the answer is NoRouter, not the mapping made earlier.
    EXPECT_EQ(m.map(40005).status, MapStatus::NoRouter);
}

TEST(RouterPortMapper, ForwardsStillHeldAreTakenAwayAtTheEnd)
{
    Mapper m;
    m.upnp->present = true;
    m.start();
    m.map(40004);
    m.map(40005);
    m.mapper->requestRemoval(40004, 40004);
    m.mapper.reset(); // waits for the mapping thread
    // 40004 went on request and 40005 on teardown, in that order.
    EXPECT_EQ(m.upnp->removed, (std::vector<quint16>{40004, 40005}));
}

} // namespace
} // namespace qz::net
