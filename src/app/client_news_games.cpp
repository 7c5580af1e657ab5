// The news board and the two games: built by the Client and fed by the hub.
#include "app/client.h"
#include "app/client_hub_events.h"
#include "chat/chat_commands.h"
#include "chat/private_messages.h"
#include "core/clock.h"
#include "games/four_up.h"
#include "games/mixle.h"
#include "games/random_source.h"
#include "hub/user_table.h"
#include "news/news_board.h"

namespace qz {

// Dereferences m_hubSession, m_userTable, m_alerts and m_privateMessages, so those must already
// exist when this runs.
void Client::wireNewsAndGames()
{
    HubSession &hub = *m_hubSession;
    // Seeded from the injected clock's current time, so a fake clock gives a repeatable sequence
    // in both games.
    m_random = std::make_unique<games::SeededRandom>(
        static_cast<quint64>(m_clock->now().toMSecsSinceEpoch()));
    // When the news board reports a lost hub, it calls HubLost on the session; the session is
    // captured by reference and is owned by the Client.
    m_newsBoard = std::make_unique<news::NewsBoard>(m_settings, hub, *m_alerts, &m_debugLog,
                                                    [&hub] { hub.HubLost(); });
    // A raw pointer is captured in the name lookup below; it stays valid as long as the Client
    // owns the table.
    UserTable *table = m_userTable.get();
    m_fourUp = std::make_unique<games::FourUp>(
        hub, *m_random, [table](int user) { return table->nameOf(user); }, &m_debugLog);
    // Mixle may act on the hub only while it is connected and logged in; the user name is read at
    // each call, so a later rename is picked up, and the score key comes from the network config.
    games::Mixle::Hub mixleHub{&hub, [&hub] { return hub.isConnected() && hub.loggedIn(); },
                               [this] { return m_settings.get<SettingKey::USERNAME>(); },
                               m_network.mixleScoreKey};
    m_mixle = std::make_unique<games::Mixle>(*m_clock, *m_random, std::move(mixleHub), &m_debugLog);

    games::FourUp *fourUp = m_fourUp.get();
    // Game messages picked out of private messages go straight to FourUp.
    connect(m_privateMessages.get(), &chat::PrivateMessages::gameMessage, fourUp,
            &games::FourUp::MSGIN);
    // When a user leaves the table, FourUp is told the number, so a game with that partner can
    // end.
    connect(table, &UserTable::userLeft, fourUp,
            [fourUp](int number, const QString &) { fourUp->partnerLeft(number); });
}

void ClientHubEvents::clearNewsThread()
{
    m_client.newsBoard().clearThread();
}

void ClientHubEvents::newsIndex(const QString &list)
{
    m_client.newsBoard().MAKE_NEWS_INDEX(list);
}

void ClientHubEvents::newsThread(quint32 number, const QString &text)
{
    m_client.newsBoard().ShowNewsThread(number, text);
}

void ClientHubEvents::highScores(const QString &text)
{
    m_client.mixle().highScores(text);
}

} // namespace qz
