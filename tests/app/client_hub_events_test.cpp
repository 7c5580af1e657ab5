#include "app/client.h"
#include "chat/public_chat.h"
#include "chat/rich_text.h"
#include "hub/hub_events.h"
#include "hub/user_actions.h"
#include "protocol/hub_to_client.h"
#include "protocol/user_list.h"
#include "settings/settings.h"
#include "support/fake_clock.h"
#include "transfer/download_engine.h"
#include "transfer/upload_engine.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz;

// An automatic reconnect to the same hub keeps what was said before it.
TEST(ClientHubEvents, RestoredConnectionKeepsThePublicChat)
{
    QTemporaryDir home;
    Client client{{home.path()}};
    chat::PublicChat &chat = client.publicChat();
    HubEvents &events = client.hubSession().events();

    chat.hubMessage(QStringLiteral("Earlier talk"));
    events.connectionRestored();
    EXPECT_TRUE(chat.chatBody().contains(QLatin1String("Earlier talk")));
    EXPECT_TRUE(chat.chatBody().contains(QLatin1String("Connection to hub restored.")));

    // Any other login starts a new chat.
    events.loginAccepted(false);
    EXPECT_FALSE(chat.chatBody().contains(QLatin1String("Earlier talk")));
}

// "Browse Files" in the user list leaves a formatted notice in the chat body,
// never its rich-text codes as plain text after the chat.
TEST(ClientHubEvents, BrowseRequestNoticeIsAFormattedChatLine)
{
    QTemporaryDir home;
    Client client{{home.path()}};
    chat::PublicChat &chat = client.publicChat();
    QStringList plain;
    QObject::connect(&chat, &chat::PublicChat::plainTextAppended,
                     [&plain](const QString &text) { plain << text; });

    client.userActions().browseRequested(17, QStringLiteral("Bob"));

    EXPECT_TRUE(plain.isEmpty()) << plain.join(u'|').toStdString();
    EXPECT_EQ(chat.log().size(), 1);
    EXPECT_TRUE(chat.chatBody().contains(chat::browseRequestFragment(QStringLiteral("Bob"))));
}

// Ticking "Enable Upload Bandwidth Throttling" sets 16 KB/s on all 20 upload
// slots, not only the first ten.
TEST(ClientSettings, TurningThrottlingOnSetsEveryUploadSlot)
{
    QTemporaryDir home;
    Client client{{home.path()}};
    for (int u = 0; u < transfer::UploadEngine::kSlots; ++u)
        client.uploads().slot(u).ThrottleInterval = 8;
    client.settings().set<SettingKey::THROTTLE>(true);
    for (int u = 0; u < transfer::UploadEngine::kSlots; ++u)
        EXPECT_EQ(client.uploads().slot(u).ThrottleInterval, 1.0) << u;
}

// A download waiting for a passive source comes back when that user joins
// the hub again, through the user's new number; a join that only updates a
// user already there (share, avatar) tries nothing.
TEST(ClientHubEvents, AUserWhoJoinsAgainBringsAWaitingDownloadBack)
{
    QTemporaryDir home;
    test::FakeClock clock;
    ClientOptions options;
    options.home = home.path();
    options.clock = &clock;
    Client client{std::move(options)};
    HubEvents &events = client.hubSession().events();
    transfer::DownloadEngine &down = client.downloads();
    hub::toClient::UserJoined carol;
    carol.user = 0x0203;
    carol.name = QStringLiteral("Carol");
    events.userJoined(carol);

    const QString id = QStringLiteral("0123456789AB0000000003E8");
    down.Add2DLQ(id, QStringLiteral("f.bin"), QStringLiteral("1000"),
                 transfer::passiveSourceText(0x0203), true);
    const int e = down.queue().findFileId(id);
    // The push never comes: after its retries the download waits.
    for (int i = 0; i < 3; ++i) {
        clock.advanceMs(41000);
        down.checkTimeouts();
    }
    ASSERT_EQ(down.statusText(e), QStringLiteral("Waiting"));

    hub::toClient::UserJoined update = carol;
    update.shareMegabytes = 9;
    events.userJoined(update);
    EXPECT_EQ(down.statusText(e), QStringLiteral("Waiting"));

    events.userLeft(0x0203);
    carol.user = 0x0305;
    events.userJoined(carol);
    EXPECT_EQ(down.queue().entry(e).SourceText, transfer::passiveSourceText(0x0305));
    EXPECT_EQ(down.statusText(e), QStringLiteral("Connecting"));

    // Waiting again; our own login brings the full list, Carol in it.
    for (int i = 0; i < 3; ++i) {
        clock.advanceMs(41000);
        down.checkTimeouts();
    }
    ASSERT_EQ(down.statusText(e), QStringLiteral("Waiting"));
    hub::UserRecord listed;
    listed.number = 0x0404;
    listed.name = QStringLiteral("Carol");
    hub::UserRecord other;
    other.number = 0x0505;
    other.name = QStringLiteral("Dan");
    events.procUserList(hub::buildUserList({other, listed}));
    EXPECT_EQ(down.queue().entry(e).SourceText, transfer::passiveSourceText(0x0404));
    EXPECT_EQ(down.statusText(e), QStringLiteral("Connecting"));
}
