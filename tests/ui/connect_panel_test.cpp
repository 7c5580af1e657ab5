/*
 * Exercises the hub connection panel against a real hub list model, tracker client, settings store
 * and favourites window, all built by the fixture below. Each test drives the panel through its
 * widgets or public slots and then checks the model, the settings or the panel's signals, which
 * QSignalSpy records. Tests that click inside a view show the panel and wait for it to be exposed
 * first, because row rectangles and mouse hits only hold for a widget on screen.
 */
#include "hub/ui/connect_panel.h"

#include "core/main_state.h"
#include "desktop/host_resolver.h"
#include "hub/favourites.h"
#include "hub/hub_list.h"
#include "hub/sort_order.h"
#include "hub/tracker_client.h"
#include "hub/ui/favourite_editor.h"
#include "hub/ui/favourites_window.h"
#include "settings/settings.h"
#include "support/recording_alerts.h"

#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QHostAddress>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

using namespace qz;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Builds the flat text that ProcHubList takes: every field of every row followed by U+00A6,
// including the last field of a row, so two rows of five fields give ten fields and ten separators
// in one string.
QString hubs(const QList<QStringList> &rows)
{
    QString out;
    for (const QStringList &r : rows)
        for (const QString &f : r)
            out += f + QChar(0x00A6);
    return out;
}

class ConnectPanelTest : public ::testing::Test
{
protected:
    // Loads three hubs whose user counts and names differ so the sorting test can tell orders
    // apart, and fills the tracker picker with one default and two more entries, giving the three
    // entries the first test counts. The resize leaves room for every row with space to spare
    // below the last one.
    ConnectPanelTest()
    {
        hubList.ProcHubList(hubs({{s("10.0.0.5:21012"), s("9"), s("50"), s("Hub A"), s("Fun")},
                                  {s("hub.example"), s("10"), s("50"), s("Hub B"), s("Chat")},
                                  {s("10.0.0.7:2000"), s("100"), s("500"), s("Hub C"), s("Big")}}));
        panel.fillTrackerPicker(s("127.0.0.1:43234"), {s("t.example:1"), s("t2.example")});
        panel.resize(800, 400);
    }

    // Where a click lands on the row's first cell.
    QPoint rowPoint(int row) const
    {
        // Model row and view row match only while the view has not re-sorted; the result is in
        // viewport coordinates, which is what the mouse helpers expect when given the viewport.
        return panel.hubListView()->visualRect(hubList.index(row, 0)).center();
    }
    // Reads a column's display text in model order, so a sort shows up as a change in this list.
    QStringList column(int c) const
    {
        QStringList out;
        for (int r = 0; r < hubList.rowCount(); ++r)
            out << hubList.data(hubList.index(r, c), Qt::DisplayRole).toString();
        return out;
    }

    // Members are built in declaration order and destroyed in reverse, so each one is declared
    // after everything it is given by reference or pointer, and the panel, built last, is
    // destroyed first.
    MainState mainState;
    test::RecordingAlerts alerts;
    HostResolver resolver;
    HubListModel hubList{nullptr, &mainState};
    TrackerClient tracker{hubList, alerts, mainState, resolver, nullptr, QString()};
    Settings settings{SettingsDefaults{}};
    FavouritesModel favourites{settings, nullptr};
    SortOrderFlag sortOrder;
    FavouritesWindow favouritesWindow{favourites, sortOrder};
    ConnectPanel panel{tracker, hubList, &favouritesWindow, s("127.0.0.1:8080"), &settings};
};

TEST_F(ConnectPanelTest, StartsWithTheDefaultsAndThePickerOnTheFirstTracker)
{
    EXPECT_EQ(panel.hubAddress(), s("127.0.0.1:8080"));
    EXPECT_FALSE(panel.trackerPicker()->isEditable());
    EXPECT_TRUE(panel.hubAddressBox()->isEditable());
    EXPECT_EQ(panel.trackerPicker()->count(), 3);
    EXPECT_EQ(panel.selectedTracker(), s("127.0.0.1:43234"));
    EXPECT_FALSE(panel.disconnectButton()->isEnabled());
    QStringList headers;
    for (int c = 0; c < HubListModel::kColumns; ++c)
        headers << hubList.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(headers,
              (QStringList{s("Hub Name"), s("Hub Description"), s("Users/Max"), s("Address")}));

    // The two setters act on separate widgets: enabling Disconnect does not re-enable the list,
    // and disabling the list leaves the button alone.
    panel.setDisconnectEnabled(true);
    panel.setHubListEnabled(false);
    EXPECT_TRUE(panel.disconnectButton()->isEnabled());
    EXPECT_FALSE(panel.hubListView()->isEnabled());
}

