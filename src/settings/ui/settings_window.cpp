/*
 * Shows a tabbed settings dialog whose controls read from and write to a shared Settings object.
 * Each control registers refresh callbacks under its setting key; when Settings emits changed for
 * a key, only that key's callbacks redraw their controls. Edits are written straight back, and
 * blockers stop those redraws from echoing into new writes. Captions are stored with their text
 * ids, so retext re-applies them whenever UiTexts changes and then deals out keyboard letters
 * again. Save, Escape and closing the frame all flush pending changes and hide the window, Cancel
 * reloads the settings file, and the window's place is kept in window slots as it moves.
 */
#include "settings/ui/settings_window.h"

#include "core/ui/window_place.h"

#include "core/debug_log.h"
#include "core/main_state.h"
#include "desktop/ui/add_share_paths_dialog.h"
#include "desktop/ui/desktop_opener.h"
#include "desktop/ui/folder_picker.h"
#include "protocol/alert_sink.h"
#include "settings/language_file.h"
#include "settings/settings.h"
#include "settings/settings_actions.h"
#include "settings/settings_file.h"
#include "settings/settings_rules.h"
#include "settings/ui/text_binding.h"
#include "settings/ui_texts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qz {

using namespace settings_rules;

// Used by both removeSharePath and removeTracker when no row is selected.
QString nothingSelectedText()
{
    return QStringLiteral("Could not delete from list as no path was selected.");
}

// Shown by portLeft once for each edit of a port box.
QString portsRestartText()
{
    return QStringLiteral("Changes to listening ports will only take effect when QZ is restarted.");
}

namespace {

// Order matters: entry i names tab page i in the constructor and is also the text id of that tab's
// caption in assignMnemonics, so its nine entries must match the nine builders.
const char *const kTabTargets[] = {"set_userinfo",  "set_download", "set_share",
                                   "set_chatpms",   "set_sounds",   "set_interface",
                                   "set_connlimit", "set_trackers", "set_advanced"};

// A caption with "&" doubled so that it shows as typed.
QString plainCaption(QString text)
{
    // Qt reads a single "&" as a mnemonic marker, so "R&B" becomes "R&&B" and shows one literal
    // ampersand.
    return text.replace(u'&', QStringLiteral("&&"));
}

// The caption with a mnemonic on its first letter not yet taken.
QString withMnemonic(const QString &text, QSet<QChar> &taken)
{
    // Letters are compared in lower case, so "S" and "s" compete for one slot; for "Save Settings"
    // with "s" taken, i=1 finds "a" and the result is "S&ave Settings".
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i].toLower();
        if (!c.isLetterOrNumber() || taken.contains(c))
            continue;
        taken.insert(c);
        return plainCaption(text.left(i)) + u'&' + plainCaption(text.mid(i));
    }
    // No free letter or digit is left: the caption gets no mnemonic at all.
    return plainCaption(text);
}

} // namespace

SettingsWindow::SettingsWindow(SettingsWindowParts parts, QWidget *parent)
    : QDialog(parent)
    , m_p(std::move(parts))
    , m_settings(*m_p.settings)
    , m_texts(*m_p.texts)
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Each move or state change stores the place, unless openWindow is restoring it.
    watchWindowPlace(*this, [this](const QRect &, int) { recordPlace(); });
    // The current defaults are kept so retext can tell whether the stored away and profile texts
    // are still untouched defaults.
    m_awayDefault = m_texts.text(u"set_awaydefault");
    m_profileDefault = m_texts.text(u"set_profiledefault") + QStringLiteral("\r\n");

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    // Every tab caption in view: the window is as wide as the tab row.
    m_tabs->setUsesScrollButtons(false);
    // The builders run before the language picker and the bottom buttons exist, and before retext,
    // so every caption they record is first filled by the retext call at the end.
    QWidget *pages[] = {buildUserInfoTab(),    buildDownloadTab(), buildShareTab(),
                        buildChatTab(),        buildSoundsTab(),   buildInterfaceTab(),
                        buildConnectionsTab(), buildTrackersTab(), buildAdvancedTab()};
    for (int i = 0; i < 9; ++i) {
        pages[i]->setObjectName(QLatin1String(kTabTargets[i]));
        // Tab texts start empty; assignMnemonics sets them together with their letters.
        m_tabs->addTab(pages[i], QString());
    }

    m_language = new QComboBox(this);
    m_language->setObjectName(QStringLiteral("languagePicker"));
    // A single entry until fillLanguages reads the data folder on the first open.
    m_language->addItem(builtInLanguageName());
    m_language->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated fires only on a user choice, so the setCurrentIndex in fillLanguages never reloads
    // a language.
    connect(m_language, &QComboBox::activated, this, &SettingsWindow::languagePicked);
    m_save = captioned(new QPushButton(this), "set_savesettings");
    m_cancel = captioned(new QPushButton(this), "set_cancel");
    connect(m_save, &QPushButton::clicked, this, &SettingsWindow::saveSettings);
    connect(m_cancel, &QPushButton::clicked, this, &SettingsWindow::cancel);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_language);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(buttons);

    // Enter in a box must not press a button that hides the window.
    for (QPushButton *b : findChildren<QPushButton *>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    // Only the callbacks filed under the changed key run, looked up by the key cast to int.
    connect(&m_settings, &Settings::changed, this, [this](SettingKey key) {
        for (const auto &refresh : m_refresh.value(int(key)))
            refresh();
    });
    connect(&m_texts, &UiTexts::textChanged, this, &SettingsWindow::retext);
    // An empty target refreshes every text; the non-empty guards in retext keep this first call
    // from overwriting the stored away and profile texts.
    retext(QString());
    refreshAll();
}

