// Wherever the hub tells one user where to connect to another, the address is
// the one the hub sees on the sender's connection. Nothing a client writes
// can point the others at a third machine: a client that tried would turn
// every searcher, or every sharer it pushes to, against someone else.

#include "hub_test_support.h"

using namespace hubtest;

namespace {

// 198.51.100.9: the victim's address a client claims as its own.
const QByteArray kClaimed = bytes({198, 51, 100, 9});
const QByteArray kFileId("0123456789ABCDEF01234567");

class HubAddressTest : public HubFixture
{
protected:
    void SetUp() override
    {
        startHub();
        // Each user from a loopback address of its own, so the address in a
        // relay says whose connection it came from.
        sharer = client(QHostAddress(QStringLiteral("127.0.0.5")));
        ASSERT_EQ(sharer->login(QStringLiteral("Sam"), 4005, 100, 0), 1);
        claimer = client(QHostAddress(QStringLiteral("127.0.0.7")));
        ASSERT_EQ(claimer->login(QStringLiteral("Mal"), 4005, 100, 0), 2);
        static_cast<void>(sharer->readAllPending());
    }

    std::unique_ptr<RawClient> sharer;
    std::unique_ptr<RawClient> claimer;
};

} // namespace

TEST_F(HubAddressTest, OthersAreToldTheAddressTheHubSeesNeverAClaimedOne)
{
    const QByteArray seen = bytes({127, 0, 0, 7});
    const QByteArray port = bytes({0x9C, 0x44});
    struct Case
    {
        const char *name;
        QByteArray asked; // Sam's request first, when the relay answers one
                          // (results and lists go only to who asked)
        QByteArray sent;  // what Mal sends, its claim inside
        QByteArray code;  // the code of what Sam receives
        qsizetype portAt; // where Sam's copy carries Mal's port
    };
    const Case cases[] = {
        // A direct search with the address and port in front, as in the
        // hub's own relay: the hub reads them as the search's fields and
        // puts the connection's address before them.
        {"direct search in the relay's layout",
         {},
         bytes({'!', 7}) + kClaimed + port + port + bytes({3}) + "abc",
         bytes({'I', 7}),
         6},
        {"direct search with the address as its query",
         {},
         bytes({'!', 7, 9, 1, 0, 0, 0, 10, 0x9C, 0x44, 12}) + "198.51.100.9",
         bytes({'I', 7}),
         6},
        {"direct browse",
         {},
         bytes({'!', 7, 4, 0, 0, 0, 0, 0, 0x9C, 0x44, 3}) + "@1 ",
         bytes({'I', 7}),
         6},
        {"search results whose block starts with the address",
         bytes({'!', 2, 9, 1, 0, 0, 0, 10, 3}) + "abc",
         bytes({'%', 2, 0, 1, 9, 0x9C, 0x44, 1, 3, 0, 0, 0, 6}) + kClaimed + port, bytes({'L', 2}),
         6},
        {"browse list", bytes({'!', 2, 4, 0, 0, 0, 0, 0, 3}) + "@2 ",
         bytes({'%', 202, 0, 1, 4, 0x9C, 0x44, 0, 2, 0, 0, 0, 4}) + kClaimed, bytes({'L', 202}), 6},
        {"push request", {}, bytes({'P', 'P', 0, 1, 0x9C, 0x44}) + kFileId, bytes({'Q', 20}), 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.asked.isEmpty()) {
            sharer->sendRaw(c.asked);
            static_cast<void>(sharer->readAllPending());
            // The browse request reaches Mal as a passive search.
            static_cast<void>(claimer->readAllPending());
        }
        claimer->sendRaw(c.sent);
        static_cast<void>(claimer->readAllPending());
        const QByteArray got = sharer->readAllPending();
        ASSERT_GE(got.size(), c.portAt + 2) << got.toHex(' ').toStdString();
        EXPECT_EQ(got.first(2), c.code);
        EXPECT_EQ(got.mid(2, 4), seen) << got.toHex(' ').toStdString();
        EXPECT_EQ(got.mid(c.portAt, 2), port);
    }
}