TEST_F(ConnectPanelTest, ColumnWidthsComeFromAndGoBackToTheSettings)
{
    // Widths are stored in layout units at 15 to a pixel: 1500 reads back as 100 pixels, and a
    // 90-pixel column is written back as 1350.
    settings.set<SettingKey::LISTHUB2>(1500.0);
    // A second panel with no favourites window and an empty default address, so the width is read
    // from the settings value set just above.
    ConnectPanel fresh{tracker, hubList, nullptr, QString(), &settings};
    EXPECT_EQ(fresh.hubListView()->columnWidth(HubListModel::DescriptionColumn), 100);
    fresh.hubListView()->setColumnWidth(HubListModel::AddressColumn, 90);
    EXPECT_EQ(settings.get<SettingKey::LISTHUB4>(), 1350.0);
}

TEST_F(ConnectPanelTest, ALanguageFileRenamesButtonsMenuAndHeadings)
{
    // Each language key is paired with a getter for the text it should replace, so one loop checks
    // buttons, the menu action and the four column headings.
    const struct
    {
        const char *key;
        std::function<QString()> shown;
    } cases[] = {
        {"hubs_connect", [&] { return panel.connectButton()->text(); }},
        {"hubs_disconnect", [&] { return panel.disconnectButton()->text(); }},
        {"hubs_favourites", [&] { return panel.favouritesButton()->text(); }},
        {"hubs_list", [&] { return panel.listButton()->text(); }},
        {"hubsmenu_addtofav", [&] { return panel.hubListMenu()->actions().first()->text(); }},
        {"hubs_hubname",
         [&] { return hubList.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(); }},
        {"hubs_descript",
         [&] { return hubList.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(); }},
        {"hubs_usersmax",
         [&] { return hubList.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(); }},
        {"hubs_address",
         [&] { return hubList.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_TRUE(panel.applyLanguageEntry(s(c.key), s("T ") + s(c.key)));
        EXPECT_EQ(c.shown(), s("T ") + s(c.key));
    }
    // An unknown key reports false so the caller can tell it was not used.
    EXPECT_FALSE(panel.applyLanguageEntry(s("hubs_unknown"), s("x")));
}

TEST_F(ConnectPanelTest, TheButtonsAskTheSession)
{
    QSignalSpy connectSpy(&panel, &ConnectPanel::connectClicked);
    QSignalSpy disconnectSpy(&panel, &ConnectPanel::disconnectClicked);
    QSignalSpy favouritesSpy(&panel, &ConnectPanel::favouritesClicked);
    // Disconnect starts disabled and a disabled button ignores clicks, so it is enabled first or
    // its spy would stay at zero.
    panel.setDisconnectEnabled(true);
    QTest::mouseClick(panel.connectButton(), Qt::LeftButton);
    QTest::mouseClick(panel.disconnectButton(), Qt::LeftButton);
    QTest::mouseClick(panel.favouritesButton(), Qt::LeftButton);
    EXPECT_EQ(connectSpy.size(), 1);
    EXPECT_EQ(disconnectSpy.size(), 1);
    EXPECT_EQ(favouritesSpy.size(), 1);
}

TEST_F(ConnectPanelTest, ListFetchesFromTheSelectedTracker)
{
    // A local listening socket stands in for the tracker, so the test sees the exact bytes the
    // tracker client sends when List is pressed.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QByteArray received;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket *peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, peer,
                         [&, peer] { received += peer->readAll(); });
    });
    const QString address = s("127.0.0.1:") + QString::number(server.serverPort());
    panel.fillTrackerPicker(s("127.0.0.1:1"), {address});
    // Index 0 is the default passed first, so index 1 selects the local server's address.
    panel.trackerPicker()->setCurrentIndex(1);
    QSignalSpy listSpy(&panel, &ConnectPanel::listClicked);
    QTest::mouseClick(panel.listButton(), Qt::LeftButton);
    EXPECT_EQ(listSpy.size(), 1);
    // The request arrives through the event loop; qWaitFor keeps it running for up to five seconds
    // until the received bytes match.
    EXPECT_TRUE(QTest::qWaitFor([&] { return received == "QZHI"; }, 5000));

    // Refilling the picker goes back to the first entry.
    panel.fillTrackerPicker(s("127.0.0.1:1"), {address});
    EXPECT_EQ(panel.selectedTracker(), s("127.0.0.1:1"));
}

