/*
 * Tests the dialog that adds shared folders and the helpers that put a window in the always-on-top
 * layer. The fixture makes a throwaway folder tree in a temporary directory; each dialog test
 * opens the dialog on it, acts through widgets found by object name, and checks the resulting
 * share list, the dialog's result and the alerts recorded by a test sink. Pressing OK with
 * sub-folders included starts a walk that reports through the event loop, so those tests wait for
 * accepted before reading the result.
 */
#include "desktop/ui/add_share_paths_dialog.h"
#include "desktop/ui/always_on_top.h"

#include "support/recording_alerts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace qz;

namespace {

// Music holds Rock (itself holding Live), a .cache folder and Alpha.
class AddSharePathsTest : public ::testing::Test
{
protected:
    // ASSERT inside SetUp stops the test before its body runs, so no test works on a half-built
    // tree.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Rock nests Live to show the walk goes deeper than one level; .cache is hidden, and its
        // Inner folder shows a hidden folder's children are skipped with it.
        for (const char *f : {"Music/Rock/Live", "Music/.cache/Inner", "Music/Alpha"})
            ASSERT_TRUE(QDir(m_dir.path()).mkpath(QString::fromLatin1(f)));
        // Opening for writing creates an empty file, a non-folder entry the walk must not add.
        QFile song(path(QStringLiteral("Music/song.mp3")));
        ASSERT_TRUE(song.open(QIODevice::WriteOnly));
    }
    QString path(const QString &relative) const
    {
        return m_dir.path() + QLatin1Char('/') + relative;
    }

    // A fatal assertion in a helper returns only from the helper, so a missing button box fails
    // the test without a crash but the test body keeps running.
    static void press(AddSharePathsDialog &dialog, QDialogButtonBox::StandardButton which)
    {
        auto *buttons = dialog.findChild<QDialogButtonBox *>();
        ASSERT_NE(buttons, nullptr);
        QTest::mouseClick(buttons->button(which), Qt::LeftButton);
    }

    test::RecordingAlerts alerts;

private:
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(AddSharePathsTest, OkAddsTheFolderAndEverySubFolderOnce)
{
    // Music/Rock is already shared, so OK must add Music, Alpha and Rock/Live once each after the
    // existing entries and skip Rock, the hidden .cache tree and the file.
    const QStringList before{QStringLiteral("/srv/x"), path(QStringLiteral("Music/Rock"))};
    AddSharePathsDialog dialog(before, &alerts, nullptr, path(QStringLiteral("Music")));
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Add Share Path(s)"));
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("currentFolder"))->text(),
              path(QStringLiteral("Music")));
    auto *sub = dialog.findChild<QCheckBox *>(QStringLiteral("shareSubFolders"));
    EXPECT_EQ(sub->text(), QStringLiteral("Share sub-folders as well."));
    EXPECT_TRUE(sub->isChecked());

    QSignalSpy accepted(&dialog, &QDialog::accepted);
    press(dialog, QDialogButtonBox::Ok);
    // The walk may finish before the spy is read or only later through the event loop; either
    // counts, with up to ten seconds of waiting.
    ASSERT_TRUE(accepted.size() == 1 || accepted.wait(10000));
    EXPECT_EQ(dialog.sharePaths(), (before + QStringList{path(QStringLiteral("Music")),
                                                         path(QStringLiteral("Music/Alpha")),
                                                         path(QStringLiteral("Music/Rock/Live"))}));
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(AddSharePathsTest, WithoutSubFoldersOnlyTheFolderIsAddedAndOnlyOnce)
{
    // The trailing slash on the start folder is dropped, so the share is stored as Music without
    // it.
    AddSharePathsDialog dialog({}, &alerts, nullptr, path(QStringLiteral("Music/")));
    dialog.show();
    dialog.findChild<QCheckBox *>(QStringLiteral("shareSubFolders"))->setChecked(false);
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.sharePaths(), QStringList{path(QStringLiteral("Music"))});

    // Reopening with Music already in the list and adding it again leaves a single entry.
    AddSharePathsDialog again(dialog.sharePaths(), &alerts, nullptr, path(QStringLiteral("Music")));
    again.show();
    again.findChild<QCheckBox *>(QStringLiteral("shareSubFolders"))->setChecked(false);
    press(again, QDialogButtonBox::Ok);
    EXPECT_EQ(again.sharePaths(), QStringList{path(QStringLiteral("Music"))});
}

