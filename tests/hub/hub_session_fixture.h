#pragma once

// A hub session wired to recording fakes, and a scripted hub on 127.0.0.1
// that records what the client sends and answers what the test tells it to.

#include "core/debug_log.h"
#include "core/main_state.h"
#include "core/network_config.h"
#include "hub/hub_events.h"
#include "hub/hub_session.h"
#include "settings/settings.h"
#include "support/fake_clock.h"
#include "support/recording_alerts.h"
#include "support/wire_bytes.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace qz::test {

// Runs the Qt event loop until done returns true or ms milliseconds pass, so socket signals and
// queued continuations get delivered. Returns whether done became true.
inline bool waitFor(const std::function<bool()> &done, int ms = 3000)
{
    return QTest::qWaitFor(done, ms);
}

// Every call the dispatcher and the session make, as readable lines.
class RecordingEvents final : public HubEvents
{
public:
    // One readable line per call, for example "chat 7 hi"; tests compare these lists exactly.
    QStringList calls;
    // Returned by sharedMegabytes; the login test sets it so its four bytes show up in the
    // share-size message.
    quint32 shareMegabytes = 0;
    // busy answers localSearchBusy, forceBrowser answers forceBrowserAsSearch, and pushAccepted is
    // what pushRequest returns.
    bool busy = false;
    bool forceBrowser = false;
    bool pushAccepted = true;

    void procUserList(const QByteArray &payload) override
    {
        calls << QStringLiteral("procUserList %1").arg(payload.size());
    }
    void refreshUserList() override { calls << QStringLiteral("refreshUserList"); }
    void userJoined(const hub::toClient::UserJoined &u) override
    {
        calls << QStringLiteral("userJoined %1 %2 %3").arg(u.user).arg(u.userValue).arg(u.name);
    }
    void userLeft(quint16 user) override { calls << QStringLiteral("userLeft %1").arg(user); }
    void userStatusChanged(quint16 user, quint8 status) override
    {
        calls << QStringLiteral("status %1 %2").arg(user).arg(status);
    }
    // Fixed names, so lines that show a user's name read "user4" for id 4.
    QString userName(quint16 user) const override { return QStringLiteral("user%1").arg(user); }
    void clearIgnoreList() override { calls << QStringLiteral("clearIgnoreList"); }
    void clearUserListView() override { calls << QStringLiteral("clearUserListView"); }
    void chatMessage(quint16 sender, const QString &text) override
    {
        calls << QStringLiteral("chat %1 %2").arg(sender).arg(text);
    }
    // The ids whose chat isIgnored reports as ignored.
    QList<quint16> ignored;
    bool isIgnored(quint16 user) const override { return ignored.contains(user); }
    // The tests expect the render flag to appear in the line as 1 or 0.
    void hubMessageLine(const QString &text, bool render) override
    {
        calls << QStringLiteral("hubMessage %1 %2").arg(text).arg(render);
    }
    void informationLine(const QString &name, const QString &text) override
    {
        calls << QStringLiteral("information %1 %2").arg(name, text);
    }
    void profileLine(const QString &name, const QString &text) override
    {
        calls << QStringLiteral("profile %1 %2").arg(name, text);
    }
    void appendChatText(const QString &text) override
    {
        calls << QStringLiteral("appendChatText ") + text;
    }
    void loginAccepted(bool keepChat) override
    {
        calls << QStringLiteral("loginAccepted %1").arg(keepChat);
    }
    void connectionRestored() override { calls << QStringLiteral("connectionRestored"); }
    void privateMessage(quint16 sender, const QString &text) override
    {
        calls << QStringLiteral("pm %1 %2").arg(sender).arg(text);
    }
    bool localSearchBusy() const override { return busy; }
    void passiveSearch(const hub::toClient::PassiveSearch &r) override
    {
        calls << QStringLiteral("passiveSearch %1 %2").arg(r.reference).arg(r.query);
    }
    void directSearch(const hub::toClient::DirectSearch &r) override
    {
        calls << QStringLiteral("directSearch %1 %2").arg(r.port).arg(r.query);
    }
    // Recorded with a "wait " prefix so callsWithoutWaitLabels can drop these lines.
    void searchWaitLabel(const QString &text) override { calls << QStringLiteral("wait ") + text; }
    void showResults(const hub::toClient::RelayedBlock &b) override
    {
        calls << QStringLiteral("showResults %1 %2").arg(b.user).arg(QString::fromLatin1(b.block));
    }
    void launchFileBrowser(const hub::toClient::RelayedBlock &b) override
    {
        calls << QStringLiteral("browse %1 %2").arg(b.user).arg(QString::fromLatin1(b.block));
    }
    bool forceBrowserAsSearch() const override { return forceBrowser; }
    // Relayed replies: refused when `refuseRelayed` holds for them.
    bool relayedReplyWanted(bool browse, quint8 token, quint16 user, quint32 length) override
    {
        // Recorded before answering, so a test sees every look at a header even when it refuses.
        wanted << QStringLiteral("%1 %2 %3 %4").arg(browse).arg(token).arg(user).arg(length);
        return !refuseRelayed;
    }
    bool takeRelayedReply(bool browse, const hub::toClient::RelayedBlock &b) override
    {
        // b.unused carries the token here, printed between the browse flag and the user.
        taken << QStringLiteral("%1 %2 %3").arg(browse).arg(b.unused).arg(b.user);
        return !refuseTaken;
    }
    QStringList wanted; // browse token user length, at each look at a header
    QStringList taken;  // browse token user, at each whole message
    bool refuseRelayed = false;
    bool refuseTaken = false;
    bool pushRequest(const hub::toClient::PushRequest &r) override
    {
        // The raw file id bytes are printed as Latin-1 text.
        calls << QStringLiteral("push %1 %2").arg(r.port).arg(QString::fromLatin1(r.fileId));
        return pushAccepted;
    }
    void clearNewsThread() override { calls << QStringLiteral("clearNewsThread"); }
    void newsIndex(const QString &list) override { calls << QStringLiteral("newsIndex ") + list; }
    void newsThread(quint32 number, const QString &text) override
    {
        calls << QStringLiteral("newsThread %1 %2").arg(number).arg(text);
    }
    void highScores(const QString &text) override { calls << QStringLiteral("highScores ") + text; }
    quint32 sharedMegabytes() const override { return shareMegabytes; }
    void rebuildShareIndex() override { calls << QStringLiteral("rebuildShareIndex"); }

