#pragma once

#include "settings/setting_keys.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>

#include <functional>
#include <utility>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QSlider;
class QTabWidget;

namespace qz {

class AlertSink;
class DebugLog;
class MainState;
class ProgramOptions;
class Settings;
class SettingsActions;
class SettingsFile;
class UiTexts;

// What the settings window works on. Every pointer must outlive the window.
struct SettingsWindowParts
{
    Settings *settings = nullptr;
    SettingsFile *file = nullptr; // "Cancel" reloads from it
    SettingsActions *actions = nullptr;
    UiTexts *texts = nullptr;
    ProgramOptions *options = nullptr;
    MainState *mainState = nullptr;
    AlertSink *alerts = nullptr;
    DebugLog *debugLog = nullptr;
    QString dataFolder; // where the language files are
    // The ports the two listeners really use, for the "Assigned" boxes.
    std::function<std::pair<quint16, quint16>()> assignedPorts;
};

// The settings window: nine tabs bound to the live settings, the language
// picker, "Save Settings" and "Cancel". Most items act the moment they
// change; the file is written and the hub told through the pending-change
// flags when the window is saved or closed. Created once, shown and hidden.
class SettingsWindow final : public QDialog
{
    Q_OBJECT
public:
    enum Tab {
        UserInfoTab = 0,
        DownloadTab,
        ShareTab,
        ChatTab,
        SoundsTab,
        InterfaceTab,
        ConnectionsTab,
        TrackersTab,
        AdvancedTab
    };

    explicit SettingsWindow(SettingsWindowParts parts, QWidget *parent = nullptr);
    ~SettingsWindow() override;

    // The main window's "Settings" button: picker and scroll bar take the
    // stored values, the language list is filled on the first opening, and
    // the window is shown and raised.
    void openWindow();
    // The first-run wizard opens it on the share tab.
    void openOnTab(Tab tab);

    void saveSettings();    // "Save Settings"
    void cancel();          // "Cancel"
    void reject() override; // Escape: as closing by the frame

    // A control by its language target or its own name, for tests and
    // screenshots ("set_name" is the nickname's group, "nickname" the box).
    QTabWidget *tabs() const { return m_tabs; }
    QComboBox *languagePicker() const { return m_language; }

Q_SIGNALS:
    // "Show Alerts/Errors": the alert window should show itself.
    void showAlertsRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Building, one function a tab (settings_tabs.cpp).
    QWidget *buildUserInfoTab();
    QWidget *buildDownloadTab();
    QWidget *buildShareTab();
    QWidget *buildChatTab();
    QWidget *buildSoundsTab();
    QWidget *buildInterfaceTab();
    QWidget *buildConnectionsTab();
    QWidget *buildTrackersTab();
    QWidget *buildAdvancedTab();

    // Texts from the language table: the widget shows the target's text and
    // follows it; buttons get a mnemonic.
    QGroupBox *group(const char *target);
    template<typename W>
    W *captioned(W *widget, const char *target);
    QLabel *label(const char *target);
    template<typename W>
    W *fixedCaption(W *widget, const QString &text)
    {
        m_captions.append({widget, QString(), text});
        return widget;
    }
    void retext(const QString &target);
    void assignMnemonics();

    // Bindings of a widget to a key: the widget shows the live value and
    // follows it; the refresh runs on every change of the key.
    void onRefresh(SettingKey key, std::function<void()> refresh);
    QCheckBox *flagBox(const char *target, SettingKey key);
    void refreshAll();

    // Item actions.
    void nicknameEdited(const QString &text);
    void nicknameLeft();
    void downloadPathLeft();
    void pickDownloadFolder();
    void addSharePaths();
    void removeSharePath();
    void clearShareList();
    void openSelectedShareFolder();
    void addTracker();
    void removeTracker();
    void timeoutLeft();
    void portLeft(QLineEdit *box);
    void languagePicked(int index);
    void fillLanguages();
    void refreshThrottle();
    void refreshAssigned();
    void applyAutoConnectColours();
    void recordPlace();
    void setLogoChoice(int n, bool titleColours);

    SettingsWindowParts m_p;
    Settings &m_settings;
    UiTexts &m_texts;

    struct Caption
    {
        QPointer<QObject> object;
        QString target;    // a language target, or empty for
        QString fixedText; // a caption no language file changes
    };
    QList<Caption> m_captions;
    QHash<int, QList<std::function<void()>>> m_refresh; // by SettingKey
    bool m_languagesFilled = false;
    bool m_restoringPlace = false;
    QString m_awayDefault;    // the away text a language file last gave
    QString m_profileDefault; // the same for the profile, with its line break

    QTabWidget *m_tabs = nullptr;
    QComboBox *m_language = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;

    QLineEdit *m_nickname = nullptr;
    QPlainTextEdit *m_profile = nullptr;
    QPlainTextEdit *m_away = nullptr;
    QLineEdit *m_rollSize = nullptr;
    QLineEdit *m_downloadPath = nullptr;
    QListWidget *m_shares = nullptr;
    QListWidget *m_trackers = nullptr;
    QLineEdit *m_trackerEntry = nullptr;
    QComboBox *m_connectionType = nullptr;
    QScrollBar *m_slots = nullptr;
    QSlider *m_throttle = nullptr;
    QLabel *m_throttleLabel = nullptr;
    QList<QLineEdit *> m_autoConnectBoxes;
    QLineEdit *m_port1 = nullptr;
    QLineEdit *m_port2 = nullptr;
    QLineEdit *m_assigned1 = nullptr;
    QLineEdit *m_assigned2 = nullptr;
    QSlider *m_timeout = nullptr;
    QLineEdit *m_timeoutBox = nullptr;
    QCheckBox *m_debugging = nullptr;
    QList<QAbstractButton *> m_logoSwatches;
    QList<QAbstractButton *> m_adminSwatches;
};

template<typename W>
W *SettingsWindow::captioned(W *widget, const char *target)
{
    if (widget->objectName().isEmpty())
        widget->setObjectName(QLatin1String(target));
    m_captions.append({widget, QLatin1String(target), QString()});
    return widget;
}

// "Could not delete from list as no path was selected."
QString nothingSelectedText();
// "Changes to listening ports will only take effect when QZ is restarted."
QString portsRestartText();

} // namespace qz