TEST_F(AddSharePathsTest, CancelChangesNothing)
{
    const QStringList before{QStringLiteral("/srv/x")};
    AddSharePathsDialog dialog(before, &alerts, nullptr, path(QStringLiteral("Music")));
    dialog.show();
    press(dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.sharePaths(), before);

    // Cancelling while the sub-folders are being gathered abandons them.
    AddSharePathsDialog busy(before, &alerts, nullptr, path(QStringLiteral("Music")));
    busy.show();
    QSignalSpy accepted(&busy, &QDialog::accepted);
    // OK starts the walk, and the assertion relies on its results arriving through the event loop,
    // so it is still running immediately after the press.
    press(busy, QDialogButtonBox::Ok);
    ASSERT_TRUE(busy.isAdding()) << "the walk reports through the event loop";
    // Rejecting mid-walk stops it, keeps the list as it was and never emits accepted.
    busy.reject();
    EXPECT_FALSE(busy.isAdding());
    EXPECT_EQ(busy.sharePaths(), before);
    EXPECT_EQ(accepted.size(), 0);
}

TEST_F(AddSharePathsTest, ChoosingAFolderInTheTreeMakesItTheCurrentFolder)
{
    AddSharePathsDialog dialog({}, &alerts, nullptr, path(QStringLiteral("Music")));
    dialog.show();
    auto *tree = dialog.findChild<QTreeView *>(QStringLiteral("folders"));
    auto *model = qobject_cast<QFileSystemModel *>(tree->model());
    ASSERT_NE(model, nullptr);

    // Changing the tree's current index is enough to change the current folder and its label; no
    // click is needed.
    tree->setCurrentIndex(model->index(path(QStringLiteral("Music/Rock"))));
    EXPECT_EQ(dialog.currentFolder(), path(QStringLiteral("Music/Rock")));
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("currentFolder"))->text(),
              path(QStringLiteral("Music/Rock")));

    dialog.findChild<QCheckBox *>(QStringLiteral("shareSubFolders"))->setChecked(false);
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.sharePaths(), QStringList{path(QStringLiteral("Music/Rock"))});
}

TEST_F(AddSharePathsTest, AnUnavailableLocationAlertsAndKeepsTheCurrentOne)
{
    AddSharePathsDialog dialog({}, &alerts, nullptr, path(QStringLiteral("Music")));
    dialog.show();
    auto *locations = dialog.findChild<QComboBox *>(QStringLiteral("locations"));
    const int before = locations->currentIndex();
    ASSERT_GE(before, 0);

    const QString gone = path(QStringLiteral("unplugged"));
    // The item's data is a path that does not exist, standing for a device no longer present.
    locations->addItem(QStringLiteral("USB stick"), gone);
    // Choosing it raises one alert naming the path in native separators, and the combo goes back
    // to the entry it had before, so the current folder stays Music.
    locations->setCurrentIndex(locations->count() - 1);

    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].first, AlertSink::Alert);
    EXPECT_EQ(alerts.alerts[0].second,
              QStringLiteral("Device %1 is unavailable.").arg(QDir::toNativeSeparators(gone)));
    EXPECT_EQ(locations->currentIndex(), before);
    EXPECT_EQ(dialog.currentFolder(), path(QStringLiteral("Music")));

    // A readable location moves the tree there and becomes the current folder.
    locations->addItem(QStringLiteral("Music drive"), path(QStringLiteral("Music")));
    // A readable location raises no alert and sets both the current folder and the tree's root to
    // that path.
    locations->setCurrentIndex(locations->count() - 1);
    EXPECT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(dialog.currentFolder(), path(QStringLiteral("Music")));
    auto *tree = dialog.findChild<QTreeView *>(QStringLiteral("folders"));
    auto *model = qobject_cast<QFileSystemModel *>(tree->model());
    EXPECT_EQ(model->filePath(tree->rootIndex()), path(QStringLiteral("Music")));
}

