#include "app/api_parts.h"

#include "app/client.h"

namespace qz {

daemon::api::ClientParts apiParts(Client &client)
{
    Client *c = &client;
    return {client.clock(),
            client.settings(),
            client.settingsActions(),
            client.alerts(),
            client.mainState(),
            client.hubSession(),
            client.hubList(),
            client.userTable(),
            client.publicChat(),
            client.chatCommands(),
            client.privateMessages(),
            client.newsBoard(),
            client.shareIndex(),
            client.searchSession(),
            client.downloads(),
            client.uploads(),
            client.transferHousekeeping(),
            client.texts(),
            [c](const QString &relative) { return c->homePath(relative); },
            [c] { return c->SaveSettings(); },
            &client.reachability()};
}

} // namespace qz
