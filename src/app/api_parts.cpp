/*
 * Collects references to the client's parts into the ClientParts value that the daemon's web API
 * reads and drives, with callbacks bound to this client for home paths, saving settings and
 * binding transfer list texts.
 */
#include "app/api_parts.h"

#include "app/client.h"
#include "app/core_texts.h"

namespace qz {

daemon::api::ClientParts apiParts(Client &client)
{
    // The callbacks capture this raw pointer, so each one calls back into the same Client and must
    // not be called after that Client is destroyed.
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
            &client.reachability(),
            [c](transfer::DownloadListModel &downloads, transfer::UploadListModel &uploads,
                QObject *context) {
                bindTransferListTexts(c->texts(), {&downloads, &uploads, nullptr}, context);
            }};
}

} // namespace qz
