/*
 * Drives the settings window, the first-run wizard and the start-up shell through their widgets as
 * a user would, then checks the live settings, the settings file, the alert log and the main state
 * after each step. Most tests use a fixture that builds a client in a temporary home, copies the
 * German language file into its data folder, loads the settings and opens the settings window on
 * the client's parts. Controls are looked up by object name, so renaming a widget breaks every
 * test that finds it. Save and cancel checks compare the raw bytes of the settings file, whose
 * lines end in CRLF. The wizard and start-up tests build their own client without the fixture.
 */
#include "app/client.h"
#include "app/ui/main_window.h"
#include "app/ui/shell.h"
#include "desktop/ui/add_share_paths_dialog.h"
#include "hub/hub_list.h"
#include "hub/user_table.h"
#include "settings/language_file.h"
#include "settings/language_table.h"
#include "settings/ui/first_run_wizard.h"
#include "settings/ui/settings_window.h"
#include "settings/ui/swatch_button.h"
#include "share/share_index.h"
#include "transfer/download_engine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace qz;

namespace {

// Turns a UTF-8 literal into a QString; used for every expected text so that non-ASCII German
// captions compare correctly.
QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The captions show a mnemonic "&"; compare without it.
QString shown(const QString &caption)
{
    // Works on a copy, so the caller's caption is untouched; every "&" goes, so "&Share" compares
    // as "Share".
    return QString(caption).remove(u'&');
}

// A client in a sandbox folder with the shipped German file in its data
// folder, and the settings window on it.
struct SettingsWindowFixture : ::testing::Test
{
    // Temporary home for the client; it and everything written into it are removed when the
    // fixture is destroyed.
    QTemporaryDir home;
    std::unique_ptr<Client> client;
    // Declared after the client, so it is destroyed first, while the client parts it points into
    // still exist.
    std::unique_ptr<SettingsWindow> window;
    // Handed out by assignedPorts below; the Advanced tab is expected to show the second one,
    // 40015, in its "assigned2" box.
    std::pair<quint16, quint16> ports{40004, 40015};

