#pragma once

#include "core/alerts.h"
#include "core/debug_log.h"
#include "core/listener.h"
#include "core/main_state.h"
#include "core/network_config.h"
#include "core/socket_registry.h"
#include "hub/hub_session.h"
#include "hub/sort_order.h"
#include "net/port_mapper.h"
#include "settings/credential_store.h"
#include "settings/program_options.h"
#include "settings/settings.h"
#include "settings/settings_actions.h"
#include "settings/settings_file.h"
#include "settings/ui_texts.h"

#include <QObject>

#include <memory>

namespace qz {

class Clock;
class ClientHubEvents;
class DownloadQueueSink;
class ShareIndexLookup;
class PeerReplyPrecheck;
class FavouritesModel;
class HubListModel;
class UserActions;
class UserTable;
class UserTableDirectory;
namespace transfer {
class CrcListLookup;
class DownloadEngine;
class SharedFileLookup;
class TransferHousekeeping;
class UploadEngine;
} // namespace transfer
namespace chat {
class ChatCommands;
class ChatDirectory;
class PrivateMessages;
class ProcessSoundPlayer;
class PublicChat;
} // namespace chat
namespace games {
class FourUp;
class Mixle;
class RandomSource;
} // namespace games
namespace news {
class NewsBoard;
} // namespace news
namespace net {
class Reachability;
} // namespace net
namespace share {
struct PeerReply;
class BrowseWindows;
class ContentHasher;
class SearchResponder;
class SearchSession;
class ShareIndex;
} // namespace share
class ContentHashLookup;

// Everything the client needs to start: where its folder is and which clock
// it reads. Tests give a sandbox folder and a fake clock.
struct ClientOptions
{
    QString home;
    const Clock *clock = nullptr; // null: the system clock
    // null: the system keyring (memory only when QZ_NO_KEYRING is set)
    std::unique_ptr<CredentialStore> credentials;
    // Non-empty: the default tracker for this run instead of network.conf's.
    QString tracker;
    // Who forwards the listening ports on the router. Null: the real router
    // (UPnP IGD, then NAT-PMP), or none at all when QZ_NO_PORT_MAPPING is set.
    std::unique_ptr<net::PortMapper> portMapper;
};

// The composition root: owns every subsystem and wires them together. No
// subsystem reaches another except through what this object hands it.
class Client final : public QObject
{
    Q_OBJECT
public:
    explicit Client(ClientOptions options, QObject *parent = nullptr);
    ~Client() override;

    const QString &home() const { return m_home; }
    QString homePath(const QString &relative) const;
    const Clock &clock() const { return *m_clock; }

    DebugLog &debugLog() { return m_debugLog; }
    AlertService &alerts() { return *m_alerts; }
    SocketRegistry &sockets() { return m_sockets; }
    const NetworkConfig &network() const { return m_network; }
    MainState &mainState() { return m_mainState; }
    Settings &settings() { return m_settings; }
    SettingsFile &settingsFile() { return m_settingsFile; }
    CredentialStore &credentials() { return *m_credentials; }
    // The texts a language file replaces; the status words follow them.
    UiTexts &texts() { return m_texts; }
    // qzclient.ini: desktop notifications and the theme.
    ProgramOptions &programOptions() { return m_programOptions; }
    // What the settings window asks of the share index, transfers and hub.
    SettingsActions &settingsActions() { return m_settingsActions; }
    HubSession &hubSession() { return *m_hubSession; }
    // The sort switch the user list and the favourite hubs share.
    SortOrderFlag &sortOrder() { return m_sortOrder; }
    UserTable &userTable() { return *m_userTable; }
    UserActions &userActions() { return *m_userActions; }
    const chat::ChatDirectory &chatDirectory() const;
    chat::PublicChat &publicChat() { return *m_publicChat; }
    chat::ChatCommands &chatCommands() { return *m_chatCommands; }
    chat::PrivateMessages &privateMessages() { return *m_privateMessages; }
    news::NewsBoard &newsBoard() { return *m_newsBoard; }
    games::FourUp &fourUp() { return *m_fourUp; }
    games::Mixle &mixle() { return *m_mixle; }
    HubListModel &hubList() { return *m_hubList; }
    FavouritesModel &favourites() { return *m_favourites; }
    // The transfer listener (LISTPORT) and the push-back listener (LISTPRT2).
    Listener &transferListener() { return m_transferListener; }
    Listener &pushListener() { return m_pushListener; }
    // Transfers: the download queue and engine, the upload engine, and the
    // 250 ms housekeeping with the transfer status.
    transfer::DownloadEngine &downloads() { return *m_downloads; }
    transfer::UploadEngine &uploads() { return *m_uploads; }
    transfer::TransferHousekeeping &transferHousekeeping() { return *m_transferHousekeeping; }
    // What the upload side asks the share index; CRCList.qzc in the program
    // folder until the share subsystem gives its own.
    void setShareLookup(const transfer::SharedFileLookup *lookup);
    // Starts both port hunts and enters them in the socket registry.
    void openListeners(const QString &port1, const QString &port2);
    // Whether other users can connect to the listeners, and the forwards on
    // the router that let them (client_reachability.cpp).
    net::Reachability &reachability() { return *m_reachability; }
    // The status bar's one-click switch: passive mode, told to the hub.
    void switchToPassiveMode();