// Opened from the settings with no start folder, the dialog starts where the
// user last shared, not at the top of the home folder.
TEST_F(AddSharePathsTest, OpensOnTheLastSharedFolderThatStillExists)
{
    const QString music = path(QStringLiteral("Music"));
    const QString rock = path(QStringLiteral("Music/Rock"));
    const QString gone = path(QStringLiteral("Gone"));
    const struct
    {
        QStringList shares;
        QString start;
        QString want;
    } cases[] = {
        {{music, rock}, QString(), rock},
        {{rock, gone}, QString(), rock}, // a folder since removed is passed over
        {{rock + u'/'}, QString(), rock + u'/'},
        {{music, rock}, path(QStringLiteral("Music/Alpha")), path(QStringLiteral("Music/Alpha"))},
        {{gone, QStringLiteral("relative/x")}, QString(), QDir::homePath()},
        {{}, gone, QDir::homePath()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AddSharePathsDialog::openingFolder(c.shares, c.start), c.want)
            << c.shares.join(u',').toStdString();

    // Built with no start folder, the constructor lands on openingFolder's choice, Rock.
    AddSharePathsDialog dialog({music, rock}, &alerts);
    EXPECT_EQ(dialog.currentFolder(), rock);
}

// A path can be typed or pasted: Enter goes there without closing the dialog,
// OK takes a typed path as it stands, a path that is no folder alerts.
TEST_F(AddSharePathsTest, TypedPathChoosesTheFolder)
{
    AddSharePathsDialog dialog({}, &alerts, nullptr, path(QStringLiteral("Music")));
    dialog.show();
    dialog.findChild<QCheckBox *>(QStringLiteral("shareSubFolders"))->setChecked(false);
    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("pathEdit"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), path(QStringLiteral("Music")));

    // Return moves to the typed folder but neither accepts nor closes, so the result stays 0.
    edit->setText(path(QStringLiteral("Music/Rock/Live")));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(dialog.currentFolder(), path(QStringLiteral("Music/Rock/Live")));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);

    // A path that is no folder alerts once for Enter and once more for OK, leaves the dialog open
    // and keeps the last good folder.
    edit->setText(path(QStringLiteral("Nowhere")));
    QTest::keyClick(edit, Qt::Key_Enter);
    press(dialog, QDialogButtonBox::Ok);
    ASSERT_EQ(alerts.alerts.size(), 2);
    EXPECT_EQ(alerts.alerts[0].second,
              QStringLiteral("There is no folder %1.").arg(path(QStringLiteral("Nowhere"))));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.currentFolder(), path(QStringLiteral("Music/Rock/Live")));

    // OK takes the typed path without Enter first, with its trailing slash dropped.
    edit->setText(path(QStringLiteral("Music/Alpha/")));
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.sharePaths(), QStringList{path(QStringLiteral("Music/Alpha"))});
}

// Setting and clearing the stays-on-top flag must keep a shown window visible at the same
// geometry.
TEST(AlwaysOnTop, ChangesOnlyTheLayer)
{
    QWidget shown;
    shown.setGeometry(40, 50, 300, 200);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    const QRect geometry = shown.geometry();

    SetAlwaysOnTop(&shown);
    EXPECT_TRUE(shown.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(shown.isVisible());
    EXPECT_EQ(shown.geometry(), geometry);

    ClearAlwaysOnTop(&shown);
    EXPECT_FALSE(shown.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(shown.isVisible());
    EXPECT_EQ(shown.geometry(), geometry);

    // A hidden window takes the layer and stays hidden until it is shown.
    QWidget hidden;
    // On a hidden window the flag is set but the window is not shown.
    SetAlwaysOnTop(&hidden);
    EXPECT_TRUE(hidden.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(hidden.isVisible());

    // Called with no window, it must simply return for the test to finish.
    SetAlwaysOnTop(nullptr);
}
