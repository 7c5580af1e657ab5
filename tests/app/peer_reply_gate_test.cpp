// Results and browse lists sent to the client's transfer listener over raw
// sockets: only those answering a request of ours are taken.
#include "app/client.h"
#include "core/listener.h"
#include "hub/hub_events.h"
#include "hub/hub_session.h"
#include "hub/user_table.h"
#include "protocol/result_block.h"
#include "share/browse_list.h"
#include "share/peer_reply.h"
#include "share/search_session.h"
#include "support/fake_clock.h"
#include "transfer/upload_engine.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace qz;
using namespace Qt::StringLiterals;

namespace {

QByteArray block(int files)
{
    QByteArray out;
    for (int i = 0; i < files; ++i)
        out += buildResultRecord({QByteArray(12, '\x01'), u"C:\\share\\file%1.mp3"_s.arg(i)});
    return out;
}

// One delivery over a socket of its own: what came back and whether the
// client closed the connection.
struct Delivery
{
    Delivery(quint16 port, const QByteArray &bytes)
    {
        QObject::connect(&sock, &QTcpSocket::readyRead, &sock, [this] { got += sock.readAll(); });
        QObject::connect(&sock, &QTcpSocket::disconnected, &sock, [this] { closed = true; });
        sock.connectToHost(QHostAddress::LocalHost, port);
        sock.write(bytes);
    }
    bool answered()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return closed; }, 10000));
        return got == "BYE";
    }
    QTcpSocket sock;
    QByteArray got;
    bool closed = false;
};

class PeerReplyGate : public ::testing::Test
{
protected:
    PeerReplyGate()
    {
        client.openListeners(u"47310"_s, u"47360"_s);
        EXPECT_TRUE(QTest::qWaitFor([this] { return client.transferListener().isListening(); }));
        port = client.transferListener().port();
        client.userTable().UserJoined(17, 3005, 0, 100, 0, u"bob"_s);
    }
    qint64 now() const { return clock.msecsSinceMidnight(); }

    QTemporaryDir home;
    test::FakeClock clock;
    Client client{{home.path(), &clock}};
    quint16 port = 0;
};

TEST_F(PeerReplyGate, UnaskedBrowseListsOpenNoWindowAndAnAskedOneStillDoes)
{
    share::BrowseWindows &windows = client.browseWindows();
    // More unasked lists than there are windows.
    for (int i = 0; i < 13; ++i)
        EXPECT_FALSE(
            Delivery(port, share::buildPeerReply(true, 1, false, quint8(i), 17, 0, 1, block(3)))
                .answered());
    EXPECT_EQ(windows.windowsInUse(), 0);

    client.searchSession().replyGate().browseSent(40, 17, now());
    // The right token from another user, then the user's own list, once.
    EXPECT_FALSE(
        Delivery(port, share::buildPeerReply(true, 1, false, 40, 18, 0, 1, block(3))).answered());
    EXPECT_TRUE(
        Delivery(port, share::buildPeerReply(true, 1, false, 40, 17, 0, 1, block(3))).answered());
    EXPECT_EQ(windows.windowsInUse(), 1);
    EXPECT_EQ(windows.window(0).list->recordCount(), 3);
    EXPECT_FALSE(
        Delivery(port, share::buildPeerReply(true, 1, false, 40, 17, 0, 1, block(3))).answered());
    EXPECT_EQ(windows.windowsInUse(), 1);
    EXPECT_EQ(client.uploads().GetCurrentULs(), 0);
}

TEST_F(PeerReplyGate, ResultsComeOnlyForAnOpenSearchAndAsManyAsTheListShows)
{
    share::SearchSession &session = client.searchSession();
    EXPECT_FALSE(
        Delivery(port, share::buildPeerReply(false, 1, false, 6, 17, 0, 1, block(5))).answered());
    EXPECT_EQ(session.results().rowCount(), 0);

    session.replyGate().searchSent(6, true, now());
    client.settings().set<SettingKey::RESULTIN>(250);
    // A user not on the hub, then one who is.
    EXPECT_FALSE(
        Delivery(port, share::buildPeerReply(false, 1, false, 6, 99, 0, 1, block(5))).answered());
    EXPECT_TRUE(
        Delivery(port, share::buildPeerReply(false, 1, false, 6, 17, 0, 1, block(5))).answered());
    EXPECT_EQ(session.results().rowCount(), 5);

    // A delivery larger than the rows left could ever show is refused unread;
    // one within them fills the list to its limit and no further.
    EXPECT_FALSE(Delivery(port, share::buildPeerReply(false, 1, false, 6, 17, 0, 1,
                                                      QByteArray(247 * 1024 + 1, 'x')))
                     .answered());
    EXPECT_TRUE(
        Delivery(port, share::buildPeerReply(false, 1, false, 6, 17, 0, 1, block(400))).answered());
    EXPECT_EQ(session.results().rowCount(), 251);
}

TEST_F(PeerReplyGate, ListsAndResultsRelayedByTheHubFollowTheSameRules)
{
    HubEvents &events = client.hubSession().events();
    share::ReplyGate &gate = client.searchSession().replyGate();
    gate.browseSent(40, 17, now());
    gate.searchSent(41, true, now());
    client.settings().set<SettingKey::RESULTIN>(250);
    const quint32 maxList = share::PeerReplyReader::kMaxBrowseBytes;
    const quint32 maxResults = 251 * share::PeerReplyReader::kBytesPerResult;
    struct Case
    {
        const char *what;
        bool browse;
        quint8 token;
        quint16 user;
        quint32 length;
        bool wanted;
    } cases[] = {
        {"the browsed user's list", true, 40, 17, 1000, true},
        {"a list at its limit", true, 40, 17, maxList, true},
        {"a list over its limit", true, 40, 17, maxList + 1, false},
        {"another user's list", true, 40, 18, 1000, false},
        {"a list from a hub that leaves the token out", true, 0, 17, 1000, true},
        {"a list nobody asked for", true, 40, 19, 1000, false},
        {"results of the search", false, 41, 17, maxResults, true},
        {"results over what the list shows", false, 41, 17, maxResults + 1, false},
        {"results from a user not on the hub", false, 41, 99, 1000, false},
        {"results from a hub that leaves the token out", false, 0, 17, 1000, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(events.relayedReplyWanted(c.browse, c.token, c.user, c.length), c.wanted)
            << c.what;

    // The whole list takes its request; a second one is dropped.
    hub::toClient::RelayedBlock list;
    list.user = 17;
    list.unused = 0;
    EXPECT_TRUE(events.takeRelayedReply(true, list));
    EXPECT_FALSE(events.takeRelayedReply(true, list));
    EXPECT_FALSE(events.relayedReplyWanted(true, 40, 17, 1000));

    // Without the token, a search that has closed still keeps results out.
    clock.advanceMs(share::ReplyGate::kOpenMs + 1000);
    EXPECT_FALSE(events.relayedReplyWanted(false, 41, 17, 1000));
}

} // namespace
