/*
 * Builds the client's object graph and wires its parts to one another. The constructor first sets
 * up the clock, alerts, network config, credentials, settings and hub session. It then calls the
 * wire methods in a fixed order: each one creates one area (hub and chat, reachability, transfers,
 * share and search, settings hooks) and connects it to parts built earlier. Most links between
 * parts are lambdas that capture this and look members up when called, so they see whatever object
 * is current at that time. Settings are saved in two steps: the hub address history goes to its
 * own file, then the settings file is written.
 */
#include "app/client.h"

#include "app/client_hub_events.h"
#include "app/content_hash_glue.h"
#include "app/share_transfer_glue.h"
#include "chat/chat_commands.h"
#include "chat/private_messages.h"
#include "chat/public_chat.h"
#include "chat/sound_player.h"
#include "core/clock.h"
#include "games/four_up.h"
#include "games/mixle.h"
#include "games/random_source.h"
#include "hub/favourites.h"
#include "hub/hub_address_history.h"
#include "hub/hub_list.h"
#include "hub/user_actions.h"
#include "hub/user_table.h"
#include "net/port_mapper.h"
#include "net/reachability.h"
#include "news/news_board.h"
#include "settings/credential_store.h"
#include "share/browse_list.h"
#include "share/content_hasher.h"
#include "share/peer_reply.h"
#include "share/search_responder.h"
#include "share/search_session.h"
#include "share/share_index.h"
#include "transfer/crc_list_lookup.h"
#include "transfer/download_engine.h"
#include "transfer/transfer_housekeeping.h"
#include "transfer/upload_engine.h"

#include <QDir>
#include <QFile>