SettingsWindow::~SettingsWindow()
{
    // A box that loses the focus while the children go reports that it was
    // left: nothing of this window may answer any more.
    for (QObject *child : findChildren<QObject *>())
        QObject::disconnect(child, nullptr, this, nullptr);
}

// ---- texts ------------------------------------------------------------------

QGroupBox *SettingsWindow::group(const char *target)
{
    // The box has no parent yet; the caller places it in a layout. Group titles are filled by
    // assignMnemonics but never get a letter.
    auto *box = new QGroupBox;
    box->setObjectName(QLatin1String(target));
    m_captions.append({box, QLatin1String(target), QString()});
    return box;
}

QLabel *SettingsWindow::label(const char *target)
{
    return captioned(new QLabel, target);
}

// target is the id of the one text that changed, or empty for all of them.
void SettingsWindow::retext(const QString &target)
{
    // A language file's away text replaces the away message only while the
    // user has not written one of their own.
    if (target.isEmpty() || target == u"set_awaydefault") {
        const QString fresh = m_texts.text(u"set_awaydefault");
        // Example: the stored message equals the old default "X" and the new language's default is
        // "Y", so the message becomes "Y"; a message the user wrote stays as it is.
        if (!target.isEmpty() && m_settings.get<SettingKey::AWAY_MSG>() == m_awayDefault)
            m_settings.set<SettingKey::AWAY_MSG>(fresh);
        m_awayDefault = fresh;
    }
    // The same for the profile, whose default ends in a line break.
    if (target.isEmpty() || target == u"set_profiledefault") {
        const QString fresh = m_texts.text(u"set_profiledefault") + QStringLiteral("\r\n");
        if (!target.isEmpty() && m_settings.get<SettingKey::PROFILED>() == m_profileDefault)
            m_settings.set<SettingKey::PROFILED>(fresh);
        m_profileDefault = fresh;
    }
    if (target.isEmpty() || target.startsWith(u"set_theme")) {
        if (auto *theme = findChild<QComboBox *>(QStringLiteral("theme"))) {
            const char16_t *items[] = {u"set_themesystem", u"set_themelight", u"set_themedark"};
            // Bounded by count, so a theme box with fewer items is never indexed past its end.
            for (int i = 0; i < 3 && i < theme->count(); ++i)
                theme->setItemText(i, m_texts.text(items[i]));
        }
    }
    // The connection types a language names (the user list shows the same).
    if ((target.isEmpty() || target.startsWith(u"userword.")) && m_connectionType) {
        // Only items 0 and 2 take language words; item 1 keeps its text.
        m_connectionType->setItemText(0, m_texts.text(u"userword.dialup"));
        m_connectionType->setItemText(2, m_texts.text(u"userword.cable"));
    }
    if (target.isEmpty() || target == u"set_enteraddress") {
        // Text the user is typing into the box is not replaced.
        if (m_trackerEntry && !m_trackerEntry->hasFocus())
            m_trackerEntry->setText(m_texts.text(u"set_enteraddress"));
    }
    if (target.isEmpty() || target == u"settings.window.title")
        setWindowTitle(m_texts.text(u"settings.window.title"));
    if (target.isEmpty() || target == u"status.10")
        refreshThrottle();
    // The tips of the logo and admin colour swatches.
    if (target.isEmpty() || target.startsWith(u"settip.")) {
        // Swatches logo0 to logo7; the number fills the %1 in the tip.
        for (int n = 0; n < 8; ++n) {
            if (auto *swatch = findChild<QWidget *>(QStringLiteral("logo%1").arg(n)))
                swatch->setToolTip(m_texts.text(u"settip.logo").arg(n));
        }
        // The swatch names carry the colour's stored value, not its position, which is why the
        // values run 2, 3, 0.
        const std::pair<int, const char16_t *> admins[] = {
            {2, u"settip.red"}, {3, u"settip.green"}, {0, u"settip.blue"}};
        for (const auto &[value, id] : admins) {
            if (auto *swatch = findChild<QWidget *>(QStringLiteral("adminColour%1").arg(value))) {
                swatch->setToolTip(m_texts.text(id));
                swatch->setAccessibleName(m_texts.text(id));
            }
        }
    }
    // A new text can change which letters are free, so every letter is dealt again.
    assignMnemonics();
}

