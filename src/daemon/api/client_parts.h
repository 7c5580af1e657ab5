#pragma once

#include <QString>

#include <functional>

class QObject;

namespace qz {
class AlertService;
class Clock;
class HubListModel;
class HubSession;
class MainState;
class Settings;
class SettingsActions;
class UiTexts;
class UserTable;
namespace chat {
class ChatCommands;
class PrivateMessages;
class PublicChat;
} // namespace chat
namespace news {
class NewsBoard;
}
namespace net {
class Reachability;
}
namespace share {
class SearchSession;
class ShareIndex;
} // namespace share
namespace transfer {
class DownloadEngine;
class DownloadListModel;
class TransferHousekeeping;
class UploadEngine;
class UploadListModel;
} // namespace transfer
} // namespace qz

namespace qz::daemon::api {

// The parts of a running client the API reads and drives. The program that
// owns the client (its composition root) fills it in; the API itself knows
// the subsystems, never the root.
struct ClientParts
{
    const Clock &clock;
    Settings &settings;
    SettingsActions &settingsActions;
    AlertService &alerts;
    MainState &mainState;
    HubSession &hubSession;
    HubListModel &hubList;
    UserTable &userTable;
    chat::PublicChat &publicChat;
    chat::ChatCommands &chatCommands;
    chat::PrivateMessages &privateMessages;
    news::NewsBoard &newsBoard;
    share::ShareIndex &shareIndex;
    share::SearchSession &searchSession;
    transfer::DownloadEngine &downloads;
    transfer::UploadEngine &uploads;
    transfer::TransferHousekeeping &transferHousekeeping;
    // The visible texts in the language the settings chose.
    const UiTexts &texts;
    // A file of the program folder.
    std::function<QString(const QString &relative)> homePath;
    // Writes the settings file; false when it could not.
    std::function<bool()> saveSettings;
    // Whether other users can reach the listeners (null: not known).
    const net::Reachability *reachability = nullptr;
    // Gives the API's own transfer lists their headings and status words in
    // the language of the texts, following its changes while context lives
    // (empty: they stay English).
    std::function<void(transfer::DownloadListModel &, transfer::UploadListModel &,
                       QObject *context)>
        bindTransferLists;
};

} // namespace qz::daemon::api
