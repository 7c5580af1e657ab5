/*
 * Tests the favourite hubs window and its editor over a favourites model backed by settings, with
 * a sort-order flag the window shares with other lists. The fixture stores three favourites; tests
 * select rows, type into editor boxes with simulated keys and press buttons, then check the
 * model's rows, the stored settings and the favouriteActivated signal. The editor disables the
 * window while it is open and re-enables it on accept or cancel.
 */
#include "hub/ui/favourites_window.h"

#include "hub/favourites.h"
#include "hub/sort_order.h"
#include "hub/ui/favourite_editor.h"
#include "settings/settings.h"

#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace qz;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

class FavouritesWindowTest : public ::testing::Test
{
protected:
    FavouritesWindowTest()
    {
        // The constructor body runs after the model and window are built, yet every test expects
        // these three rows, so they reach the model through the settings change.
        settings.set<SettingKey::FAVOHUBS>(
            {{s("First"), s("f.example"), s("op"), s("pw1")},
             {s("Second"), s("10.0.0.2:3000"), {}, {}},
             {s("Third"), s("t.example:21012"), s("boss"), s("pw3")}});
    }

    QStringList names() const
    {
        QStringList out;
        for (const FavouriteHub &h : favourites.favourites())
            out << h.name;
        return out;
    }
    // Rows are picked by setting the current index on column 0; no click is needed.
    void select(int row) { window.list()->setCurrentIndex(window.list()->model()->index(row, 0)); }
    // Keystrokes are simulated instead of setting text, so the box's own input handling applies as
    // it would for a user.
    void type(QLineEdit *box, const QString &text)
    {
        box->clear();
        QTest::keyClicks(box, text);
    }

    Settings settings{SettingsDefaults{}};
    FavouritesModel favourites{settings, nullptr};
    SortOrderFlag sortOrder;
    FavouritesWindow window{favourites, sortOrder};
};

TEST_F(FavouritesWindowTest, TheWindowAndItsList)
{
    EXPECT_EQ(window.windowTitle(), s("Favourite Hubs"));
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "fixed size";
    const QAbstractItemModel *m = window.list()->model();
    QStringList headers;
    for (int c = 0; c < m->columnCount(); ++c)
        headers << m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(headers, (QStringList{s("Hub Name"), s("Hub Address"), s("Login"), s("Password")}));
    // The password column shows a mask, never the stored password.
    EXPECT_EQ(m->data(m->index(0, 3), Qt::DisplayRole).toString(), FavouritesModel::passwordMask());
    for (int r = 0; r < m->rowCount(); ++r)
        EXPECT_FALSE(m->data(m->index(r, 0), Qt::DecorationRole).value<QIcon>().isNull());

    // Column widths in layout units, 15 to a pixel, both ways.
    settings.set<SettingKey::LISTFAV1>(3000.0);
    FavouritesWindow other{favourites, sortOrder};
    EXPECT_EQ(other.list()->columnWidth(0), 200);
    other.list()->setColumnWidth(2, 60);
    EXPECT_EQ(settings.get<SettingKey::LISTFAV3>(), 900.0);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Closing only hides the window; the favourites stay.
    window.close();
    EXPECT_TRUE(window.isHidden());
    EXPECT_EQ(favourites.rowCount(), 3);
}

TEST_F(FavouritesWindowTest, AddKeepsWhatTheBoxesLastHeldAndAcceptGoesOnTop)
{
    FavouriteEditor *editor = window.editor();
    QTest::mouseClick(window.addButton(), Qt::LeftButton);
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->windowTitle(), s("Add Favourite Hub"));
    EXPECT_FALSE(window.isEnabled());
    EXPECT_TRUE(editor->acceptButton()->isDefault());
    EXPECT_EQ(editor->passwordBox()->echoMode(), QLineEdit::Password);
    // The division sign is dropped from the stored favourite, giving MyHub, yet the box still
    // holds it at the next Add.
    type(editor->nameBox(), s("My\u00F7Hub"));
    type(editor->addressBox(), s("new.example"));
    type(editor->loginBox(), s("me"));
    type(editor->passwordBox(), s("secret"));
    QTest::keyClick(editor->passwordBox(), Qt::Key_Return); // Accept is the default
    EXPECT_FALSE(editor->isVisible());
    EXPECT_TRUE(window.isEnabled());
    // A newly added favourite goes to row 0.
    EXPECT_EQ(favourites.favourite(0),
              (FavouriteHub{s("MyHub"), s("new.example"), s("me"), s("secret")}));

    // The next Add starts with what the boxes held; Cancel changes nothing.
    QTest::mouseClick(window.addButton(), Qt::LeftButton);
    EXPECT_EQ(editor->nameBox()->text(), s("My\u00F7Hub"));
    QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(favourites.rowCount(), 4);
}