    void SetUp() override
    {
        // The data folder is made first because QFile::copy does not create missing folders; the
        // copy's result is not checked, so a missing source only shows later, when the German
        // picker entry is not found.
        QDir(home.path()).mkpath(QStringLiteral("data"));
        QFile::copy(QStringLiteral(QZ_SOURCE_DIR "/data/Deutsch_lang.dat"),
                    data() + QStringLiteral("/Deutsch_lang.dat"));
        client = std::make_unique<Client>(ClientOptions{home.path()});
        // Loaded before the window is built, so the window opens on the loaded values rather than
        // on defaults.
        client->LoadSettings();
        SettingsWindowParts parts;
        parts.settings = &client->settings();
        parts.file = &client->settingsFile();
        parts.actions = &client->settingsActions();
        parts.texts = &client->texts();
        parts.options = &client->programOptions();
        parts.mainState = &client->mainState();
        parts.alerts = &client->alerts();
        parts.debugLog = &client->debugLog();
        parts.dataFolder = data();
        // Captures the fixture, so the pair is read each time the window asks for it.
        parts.assignedPorts = [this] { return ports; };
        window = std::make_unique<SettingsWindow>(std::move(parts));
        window->openWindow();
        // An ASSERT in SetUp ends the test before its body runs if the window is never exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QString data() const { return home.filePath(QStringLiteral("data")); }
    Settings &settings() { return client->settings(); }
    template<typename W>
    W *find(const char *name) const
    {
        // findChild searches all descendants of the window, not only its direct children, matching
        // the object name.
        W *w = window->findChild<W *>(QLatin1String(name));
        // EXPECT rather than ASSERT: a missing control is reported with its name and the caller
        // gets null.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QByteArray file() const
    {
        // Reads from the path the client itself uses; if the file does not exist yet, the result
        // is empty, so comparisons on a first start compare empty arrays.
        QFile f(client->settingsFile().path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The Tab values are used directly as tab indexes, so their order must match the order of the
    // pages.
    void showTab(SettingsWindow::Tab tab) { window->tabs()->setCurrentIndex(tab); }
    // Types into a box and leaves it, as a user does.
    void typeAndLeave(QLineEdit *box, const QString &text)
    {
        box->setFocus();
        // Selecting all first makes the typed text replace what the box held instead of being
        // appended to it.
        box->selectAll();
        QTest::keyClicks(box, text);
        // Tab moves focus away, which is what fires the corrections and the commit done on leaving
        // a box.
        QTest::keyClick(box, Qt::Key_Tab);
    }
    QStringList alertTexts()
    {
        QStringList out;
        AlertLogModel *log = client->alerts().log();
        // Rows are read in log order, so value(0) in a test is the oldest alert.
        for (int i = 0; i < log->rowCount(); ++i)
            out << log->row(i).description;
        return out;
    }
};

} // namespace

// One value changed on every tab: the live settings follow at once, the
// pending-change flags decide whether "Save Settings" writes the file, and
// "Cancel" brings back what the file holds.
TEST_F(SettingsWindowFixture, EveryTabChangesTheLiveSettingsSaveWritesAndCancelRestores)
{
    // Counts emissions from the moment it is made; exactly one is expected after the slots change
    // below.
    QSignalSpy slotsDirty(&client->settingsActions(), &SettingsActions::slotsDirty);

    showTab(SettingsWindow::UserInfoTab);
    typeAndLeave(find<QLineEdit>("nickname"), q("Alice"));
    EXPECT_EQ(settings().get<SettingKey::USERNAME>(), q("Alice"));
    // Set by the nickname change; this flag is what later makes "Save Settings" write the file.
    EXPECT_TRUE(settings().userInfoDirty());
    // Sliders commit on every value change, without needing to leave them as the text boxes do.
    find<QSlider>("avatarSlider")->setValue(12);
    EXPECT_EQ(settings().get<SettingKey::USERICON>(), 12);
    EXPECT_EQ(find<QLabel>("avatarNumber")->text(), q("12"));

    showTab(SettingsWindow::DownloadTab);
    find<QSlider>("maxPerSource")->setValue(4);
    EXPECT_EQ(settings().get<SettingKey::MAXPRSRC>(), 4);
    // Sources at once are the program's own choice (qzclient.ini), and the
    // downloads follow it at once.
    find<QSlider>("sourcesAtOnce")->setValue(6);
    // This value lives in the program options, not in the settings, and the download engine is
    // expected to take it at once.
    EXPECT_EQ(client->programOptions().sourcesAtOnce(), 6);
    EXPECT_EQ(client->downloads().sourcesAtOnce(), 6);
    EXPECT_EQ(find<QLabel>("sourcesAtOnceNumber")->text(), q("6"));
    find<QRadioButton>("set_addtoqueue")->click();
    EXPECT_FALSE(settings().downloadImmediately());
    // Typed without a final separator; the stored path has "/" appended, so ".../dl" becomes
    // ".../dl/".
    typeAndLeave(find<QLineEdit>("downloadPath"), home.filePath(q("dl")));
    EXPECT_EQ(settings().get<SettingKey::SAVEPATH>(), home.filePath(q("dl/")));

    showTab(SettingsWindow::ChatTab);
    find<QCheckBox>("set_showtimestamps")->click();
    EXPECT_TRUE(settings().get<SettingKey::TIMESTMP>());
    find<QPlainTextEdit>("awayMessage")->setPlainText(q("back soon\nask Bob"));
    // The box's newline is stored as CRLF in the live value; the saved file is expected to hold
    // "@@" in its place.
    EXPECT_EQ(settings().get<SettingKey::AWAY_MSG>(), q("back soon\r\nask Bob"));

    showTab(SettingsWindow::SoundsTab);
    find<QCheckBox>("set_chatentry")->click();
    EXPECT_FALSE(settings().get<SettingKey::SND_CHAT>());

    showTab(SettingsWindow::InterfaceTab);
    // A left click on a logo swatch picks the first logo colour and a right click the second; the
    // marks on the buttons follow.
    QTest::mouseClick(find<SwatchButton>("adminColour2"), Qt::LeftButton);
    EXPECT_EQ(settings().get<SettingKey::ADMINCLR>(), 2);
    QTest::mouseClick(find<SwatchButton>("logo5"), Qt::LeftButton);
    QTest::mouseClick(find<SwatchButton>("logo3"), Qt::RightButton);
    EXPECT_EQ(settings().get<SettingKey::LOGOCOL1>(), 5);
    EXPECT_EQ(settings().get<SettingKey::LOGOCOL2>(), 3);
    EXPECT_TRUE(find<SwatchButton>("logo5")->firstMark());
    EXPECT_TRUE(find<SwatchButton>("logo3")->secondMark());
    find<QComboBox>("set_listfontSize")->setCurrentIndex(2);
    EXPECT_EQ(settings().get<SettingKey::FNTSIZE2>(), 2);
    find<QCheckBox>("notifications")->click();
    EXPECT_FALSE(client->programOptions().notifications());

    showTab(SettingsWindow::ConnectionsTab);
    // This control is a scroll bar, not a slider, which is also why the focus test treats
    // "maxSlots" specially.
    find<QScrollBar>("maxSlots")->setValue(6);
    EXPECT_EQ(settings().get<SettingKey::MAXSLOTS>(), 6);
    EXPECT_EQ(slotsDirty.count(), 1);
    typeAndLeave(find<QLineEdit>("autoHubPassword"), q("secret"));
    EXPECT_EQ(settings().get<SettingKey::AUTOHUBP>(), q("secret"));

    showTab(SettingsWindow::TrackersTab);
    auto *entry = find<QLineEdit>("trackerEntry");
    // The click clears the box's default text before typing; after adding, the box shows "(Enter
    // Address)" again.
    QTest::mouseClick(entry, Qt::LeftButton);
    QTest::keyClicks(entry, q("127.0.0.1:43234"));
    find<QPushButton>("set_addtracker")->click();
    EXPECT_EQ(settings().get<SettingKey::TRACKADD>(), QStringList{q("127.0.0.1:43234")});
    EXPECT_EQ(entry->text(), q("(Enter Address)"));

    showTab(SettingsWindow::AdvancedTab);
    find<QCheckBox>("set_omitown")->click();
    EXPECT_TRUE(settings().get<SettingKey::OMITMINE>());
    find<QCheckBox>("set_enabledebug")->click();
    EXPECT_TRUE(client->debugLog().enabled());
    EXPECT_EQ(find<QLineEdit>("assigned2")->text(), q("40015"));

    // The nickname and slots set flags: the file is written.
    window->saveSettings();
    // Saving also hides the window and clears the user-info flag.
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(settings().userInfoDirty());
    const QByteArray saved = file();
    // Each expected line with its CRLF ending; the auto-hub password line is written with an empty
    // value.
    for (const char *line : {"USERNAME:Alice\r\n", "MAXSLOTS:6\r\n", "TIMESTMP:1\r\n",
                             "AWAY_MSG:back soon@@ask Bob\r\n", "TRACKADD:127.0.0.1:43234\r\n",
                             "LOGOCOL1:5\r\n", "AUTOHUBP:\r\n"})
        EXPECT_TRUE(saved.contains(line)) << line;
    EXPECT_FALSE(saved.contains("secret")); // the password went to the keyring
    EXPECT_FALSE(QFile(home.filePath(q("qzclient.ini"))).readAll().contains("secret"));

    // A change without a flag stays out of the file; Cancel brings back the
    // file's value and the window follows.
    window->openWindow();
    showTab(SettingsWindow::ChatTab);
    find<QCheckBox>("set_showjoinleave")->click();
    EXPECT_FALSE(settings().get<SettingKey::SHOWJOLE>());
    window->saveSettings();
    EXPECT_EQ(file(), saved);
    window->openWindow();
    // Cancel reloads the values from the file: the unticked join/leave returns to ticked and the
    // nickname stays "Alice".
    window->cancel();
    EXPECT_TRUE(settings().get<SettingKey::SHOWJOLE>());
    EXPECT_TRUE(find<QCheckBox>("set_showjoinleave")->isChecked());
    EXPECT_EQ(find<QLineEdit>("nickname")->text(), q("Alice"));
}

TEST_F(SettingsWindowFixture, TimestampsSaveWritesNothingAndCancelUnticks)
{
    // On a first start no settings file exists yet, so this holds an empty array.
    const QByteArray before = file();
    find<QCheckBox>("set_showtimestamps")->click();
    window->saveSettings();
    // A timestamps change sets no pending-change flag, so saving leaves the file as it was.
    EXPECT_EQ(file(), before);
    window->openWindow();
    window->cancel();
    // The empty file of a first start holds no TIMESTMP: the tick stays.
    EXPECT_TRUE(settings().get<SettingKey::TIMESTMP>());

    // Now the file holds the ticked value; unticking it live and cancelling must bring the tick
    // back, and the checkbox follows.
    client->SaveSettings();
    settings().set<SettingKey::TIMESTMP>(false);
    window->openWindow();
    window->cancel();
    EXPECT_TRUE(settings().get<SettingKey::TIMESTMP>());
    EXPECT_TRUE(find<QCheckBox>("set_showtimestamps")->isChecked());
}

TEST_F(SettingsWindowFixture, CorrectionsOnLeavingTheBoxes)
{
    showTab(SettingsWindow::UserInfoTab);
    // Braces become parentheses and a backslash a slash: "a{b}\c" is kept as "a(b)/c".
    typeAndLeave(find<QLineEdit>("nickname"), q("a{b}\\c"));
    EXPECT_EQ(find<QLineEdit>("nickname")->text(), q("a(b)/c"));
    EXPECT_EQ(settings().get<SettingKey::USERNAME>(), q("a(b)/c"));

    showTab(SettingsWindow::DownloadTab);
    auto *roll = find<QLineEdit>("rollSize");
    // Each typed size and the value kept after leaving: 5000 stays, 100 is raised to 4096, 9999 is
    // lowered to 8192.
    for (auto [typed, kept] : {std::pair{"5000", "5000"}, {"100", "4096"}, {"9999", "8192"}}) {
        typeAndLeave(roll, q(typed));
        EXPECT_EQ(roll->text(), q(kept)) << typed;
        EXPECT_EQ(settings().get<SettingKey::ROLLSIZE>(), q(kept)) << typed;
    }

    showTab(SettingsWindow::AdvancedTab);
    // Cleared first, so the last check of this block shows the timeout change alone sets the flag
    // again.
    settings().setUserInfoDirty(false);
    typeAndLeave(find<QLineEdit>("timeoutBox"), q("25"));
    // 25 is raised to 30 on leaving, and the slider and the stored value follow the box.
    EXPECT_EQ(find<QLineEdit>("timeoutBox")->text(), q("30"));
    EXPECT_EQ(find<QSlider>("timeout")->value(), 30);
    EXPECT_EQ(settings().get<SettingKey::XTIMEOUT>(), 30);
    typeAndLeave(find<QLineEdit>("timeoutBox"), q("120"));
    EXPECT_EQ(find<QSlider>("timeout")->value(), 120);
    EXPECT_TRUE(settings().userInfoDirty());

    // A changed preferred port tells that it takes effect after a restart.
    typeAndLeave(find<QLineEdit>("port1"), q("40100"));
    EXPECT_EQ(settings().get<SettingKey::LISTPORT>(), q("40100"));
    // The alert text is compared against portsRestartText() rather than a literal.
    EXPECT_TRUE(alertTexts().contains(portsRestartText()));
}

TEST_F(SettingsWindowFixture, DialUpLimitsTheThrottleAndTheUploadMenu)
{
    QSignalSpy menu(&client->settingsActions(), &SettingsActions::throttleMenuItemsChanged);
    QSignalSpy reset(&client->settingsActions(), &SettingsActions::uploadSlotThrottleReset);
    showTab(SettingsWindow::ConnectionsTab);
    auto *type = find<QComboBox>("connectionType");
    auto *slider = find<QSlider>("throttle");
    // setCurrentIndex does not emit activated, which QComboBox sends only for user choices, so the
    // test emits it itself.
    type->setCurrentIndex(2); // Cable/DSL
    Q_EMIT type->activated(2);
    slider->setValue(20);
    EXPECT_EQ(settings().get<SettingKey::THROTNUM>(), 20);
    // The label text is expected to follow the slider's value.
    EXPECT_EQ(find<QLabel>("throttleLabel")->text(), q("20KB/s per slot on new connections"));

    type->setCurrentIndex(0); // Dial-Up
    Q_EMIT type->activated(0);
    EXPECT_EQ(settings().get<SettingKey::USERCONS>(), 1);
    EXPECT_EQ(slider->maximum(), 4);
    // Dial-Up caps the slider at 4, so the earlier 20 is pulled down to 4 and stored as such.
    EXPECT_EQ(slider->value(), 4);
    EXPECT_EQ(settings().get<SettingKey::THROTNUM>(), 4);
    ASSERT_FALSE(menu.isEmpty());
    // The last emission carries three false flags for the throttle menu items.
    EXPECT_EQ(menu.last(), (QVariantList{false, false, false}));
    EXPECT_TRUE(settings().userInfoDirty());

    find<QCheckBox>("set_enabledup")->click();
    EXPECT_EQ(reset.count(), 1);
    // Enabling this option resets the upload-slot throttle once; the test expects 16 as the first
    // argument.
    EXPECT_EQ(reset.last().value(0).toInt(), 16);
}

TEST_F(SettingsWindowFixture, ListsAddRemoveAndClear)
{
    // The tracker box empties on a click; adding then adds an empty entry.
    showTab(SettingsWindow::TrackersTab);
    QTest::mouseClick(find<QLineEdit>("trackerEntry"), Qt::LeftButton);
    find<QPushButton>("set_addtracker")->click();
    // The click emptied the box, so adding stores one empty entry.
    EXPECT_EQ(settings().get<SettingKey::TRACKADD>(), QStringList{QString()});
    // Adding while the box shows its default adds nothing.
    find<QPushButton>("set_addtracker")->click();
    EXPECT_EQ(settings().get<SettingKey::TRACKADD>().size(), 1);
    // Enter in the box adds too, and leaves the window open.
    QTest::mouseClick(find<QLineEdit>("trackerEntry"), Qt::LeftButton);
    QTest::keyClicks(find<QLineEdit>("trackerEntry"), q("10.0.0.1:43234"));
    QTest::keyClick(find<QLineEdit>("trackerEntry"), Qt::Key_Return);
    EXPECT_EQ(settings().get<SettingKey::TRACKADD>().value(1), q("10.0.0.1:43234"));
    // Return adds the entry like the button, without closing the window as saving would.
    EXPECT_TRUE(window->isVisible());
    settings().set<SettingKey::TRACKADD>({QString()});

    find<QListWidget>("trackers")->clearSelection();
    find<QListWidget>("trackers")->setCurrentRow(-1);
    // With no row current, deleting raises the "nothing selected" alert and leaves the list as it
    // was.
    find<QPushButton>("set_deltracker")->click();
    EXPECT_EQ(alertTexts().value(0), nothingSelectedText());
    EXPECT_EQ(settings().get<SettingKey::TRACKADD>().size(), 1);

    // Share paths: removing and clearing mark the share as changed.
    QSignalSpy shareDirty(&client->settingsActions(), &SettingsActions::shareDirty);
    QSignalSpy rebuild(&client->settingsActions(), &SettingsActions::rebuildShareListRequested);
    // Set directly on the settings; the tab is expected to list both paths once shown.
    settings().set<SettingKey::SHARPATH>({q("/srv/a"), q("/srv/b")});
    showTab(SettingsWindow::ShareTab);
    auto *shares = find<QListWidget>("sharePaths");
    ASSERT_EQ(shares->count(), 2);
    shares->setCurrentRow(0);
    find<QPushButton>("set_rempath")->click();
    EXPECT_EQ(settings().get<SettingKey::SHARPATH>(), QStringList{q("/srv/b")});
    find<QPushButton>("set_clearlist")->click();
    EXPECT_TRUE(settings().get<SettingKey::SHARPATH>().isEmpty());
    // One emission for the removal and one for the clearing.
    EXPECT_EQ(shareDirty.count(), 2);
    // The status line and the sharing summary are expected to drop to nothing at once, before any
    // rebuild.
    EXPECT_EQ(client->mainState().statusText(MainState::ItemShared), q("      Shared: Nothing!!"));
    EXPECT_EQ(client->mainState().sharingSummary(), q("0 Mb"));
    find<QPushButton>("set_rebuild")->click();
    EXPECT_EQ(rebuild.count(), 1);
}

// "Add Path(s)" marks the share as changed, as a removal does: "Save
// Settings" writes the folder and builds the index, and "Cancel" returns to
// what was saved, with or without the folder.
TEST_F(SettingsWindowFixture, AddedSharePathIsSavedAndSharedAndCancelReturnsToTheSavedList)
{
    QTemporaryDir shared;
    QFile song(shared.filePath(q("song.mp3")));
    ASSERT_TRUE(song.open(QIODevice::WriteOnly));
    // 70000 bytes of content; the index is later expected to count this one file.
    song.write(QByteArray(70000, 'x'));
    song.close();
    // The absolute form of the path, which is what the settings are expected to store and the file
    // to hold.
    const QString folder = QDir(shared.path()).absolutePath();
    const auto addThroughTheDialog = [&](const QString &path) {
        showTab(SettingsWindow::ShareTab);
        find<QPushButton>("set_addpath")->click();
        // The one just opened: those closed before wait for their deletion.
        AddSharePathsDialog *dialog = nullptr;
        // Dialogs closed earlier may still be children until their deferred deletion, so only the
        // visible one is taken.
        for (auto *d : window->findChildren<AddSharePathsDialog *>()) {
            if (d->isVisible())
                dialog = d;
        }
        // An ASSERT inside the lambda only returns from the lambda, not from the test, though the
        // failure is still recorded.
        ASSERT_NE(dialog, nullptr);
        dialog->setCurrentFolder(path);
        // Unticked so only the chosen folder itself is added.
        dialog->findChild<QCheckBox *>(q("shareSubFolders"))->setChecked(false);
        QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        // Waits up to five seconds for the dialog to hide after OK.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 5000));
    };

    // Made before the add so an early buildFinished is not missed; below, the test waits up to ten
    // seconds only if none has arrived yet.
    QSignalSpy finished(&client->shareIndex(), &share::ShareIndex::buildFinished);
    addThroughTheDialog(folder);
    ASSERT_EQ(settings().get<SettingKey::SHARPATH>(), QStringList{folder});
    // Adding marks the share as changed but writes nothing until "Save Settings".
    EXPECT_FALSE(file().contains("SHARPATH:"));
    window->saveSettings();
    EXPECT_TRUE(file().contains((q("SHARPATH:") + folder + q("\r\n")).toUtf8()));
    ASSERT_TRUE(finished.size() > 0 || finished.wait(10000));
    EXPECT_EQ(client->shareIndex().fileCount(), 1u);

    // A later Cancel keeps the saved folder.
    window->openWindow();
    // Cancel brings back what the file holds, which now includes the saved folder.
    window->cancel();
    EXPECT_EQ(settings().get<SettingKey::SHARPATH>(), QStringList{folder});

    // A folder added and cancelled is gone again; nothing was written.
    QTemporaryDir other;
    window->openWindow();
    addThroughTheDialog(QDir(other.path()).absolutePath());
    EXPECT_EQ(settings().get<SettingKey::SHARPATH>().size(), 2);
    // The second folder was never saved, so Cancel drops it and the file never mentions it.
    window->cancel();
    EXPECT_EQ(settings().get<SettingKey::SHARPATH>(), QStringList{folder});
    EXPECT_FALSE(file().contains(other.path().toUtf8()));

    // OK that adds nothing (the folder is listed already) changes nothing.
    QSignalSpy shareDirty(&client->settingsActions(), &SettingsActions::shareDirty);
    window->openWindow();
    // The folder is already listed, so OK adds nothing and no share change is signalled.
    addThroughTheDialog(folder);
    EXPECT_EQ(shareDirty.count(), 0);
}

// "English" is built in: first in the list, it brings every text back at
// once and stores no language file, so the next start stays English.
TEST_F(SettingsWindowFixture, EnglishInThePickerRestoresTheBuiltInTexts)
{
    QComboBox *picker = window->languagePicker();
    ASSERT_EQ(picker->itemText(0), q("English"));
    const int german = picker->findText(q("Deutsch"));
    ASSERT_GT(german, 0);
    picker->setCurrentIndex(german);
    // As with the connection type, activated is emitted by hand because setCurrentIndex does not
    // send it.
    Q_EMIT picker->activated(german);
    ASSERT_EQ(window->windowTitle(), q("Einstellungen"));
    ASSERT_EQ(client->mainState().statusWord(MainState::WordShared), q("Freigegeben"));

    picker->setCurrentIndex(0);
    Q_EMIT picker->activated(0);
    // English stores no language file name, so the next start does not load one.
    EXPECT_TRUE(settings().get<SettingKey::LANGFILE>().isEmpty());
    EXPECT_EQ(window->windowTitle(), q("Settings"));
    EXPECT_EQ(shown(window->tabs()->tabText(SettingsWindow::ShareTab)), q("Share"));
    EXPECT_EQ(client->mainState().statusWord(MainState::WordShared), q("Shared"));
    // The away message, still the default, returns to the English default.
    EXPECT_EQ(settings().get<SettingKey::AWAY_MSG>(), q("I'm away!!!"));
    EXPECT_EQ(client->mainState().statusText(MainState::ItemStatus),
              q("      Status: Not Connected."));
    // Every language target's text is expected to equal its English text, naming the id on a
    // mismatch.
    for (const LanguageTarget &t : languageTargets())
        EXPECT_EQ(client->texts().text(toQString(t.id)), toQString(t.english))
            << toQString(t.id).toStdString();
    EXPECT_TRUE(alertTexts().isEmpty());

    // A file that names only some texts shows the rest in English, not in
    // the language chosen before it.
    QFile partial(data() + q("/Mini_lang.dat"));
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    // A one-entry file, written with CRLF as the shipped files are.
    partial.write("set_: Reglages\r\n");
    partial.close();
    // German is applied first so the test can show that texts missing from the small file fall
    // back to English, not German.
    Q_EMIT picker->activated(german);
    LoadLanguage(data(), q("Mini_lang.dat"), client->texts(), &client->alerts());
    EXPECT_EQ(window->windowTitle(), q("Reglages"));
    // This caption is not in the small file, so it is expected in English.
    EXPECT_EQ(find<QGroupBox>("set_sharepaths")->title(), q("Share Paths"));
}

TEST_F(SettingsWindowFixture, PickingALanguageRetitlesTheWindowAndADeletedFileAlerts)
{
    QComboBox *picker = window->languagePicker();
    EXPECT_EQ(picker->itemText(0), q("English"));
    const int german = picker->findText(q("Deutsch"));
    ASSERT_GT(german, 0);
    picker->setCurrentIndex(german);
    Q_EMIT picker->activated(german);
    // Only the file name is stored, not its path in the data folder.
    EXPECT_EQ(settings().get<SettingKey::LANGFILE>(), q("Deutsch_lang.dat"));
    EXPECT_EQ(window->windowTitle(), q("Einstellungen"));
    EXPECT_EQ(shown(window->tabs()->tabText(SettingsWindow::ShareTab)), q("Freigabe"));
    EXPECT_EQ(shown(find<QPushButton>("set_savesettings")->text()), q("Einstellungen speichern"));
    EXPECT_EQ(find<QGroupBox>("set_sharepaths")->title(), q("Freigegebene Ordner"));
    // The away message was still the default: it follows the language.
    EXPECT_EQ(settings().get<SettingKey::AWAY_MSG>(), q("Ich bin nicht da!!!"));
    EXPECT_EQ(client->mainState().statusWord(MainState::WordPerSlot),
              q("pro Platz bei neuen Verbindungen"));

    // The stored name still points at the file, but picking German again must now raise an alert
    // and leave the texts as they were.
    QFile::remove(data() + q("/Deutsch_lang.dat"));
    const QString before = window->windowTitle();
    Q_EMIT picker->activated(german);
    EXPECT_TRUE(alertTexts().contains(q("Cannot find language file 'Deutsch_lang.dat'.")));
    EXPECT_EQ(window->windowTitle(), before);
}

TEST_F(SettingsWindowFixture, EveryControlIsReachableByTabAndCaptionsHaveMnemonics)
{
    // In English and again in German, whose captions take other letters.
    const auto check = [this] {
        // Each tab is shown before its checks so visibility and enabled state are those of that
        // tab.
        for (int tab = 0; tab < window->tabs()->count(); ++tab) {
            showTab(SettingsWindow::Tab(tab));
            QWidget *page = window->tabs()->widget(tab);
            for (QWidget *w : page->findChildren<QWidget *>()) {
                // Skips what need not take Tab focus: hidden or disabled widgets, group boxes,
                // labels, focus proxies, parentless widgets and scroll area internals. The last
                // test skips every scroll bar except "maxSlots", and also skips any non-scroll-bar
                // that happens to carry that name.
                if (!w->isVisibleTo(page) || !w->isEnabled() || qobject_cast<QGroupBox *>(w) ||
                    qobject_cast<QLabel *>(w) || w->focusPolicy() == Qt::NoFocus ||
                    w->focusPolicy() == Qt::ClickFocus || w->focusProxy() || !w->parentWidget() ||
                    qobject_cast<QAbstractScrollArea *>(w->parentWidget()) ||
                    w->inherits("QScrollBar") != (w->objectName() == u"maxSlots"))
                    continue;
                EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus)
                    << tab << " " << w->metaObject()->className() << " "
                    << w->objectName().toStdString();
            }
            for (auto *b : page->findChildren<QAbstractButton *>()) {
                // Colour swatches, "...", "?" and empty captions are exempt from needing a
                // mnemonic.
                if (qobject_cast<SwatchButton *>(b) || b->text() == u"..." || b->text() == u"?" ||
                    b->text().isEmpty())
                    continue;
                if (!b->text().contains(u'&'))
                    ADD_FAILURE() << "no mnemonic: " << b->text().toStdString();
            }
            // No letter twice among this tab, the tab row and the buttons below.
            QStringList captions;
            // The tab row and the save and cancel buttons are visible from every tab, so their
            // letters count against each tab's own.
            for (int t = 0; t < window->tabs()->count(); ++t)
                captions << window->tabs()->tabText(t);
            for (const char *name : {"set_savesettings", "set_cancel"})
                captions << find<QPushButton>(name)->text();
            for (auto *b : page->findChildren<QAbstractButton *>())
                captions << b->text();
            // A label's mnemonic moves focus to its buddy, so only labels with a buddy take part.
            for (auto *l : page->findChildren<QLabel *>())
                if (l->buddy())
                    captions << l->text();
            QSet<QChar> letters;
            for (const QString &c : captions) {
                // "&&" is an escaped ampersand; replacing it with two characters keeps the length,
                // so the index found still points into the original caption. For "Save && &Quit"
                // it finds the "&" before "Q".
                const qsizetype amp = QString(c).replace(q("&&"), q("__")).indexOf(u'&');
                if (amp < 0 || amp + 1 >= c.size())
                    continue;
                // Lowercased, because mnemonics ignore case, so "&S" and "&s" count as the same
                // letter.
                const QChar letter = c[amp + 1].toLower();
                EXPECT_FALSE(letters.contains(letter)) << tab << " " << c.toStdString();
                letters.insert(letter);
            }
        }
    };
    check();
    // Loaded with no alert log, then the same checks run on the German captions.
    LoadLanguage(data(), q("Deutsch_lang.dat"), client->texts(), nullptr);
    check();
}

// The wizard's walk, with a No and with a Yes over two missing levels.
TEST(FirstRunWizardTest, CreateFolderWalkAsksOnceAndCopiesTheAnswers)
{
    QTemporaryDir home;
    Client client{{home.path()}};
    FirstRunWizard wizard(client.settings(), &client.alerts());
    QSignalSpy finished(&wizard, &FirstRunWizard::finished);
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    EXPECT_EQ(wizard.windowTitle(), q("QZ Client - Quick Start Wizard"));
    EXPECT_EQ(wizard.nicknameBox()->text(), q("Unnamed"));

    // The four rejected names all begin with "unname" in some mix of case; only "Bob" enables
    // Finish.
    for (auto [name, enabled] : {std::pair{"Unnamed", false},
                                 {"unnamed2", false},
                                 {"UNNAMEable", false},
                                 {"unnamed friend", false},
                                 {"Bob", true}}) {
        wizard.nicknameBox()->setText(q(name));
        EXPECT_EQ(wizard.finishButton()->isEnabled(), enabled) << name;
    }
    wizard.nicknameBox()->setText(q("B{o}b"));
    wizard.setConnectionSpeed(3);
    wizard.setPassive(true);
    // Two levels that do not exist yet, with a final separator.
    const QString path = home.filePath(q("Games/New/"));
    wizard.pathBox()->setText(path);

    // No: nothing made, nothing copied, the wizard stays.
    wizard.finish();
    ASSERT_NE(wizard.question(), nullptr);
    EXPECT_EQ(wizard.question()->windowTitle(), createPathTitle());
    EXPECT_EQ(wizard.question()->text(), createPathText());
    wizard.question()->button(QMessageBox::No)->click();
    EXPECT_EQ(wizard.question(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(home.filePath(q("Games"))));
    // No copies nothing: the nickname in the settings is still the default.
    EXPECT_EQ(client.settings().get<SettingKey::USERNAME>(), q("Unnamed"));
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(wizard.pathBox()->text(), path);
    EXPECT_EQ(finished.count(), 0);

    // Yes: both levels are made and the answers copied.
    wizard.finish();
    ASSERT_NE(wizard.question(), nullptr);
    wizard.question()->button(QMessageBox::Yes)->click();
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_TRUE(wizard.createFoldersAgreed());
    // After Yes, finished is emitted exactly once and the wizard hides.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(wizard.isVisible());
    const Settings &s = client.settings();
    // The braces are corrected as in the settings window, and speed 3 is stored as the connection
    // type.
    EXPECT_EQ(s.get<SettingKey::USERNAME>(), q("B(o)b"));
    EXPECT_EQ(s.get<SettingKey::SAVEPATH>(), path);
    EXPECT_EQ(s.get<SettingKey::USERCONS>(), 3);
    EXPECT_TRUE(s.get<SettingKey::PASSCONN>());
}

TEST(FirstRunWizardTest, AnExistingPathFinishesAtOnceAndClosingQuits)
{
    QTemporaryDir home;
    Client client{{home.path()}};
    {
        // Scoped so this wizard is destroyed before the second one is built on the same settings.
        FirstRunWizard wizard(client.settings(), &client.alerts());
        QSignalSpy finished(&wizard, &FirstRunWizard::finished);
        wizard.show();
        wizard.nicknameBox()->setText(q("Bob"));
        // An existing folder finishes without any question; the stored path gets a final "/".
        wizard.pathBox()->setText(home.path()); // no final separator
        wizard.finish();
        EXPECT_EQ(wizard.question(), nullptr);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(client.settings().get<SettingKey::SAVEPATH>(), home.path() + u'/');
        EXPECT_FALSE(client.settings().get<SettingKey::PASSCONN>()); // "Direct" leaves it
    }
    FirstRunWizard wizard(client.settings(), &client.alerts());
    QSignalSpy quit(&wizard, &FirstRunWizard::quitRequested);
    wizard.show();
    // Closing the wizard, rather than finishing it, asks the program to quit.
    wizard.close();
    EXPECT_EQ(quit.count(), 1);
}

// The Direct and Passive explanations wrap onto as many lines as their width
// needs and every line is shown, however narrow the window or large the font.
TEST(FirstRunWizardTest, ModeExplanationsAreNeverCutOff)
{
    QTemporaryDir home;
    Client client{{home.path()}};
    FirstRunWizard wizard(client.settings(), &client.alerts());
    QFont big = wizard.font();
    // Doubled to stand in for a 200% display scale.
    big.setPointSizeF(big.pointSizeF() * 2); // as at a scale of 200%
    wizard.setFont(big);
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    for (const int width : {0, 700}) {
        // Width 0 is below the minimum size, which Qt enforces, so the window ends up as narrow as
        // it allows.
        wizard.resize(width, 10); // as narrow and low as the window allows
        // Gives the layout time to settle before the label heights are read.
        QTest::qWait(20);
        const auto notes = wizard.findChildren<QLabel *>(q("wizardNote"));
        ASSERT_EQ(notes.size(), 2);
        for (QLabel *note : notes) {
            // Each explanation must be at least as tall as its text needs at its current width, so
            // no wrapped line is cut off.
            EXPECT_GE(note->height(), note->heightForWidth(note->width()))
                << note->text().toStdString() << " at " << width;
        }
    }
}

// Start-up with a new user: the wizard with the main window disabled; its
// finish opens the settings window on the share tab and saves.
TEST(FirstRunStart, WizardThenSettingsOnTheShareTab)
{
    QTemporaryDir home;
    Client client{{home.path()}};
    // The default download folder does not exist yet: the wizard makes it,
    // so start-up raises no alert about it.
    client.settings().set<SettingKey::SAVEPATH>(home.path() + q("/not/yet/"));
    ShellOptions options;
    // Turned off so the test does not register URL schemes with the system.
    options.registerUrlSchemes = false;
    Shell shell(client, options);
    shell.start();
    FirstRunWizard *wizard = shell.firstRunWizard();
    ASSERT_NE(wizard, nullptr);
    // The main window stays disabled while the wizard is open, and no alert has been logged.
    EXPECT_FALSE(shell.window().isEnabled());
    EXPECT_EQ(client.alerts().log()->rowCount(), 0);
    wizard->nicknameBox()->setText(q("Carol"));
    wizard->pathBox()->setText(home.path() + u'/');
    wizard->finish();
    // Finishing removes the wizard, enables the main window and opens settings on the Share tab;
    // the nickname is already saved.
    EXPECT_EQ(shell.firstRunWizard(), nullptr);
    EXPECT_TRUE(shell.window().isEnabled());
    EXPECT_TRUE(shell.settingsWindow().isVisible());
    EXPECT_EQ(shell.settingsWindow().tabs()->currentIndex(), SettingsWindow::ShareTab);
    QFile config(client.settingsFile().path());
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_TRUE(config.readAll().contains("USERNAME:Carol\r\n"));

    // "Settings" on the main window opens it again once hidden.
    shell.settingsWindow().saveSettings();
    shell.window().sectionButton(MainWindow::Settings)->click();
    EXPECT_TRUE(shell.settingsWindow().isVisible());
}

TEST(FirstRunStart, StoredLanguageIsAppliedAtStart)
{
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("data"));
    QFile::copy(QStringLiteral(QZ_SOURCE_DIR "/data/Deutsch_lang.dat"),
                home.filePath(q("data/Deutsch_lang.dat")));
    QFile config(home.filePath(q("config.qzc")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // The client reads "config.qzc" in its home, and the file is written before the client is
    // built so it is loaded at start.
    config.write("USERNAME:Dora\r\nLANGFILE:Deutsch_lang.dat\r\n");
    config.close();
    Client client{{home.path()}};
    ShellOptions options;
    options.registerUrlSchemes = false;
    Shell shell(client, options);
    shell.start();
    // With a stored nickname no wizard appears and the main window is enabled.
    EXPECT_EQ(shell.firstRunWizard(), nullptr);
    EXPECT_TRUE(shell.window().isEnabled());
    // The stored language reaches the main window, the hub list and user table headers, and the
    // settings window.
    EXPECT_EQ(shell.window().sectionButton(MainWindow::Settings)->text(), q("Einstellungen"));
    EXPECT_EQ(shell.window().panelTitle(MainWindow::ConnectPanel), q("Hublisten"));
    EXPECT_EQ(client.hubList().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
              q("Hub-Name"));
    EXPECT_EQ(client.userTable().model().headerData(0, Qt::Horizontal, Qt::DisplayRole),
              q("Benutzername"));
    EXPECT_EQ(shell.settingsWindow().windowTitle(), q("Einstellungen"));
}

// Screenshots of every tab, in English and German, when asked for:
// QZ_SCREENSHOTS=dir (run under Xvfb with QT_QPA_PLATFORM=xcb, and with
// QT_SCALE_FACTOR=2 for the large form).
TEST_F(SettingsWindowFixture, Screenshots)
{
    const QString dir = qEnvironmentVariable("QZ_SCREENSHOTS");
    // Skipped unless the environment variable names a folder.
    if (dir.isEmpty())
        GTEST_SKIP() << "QZ_SCREENSHOTS not set";
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", q("1"));
    for (const char *language : {"English", "Deutsch"}) {
        // The first pass uses the built-in English texts; the second loads German before the same
        // tabs.
        if (QLatin1String(language) == u"Deutsch")
            LoadLanguage(data(), q("Deutsch_lang.dat"), client->texts(), nullptr);
        for (int tab = 0; tab < window->tabs()->count(); ++tab) {
            showTab(SettingsWindow::Tab(tab));
            // Resized to fit each tab's content before grabbing, with a short wait for it to be
            // drawn.
            window->adjustSize();
            QTest::qWait(50);
            // Names such as "settings_English_x1_tab0.png" inside the given folder, with the scale
            // taken from QT_SCALE_FACTOR.
            window->grab().save(QStringLiteral("%1/settings_%2_x%3_tab%4.png")
                                    .arg(dir, QLatin1String(language), scale)
                                    .arg(tab));
        }
    }
    FirstRunWizard wizard(client->settings(), nullptr);
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    wizard.grab().save(QStringLiteral("%1/wizard_x%2.png").arg(dir, scale));
}
