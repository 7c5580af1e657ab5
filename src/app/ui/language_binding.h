#pragma once

class QMenu;
class QWidget;

namespace qz {

class Client;
class ConnectPanel;
class MainWindow;

namespace news {
class NewsWindow;
}
namespace share {
class BrowseWindowHost;
}
namespace transfer {
class DownloadListModel;
class PartialFilesModel;
class TransferPanel;
class UploadListModel;
} // namespace transfer

// The windows beyond the main window whose texts follow the language.
struct LanguageWindows
{
    transfer::DownloadListModel *downloads = nullptr;
    transfer::UploadListModel *uploads = nullptr;
    transfer::PartialFilesModel *partials = nullptr;
    transfer::TransferPanel *transferPanel = nullptr;
    news::NewsWindow *news = nullptr;
    QWidget *connectDialog = nullptr;
    share::BrowseWindowHost *browseWindows = nullptr;
    QMenu *trayMenu = nullptr;
    QWidget *favouriteEditor = nullptr; // a window of its own
    QWidget *fourUp = nullptr;          // the game windows
    QWidget *mixle = nullptr;
};

// Shows the language texts (UiTexts) in the windows: the main window's
// section buttons, panel titles and every marked control in its panels
// (Connect/Trackers, users and chat, search, transfers), the lists'
// headings and the transfer lists' status words, the news, post and rename
// windows, the connect dialog, the tray menu, the game windows with the
// games' notes, the private messages' captions, and each browse window and
// row menu as it is made. Each follows later changes of its texts, so a
// language chosen while running shows at once.
void bindLanguageTexts(Client &client, MainWindow &window, ConnectPanel &connectPanel,
                       const LanguageWindows &windows);

} // namespace qz
