/*
 * Feeds raw hub-to-client bytes into a HubSession's hub buffer and checks what the dispatcher
 * makes of them: recorded event calls, alerts, and what stays in the buffer. Most messages are
 * built with hub::build from toClient structs; some are written out as bytes. A table of inbound
 * cases is run whole, split at every byte, and glued to a following chat line. Further tests cover
 * kicks, hub message rules, partial and unusable input, search and relayed-reply gating, refused
 * pushes, long bursts and chat logging.
 */
#include "hub_session_fixture.h"

#include "protocol/hub_to_client.h"

#include <QFile>
#include <QTemporaryDir>

using namespace qz;
using namespace qz::test;
namespace toClient = qz::hub::toClient;
using hub::build;

namespace {

class HubDispatcherTest : public SessionFixture
{
protected:
    // Appends bytes as if they came from the socket and runs one dispatch pass, so a message split
    // over two feeds must survive the first pass incomplete.
    void feed(const QByteArray &data)
    {
        session.hubBuffer().append(data);
        session.CheckHubBuffer();
    }
    // The calls, without the wait label that each pass over a partly
    // arrived result block repeats.
    QStringList callsWithoutWaitLabels() const
    {
        QStringList out;
        for (const QString &c : events.messages())
            if (!c.startsWith(QLatin1String("wait ")))
                out << c;
        return out;
    }
    // Clears what one case leaves behind so the next starts fresh. events.wanted and events.taken
    // are not cleared here, which is why the relayed-reply test clears taken itself.
    void reset()
    {
        events.calls.clear();
        alerts.alerts.clear();
        session.hubBuffer().clear();
    }
};

// One inbound message, with the calls and alert texts it must produce; empty lists mean the
// message must produce nothing visible.
struct Case
{
    const char *name;
    QByteArray message;
    QStringList calls;
    QStringList alerts;
};

// Builds the table. The struct fields set here reappear in the expected call lines: payload "abc"
// gives "procUserList 3", and user 4 is named "user4" by RecordingEvents::userName.
QList<Case> inboundCases()
{
    toClient::FullUserList list;
    list.ownUserId = 5;
    list.payload = "abc";
    toClient::UserJoined joined;
    joined.user = 4;
    joined.userValue = 3005;
    joined.status = 1;
    joined.name = QStringLiteral("bob");
    toClient::PassiveSearch passive;
    passive.reference = 9;
    passive.query = QStringLiteral("beatles");
    toClient::DirectSearch direct;
    direct.port = 4000;
    direct.query = QStringLiteral("beatles");
    toClient::SearchResults results;
    results.user = 4;
    results.block = "BLOCK";
    toClient::BrowseList browse;
    browse.user = 4;
    browse.block = "BLOCK";
    toClient::PushRequest push;
    push.port = 4000;
    push.fileId = QByteArray(24, 'a');
    // The 24 'a' bytes of the file id, as RecordingEvents prints them with fromLatin1.
    const QString hex24(24, QLatin1Char('a'));

    // Some messages are answered with alerts only and some with calls. A few give nothing at all:
    // backup hub, keep-alive, empty high scores, a direct search with an empty query, and news
    // text.
    return {
        {"banned", bytes({'j', 0}), {}, {QStringLiteral("You are banned on this hub.")}},
        {"share too low",
         bytes({'j', 2}),
         {},
         {QStringLiteral("You are sharing too little for this hub.")}},
        {"slots too low",
         bytes({'j', 3}),
         {},
         {QStringLiteral("You have too few slots open for this hub.")}},
        {"backup hub", build(toClient::BackupHub{QStringLiteral("10.0.0.9:411")}), {}, {}},
        {"keep-alive", bytes({'{', '{'}), {}, {}},
        {"no guests", "NOGUESTS", {}, {QStringLiteral("This hub does not allow guests.")}},
        {"hub message",
         build(toClient::HubMessage{QStringLiteral("hello")}),
         {QStringLiteral("hubMessage hello 1")},
         {}},
        {"system message",
         build(toClient::HubSystemMessage{QStringLiteral("maintenance")}),
         {},
         {QStringLiteral("maintenance")}},
        {"full user list",
         build(list),
         {QStringLiteral("procUserList 3"), QStringLiteral("refreshUserList")},
         {}},
        {"chat", bytes({'I', 4, 7, 0, 0, 2}) + "hi", {QStringLiteral("chat 7 hi")}, {}},
        {"private message",
         build(toClient::PrivateMessage{3, QStringLiteral("yo")}),
         {QStringLiteral("pm 3 yo")},
         {}},
        {"status change",
         build(toClient::StatusChange{4, 12}),
         {QStringLiteral("status 4 12")},
         {}},
        {"information reply",
         build(toClient::InformationReply{4, QStringLiteral("GMT+1")}),
         {QStringLiteral("information user4 GMT+1")},
         {}},
        {"user joined", build(joined), {QStringLiteral("userJoined 4 3005 bob")}, {}},
        {"user left", build(toClient::UserLeft{4}), {QStringLiteral("userLeft 4")}, {}},
        {"high scores",
         build(toClient::HighScores{QStringLiteral("a")}),
         {QStringLiteral("highScores a")},
         {}},
        {"empty high scores", bytes({255, 4, 0, 0}), {}, {}},
        {"passive search", build(passive), {QStringLiteral("passiveSearch 9 beatles")}, {}},
        {"direct search", build(direct), {QStringLiteral("directSearch 4000 beatles")}, {}},
        {"direct search, empty query",
         bytes({'I', 7, 1, 2, 3, 4, 0, 80, 1, 0, 0, 0, 0, 0, 0}),
         {},
         {}},
        {"search results", build(results), {QStringLiteral("showResults 4 BLOCK")}, {}},
        {"browse list", build(browse), {QStringLiteral("browse 4 BLOCK")}, {}},
        {"news text", build(toClient::NewsText{QStringLiteral("old news")}), {}, {}},
        {"thread list",
         build(toClient::ThreadList{QStringLiteral("list")}),
         {QStringLiteral("newsIndex list")},
         {}},
        {"thread",
         build(toClient::Thread{5, QStringLiteral("text")}),
         {QStringLiteral("newsThread 5 text")},
         {}},
        {"profile reply",
         build(toClient::ProfileReply{4, QStringLiteral("about")}),
         {QStringLiteral("profile user4 about")},
         {}},
        {"push request", build(push), {QStringLiteral("push 4000 ") + hex24}, {}},
    };
}

// Each case is checked three ways: fed whole, split in two at every inner byte, and followed by a
// chat line that must still be read. In each way the buffer must end empty.
TEST_F(HubDispatcherTest, EveryMessageWholeSplitAndGlued)
{
    const QByteArray next = build(toClient::Chat{1, QStringLiteral("next")});
    for (const Case &c : inboundCases()) {
        SCOPED_TRACE(c.name);
        // An empty message would make the split loop run zero times and the case would pass
        // without testing anything.
        ASSERT_FALSE(c.message.isEmpty());

        reset();
        feed(c.message);
        EXPECT_EQ(callsWithoutWaitLabels(), c.calls);
        EXPECT_EQ(alerts.texts(), c.alerts);
        EXPECT_TRUE(session.hubBuffer().isEmpty());

        // For a 2-byte message such as the keep-alive this runs once, with at = 1; for longer ones
        // it tries every split point from 1 to size - 1.
        for (qsizetype at = 1; at < c.message.size(); ++at) {
            reset();
            feed(c.message.left(at));
            feed(c.message.mid(at));
            EXPECT_EQ(callsWithoutWaitLabels(), c.calls) << "split at " << at;
            EXPECT_EQ(alerts.texts(), c.alerts) << "split at " << at;
            EXPECT_TRUE(session.hubBuffer().isEmpty()) << "split at " << at;
        }

        // The chat after the message proves the dispatcher consumed exactly the message's length
        // and no more.
        reset();
        feed(c.message + next);
        // On a loaded machine the run may hand the rest to a continuation.
        EXPECT_TRUE(waitFor([&] { return session.hubBuffer().isEmpty(); }));
        EXPECT_EQ(callsWithoutWaitLabels(), c.calls + QStringList{QStringLiteral("chat 1 next")});
        EXPECT_TRUE(session.hubBuffer().isEmpty());
    }
}

// A kick on its own gives its alert, clears the buffer and sets reconnectCount to 9.
// ReconnectChainEndsWithItsAlerts shows that this count ends reconnecting with "You cannot
// reconnect to this hub."
TEST_F(HubDispatcherTest, KickAloneAlertsEmptiesTheBufferAndForbidsReconnect)
{
    feed(bytes({'j', 1}));
    EXPECT_EQ(alerts.texts(), QStringList{QStringLiteral("You were kicked from the hub.")});
    EXPECT_TRUE(session.hubBuffer().isEmpty());
    EXPECT_EQ(session.reconnectCount, 9);
}

// The 6 header bytes announce 10 text bytes, 16 in all. With 15 fed, nothing is dispatched, all 15
// bytes stay, and the activity line already names the message being received.
TEST_F(HubDispatcherTest, HubMessageWaitsForItsLastByte)
{
    const QByteArray message = bytes({'M', 'M', 0, 0, 0, 10}) + "0123456789";
    feed(message.left(15));
    EXPECT_TRUE(events.messages().isEmpty());
    EXPECT_EQ(session.hubBuffer().size(), 15);
    EXPECT_EQ(mainState.ActivityLine(), QStringLiteral("Hub Message"));
    feed(message.mid(15));
    EXPECT_EQ(events.messages(), QStringList{QStringLiteral("hubMessage 0123456789 1")});
    EXPECT_TRUE(session.hubBuffer().isEmpty());
}

// Some hub texts clear autoReconnect and others keep it. The fourth and fifth rules differ only by
// the trailing period, so the outcome depends on the exact text.
TEST_F(HubDispatcherTest, HubMessageRulesForReconnectAndRendering)
{
    struct Rule
    {
        QString text;
        bool keepsReconnect;
    };
    const Rule rules[] = {
        {QStringLiteral("You have been disconnected."), false},
        {QStringLiteral("You have been muted"), false},
        {QStringLiteral("Too many users connected."), false},
        {QStringLiteral("You are banned from this hub."), false},
        {QStringLiteral("Too many users connected"), true},
        {QStringLiteral("Welcome!"), true},
    };
    for (const Rule &r : rules) {
        session.autoReconnect = true;
        feed(build(toClient::HubMessage{r.text}));
        EXPECT_EQ(session.autoReconnect, r.keepsReconnect) << qPrintable(r.text);
    }
    // With the chat view pane focused, the hub message line is passed with render false, which
    // shows up as 0 in the recorded line.
    reset();
    mainState.setFocusedPane(MainState::ChatViewPane);
    feed(build(toClient::HubMessage{QStringLiteral("quiet")}));
    EXPECT_EQ(events.messages(), QStringList{QStringLiteral("hubMessage quiet 0")});
}

// Once a message's header has arrived it can already set session state, while the rest of the
// message is still buffered.
TEST_F(HubDispatcherTest, PartialMessagesStayAndLaterOnesWait)
{
    // A keep-alive followed by half a user list leaves exactly that half.
    toClient::FullUserList list;
    list.ownUserId = 0x0102;
    list.payload = QByteArray(100, 'x');
    const QByteArray whole = build(list);
    // The keep-alive is consumed, and exactly the fed half of the list remains.
    feed(bytes({'{', '{'}) + whole.left(whole.size() / 2));
    EXPECT_EQ(session.hubBuffer().toByteArray(), whole.left(whole.size() / 2));
    EXPECT_EQ(session.ownUserId, 0x0102); // known as soon as the header is there

    // A chat message with an empty text waits for the first byte after it.
    reset();
    // With a text length of 0 in the header, no call is made until one more byte arrives. The
    // keep-alive that follows is then dispatched too, leaving the buffer empty.
    feed(bytes({'I', 4, 1, 0, 0, 0}));
    EXPECT_TRUE(events.messages().isEmpty());
    feed(bytes({'{', '{'}));
    EXPECT_EQ(events.messages(), QStringList{QStringLiteral("chat 1 ")});
    EXPECT_TRUE(session.hubBuffer().isEmpty());
}

// Unrecognised leading bytes make the dispatcher drop the whole buffer, including the chat glued
// behind them, rather than wait. A chat fed afterwards is read normally.
TEST_F(HubDispatcherTest, UnusableDataIsDroppedNotStalledOn)
{
    feed(QByteArray("\x01garbage") + build(toClient::Chat{1, QStringLiteral("lost")}));
    EXPECT_TRUE(session.hubBuffer().isEmpty());
    EXPECT_TRUE(events.messages().isEmpty());
    feed(build(toClient::Chat{1, QStringLiteral("later")}));
    EXPECT_EQ(events.messages(), QStringList{QStringLiteral("chat 1 later")});

    // A length no message may have ends the run with the socket error alert.
    reset();
    // A length field of 0xFFFFFFFF ends the run: the buffer is cleared and the "Hub Socket Error"
    // alert is raised.
    feed(bytes({'M', 'M', 0xFF, 0xFF, 0xFF, 0xFF, 'x'}));
    EXPECT_TRUE(session.hubBuffer().isEmpty());
    EXPECT_EQ(alerts.texts(), QStringList{QStringLiteral("Hub Socket Error")});
}

// While a local search runs, neither search is answered. With PASSCONN set, only the direct one
// is, reported with its default port 0.
TEST_F(HubDispatcherTest, SearchesAnsweredOnlyWhenAllowed)
{
    toClient::PassiveSearch passive;
    passive.query = QStringLiteral("q");
    toClient::DirectSearch direct;
    direct.query = QStringLiteral("q");

    events.busy = true;
    feed(build(passive) + build(direct));
    EXPECT_TRUE(events.messages().isEmpty());

    events.busy = false;
    settings.set<SettingKey::PASSCONN>(true); // a passive client does not answer passive searches
    feed(build(passive) + build(direct));
    EXPECT_EQ(events.messages(), QStringList{QStringLiteral("directSearch 0 q")});
}

// With forceBrowser set, a browse list shows the search wait label and is delivered through
// showResults instead of launchFileBrowser.
TEST_F(HubDispatcherTest, ForcedBrowserShowsBrowseListsAsResults)
{
    toClient::BrowseList browse;
    browse.user = 2;
    browse.block = "B";
    events.forceBrowser = true;
    feed(build(browse));
    EXPECT_EQ(events.messages(),
              (QStringList{QStringLiteral("wait Receiving Browselist, Please Wait..."),
                           QStringLiteral("showResults 2 B")}));
}

// A relayed reply asks the events twice: relayedReplyWanted at the header, with browse flag,
// token, user and length, and takeRelayedReply once the block is whole.
TEST_F(HubDispatcherTest, RelayedRepliesNotAskedForAreSkippedAsTheyArrive)
{
    toClient::BrowseList browse;
    browse.user = 17;
    browse.unused = 9; // the token
    browse.block = QByteArray(100000, 'b');
    const QByteArray list = build(browse);
    const QByteArray chat = build(toClient::Chat{1, QStringLiteral("after")});

    // Refused at its header: the block is dropped piece by piece as it
    // comes, never held, and the chat line behind it is still read.
    events.refuseRelayed = true;
    // The first 18 bytes are enough for relayedReplyWanted to be asked. "1 9 17 100000" is browse
    // true, token 9, user 17 and the block length.
    feed(list.first(18));
    EXPECT_EQ(events.wanted, QStringList{QStringLiteral("1 9 17 100000")});
    EXPECT_TRUE(session.hubBuffer().isEmpty());
    // The 100000-byte block arrives in 4096-byte pieces, and the buffer is empty after each one,
    // so the refused block is discarded as it comes.
    for (qsizetype at = 18; at < list.size(); at += 4096) {
        feed(list.mid(at, 4096));
        EXPECT_TRUE(session.hubBuffer().isEmpty()) << at;
    }
    feed(chat);
    EXPECT_EQ(callsWithoutWaitLabels(), QStringList{QStringLiteral("chat 1 after")});
    // A refused block is never whole in the buffer, so takeRelayedReply is never called for it.
    EXPECT_TRUE(events.taken.isEmpty());

    // Wanted at its header, but its request was taken meanwhile: dropped whole.
    reset();
    events.refuseRelayed = false;
    events.refuseTaken = true;
    feed(list + chat);
    // Here the reply is wanted at the header but refused by takeRelayedReply. All 100000 bytes are
    // read in and dropped, and the chat behind them still comes out.
    EXPECT_EQ(events.taken, QStringList{QStringLiteral("1 9 17")});
    EXPECT_EQ(callsWithoutWaitLabels(), QStringList{QStringLiteral("chat 1 after")});

    // Search results go the same way.
    reset();
    events.taken.clear();
    events.refuseTaken = false;
    toClient::SearchResults results;
    results.user = 4;
    results.unused = 3;
    results.block = "R";
    feed(build(results));
    // Search results pass browse false, printed as 0, with token 3 and user 4. takeRelayedReply
    // accepts, so showResults is called.
    EXPECT_EQ(events.taken, QStringList{QStringLiteral("0 3 4")});
    EXPECT_EQ(callsWithoutWaitLabels(), QStringList{QStringLiteral("showResults 4 R")});

    // A skip left unfinished ends with the connection's buffer.
    reset();
    events.refuseRelayed = true;
    feed(list.first(100));
    // The test expects clearing the buffer to end the skip as well, so the chat that follows is
    // read as a new message and not as more of the refused block.
    session.hubBuffer().clear();
    events.refuseRelayed = false;
    feed(chat);
    EXPECT_EQ(callsWithoutWaitLabels(), QStringList{QStringLiteral("chat 1 after")});
}

// A push the events refuse stops the pass right after the push is consumed, leaving the chat
// behind it unread until a later pass.
TEST_F(HubDispatcherTest, RefusedPushEndsTheRun)
{
    toClient::PushRequest push;
    push.fileId = QByteArray(24, 'b');
    const QByteArray chat = build(toClient::Chat{1, QStringLiteral("after")});
    events.pushAccepted = false;
    feed(build(push) + chat);
    EXPECT_EQ(session.hubBuffer().toByteArray(), chat);
    events.pushAccepted = true;
    // A direct CheckHubBuffer call, with no new bytes, dispatches the chat that was left waiting.
    session.CheckHubBuffer();
    EXPECT_TRUE(session.hubBuffer().isEmpty());
    EXPECT_EQ(events.messages().last(), QStringLiteral("chat 1 after"));
}

// 50000 UserLeft messages arrive in one feed. waitFor allows up to 20 seconds because the work may
// continue in later slices on the event loop.
TEST_F(HubDispatcherTest, LongBurstIsWorkedOffInSlices)
{
    QByteArray burst;
    // i runs from 0 to 49999, all below 65536, so each quint16 user id is distinct and the last
    // one is 49999.
    for (int i = 0; i < 50000; ++i)
        burst += build(toClient::UserLeft{quint16(i)});
    feed(burst);
    ASSERT_TRUE(waitFor([&] { return session.hubBuffer().isEmpty(); }, 20000));
    EXPECT_EQ(events.messages().size(), 50000);
    EXPECT_EQ(events.messages().last(), QStringLiteral("userLeft 49999"));
}

// User 2 is on the ignore list, so of the two chats only one "Chat received" line reaches the
// debug log.
TEST_F(HubDispatcherTest, ChatFromAnyoneNotIgnoredIsLoggedAsReceived)
{
    QTemporaryDir dir;
    debugLog = DebugLog(dir.filePath(QStringLiteral("debug.log")));
    debugLog.setEnabled(true);
    events.ignored = {2};
    feed(build(toClient::Chat{1, QStringLiteral("shown")}) +
         build(toClient::Chat{2, QStringLiteral("ignored")}));
    QFile log(debugLog.path());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count("Chat received"), 1);
}

} // namespace
