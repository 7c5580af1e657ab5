#pragma once

#include <QWidget>

class QAction;
class QComboBox;
class QMenu;
class QModelIndex;
class QPushButton;
class QTreeView;

namespace qz {

class FavouritesWindow;
class HubListModel;
class Settings;
class TrackerClient;

// The Connect/Trackers panel: the tracker picker with "List", the hub list,
// and the hub address box with "Connect", "Disconnect" and "Favourites".
//
// The panel fetches lists itself (through the tracker client) and adds hubs
// to the favourites itself; connecting and disconnecting belong to the hub
// session, which listens to the signals.
class ConnectPanel final : public QWidget
{
    Q_OBJECT
public:
    // favourites may be null: "Add To Favourites" then does nothing. With
    // settings the hub list's column widths come from and go back to
    // LISTHUB1-LISTHUB4.
    ConnectPanel(TrackerClient &tracker, HubListModel &hubList, FavouritesWindow *favourites,
                 const QString &defaultHubAddress, Settings *settings = nullptr,
                 QWidget *parent = nullptr);

    // The tracker picker: the default tracker first, then the user's own;
    // the first entry is selected.
    void fillTrackerPicker(const QString &defaultTracker, const QStringList &userTrackers);
    QString selectedTracker() const;

    // "List": unsort the hub list and fetch it from the selected tracker.
    void List();

    // The hub address box.
    QString hubAddress() const;
    void setHubAddress(const QString &address);
    // Adds to the box's list unless an entry with exactly this text is there.
    void addHubAddressToList(const QString &address);
    QStringList hubAddressList() const;

    void setDisconnectEnabled(bool enabled);
    void setHubListEnabled(bool enabled);

    // A language file's entry for this panel (the "hubs_" keys and the
    // menu's "hubsmenu_addtofav"); false when the key is not one of them.
    bool applyLanguageEntry(const QString &key, const QString &text);

    // For the window's own use and for tests.
    QTreeView *hubListView() const { return m_hubList; }
    QComboBox *trackerPicker() const { return m_trackers; }
    QComboBox *hubAddressBox() const { return m_address; }
    QPushButton *connectButton() const { return m_connect; }
    QPushButton *disconnectButton() const { return m_disconnect; }
    QPushButton *favouritesButton() const { return m_favouritesButton; }
    QPushButton *listButton() const { return m_list; }
    QMenu *hubListMenu() const { return m_hubMenu; }

    // The hub list's own actions, as the view's events call them.
    void hubClicked(const QModelIndex &index);
    void hubDoubleClicked(const QModelIndex &index, bool altHeld);
    void addSelectedToFavourites();
    void hubListColumnClicked(int column);

Q_SIGNALS:
    void connectClicked();
    void disconnectClicked();
    void favouritesClicked();
    // Informs only: the panel has already asked the tracker for its list.
    void listClicked();
    // A hub of the list was double-clicked; with Alt held the user wants the
    // connect dialog as well. Its address is already in the address box's list.
    void hubActivated(const QString &address, bool altHeld);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int selectedRow() const;

    TrackerClient &m_tracker;
    HubListModel &m_model;
    FavouritesWindow *m_favourites;
    Qt::SortOrder m_order = Qt::AscendingOrder; // the first click gives descending
    bool m_altPressed = false;                  // the last mouse press on the hub list

    QComboBox *m_trackers;
    QPushButton *m_list;
    QTreeView *m_hubList;
    QComboBox *m_address;
    QPushButton *m_connect;
    QPushButton *m_disconnect;
    QPushButton *m_favouritesButton;
    QMenu *m_hubMenu; // the hub list's right-click menu
    QAction *m_addToFavourites;
};

} // namespace qz
