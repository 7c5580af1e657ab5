#include "share/peer_reply.h"
#include "share/search_responder.h"
#include "share/share_index.h"
#include "share_fixture.h"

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
        settings.set<SettingKey::MAXSLOTS>(3);
        responder = std::make_unique<SearchResponder>(
            index, settings, hub, clock,
            SearchResponder::Self{[] { return quint16(40004); }, [] { return quint16(17); },
                                  [] { return quint8(1); }});
        EXPECT_TRUE(searcher.listen(QHostAddress::LocalHost));
    }

    QByteArray directAddress()
    {
        return bytes({127, 0, 0, 1, searcher.serverPort() >> 8, searcher.serverPort() & 0xFF});
    }

    // Waits for the responder's connection and everything it sends.
    QByteArray receive(QTcpSocket *&peer, qsizetype want)
    {
        if (!searcher.hasPendingConnections()) {
            QSignalSpy accepted(&searcher, &QTcpServer::newConnection);
            EXPECT_TRUE(accepted.wait(5000));
        }
        peer = searcher.nextPendingConnection();
        QByteArray got;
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

    test::ShareSandbox box;
    Settings settings;
    ShareIndex index;
    test::RecordingHubSender hub;
    test::FakeClock clock;
    std::unique_ptr<SearchResponder> responder;
    QTcpServer searcher;
};

TEST_F(ResponderTest, BothFormsCarryTheSameBlockByteForByte)
{
    const SearchQuery query{QStringLiteral("song"), 1, 0, 10, 250};
    const QByteArray block = answerFromMemory(*index.memory(), query).block;
    ASSERT_FALSE(block.isEmpty());
    const QByteArray length = bytes({0, 0, int(block.size()) >> 8, int(block.size()) & 0xFF});

    responder->AnswerSearch(query, 9, bytes({0x01, 0x02}));
    ASSERT_EQ(hub.sent.size(), 1);
    EXPECT_EQ(hub.sent.at(0), bytes({'%', 2, 0x01, 0x02, 9, 0x9C, 0x44, 1, 3}) + length + block);

    responder->AnswerSearch(query, 9, directAddress());
    EXPECT_EQ(responder->busySlots(), 1);
    QTcpSocket *peer = nullptr;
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
    responder->AnswerSearch({QStringLiteral("song"), 3, 0, 10, 250}, 1, directAddress());
    EXPECT_TRUE(hub.sent.isEmpty());
    EXPECT_EQ(responder->busySlots(), 0);
}

TEST_F(ResponderTest, DeadlinesCloseTheReplySlot)
{
    responder->AnswerSearch({QStringLiteral("song"), 0, 0, 10, 250}, 1, directAddress());
    QTcpSocket *peer = nullptr;
    receive(peer, 20); // connected, payload sent, never acknowledged
    clock.advanceMs(SearchResponder::kConnectWaitMs + 1000);
    responder->tick();
    EXPECT_EQ(responder->busySlots(), 1); // connected: 300 s more
    clock.advanceMs(SearchResponder::kDeliveryWaitMs);
    responder->tick();
    EXPECT_EQ(responder->busySlots(), 0);
}

} // namespace