    // LoadSettings / SaveSettings on config.qzc in the program folder; the
    // hub address box's text and list are saved with them (kHubAddressFile).
    static constexpr const char *kHubAddressFile = "hubaddr.qzc";
    // Sharing and search.
    share::ShareIndex &shareIndex() { return *m_shareIndex; }
    // The shared files' content hashes, made in the background after each index.
    share::ContentHasher &contentHasher() { return *m_contentHasher; }
    share::SearchResponder &searchResponder() { return *m_responder; }
    share::SearchSession &searchSession() { return *m_searchSession; }
    share::BrowseWindows &browseWindows() { return *m_browseWindows; }
    // A whole "QZSR" / "QZFB" taken off a connection on the transfer listener
    // (the upload pass's checks a and b): to the results or a browse window.
    void deliverPeerReply(const share::PeerReply &reply, quint32 remoteAddress);
    // Where results and browse rows are queued (the transfer subsystem); may be null.
    void setDownloadQueue(DownloadQueueSink *queue);
    // The 250 ms housekeeping of the sharing side: reply deadlines, the
    // search button lock and the "0 results found." wait.
    void shareTick();
    // Start-up: the share index's check (a build when it is empty).
    void CheckShareIndex();

    bool LoadSettings(bool windowPositionsOnly = false);
    bool SaveSettings();
    // At start-up: the hub address box comes back as it was left (not on a
    // later LoadSettings, which would undo what the user typed since).
    void restoreHubAddresses();

    // Switches of the debug window; never stored.
    bool forcePassiveSearches = false;
    bool forceBrowserAsSearch = false;

private:
    void wireHub();
    void wireNewsAndGames(); // client_news_games.cpp
    void wireTransfers();
    void wireShare();
    // The status bar's shared size, with the hashing progress while it runs.
    void showSharedItem();
    void wireShareToTransfers();
    void wireSettings();
    void wireReachability(std::unique_ptr<net::PortMapper> mapper);
    static SettingsDefaults defaultsFor(const QString &home, const NetworkConfig &network);

    QString m_home;
    std::unique_ptr<Clock> m_ownClock;
    const Clock *m_clock;
    DebugLog m_debugLog;
    std::unique_ptr<AlertService> m_alerts;
    SocketRegistry m_sockets;
    Listener m_transferListener;
    Listener m_pushListener;
    NetworkConfig m_network;
    MainState m_mainState;
    std::unique_ptr<CredentialStore> m_credentials;
    Settings m_settings;
    SettingsFile m_settingsFile;
    UiTexts m_texts;
    qint64 m_sharedMegabytesShown = -1; // the status bar's shared size, once shown
    QString m_hashingShown;             // the hashing progress beside it
    ProgramOptions m_programOptions;
    SettingsActions m_settingsActions;
    std::unique_ptr<HubSession> m_hubSession;
    SortOrderFlag m_sortOrder;
    std::unique_ptr<UserTable> m_userTable;
    std::unique_ptr<UserActions> m_userActions;
    std::unique_ptr<UserTableDirectory> m_directory;
    std::unique_ptr<chat::ProcessSoundPlayer> m_sound;
    std::unique_ptr<chat::PublicChat> m_publicChat;
    std::unique_ptr<chat::ChatCommands> m_chatCommands;
    std::unique_ptr<chat::PrivateMessages> m_privateMessages;
    std::unique_ptr<ClientHubEvents> m_hubEvents;
    std::unique_ptr<games::RandomSource> m_random;
    std::unique_ptr<news::NewsBoard> m_newsBoard;
    std::unique_ptr<games::FourUp> m_fourUp;
    std::unique_ptr<games::Mixle> m_mixle;
    std::unique_ptr<HubListModel> m_hubList;
    std::unique_ptr<FavouritesModel> m_favourites;
    std::unique_ptr<transfer::CrcListLookup> m_crcList;
    std::unique_ptr<transfer::DownloadEngine> m_downloads;
    std::unique_ptr<transfer::UploadEngine> m_uploads;
    std::unique_ptr<transfer::TransferHousekeeping> m_transferHousekeeping;
    std::unique_ptr<share::ShareIndex> m_shareIndex;
    std::unique_ptr<share::ContentHasher> m_contentHasher;
    std::unique_ptr<ContentHashLookup> m_contentHashLookup;
    std::unique_ptr<share::SearchResponder> m_responder;
    std::unique_ptr<share::SearchSession> m_searchSession;
    std::unique_ptr<share::BrowseWindows> m_browseWindows;
    std::unique_ptr<ShareIndexLookup> m_shareLookup;
    std::unique_ptr<PeerReplyPrecheck> m_peerReplies;
    std::unique_ptr<net::PortMapper> m_portMapper;
    std::unique_ptr<net::Reachability> m_reachability;
};

} // namespace qz
