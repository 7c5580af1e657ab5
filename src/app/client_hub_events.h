/*
 * Declares the two adapters the Client builds around its subsystems: ClientHubEvents, the
 * HubEvents the hub session calls, and UserTableDirectory, the ChatDirectory the chat reads users
 * from. Both only keep references, to the Client and to a const UserTable, and own nothing, so
 * whatever they refer to must outlive them. The Client owns both objects and creates them in its
 * wiring.
 */
#pragma once

#include "chat/chat_directory.h"
#include "hub/hub_events.h"

namespace qz {

class Client;

// What the hub session's messages do in this client: each call goes to the
// subsystem that owns it. Calls whose subsystem does not exist yet keep the
// default of doing nothing.
class ClientHubEvents final : public HubEvents
{
public:
    // Keeps only a reference, so the Client must outlive this object and must have built each
    // subsystem before the hub session calls the matching method.
    explicit ClientHubEvents(Client &client)
        : m_client(client)
    {}

    void procUserList(const QByteArray &payload) override;
    void refreshUserList() override;
    void userJoined(const hub::toClient::UserJoined &user) override;
    void userLeft(quint16 user) override;
    void userStatusChanged(quint16 user, quint8 status) override;
    QString userName(quint16 user) const override;
    void clearIgnoreList() override;
    void clearUserListView() override;

    void chatMessage(quint16 sender, const QString &text) override;
    bool isIgnored(quint16 user) const override;
    // render is accepted to match HubEvents but not used by this implementation.
    void hubMessageLine(const QString &text, bool render) override;
    void informationLine(const QString &name, const QString &text) override;
    void profileLine(const QString &name, const QString &text) override;
    void appendChatText(const QString &text) override;
    void loginAccepted(bool keepChat) override;
    void connectionRestored() override;
    void privateMessage(quint16 sender, const QString &text) override;

    bool forceBrowserAsSearch() const override;
    bool pushRequest(const hub::toClient::PushRequest &request) override;

    // News board and Mixle (client_news_games.cpp).
    void clearNewsThread() override;
    void newsIndex(const QString &list) override;
    void newsThread(quint32 number, const QString &text) override;
    void highScores(const QString &text) override;

    void passiveSearch(const hub::toClient::PassiveSearch &request) override;
    void directSearch(const hub::toClient::DirectSearch &request) override;
    void searchWaitLabel(const QString &text) override;
    void showResults(const hub::toClient::RelayedBlock &results) override;
    void launchFileBrowser(const hub::toClient::RelayedBlock &list) override;
    // Asked before a relayed reply is read: it compares the announced length with the search
    // session's limits and checks that a reply from this user is awaited.
    bool relayedReplyWanted(bool browse, quint8 token, quint16 user, quint32 length) override;
    // Asked once the relayed block has arrived, to decide whether it is accepted.
    bool takeRelayedReply(bool browse, const hub::toClient::RelayedBlock &block) override;
    quint32 sharedMegabytes() const override;
    void rebuildShareIndex() override;

private:
    // Every method reaches its subsystem through this reference at call time, not through pointers
    // cached at construction.
    Client &m_client;
};

// The chat's view of the user table and the ignore list.
class UserTableDirectory final : public chat::ChatDirectory
{
public:
    // The table is only read through this reference; the directory never changes it.
    explicit UserTableDirectory(const class UserTable &table)
        : m_table(table)
    {}
    std::optional<User> user(int number) const override;
    bool isIgnored(int number) const override;
    QStringList nicknames() const override;

private:
    // Must outlive this directory; in the Client, m_directory is declared after m_userTable, so it
    // is destroyed first.
    const UserTable &m_table;
};

} // namespace qz
