#pragma once

#include "settings/settings_rules.h"

#include <QObject>

namespace qz {

class Settings;

// What the settings window asks of other parts of the program, and the
// effects of settings that other parts carry out. Whoever owns the share
// index, the transfer views and the hub session connects to these signals;
// until then they do nothing visible.
//
// The upload list's throttle menu follows the live settings (USERCONS and
// THROTTLE), whether the window or the settings file changed them.
class SettingsActions final : public QObject
{
    Q_OBJECT
public:
    explicit SettingsActions(Settings &settings, QObject *parent = nullptr);

    // The upload list's menu items "32KB/s", "16KB/s" and "8KB/s".
    settings_rules::ThrottleMenuItems throttleMenuItems() const;
    // The upload list's menu "Bandwidth Throttling": enabled while THROTTLE is on.
    bool bandwidthThrottlingMenuEnabled() const;

    // The share index tells whether a build runs: "Rebuild Sharelist" then
    // reads "Stop Building" and the path buttons wait.
    void setShareBuilding(bool building)
    {
        if (building == m_shareBuilding)
            return;
        m_shareBuilding = building;
        Q_EMIT shareBuildingChanged(building);
    }
    bool shareBuilding() const { return m_shareBuilding; }

    // Called by the settings window.
    void rebuildShareList() { Q_EMIT rebuildShareListRequested(); }
    void browseFileList() { Q_EMIT browseFileListRequested(); }
    void shareListCleared() { Q_EMIT shareListEmptied(); }
    void markSlotsDirty() { Q_EMIT slotsDirty(); }
    void markShareDirty() { Q_EMIT shareDirty(); }
    void flushPendingChanges() { Q_EMIT flushPendingChangesRequested(); }

Q_SIGNALS:
    // "Rebuild Sharelist" (the share index rebuilds itself).
    void rebuildShareListRequested();
    // "Browse File List" (the share-list window shows itself).
    void browseFileListRequested();
    // "Clear List": the share-path list is empty and the shared size is 0.
    void shareListEmptied();
    // The pending-change flags of the hub session: slotsDirty and shareDirty.
    void slotsDirty();
    void shareDirty();
    // "Save Settings" and closing the window: FlushPendingChanges.
    void flushPendingChangesRequested();
    // The connection type changed: the throttle menu items to enable.
    void throttleMenuItemsChanged(bool kb32, bool kb16, bool kb8);
    // THROTTLE changed: the "Bandwidth Throttling" menu's state.
    void bandwidthThrottlingMenuEnabledChanged(bool enabled);
    // THROTTLE was switched on: every upload slot's throttle becomes this
    // many KB/s (16).
    void uploadSlotThrottleReset(int kbPerSecond);
    void shareBuildingChanged(bool building);

private:
    Settings &m_settings;
    bool m_shareBuilding = false;
};

} // namespace qz