void SettingsWindow::assignMnemonics()
{
    // Tabs and the buttons below them are reachable from every tab, so their
    // letters are taken first; each tab then gives its own controls the
    // letters that are left.
    QSet<QChar> windowLetters;
    // Tab letters go into the window-wide set first, so no control reuses them.
    for (int i = 0; i < m_tabs->count(); ++i)
        m_tabs->setTabText(
            i, withMnemonic(m_texts.text(QString::fromLatin1(kTabTargets[i])), windowLetters));
    // Returns the tab page holding a widget, or null for controls outside the tabs and for objects
    // that are not widgets.
    const auto pageOf = [this](QObject *object) -> QWidget * {
        auto *widget = qobject_cast<QWidget *>(object);
        for (int i = 0; widget && i < m_tabs->count(); ++i) {
            if (m_tabs->widget(i)->isAncestorOf(widget))
                return m_tabs->widget(i);
        }
        return nullptr;
    };
    // Buttons and boxes choose before the labels of text boxes, which Tab
    // reaches as well.
    QHash<QWidget *, QSet<QChar>> pageLetters;
    // Pass 0 gives captions outside any page (the bottom buttons) window letters; pass 1 seeds
    // each page with all window letters so far, then serves page buttons and boxes; pass 2 serves
    // page labels from what is left.
    for (int pass : {0, 1, 2}) {
        if (pass == 1) {
            for (int i = 0; i < m_tabs->count(); ++i)
                pageLetters[m_tabs->widget(i)] = windowLetters;
        }
        for (const Caption &c : std::as_const(m_captions)) {
            if (!c.object)
                continue;
            QWidget *page = pageOf(c.object);
            // Example: the Save button gives 0, a check box on a tab gives 1, a label on a tab
            // gives 2.
            const int wanted = !page ? 0 : qobject_cast<QLabel *>(c.object) ? 2 : 1;
            if (wanted != pass)
                continue;
            // Captions with no text id carry their own fixed text.
            const QString text = c.target.isEmpty() ? c.fixedText : m_texts.text(c.target);
            QSet<QChar> &taken = page ? pageLetters[page] : windowLetters;
            if (auto *box = qobject_cast<QGroupBox *>(c.object))
                box->setTitle(plainCaption(text));
            else if (auto *button = qobject_cast<QAbstractButton *>(c.object))
                button->setText(withMnemonic(text, taken));
            else if (auto *l = qobject_cast<QLabel *>(c.object))
                l->setText(l->buddy() ? withMnemonic(text, taken) : plainCaption(text));
        }
    }
}

// ---- bindings ---------------------------------------------------------------

void SettingsWindow::onRefresh(SettingKey key, std::function<void()> refresh)
{
    // One key may hold several callbacks; they run in the order they were added.
    m_refresh[int(key)].append(std::move(refresh));
}

// The key must hold a bool in Settings::Value, or std::get throws bad_variant_access in the
// refresh.
QCheckBox *SettingsWindow::flagBox(const char *target, SettingKey key)
{
    auto *box = captioned(new QCheckBox, target);
    onRefresh(key, [this, box, key] {
        // Without the blocker, setChecked would emit toggled and write the same value back into
        // the settings.
        const QSignalBlocker block(box);
        box->setChecked(std::get<bool>(m_settings.value(key)));
    });
    connect(box, &QCheckBox::toggled, this,
            [this, key](bool on) { m_settings.setValue(key, Settings::Value(on)); });
    return box;
}

