/*
 * Drives a SearchResponder against a real share index, a recording hub sender, a fake clock and a
 * local TCP listener that plays the searcher. A query goes in through AnswerSearch with a token
 * and a return address. A two-byte address is answered as one hub message, and a six-byte IPv4
 * address and port is answered by connecting to the listener and writing the same result block
 * there. The tests count reply slots with busySlots and drive deadlines through tick. They also
 * cover the hub message limit and sliced deep searches that finish later through deepSearchDone.
 */
#include "share/peer_reply.h"
#include "share/search_responder.h"
#include "share/share_index.h"
#include "share_fixture.h"

#include "protocol/field_encodings.h"
#include "settings/settings.h"
#include "support/fake_clock.h"
#include "support/recording_hub_sender.h"
#include "support/wire_bytes.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::share;
using qz::test::bytes;

namespace {

// A share of two files, a responder on it, and a searcher's listener.
class ResponderTest : public ::testing::Test
{
protected:
    // Builds the index before the responder exists, so every test starts with both files
    // searchable. The spy is made before BuildShareIndex so that an indexReady emitted quickly is
    // still counted.
    ResponderTest()
        : settings(SettingsDefaults::forProgramFolder(box.home()))
        , index(box.home(), nullptr, nullptr)
    {
        box.write(QStringLiteral("share/Song.mp3"), QByteArray(5000, 's'));
        box.write(QStringLiteral("share/notes.txt"), "notes");
        index.setSharePathSource([this] { return QStringList{box.path(QStringLiteral("share"))}; });
        QSignalSpy ready(&index, &ShareIndex::indexReady);
        index.BuildShareIndex();
        EXPECT_TRUE(ready.wait(10000));
        // The slot count 3 is the last byte of each reply header in the tests below.
        settings.set<SettingKey::MAXSLOTS>(3);
        // The three Self values reach the wire: port 40004 as 0x9C 0x44, 17 only in the direct
        // form, and 1 in both forms.
        responder = std::make_unique<SearchResponder>(
            index, settings, hub, clock,
            SearchResponder::Self{[] { return quint16(40004); }, [] { return quint16(17); },
                                  [] { return quint8(1); }});
        // Listening on any free local port; directAddress reads that port back.
        EXPECT_TRUE(searcher.listen(QHostAddress::LocalHost));
    }

    QByteArray directAddress()
    {
        // Six bytes: the IPv4 octets, then the port high byte first. For example, port 50000 gives
        // 0xC3 0x50.
        return bytes({127, 0, 0, 1, searcher.serverPort() >> 8, searcher.serverPort() & 0xFF});
    }

    // Waits for the responder's connection and everything it sends.
    QByteArray receive(QTcpSocket *&peer, qsizetype want)
    {
        // A connection that is already pending has already emitted newConnection, so waiting for
        // the signal again would time out.
        if (!searcher.hasPendingConnections()) {
            QSignalSpy accepted(&searcher, &QTcpServer::newConnection);
            EXPECT_TRUE(accepted.wait(5000));
        }
        peer = searcher.nextPendingConnection();
        QByteArray got;
        // Reads until want bytes have arrived or five seconds pass with nothing new, so a short
        // reply comes back short rather than hanging the test.
        while (peer && got.size() < want) {
            if (!peer->bytesAvailable()) {
                QSignalSpy more(peer, &QTcpSocket::readyRead);
                if (!more.wait(5000))
                    break;
            }
            got += peer->readAll();
        }
        return got;
    }

