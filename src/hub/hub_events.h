#pragma once

#include "protocol/hub_to_client.h"

#include <QString>

namespace qz {

// What the hub session and its dispatcher hand to the rest of the client.
// Every call has a default that does nothing, so a subsystem that does not
// exist yet simply is not called; the composition root overrides what it has.
class HubEvents
{
public:
    virtual ~HubEvents() = default;

    // User list.
    virtual void procUserList(const QByteArray &payload) {}
    virtual void refreshUserList() {}
    virtual void userJoined(const hub::toClient::UserJoined &user) {}
    virtual void userLeft(quint16 user) {}
    virtual void userStatusChanged(quint16 user, quint8 status) {}
    // The name of the user with this number; empty when nobody has it.
    virtual QString userName(quint16 user) const { return {}; }
    // Connecting empties the ignore list and the user list view.
    virtual void clearIgnoreList() {}
    virtual void clearUserListView() {}

    // Chat.
    virtual void chatMessage(quint16 sender, const QString &text) {}
    virtual bool isIgnored(quint16 user) const { return false; }
    // `render` is false while the chat view has the focus.
    virtual void hubMessageLine(const QString &text, bool render) {}
    virtual void informationLine(const QString &name, const QString &text) {}
    virtual void profileLine(const QString &name, const QString &text) {}
    virtual void appendChatText(const QString &text) {}
    // The hub accepted the login: the chat body is emptied unless `keepChat`
    // (a redirect asked to keep it); the chat input is emptied.
    virtual void loginAccepted(bool keepChat) {}
    // An automatic reconnect to the hub of the last session was accepted:
    // the chat stays as it was, with one line saying so.
    virtual void connectionRestored() {}
    virtual void privateMessage(quint16 sender, const QString &text) {}

    // Searches, results, browse lists, pushes.
    virtual bool localSearchBusy() const { return false; }
    virtual void passiveSearch(const hub::toClient::PassiveSearch &request) {}
    virtual void directSearch(const hub::toClient::DirectSearch &request) {}
    virtual void searchWaitLabel(const QString &text) {}
    virtual void showResults(const hub::toClient::RelayedBlock &results) {}
    virtual void launchFileBrowser(const hub::toClient::RelayedBlock &list) {}
    // Results and browse lists relayed by the hub answer a request of ours:
    // `relayedReplyWanted` looks at the header (the block not yet arrived)
    // and `takeRelayedReply` at the whole message; a browse list takes its
    // request. The token travels in the relayed message's `unused` byte.
    virtual bool relayedReplyWanted(bool browse, quint8 token, quint16 user, quint32 length)
    {
        return true;
    }
    virtual bool takeRelayedReply(bool browse, const hub::toClient::RelayedBlock &block)
    {
        return true;
    }
    // The debug window's "FORCE Browser As Search".
    virtual bool forceBrowserAsSearch() const { return false; }
    // False when the file is not shared any more: the dispatcher then ends
    // its run and leaves the rest of the buffer for the next one.
    virtual bool pushRequest(const hub::toClient::PushRequest &request) { return true; }

    // News board and games.
    virtual void clearNewsThread() {}
    virtual void newsIndex(const QString &list) {}
    virtual void newsThread(quint32 number, const QString &text) {}
    virtual void highScores(const QString &text) {}

    // What the login and the updates announce.
    virtual quint32 sharedMegabytes() const { return 0; }
    // The share changed: rebuild the index; the rebuild sends the share size.
    virtual void rebuildShareIndex() {}
};

} // namespace qz