void SettingsWindow::refreshAll()
{
    // Runs every callback of every key, then the throttle, whose range is not tied to a single
    // key.
    for (const auto &list : std::as_const(m_refresh))
        for (const auto &refresh : list)
            refresh();
    refreshThrottle();
}

// ---- opening and closing ----------------------------------------------------

void SettingsWindow::openWindow()
{
    // A stored type the picker cannot show is read as dial-up by the settings.
    if (m_settings.get<SettingKey::USERCONS>() == 0)
        m_settings.set<SettingKey::USERCONS>(1);
    refreshAll();
    // The language list is read from the data folder only on the first open.
    if (!m_languagesFilled)
        fillLanguages();
    refreshAssigned();
    if (m_p.debugLog) {
        // Blocked so that showing the log's state does not run the box's toggled handler.
        const QSignalBlocker block(m_debugging);
        m_debugging->setChecked(m_p.debugLog->enabled());
    }
    if (!isVisible()) {
        // Keeps recordPlace from storing the place while the window is being moved to it.
        m_restoringPlace = true;
        const int left = m_settings.windowSlot(SettingsLeft);
        const int top = m_settings.windowSlot(SettingsTop);
        // Both slots at zero means no place was stored, and the system places the window.
        if (left > 0 || top > 0)
            move(twipsToPixels(left), twipsToPixels(top));
        m_restoringPlace = false;
    }
    // raise and activateWindow also bring an already open window to the front.
    show();
    raise();
    activateWindow();
}

void SettingsWindow::openOnTab(Tab tab)
{
    // The tab is chosen before opening, so the window appears on it.
    m_tabs->setCurrentIndex(tab);
    openWindow();
}

void SettingsWindow::saveSettings()
{
    // Pending changes are written out before the window hides.
    m_p.actions->flushPendingChanges();
    hide();
}

void SettingsWindow::cancel()
{
    // The file's share paths are added to the list: empty it first.
    m_settings.set<SettingKey::SHARPATH>({});
    if (m_p.file)
        m_p.file->LoadSettings(m_settings);
    // Redraws every control from the reloaded values, the throttle included.
    refreshAll();
    hide();
}

void SettingsWindow::reject()
{
    // Escape closes the window as its frame does.
    saveSettings();
}

void SettingsWindow::closeEvent(QCloseEvent *event)
{
    // Closing by the frame saves like "Save Settings"; the window is kept.
    event->ignore();
    saveSettings();
}

void SettingsWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Stores the place once the window is shown, as the watcher may not report a place at that
    // moment.
    recordPlace();
}

void SettingsWindow::recordPlace()
{
    // Window slots 0, 1 and 20: left, top and state; the size is never kept.
    if (m_restoringPlace || !isVisible())
        return;
    // In a state other than 0 the earlier left and top are kept, so the stored normal place
    // survives.
    const int state = windowStateSlot(*this);
    m_settings.setWindowSlot(SettingsWindowState, state);
    if (state != 0)
        return;
    m_settings.setWindowSlot(SettingsLeft, pixelsToTwips(x()));
    m_settings.setWindowSlot(SettingsTop, pixelsToTwips(y()));
}

bool SettingsWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Clicking into the tracker address box empties it.
    if (watched == m_trackerEntry && event->type() == QEvent::MouseButtonPress)
        m_trackerEntry->clear();
    // The press is still passed on, so the click also places the cursor in the emptied box.
    return QDialog::eventFilter(watched, event);
}

// ---- item actions -----------------------------------------------------------

void SettingsWindow::nicknameEdited(const QString &text)
{
    // Every keystroke is stored and marks the user info for resending; the correction waits until
    // the box is left.
    m_settings.set<SettingKey::USERNAME>(text);
    m_settings.setUserInfoDirty(true);
}

void SettingsWindow::nicknameLeft()
{
    const QString corrected = correctNickname(m_nickname->text());
    // The box is rewritten only when the correction changed the text.
    if (corrected != m_nickname->text())
        m_nickname->setText(corrected);
    m_settings.set<SettingKey::USERNAME>(corrected);
}

void SettingsWindow::downloadPathLeft()
{
    // An empty result leaves the stored path as it was.
    const QString path = withFinalSeparator(m_downloadPath->text());
    if (path.isEmpty())
        return;
    m_settings.set<SettingKey::SAVEPATH>(path);
    // Shows the value read back from the settings, which is what was actually stored.
    m_downloadPath->setText(m_settings.get<SettingKey::SAVEPATH>());
}

