#pragma once

namespace qz {

class Client;
class ConnectPanel;
class MainWindow;

// Shows the language texts (UiTexts) in the windows that exist: the main
// window's section buttons and panel titles, the Connect/Trackers panel, the
// user list's headings and menu, and the chat's menu. Each follows later
// changes of its texts. Windows built later read their texts themselves.
void bindLanguageTexts(Client &client, MainWindow &window, ConnectPanel &connectPanel);

} // namespace qz
