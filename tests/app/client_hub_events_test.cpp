#include "app/client.h"
#include "chat/public_chat.h"
#include "hub/hub_events.h"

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