void SettingsWindow::pickDownloadFolder()
{
    // A cancelled picker returns empty and leaves the box unchanged, but the path is still
    // normalised and stored below.
    const QString chosen =
        PickFolder(QStringLiteral("Browse for Folder"), m_downloadPath->text(), this);
    if (!chosen.isEmpty())
        m_downloadPath->setText(chosen);
    downloadPathLeft();
}

void SettingsWindow::addSharePaths()
{
    // The dialog starts from the current share list and is deleted when it closes.
    auto *dialog =
        new AddSharePathsDialog(m_settings.get<SettingKey::SHARPATH>(), m_p.alerts, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setPathFieldTexts(m_texts.text(u"addshare.label.folder"),
                              m_texts.text(u"addshare.hint.folder"));
    dialog->setPlaceTexts(m_texts.text(u"addshare.place.home"),
                          m_texts.text(u"addshare.alert.nofolder"));
    // Its title, sub-folder box and Cancel button are marked with text ids, and applyTexts puts
    // the current language on them.
    markText(dialog, "addshare.window.title");
    if (auto *subFolders = dialog->findChild<QCheckBox *>(QStringLiteral("shareSubFolders")))
        markText(subFolders, "addshare.check.subfolders");
    if (auto *buttons = dialog->findChild<QDialogButtonBox *>())
        markText(buttons->button(QDialogButtonBox::Cancel), "set_cancel");
    applyTexts(dialog, m_texts);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        // A folder added is shared and saved by the next "Save Settings", as
        // a removal is: otherwise it waited for "Rebuild Sharelist" and a
        // "Cancel" before the exit dropped it again.
        if (dialog->sharePaths() == m_settings.get<SettingKey::SHARPATH>())
            return;
        m_settings.set<SettingKey::SHARPATH>(dialog->sharePaths());
        m_p.actions->markShareDirty();
    });
    dialog->open();
}

void SettingsWindow::removeSharePath()
{
    // currentRow is -1 with no current item; a current row that is not selected counts as nothing
    // selected too.
    const int row = m_shares->currentRow();
    if (row < 0 || !m_shares->currentItem()->isSelected()) {
        raiseInformation(m_p.alerts, nothingSelectedText());
        return;
    }
    QStringList paths = m_settings.get<SettingKey::SHARPATH>();
    // A row past the end of the stored list removes nothing, but the list is still written and
    // marked dirty.
    if (row < paths.size())
        paths.removeAt(row);
    m_settings.set<SettingKey::SHARPATH>(paths);
    m_p.actions->markShareDirty();
}

void SettingsWindow::clearShareList()
{
    m_settings.set<SettingKey::SHARPATH>({});
    // The status bar shows that nothing is shared, and the summary shows zero, only when a main
    // state was given.
    if (m_p.mainState) {
        m_p.mainState->setStatusText(
            MainState::ItemShared,
            QStringLiteral("      ") + m_p.mainState->statusWord(MainState::WordShared) +
                QStringLiteral(": ") + m_p.mainState->statusWord(MainState::WordNothing) +
                QStringLiteral("!!"));
        m_p.mainState->setSharingSummary(QStringLiteral("0 Mb"));
    }
    m_p.actions->shareListCleared();
    m_p.actions->markShareDirty();
}

void SettingsWindow::openSelectedShareFolder()
{
    if (QListWidgetItem *item = m_shares->currentItem())
        OpenWithDefaultHandler(item->text(), m_p.alerts);
}

void SettingsWindow::addTracker()
{
    const QString text = m_trackerEntry->text();
    const QString placeholder = m_texts.text(u"set_enteraddress");
    // The placeholder still in the box means nothing was entered. Any other text, empty included,
    // is appended, even if it is already in the list.
    if (text == placeholder)
        return;
    QStringList trackers = m_settings.get<SettingKey::TRACKADD>();
    trackers.append(text);
    m_settings.set<SettingKey::TRACKADD>(trackers);
    // The box goes back to the placeholder, ready for the next address.
    m_trackerEntry->setText(placeholder);
}