TEST_F(FavouritesWindowTest, EditingTheThirdMovesItToTheFirstRow)
{
    select(2);
    QTest::mouseClick(window.editButton(), Qt::LeftButton);
    FavouriteEditor *editor = window.editor();
    ASSERT_TRUE(editor->isVisible());
    // Editing row 2 fills the boxes with that favourite's four fields.
    EXPECT_EQ(editor->mode(), 3);
    EXPECT_EQ(editor->windowTitle(), s("Edit Favourite Hub"));
    EXPECT_EQ(editor->boxes(),
              (FavouriteHub{s("Third"), s("t.example:21012"), s("boss"), s("pw3")}));
    type(editor->nameBox(), s("Third, renamed"));
    QTest::mouseClick(editor->acceptButton(), Qt::LeftButton);
    // The edited favourite moves to the first row and the others keep their order; the password,
    // untouched, is kept.
    EXPECT_EQ(names(), (QStringList{s("Third, renamed"), s("First"), s("Second")}));
    EXPECT_EQ(favourites.favourite(0).password, s("pw3"));
}

TEST_F(FavouritesWindowTest, EditAndDeleteWantASelection)
{
    // With no row selected both buttons do nothing: the editor stays shut and no row is removed.
    QTest::mouseClick(window.editButton(), Qt::LeftButton);
    QTest::mouseClick(window.deleteButton(), Qt::LeftButton);
    EXPECT_FALSE(window.editor()->isVisible());
    EXPECT_EQ(favourites.rowCount(), 3);

    select(1);
    QTest::mouseClick(window.deleteButton(), Qt::LeftButton);
    EXPECT_EQ(names(), (QStringList{s("First"), s("Third")}));
}

TEST_F(FavouritesWindowTest, DoubleClickConnectsWithTheOperatorLogin)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy activated(&window, &FavouritesWindow::favouriteActivated);
    const QModelIndex row = window.list()->model()->index(0, 1);
    QTest::mouseClick(window.list()->viewport(), Qt::LeftButton, {},
                      window.list()->visualRect(row).center());
    QTest::mouseDClick(window.list()->viewport(), Qt::LeftButton, {},
                       window.list()->visualRect(row).center());
    ASSERT_EQ(activated.size(), 1);
    // The signal carries address, login and password as a list; a favourite with empty login and
    // password still emits, with empty strings.
    EXPECT_EQ(activated.at(0), (QVariantList{s("f.example"), s("op"), s("pw1")}));

    // An empty login and password still asks for an operator login.
    window.rowDoubleClicked(window.list()->model()->index(1, 0));
    ASSERT_EQ(activated.size(), 2);
    EXPECT_EQ(activated.at(1), (QVariantList{s("10.0.0.2:3000"), QString(), QString()}));
}

TEST_F(FavouritesWindowTest, ColumnClicksShareTheOrderSwitchWithTheUserList)
{
    // The first Name click sorts ascending. The outside flip uses up one turn, so the second Name
    // click is ascending again, and the Address click then sorts descending as text: t.example,
    // f.example, 10.0.0.2.
    window.columnClicked(FavouritesModel::NameColumn);
    EXPECT_EQ(names(), (QStringList{s("First"), s("Second"), s("Third")}));
    sortOrder.flip(); // a click in the user list
    window.columnClicked(FavouritesModel::NameColumn);
    EXPECT_EQ(names(), (QStringList{s("First"), s("Second"), s("Third")}));
    window.columnClicked(FavouritesModel::AddressColumn);
    EXPECT_EQ(names(), (QStringList{s("Third"), s("First"), s("Second")}));
}

TEST_F(FavouritesWindowTest, Screenshot)
{
    // Written only on request, for a person to look at.
    const QString dir = qEnvironmentVariable("QZ_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "QZ_SCREENSHOT_DIR not set";
    select(0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.grab().save(QDir(dir).filePath(s("favourites_window.png"))));
    // Opens the editor on row 2 directly, without selection or button.
    window.editor()->openToEdit(2);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.editor()));
    EXPECT_TRUE(window.editor()->grab().save(QDir(dir).filePath(s("favourite_editor.png"))));
}

} // namespace

TEST_F(FavouritesWindowTest, EscapeClosesTheWindowAndAddSaysAdd)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Escape hides the window as close does.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.isHidden());

    select(0);
    window.show();
    QTest::mouseClick(window.editButton(), Qt::LeftButton);
    window.editor()->reject();
    // After an Edit is rejected, the next Add still shows the Add title, not the one left from
    // editing.
    QTest::mouseClick(window.addButton(), Qt::LeftButton);
    EXPECT_EQ(window.editor()->windowTitle(), s("Add Favourite Hub"));
    window.editor()->reject();
}