TEST_F(ConnectPanelTest, ClickAndDoubleClickOnAHub)
{
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QWidget *viewport = panel.hubListView()->viewport();
    QSignalSpy activated(&panel, &ConnectPanel::hubActivated);

    // A single click copies the row's address into the box without emitting hubActivated and
    // without adding the address to the box's list, as the list check further down shows.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowPoint(1));
    EXPECT_EQ(panel.hubAddress(), s("hub.example"));

    // Each case is one click then a double-click on a row; exactly one hubActivated is expected,
    // carrying the row's address and whether Alt was held.
    const struct
    {
        int row;
        Qt::KeyboardModifiers modifiers;
        QString address;
        bool alt;
    } cases[] = {
        {0, {}, s("10.0.0.5:21012"), false},
        {2, Qt::AltModifier, s("10.0.0.7:2000"), true},
        {0, Qt::AltModifier, s("10.0.0.5:21012"), true},
    };
    for (const auto &c : cases) {
        activated.clear();
        QTest::mouseClick(viewport, Qt::LeftButton, c.modifiers, rowPoint(c.row));
        QTest::mouseDClick(viewport, Qt::LeftButton, c.modifiers, rowPoint(c.row));
        ASSERT_EQ(activated.size(), 1);
        EXPECT_EQ(activated.at(0).at(0).toString(), c.address);
        EXPECT_EQ(activated.at(0).at(1).toBool(), c.alt);
    }
    // Each address once in the box's list, exactly as written.
    EXPECT_EQ(panel.hubAddressList(), (QStringList{s("10.0.0.5:21012"), s("10.0.0.7:2000")}));
    EXPECT_EQ(panel.hubAddress(), s("10.0.0.5:21012"));

    // Below the last row there is no hub: nothing happens.
    activated.clear();
    // With three rows in a 400-pixel panel, a point five pixels above the viewport's bottom hits
    // no row, and a double-click there must not emit.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(10, viewport->height() - 5));
    EXPECT_TRUE(activated.isEmpty());
}

TEST_F(ConnectPanelTest, TheAddressListKeepsOneEntryPerExactText)
{
    panel.setHubAddress(s("typed:1"));
    // Duplicates are matched on exact, case-sensitive text: the second lower-case entry is
    // dropped, the upper-case one kept.
    for (const char *a : {"a.example:1", "A.example:1", "a.example:1"})
        panel.addHubAddressToList(s(a));
    EXPECT_EQ(panel.hubAddressList(), (QStringList{s("a.example:1"), s("A.example:1")}));
    // Adding to the list leaves whatever is typed in the box untouched.
    EXPECT_EQ(panel.hubAddress(), s("typed:1"));
}

TEST_F(ConnectPanelTest, AddToFavouritesOpensTheEditorWithTheHub)
{
    // The menu action works on the view's current row, here row 1, Hub B.
    panel.hubListView()->setCurrentIndex(hubList.index(1, 0));
    ASSERT_EQ(panel.hubListMenu()->actions().size(), 1);
    QAction *add = panel.hubListMenu()->actions().first();
    EXPECT_EQ(add->text(), s("Add To Favourites"));
    add->trigger();

    FavouriteEditor *editor = favouritesWindow.editor();
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->mode(), FavouritesModel::kAddMode);
    EXPECT_EQ(editor->nameBox()->text(), s("Hub B"));
    EXPECT_EQ(editor->addressBox()->text(), s("hub.example"));
    // Accepting stores the favourite and must re-enable the favourites window, which the editor
    // disables while it is open.
    QTest::mouseClick(editor->acceptButton(), Qt::LeftButton);
    ASSERT_EQ(favourites.rowCount(), 1);
    EXPECT_EQ(favourites.favourite(0).name, s("Hub B"));
    EXPECT_TRUE(favouritesWindow.isEnabled());
}

TEST_F(ConnectPanelTest, ColumnClicksAlternateStartingDescending)
{
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QHeaderView *header = panel.hubListView()->header();
    // The first header click sorts descending, the second ascending, and another column starts
    // descending again. The users column orders as text, not as numbers: "9/50" before "100/500"
    // before "10/50", because '9' is above '1' and '0' is above '/'.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(HubListModel::UsersColumn) + 5, 5));
    EXPECT_EQ(column(HubListModel::UsersColumn),
              (QStringList{s("9/50"), s("100/500"), s("10/50")}));
    panel.hubListColumnClicked(HubListModel::UsersColumn);
    EXPECT_EQ(column(HubListModel::UsersColumn),
              (QStringList{s("10/50"), s("100/500"), s("9/50")}));
    panel.hubListColumnClicked(HubListModel::NameColumn);
    EXPECT_EQ(column(HubListModel::NameColumn), (QStringList{s("Hub C"), s("Hub B"), s("Hub A")}));
}

TEST_F(ConnectPanelTest, Screenshot)
{
    // Written only on request, for a person to look at.
    const QString dir = qEnvironmentVariable("QZ_SCREENSHOT_DIR");
    // Skipped unless the environment names an output folder, so ordinary runs write no files.
    if (dir.isEmpty())
        GTEST_SKIP() << "QZ_SCREENSHOT_DIR not set";
    panel.addHubAddressToList(s("10.0.0.5:21012"));
    panel.hubListView()->setCurrentIndex(hubList.index(0, 0));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_TRUE(panel.grab().save(QDir(dir).filePath(s("connect_panel.png"))));
}

} // namespace