void SettingsWindow::removeTracker()
{
    const int row = m_trackers->currentRow();
    if (row < 0 || !m_trackers->currentItem()->isSelected()) {
        raiseInformation(m_p.alerts, nothingSelectedText());
        return;
    }
    QStringList trackers = m_settings.get<SettingKey::TRACKADD>();
    if (row < trackers.size())
        trackers.removeAt(row);
    m_settings.set<SettingKey::TRACKADD>(trackers);
    // Removing a tracker marks the user info dirty, not the share list.
    m_settings.setUserInfoDirty(true);
}

void SettingsWindow::timeoutLeft()
{
    // The slider and the box both show the corrected value, so they agree even when the typed text
    // was out of range.
    const int seconds = correctTimeout(m_timeoutBox->text());
    m_settings.set<SettingKey::XTIMEOUT>(seconds);
    m_timeoutBox->setText(QString::number(seconds));
    m_timeout->setValue(seconds);
}

void SettingsWindow::portLeft(QLineEdit *box)
{
    // Only a changed port needs the restart note.
    if (!box->isModified())
        return;
    // isModified is set only by user edits; clearing it means leaving the box again without an
    // edit shows nothing.
    box->setModified(false);
    raiseInformation(m_p.alerts, portsRestartText());
}

void SettingsWindow::fillLanguages()
{
    m_languagesFilled = true;
    // Clearing drops the single placeholder entry the constructor added.
    m_language->clear();
    // The built-in English comes first; it is the way back from any file.
    m_language->addItem(builtInLanguageName());
    for (const QString &name : ListLanguages(m_p.dataFolder)) {
        if (name != builtInLanguageName())
            m_language->addItem(name);
    }
    const QString current = m_settings.get<SettingKey::LANGFILE>();
    int shown = 0;
    // Example: "French_lang.dat" loses its nine last characters and becomes "French"; a name
    // missing from the list gives -1 from findText, which max turns into 0, the built-in entry.
    if (current.endsWith(QLatin1String("_lang.dat")))
        shown = std::max(0, m_language->findText(current.chopped(9)));
    m_language->setCurrentIndex(shown);
}

void SettingsWindow::languagePicked(int index)
{
    if (index < 0)
        return;
    if (index == 0) {
        // English needs no file: an empty LANGFILE loads nothing at start.
        m_settings.set<SettingKey::LANGFILE>(QString());
        m_texts.resetToEnglish();
        return;
    }
    // Example: the entry "French" becomes "French_lang.dat", the form fillLanguages matches on the
    // next open.
    const QString file = m_language->itemText(index) + QStringLiteral("_lang.dat");
    m_settings.set<SettingKey::LANGFILE>(file);
    LoadLanguage(m_p.dataFolder, file, m_texts, m_p.alerts, m_p.debugLog);
}

void SettingsWindow::refreshThrottle()
{
    if (!m_throttle)
        return;
    const QSignalBlocker block(m_throttle);
    // The maximum is set before the value, so a stored value above the old maximum is not clipped.
    m_throttle->setMaximum(m_settings.throttleMaximum());
    m_throttle->setValue(m_settings.get<SettingKey::THROTNUM>());
    const QString perSlot = m_p.mainState ? m_p.mainState->statusWord(MainState::WordPerSlot)
                                          : m_texts.text(u"status.10");
    // Built from the slider's value, which may have been clipped to the new maximum.
    m_throttleLabel->setText(throttleLabel(m_throttle->value(), perSlot));
}

void SettingsWindow::refreshAssigned()
{
    if (!m_p.assignedPorts)
        return;
    const auto [one, two] = m_p.assignedPorts();
    // A port of zero shows an empty box.
    m_assigned1->setText(one ? QString::number(one) : QString());
    m_assigned2->setText(two ? QString::number(two) : QString());
}

void SettingsWindow::applyAutoConnectColours()
{
    // Ticked: the boxes have the window colour; unticked the button face.
    const bool on = m_settings.get<SettingKey::AUTOHUBC>();
    for (QLineEdit *box : std::as_const(m_autoConnectBoxes)) {
        QPalette p = box->palette();
        // Both colours come from the dialog's own palette, so they follow the current theme.
        p.setColor(QPalette::Base,
                   on ? palette().color(QPalette::Base) : palette().color(QPalette::Button));
        box->setPalette(p);
    }
}

void SettingsWindow::setLogoChoice(int n, bool titleColours)
{
    // titleColours chooses which of the two stored logo colours n goes to.
    if (titleColours)
        m_settings.set<SettingKey::LOGOCOL2>(n);
    else
        m_settings.set<SettingKey::LOGOCOL1>(n);
}

} // namespace qz