    // The calls that are not connect-time housekeeping.
    QStringList messages() const
    {
        // Leaves out clearNewsThread, clearIgnoreList and clearUserListView and keeps every other
        // call in its order.
        QStringList out;
        for (const QString &c : calls)
            if (c != QLatin1String("clearNewsThread") && c != QLatin1String("clearIgnoreList") &&
                c != QLatin1String("clearUserListView"))
                out << c;
        return out;
    }
};

// One listening hub that keeps every connection and the bytes it received.
class ScriptedHub
{
public:
    // Listens on port 0, so the system picks a free port, which port() reads back.
    ScriptedHub()
    {
        server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        // The loop takes every connection queued for one signal. Each gets a new slot in received,
        // and index ties its readyRead handler to that slot, so bytes from different connections
        // never mix.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                peers.append(s);
                received.append(QByteArray());
                const qsizetype index = received.size() - 1;
                QObject::connect(s, &QTcpSocket::readyRead, s,
                                 [this, s, index] { received[index] += s->readAll(); });
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    // QPointer becomes null if the socket is deleted, so last() then returns null, as it does when
    // no client has connected.
    QTcpSocket *last() const { return peers.isEmpty() ? nullptr : peers.last().data(); }
    QByteArray lastReceived() const { return received.isEmpty() ? QByteArray() : received.last(); }
    // Writes to the most recent connection, so a client must have connected before this is called.
    // flush pushes the bytes out without waiting for the event loop.
    void send(const QByteArray &data)
    {
        last()->write(data);
        last()->flush();
    }
    // Looks only at the latest connection's bytes; count is a total since that slot was last
    // cleared.
    bool waitForBytes(qsizetype count)
    {
        return waitFor([&] { return lastReceived().size() >= count; });
    }

    QTcpServer server;
    QList<QPointer<QTcpSocket>> peers;
    QList<QByteArray> received;
};

// A port on 127.0.0.1 where nothing listens: connecting is refused.
inline quint16 closedPort()
{
    // The probe gets a free port and releases it when it goes out of scope, so a connect there is
    // refused. The system may later hand the same port out again.
    QTcpServer probe;
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return probe.serverPort();
}

// Members are constructed in declaration order. session, declared last, is therefore built after
// the clock, alerts, settings, debug log, state, network and events it is given.
class SessionFixture : public ::testing::Test
{
protected:
    // Settings start from the defaults for a program folder under /tmp, and the debug log gets an
    // empty path.
    SessionFixture()
        : settings(SettingsDefaults::forProgramFolder(QStringLiteral("/tmp/qz-hub-test")))
        , debugLog(QString())
        , session(settings, alerts, debugLog, mainState, clock, network)
    {
        // "alice" is the nickname that appears in the login and update bytes the tests expect.
        settings.set<SettingKey::USERNAME>(QStringLiteral("alice"));
        session.setEvents(&events);
    }

    // Each tick runs one session check and then moves the fake clock on 250 ms. Four ticks make
    // one second, so tick(240) covers a 60-second countdown.
    void tick(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            session.CheckHubSession();
            clock.advanceMs(250);
        }
    }

    // Connects to the scripted hub and completes the handshake.
    void logIn(ScriptedHub &hub)
    {
        // Waits for the client's 4-byte greeting, answers "QZLO", then waits both for loggedIn and
        // for the '!',1 pair that ends the client's login bytes. Clearing received afterwards
        // leaves only what the client sends later.
        session.setHubAddress(hub.address());
        session.ConnectHubAddress(hub.address());
        ASSERT_TRUE(hub.waitForBytes(4));
        hub.send("QZLO");
        ASSERT_TRUE(waitFor([&] { return session.loggedIn(); }));
        ASSERT_TRUE(waitFor([&] { return hub.lastReceived().endsWith(bytes({'!', 1})); }));
        hub.received.last().clear();
    }

    FakeClock clock;
    RecordingAlerts alerts;
    Settings settings;
    DebugLog debugLog;
    MainState mainState;
    NetworkConfig network;
    RecordingEvents events;
    // Built from references to the members above, so it must stay declared after them.
    HubSession session;
};

} // namespace qz::test