namespace qz {

namespace {

// A non-empty tracker from the options replaces the one in the network file; an empty one keeps
// the file's value.
NetworkConfig networkFor(const QString &file, const QString &tracker)
{
    NetworkConfig network = NetworkConfig::load(file);
    if (!tracker.isEmpty())
        network.tracker = tracker;
    return network;
}

} // namespace

// Several initialisers read members set before them: m_clock reads m_ownClock, m_alerts reads
// m_clock, and m_settings reads m_network. So these members must be declared in that order in the
// class. When options.clock is given, no clock is owned and the caller's clock is used.
Client::Client(ClientOptions options, QObject *parent)
    : QObject(parent)
    , m_home(std::move(options.home))
    , m_ownClock(options.clock ? nullptr : std::make_unique<SystemClock>())
    , m_clock(options.clock ? options.clock : m_ownClock.get())
    , m_debugLog(homePath(QStringLiteral("debug.log")))
    , m_alerts(std::make_unique<AlertService>(*m_clock))
    , m_network(networkFor(homePath(QStringLiteral("data/network.conf")), options.tracker))
    , m_credentials(options.credentials ? std::move(options.credentials)
                                        : createCredentialStore(m_alerts.get()))
    , m_settings(defaultsFor(m_home, m_network))
    , m_settingsFile(homePath(QStringLiteral("config.qzc")), m_credentials.get(), m_alerts.get(),
                     &m_debugLog)
    , m_programOptions(homePath(QStringLiteral("qzclient.ini")))
    , m_settingsActions(m_settings)
    , m_hubSession(std::make_unique<HubSession>(m_settings, *m_alerts, m_debugLog, m_mainState,
                                                *m_clock, m_network))
{
    // The registry calls this each time it asks, so it always reads the session's current hub
    // buffer.
    m_sockets.setHubBuffer([this] { return m_hubSession->hubBuffer().toByteArray(); });
    connect(m_hubSession.get(), &HubSession::saveSettingsRequested, this,
            [this] { SaveSettings(); });
    // Order matters. wireHub creates m_hubEvents, which wireTransfers reads at once. It also
    // creates m_userActions, which wireShare connects to. wireShareToTransfers needs the engines,
    // share index, search session and browse windows built by the calls before it.
    wireHub();
    wireReachability(std::move(options.portMapper));
    wireTransfers();
    wireShare();
    wireSettings();
    wireShareToTransfers();

    // "Supress Alerts/Errors" and "Always On Top" act on the alert window at once.
    auto applyAlertSettings = [this] {
        m_alerts->setSuppressed(m_settings.get<SettingKey::HIDEALRT>());
        m_alerts->setAlwaysOnTop(m_settings.get<SettingKey::WINONTOP>());
    };
    applyAlertSettings();
    connect(&m_settings, &Settings::changed, this, [applyAlertSettings](SettingKey key) {
        if (key == SettingKey::HIDEALRT || key == SettingKey::WINONTOP)
            applyAlertSettings();
    });
}

// The network file's first hub becomes the automatic hub address; with no hubs, value(0, ...)
// keeps the program folder's default.
SettingsDefaults Client::defaultsFor(const QString &home, const NetworkConfig &network)
{
    SettingsDefaults d = SettingsDefaults::forProgramFolder(home);
    d.autoHubAddress = network.hubs.value(0, d.autoHubAddress);
    return d;
}

bool Client::LoadSettings(bool windowPositionsOnly)
{
    return m_settingsFile.LoadSettings(m_settings, windowPositionsOnly);
}

// Each used address is added to the session's list in file order; the last address becomes current
// only when it is not empty.
void Client::restoreHubAddresses()
{
    const HubAddressHistory history =
        HubAddressHistory::load(homePath(QLatin1String(kHubAddressFile)));
    for (const QString &address : history.used)
        m_hubSession->addToAddressList(address);
    if (!history.last.isEmpty())
        m_hubSession->setHubAddress(history.last);
}

// The history is written first. The value returned is the settings file's result alone.
bool Client::SaveSettings()
{
    HubAddressHistory history{m_hubSession->hubAddress(), m_hubSession->addressList()};
    history.save(homePath(QLatin1String(kHubAddressFile)));
    return m_settingsFile.SaveSettings(m_settings);
}

Client::~Client()
{
    // The session's events pointer is cleared first, so the session no longer points at the
    // ClientHubEvents object while members are torn down.
    m_hubSession->setEvents(nullptr);
}

void Client::wireTransfers()
{
    using namespace transfer;
    // The CRC list lookup is created before the engines because both take it. setShareLookup also
    // falls back to it when given null.
    m_crcList = std::make_unique<CrcListLookup>(homePath(QStringLiteral("CRCList.qzc")));
    m_downloads = std::make_unique<DownloadEngine>(m_settings, *m_clock, *m_alerts, &m_debugLog,
                                                   m_hubSession.get(), m_crcList.get());
    m_uploads = std::make_unique<UploadEngine>(m_settings, *m_clock, *m_alerts, &m_debugLog,
                                               m_crcList.get());
    m_transferHousekeeping = std::make_unique<TransferHousekeeping>(
        *m_downloads, *m_uploads, m_settings, &m_mainState, &m_debugLog);
    m_downloads->setQueueFile(homePath(QStringLiteral("data/dlq.dat")));
    // Peers are told the ports they can reach: the router's outside ports
    // while it forwards them.
    m_downloads->setPushListener(m_pushListener.server(),
                                 [this] { return m_reachability->reachablePushPort(); });
    m_uploads->setTransferListener(m_transferListener.server());
    ClientHubEvents *events = m_hubEvents.get();
    // The raw pointer comes from wireHub; if that had not run yet, it would be null here.
    m_downloads->setChatNotice([events](const QString &text) { events->appendChatText(text); });
    // How many sources one file comes from at once (qzclient.ini).
    m_downloads->setSourcesAtOnce(m_programOptions.sourcesAtOnce());
    connect(&m_programOptions, &ProgramOptions::sourcesAtOnceChanged, m_downloads.get(),
            &DownloadEngine::setSourcesAtOnce);
    connect(m_uploads.get(), &UploadEngine::activity, &m_mainState, &MainState::setActivityLine);
    // A finished download is kept in the queue file at once.
    connect(m_downloads.get(), &DownloadEngine::downloadCompleted, this,
            [this] { m_downloads->SaveDLList(); });
    // Download and upload slots 0 to 9 are registered with the socket registry. Each lambda
    // captures its own i and reads that slot's socket state only when asked.
    for (int i = 0; i < 10; ++i) {
        m_sockets.add(SocketRegistry::Role::Download, i,
                      [this, i] { return socketStateNumber(m_downloads->slot(i).socket); });
        m_sockets.add(SocketRegistry::Role::Upload, i,
                      [this, i] { return socketStateNumber(m_uploads->slot(i).socket); });
    }
}

void Client::setShareLookup(const transfer::SharedFileLookup *lookup)
{
    // A null lookup falls back to the CRC list, so both engines always get the same lookup and it
    // is never null.
    const transfer::SharedFileLookup *use = lookup ? lookup : m_crcList.get();
    m_downloads->setShareLookup(use);
    m_uploads->setShareLookup(use);
}

void Client::wireShare()
{
    using namespace share;
    HubSession &hub = *m_hubSession;
    m_shareIndex = std::make_unique<ShareIndex>(m_home, &m_debugLog, m_alerts.get());
    m_shareIndex->setSharePathSource([this] { return m_settings.get<SettingKey::SHARPATH>(); });
    connect(m_shareIndex.get(), &ShareIndex::statusLine, &m_mainState,
            &MainState::setSharingSummary);
    // Storing the size makes it non-negative, which is what lets showSharedItem show the item at
    // all.
    connect(m_shareIndex.get(), &ShareIndex::sharedSizeShown, this, [this](quint32 megabytes) {
        m_sharedMegabytesShown = megabytes;
        showSharedItem();
    });
    // Each index in memory has its files' content hashed after it; searches
    // and uploads do not wait for that.
    m_contentHasher = std::make_unique<ContentHasher>(m_home, &m_debugLog);
    // Hashing starts each time an index is ready, using the in-memory index and the files it left
    // out.
    connect(m_shareIndex.get(), &ShareIndex::indexReady, this, [this] {
        m_contentHasher->hashShare(m_shareIndex->memory(), m_shareIndex->filesLeftOut());
    });
    connect(m_contentHasher.get(), &ContentHasher::statusText, this, [this](const QString &text) {
        m_hashingShown = text;
        showSharedItem();
    });
    // The hub is told the new size once a build ends.
    connect(m_shareIndex.get(), &ShareIndex::buildFinished, this, [this] {
        // The size update is sent only when the session is both connected and logged in; otherwise
        // nothing is sent.
        if (m_hubSession->isConnected() && m_hubSession->loggedIn())
            m_hubSession->SendShareSizeUpdate();
    });

    // The hub's IPv4 address is read from the session socket each time it is called, not stored.
    auto hubRemote = [this] { return m_hubSession->socket().peerAddress().toIPv4Address(); };
    auto userName = [this](quint16 user) { return m_userTable->nameOf(user); };
    // The Self hooks give the reachable transfer port, the own user id read at call time, and a
    // constant zero.
    m_responder = std::make_unique<SearchResponder>(
        *m_shareIndex, m_settings, hub, *m_clock,
        SearchResponder::Self{[this] { return m_reachability->reachableTransferPort(); },
                              [this] { return m_hubSession->ownUserId; }, [] { return quint8(0); }},
        &m_debugLog, m_alerts.get());
    // The hooks are positional, and the empty {} leaves that hook unset. The push-asked hook
    // checks m_downloads first, since it may be called when no engine exists.
    m_searchSession = std::make_unique<SearchSession>(
        m_settings, hub, *m_clock, m_mainState, m_sortOrder,
        SearchSession::Hooks{userName,
                             hubRemote,
                             [this] { return m_reachability->reachableTransferPort(); },
                             [this] { return m_reachability->reachablePushPort(); },
                             {},
                             [this] { return forcePassiveSearches; },
                             [this](const QString &fileId, quint16 user) {
                                 if (m_downloads)
                                     m_downloads->notePushAsked(fileId, user);
                             }},
        &m_debugLog, m_alerts.get());
    SearchSession *session = m_searchSession.get();
    // Searches made from a browse window send the query with the arguments 0, 9999 and 0, the same
    // as the alternate source search below.
    m_browseWindows = std::make_unique<BrowseWindows>(
        m_settings,
        BrowseWindows::Hooks{userName,
                             hubRemote,
                             {},
                             [session](const QString &query) {
                                 return session->SendSearchRequest(query, 0, 9999, 0);
                             },
                             [this](const QString &name) { m_publicChat->browseRequestSent(name); },
                             [this] { m_publicChat->browseImpossible(); }},
        &m_debugLog, m_alerts.get());
    connect(m_userActions.get(), &UserActions::browseRequested, this,
            [this](int number, const QString &name) {
                // A user number missing from the table counts as not passive. The number is
                // narrowed to quint16 for the browse request.
                const UserSlot *slot = m_userTable->findByNumber(number);
                m_browseWindows->browseRequest(static_cast<quint16>(number), name,
                                               slot && slot->passive != 0);
            });
}

void Client::wireShareToTransfers()
{
    // Uploads are served from the share index in memory; results, browse rows
    // and hash links queue into the download engine, which searches by file
    // id for alternate sources.
    m_shareLookup = std::make_unique<ShareIndexLookup>(*m_shareIndex);
    // The lookup is not null here, so setShareLookup does not fall back to the CRC list. Both
    // engines serve from the share index.
    setShareLookup(m_shareLookup.get());
    m_contentHashLookup = std::make_unique<ContentHashLookup>(*m_contentHasher);
    m_uploads->setContentHashes(m_contentHashLookup.get());
    setDownloadQueue(m_downloads.get());
    // Results and browse lists are read only when they answer a search or a
    // browse request of ours that is still open, and from users on the hub.
    share::ReplyGate &gate = m_searchSession->replyGate();
    // A reply counts as coming from a known user only while that user number is in the user table.
    gate.setUserKnown([this](quint16 user) { return m_userTable->findByNumber(user) != nullptr; });
    // Browse replies are checked through takeBrowse and search replies through searchAwaited, both
    // with the current milliseconds since midnight. The second hook reports how much result room
    // is left. Replies that pass go to deliverPeerReply. The gate is captured by reference, so the
    // search session must outlive this precheck.
    m_peerReplies = std::make_unique<PeerReplyPrecheck>(
        share::PeerReplyReader::Hooks{[this, &gate](const share::PeerReply &h) {
                                          const qint64 now = m_clock->msecsSinceMidnight();
                                          return h.browse
                                                     ? gate.takeBrowse(h.token, h.user, now)
                                                     : gate.searchAwaited(h.token, h.user, now);
                                      },
                                      [this] { return m_searchSession->resultRoom(); }},
        [this](const share::PeerReply &reply, quint32 address) {
            deliverPeerReply(reply, address);
        });
    m_uploads->setPrecheck(m_peerReplies.get());
    m_downloads->setUserName([this](quint16 user) { return m_userTable->nameOf(user); });
    connect(m_peerReplies.get(), &PeerReplyPrecheck::searchWaitLabel, m_searchSession.get(),
            &share::SearchSession::setWaitLabel);
    connect(m_peerReplies.get(), &PeerReplyPrecheck::browseProgress, &m_mainState,
            &MainState::setSharingSummary);
    // Rows of files with a partial download here show red.
    auto isPartial = [this](const QString &fileId) {
        return QFile::exists(
            transfer::DownloadEngine::partialDataPath(m_downloads->savePath(), fileId));
    };
    m_searchSession->setPartialCheck(isPartial);
    m_browseWindows->setPartialCheck(isPartial);
    // The upload engine's current count is narrowed to quint8 each time the responder asks.
    m_responder->setSlotsInUse([this] { return static_cast<quint8>(m_uploads->GetCurrentULs()); });
    // The settings window's share buttons and upload switch.
    SettingsActions &actions = m_settingsActions;
    // The same button stops a build that is running and otherwise starts a new one.
    connect(&actions, &SettingsActions::rebuildShareListRequested, this, [this] {
        if (m_shareIndex->isBuilding())
            m_shareIndex->requestStop();
        else
            m_shareIndex->BuildShareIndex();
    });
    connect(m_shareIndex.get(), &share::ShareIndex::buildingChanged, &actions,
            &SettingsActions::setShareBuilding);
    // Turning throttling on sets every upload slot's rate, the listener's
    // slots 10-19 too.
    connect(&actions, &SettingsActions::uploadSlotThrottleReset, this, [this](int kb) {
        // The rate is applied to every slot from 0 to kSlots - 1.
        for (int u = 0; u < transfer::UploadEngine::kSlots; ++u)
            m_uploads->setRowThrottle(u, kb);
    });
    // The current value is set once here, and the signal keeps it up to date afterwards.
    m_uploads->setBlockZeroSharers(m_settings.blockZeroSharers());
    connect(&m_settings, &Settings::blockZeroSharersChanged, m_uploads.get(),
            &transfer::UploadEngine::setBlockZeroSharers);
    // Alternate sources are searched by file id with a leading "#"; for example, file id "abc"
    // becomes the query "#abc".
    m_downloads->setAlternateSearch([this](const QString &fileId) {
        m_searchSession->SendSearchRequest(QStringLiteral("#") + fileId, 0, 9999, 0);
    });
}

void Client::deliverPeerReply(const share::PeerReply &reply, quint32 remoteAddress)
{
    // For example, 2 slots used of 5 gives "2/5".
    const QString slotsText =
        QString::number(reply.slotsUsed) + QLatin1Char('/') + QString::number(reply.slotsTotal);
    // Browse replies open a file browser unless forceBrowserAsSearch is set; then they, like
    // search replies, are shown as search results.
    if (reply.browse && !forceBrowserAsSearch)
        m_browseWindows->LaunchFileBrowser(reply.block, reply.user, remoteAddress, reply.passive,
                                           slotsText, reply.port);
    else
        m_searchSession->SHOWRESULTS(reply.block, reply.user, remoteAddress, reply.passive,
                                     slotsText, reply.port);
}

void Client::setDownloadQueue(DownloadQueueSink *queue)
{
    m_searchSession->setDownloadQueue(queue);
    m_browseWindows->setDownloadQueue(queue);
}

void Client::showSharedItem()
{
    // A negative size means no size has been reported yet, so the item stays unchanged.
    if (m_sharedMegabytesShown < 0)
        return;
    // For example, 1500 gives six spaces, the status word, ": 1500MB." and, when a hashing text
    // exists, two spaces followed by that text.
    QString text = QStringLiteral("      ") + m_mainState.statusWord(MainState::WordShared) +
                   QStringLiteral(": ") + QString::number(m_sharedMegabytesShown) +
                   QStringLiteral("MB.");
    if (!m_hashingShown.isEmpty())
        text += QStringLiteral("  ") + m_hashingShown;
    m_mainState.setStatusText(MainState::ItemShared, text);
}

void Client::CheckShareIndex()
{
    m_shareIndex->CheckShareIndex();
}

void Client::shareTick()
{
    // The responder ticks before the search session on each tick.
    m_responder->tick();
    m_searchSession->tick();
}

const chat::ChatDirectory &Client::chatDirectory() const
{
    // This dereferences m_directory without a check, so it is valid only after wireHub has created
    // it.
    return *m_directory;
}

void Client::wireHub()
{
    HubSession &hub = *m_hubSession;
    const QString dataFolder = homePath(QStringLiteral("data"));
    m_userTable = std::make_unique<UserTable>(m_mainState, m_settings, m_sortOrder, m_alerts.get());
    m_userActions = std::make_unique<UserActions>(*m_userTable, hub, m_alerts.get());
    // The own user id is read from the session at each call and converted to int.
    m_userActions->setOwnNumber([this] { return int(m_hubSession->ownUserId); });
    m_directory = std::make_unique<UserTableDirectory>(*m_userTable);
    m_sound = std::make_unique<chat::ProcessSoundPlayer>();
    m_publicChat = std::make_unique<chat::PublicChat>(m_settings, *m_clock, m_mainState,
                                                      *m_directory, *m_sound, dataFolder);
    m_chatCommands =
        std::make_unique<chat::ChatCommands>(m_settings, hub, *m_alerts, *m_publicChat);
    m_privateMessages = std::make_unique<chat::PrivateMessages>(
        m_settings, *m_clock, *m_directory, hub, *m_alerts, *m_sound, dataFolder);
    m_hubList = std::make_unique<HubListModel>(&m_debugLog, &m_mainState);
    m_favourites = std::make_unique<FavouritesModel>(m_settings, &m_settingsFile);
    wireNewsAndGames();
    // m_hubEvents is created here and then handed to the session. Any code that reads it, as
    // wireTransfers does, must run after wireHub.
    m_hubEvents = std::make_unique<ClientHubEvents>(*this);
    hub.setEvents(m_hubEvents.get());

    UserTable *table = m_userTable.get();
    chat::PublicChat *chat = m_publicChat.get();
    chat::PrivateMessages *pms = m_privateMessages.get();
    connect(&hub, &HubSession::loggedInChanged, table, &UserTable::setLoggedIn);
    connect(table, &UserTable::joinLine, chat, &chat::PublicChat::userJoined);
    connect(table, &UserTable::leaveLine, chat, &chat::PublicChat::userLeft);
    // The departing user's name is ignored; only the number goes to the private messages.
    connect(table, &UserTable::userLeft, pms,
            [pms](int number, const QString &) { pms->PartnerLeft(number); });
    connect(m_chatCommands.get(), &chat::ChatCommands::userInfoUpdateRequested, &hub,
            &HubSession::SendUserInfoUpdate);
    connect(m_chatCommands.get(), &chat::ChatCommands::saveSettingsRequested, this,
            [this] { SaveSettings(); });
}

void Client::wireSettings()
{
    HubSession *hub = m_hubSession.get();
    connect(&m_settingsActions, &SettingsActions::slotsDirty, hub, &HubSession::setSlotsDirty);
    connect(&m_settingsActions, &SettingsActions::shareDirty, hub, &HubSession::setShareDirty);
    connect(&m_settingsActions, &SettingsActions::flushPendingChangesRequested, hub,
            &HubSession::FlushPendingChanges);
    // A language file's status words, and the status texts made of them
    // composed anew at once.
    connect(&m_texts, &UiTexts::textChanged, this, [this](const QString &id, const QString &text) {
        // Only ids starting with "status." matter. The rest of the id is the word number; for
        // example, "status.3" gives 3, and a suffix that is not a number gives 0.
        if (!id.startsWith(QLatin1String("status.")))
            return;
        m_mainState.setStatusWord(id.mid(7).toInt(), text);
        showSharedItem();
        // The housekeeping object is checked before use, so a text change that comes before it
        // exists does nothing here.
        if (m_transferHousekeeping)
            m_transferHousekeeping->UpdateDLULStatus();
    });
}

QString Client::homePath(const QString &relative) const
{
    // The relative path is joined to the home folder; an absolute path is returned unchanged by
    // QDir::filePath.
    return QDir(m_home).filePath(relative);
}

void Client::openListeners(const QString &port1, const QString &port2)
{
    m_transferListener.OpenListener(port1);
    m_pushListener.OpenListener(port2);
    // The transfer listener is registered as listener 0 and the push listener as 1, each read at
    // call time.
    m_sockets.add(SocketRegistry::Role::Listener, 0,
                  [this] { return listenerStateNumber(m_transferListener.server()); });
    m_sockets.add(SocketRegistry::Role::Listener, 1,
                  [this] { return listenerStateNumber(m_pushListener.server()); });
}

} // namespace qz