    // Declared first because settings and index are initialised from box.home(), and members are
    // built in declaration order.
    test::ShareSandbox box;
    Settings settings;
    ShareIndex index;
    test::RecordingHubSender hub;
    test::FakeClock clock;
    // Declared after the objects it is handed, so it is destroyed before them.
    std::unique_ptr<SearchResponder> responder;
    QTcpServer searcher;
};

TEST_F(ResponderTest, BothFormsCarryTheSameBlockByteForByte)
{
    const SearchQuery query{QStringLiteral("song"), 1, 0, 10, 250};
    // The expected block comes straight from the in-memory index, so both forms are compared with
    // the very bytes a search produces.
    const QByteArray block = answerFromMemory(*index.memory(), query).block;
    ASSERT_FALSE(block.isEmpty());
    // A four-byte big-endian count of the block, of which only the low two bytes can be non-zero
    // here.
    const QByteArray length = bytes({0, 0, int(block.size()) >> 8, int(block.size()) & 0xFF});

    responder->AnswerSearch(query, 9, bytes({0x01, 0x02}));
    ASSERT_EQ(hub.sent.size(), 1);
    // The hub form is '%', then 2 and the two address bytes, token 9, port 40004, 1 and 3 slots:
    // nine bytes before the length and the block.
    EXPECT_EQ(hub.sent.at(0), bytes({'%', 2, 0x01, 0x02, 9, 0x9C, 0x44, 1, 3}) + length + block);

    responder->AnswerSearch(query, 9, directAddress());
    EXPECT_EQ(responder->busySlots(), 1);
    QTcpSocket *peer = nullptr;
    // Twenty bytes of header: the eight-character tag, eight bytes of port, token 9 and user 17 as
    // two bytes each, 1, 3 slots, and the four-byte length.
    const QByteArray direct = receive(peer, 20 + block.size());
    EXPECT_EQ(direct,
              QByteArray("QZSR----") + bytes({0x9C, 0x44, 0, 9, 0, 17, 1, 3}) + length + block);
    ASSERT_TRUE(peer);
    // "BYE" from the searcher closes the reply slot.
    peer->write(kPeerReplyAnswer);
    QSignalSpy gone(peer, &QTcpSocket::disconnected);
    EXPECT_TRUE(gone.wait(5000));
    EXPECT_EQ(responder->busySlots(), 0);

    // A browse request: the whole browse list, "QZFB" / "%", 202.
    responder->AnswerSearch({QStringLiteral(":"), 0, 0, 9999, 250}, 3, bytes({0, 5}));
    ASSERT_EQ(hub.sent.size(), 2);
    EXPECT_EQ(hub.sent.at(1).first(2), bytes({'%', 202}));
    EXPECT_TRUE(hub.sent.at(1).endsWith(index.browseList()));
    responder->AnswerSearch({QStringLiteral(":"), 0, 0, 9999, 250}, 3, directAddress());
    EXPECT_EQ(receive(peer, 20 + index.browseList().size()).first(4), "QZFB");
}

TEST_F(ResponderTest, NothingIsSentWithoutAMatch)
{
    responder->AnswerSearch({QStringLiteral("zzz"), 0, 0, 10, 250}, 1, bytes({0, 1}));
    // With 3 in the second query field the same word finds nothing, so no connection is made and
    // no slot is taken.
    responder->AnswerSearch({QStringLiteral("song"), 3, 0, 10, 250}, 1, directAddress());
    EXPECT_TRUE(hub.sent.isEmpty());
    EXPECT_EQ(responder->busySlots(), 0);
}

TEST_F(ResponderTest, DeadlinesCloseTheReplySlot)
{
    // A searcher that takes the reply and never says "BYE".
    responder->AnswerSearch({QStringLiteral("song"), 0, 0, 10, 250}, 1, directAddress());
    QTcpSocket *peer = nullptr;
    receive(peer, 20);
    // One millisecond short of the idle wait, the slot is still held.
    clock.advanceMs(SearchResponder::kIdleWaitMs - 1);
    responder->tick();
    EXPECT_EQ(responder->busySlots(), 1);
    clock.advanceMs(1);
    responder->tick();
    EXPECT_EQ(responder->busySlots(), 0);
    // Connecting and then idling must fit inside the whole reply deadline.
    EXPECT_LE(SearchResponder::kConnectWaitMs + SearchResponder::kIdleWaitMs,
              SearchResponder::kReplyWaitMs);
}

// A searcher whose listener accepts and never reads holds a few reply
// sockets at most; everybody else is still answered.
TEST_F(ResponderTest, OneSearcherHoldsAFewReplySocketsAtMost)
{
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    const SearchQuery query{QStringLiteral("song"), 0, 0, 10, 250};
    // Ten answers to one address take only kRepliesPerAddress slots, and the rest are dropped.
    for (int i = 0; i < 10; ++i)
        responder->AnswerSearch(query, static_cast<quint8>(i), directAddress());
    EXPECT_EQ(responder->busySlots(), SearchResponder::kRepliesPerAddress);
    const quint16 port = other.serverPort();
    responder->AnswerSearch(query, 1, bytes({127, 0, 0, 2, port >> 8, port & 0xFF}));
    EXPECT_EQ(responder->busySlots(), SearchResponder::kRepliesPerAddress + 1);
    QSignalSpy accepted(&other, &QTcpServer::newConnection);
    EXPECT_TRUE(accepted.wait(5000));
}

// The hub drops a client that sends a message over its limit, so an answer
// through the hub keeps the whole records that fit and leaves the rest.
TEST_F(ResponderTest, AnAnswerThroughTheHubFitsTheHubsLimit)
{
    const SearchQuery browse{QStringLiteral(":"), 0, 0, 9999, 250};
    const QByteArray list = index.browseList();
    // The browse list starts with a two-byte big-endian record length, so first is the size of the
    // first record, length bytes included.
    const qsizetype first = 2 + DecodeBE16(QByteArrayView(list).first(2));
    ASSERT_LT(first, list.size());
    // A hub message to a two-byte address has a 13-byte head: nine header bytes and the four-byte
    // length, as the slicing at 9 and 13 below checks. One byte less than the whole list keeps
    // only the first record, and one byte less than that record sends nothing.
    struct Case
    {
        qsizetype limit;
        QByteArray block; // what the message carries; empty: nothing is sent
    } cases[] = {
        {SearchResponder::kHubMessageLimit, list},
        {13 + list.size(), list},
        {13 + list.size() - 1, list.first(first)},
        {13 + first, list.first(first)},
        {13 + first - 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        hub.sent.clear();
        responder->setHubMessageLimit(c.limit);
        responder->AnswerSearch(browse, 3, bytes({0, 5}));
        if (c.block.isEmpty()) {
            EXPECT_TRUE(hub.sent.isEmpty());
            continue;
        }
        ASSERT_EQ(hub.sent.size(), 1);
        EXPECT_LE(hub.sent.at(0).size(), c.limit);
        EXPECT_EQ(hub.sent.at(0).sliced(13), c.block);
        EXPECT_EQ(Str2Long(hub.sent.at(0).sliced(9, 4)), quint32(c.block.size()));
    }
}

// A search that needs more than one slice of work goes on a slice per
// event-loop turn and is answered with the same bytes; a few wait at most,
// the rest are not answered.
TEST_F(ResponderTest, LongSearchesGoOnASliceAtATime)
{
    const SearchQuery query{QStringLiteral("song"), 0, 0, 10, 250};
    responder->AnswerSearch(query, 9, bytes({0x01, 0x02}));
    ASSERT_EQ(hub.sent.size(), 1);
    const QByteArray inline_ = hub.sent.takeFirst();
    EXPECT_EQ(responder->deepSearches(), 0);

    // Inline work of 1 makes every search too long to finish at once, so each one becomes a deep
    // search.
    responder->setInlineWork(1);
    QSignalSpy done(responder.get(), &SearchResponder::deepSearchDone);
    // Two more than kDeepSearches: those two are never answered.
    for (int i = 0; i < SearchResponder::kDeepSearches + 2; ++i)
        responder->AnswerSearch(query, 9, bytes({0x01, 0x02}));
    EXPECT_TRUE(hub.sent.isEmpty());
    EXPECT_EQ(responder->deepSearches(), SearchResponder::kDeepSearches);
    // Each deep search emits deepSearchDone once. The loop waits until all have finished, or until
    // five seconds pass without one.
    while (done.size() < SearchResponder::kDeepSearches && done.wait(5000)) {
    }
    EXPECT_EQ(responder->deepSearches(), 0);
    ASSERT_EQ(hub.sent.size(), SearchResponder::kDeepSearches);
    for (const QByteArray &m : hub.sent)
        EXPECT_EQ(m, inline_);
}

} // namespace
