/*
 * Turns Settings::changed into signals for the upload list's throttle menu. A USERCONS change
 * resends which rate items are enabled. A THROTTLE change resends the menu's enabled state and,
 * when THROTTLE turns on, asks for every upload slot to be reset to 16 KB/s. The Settings
 * reference is kept, so the Settings object must outlive this one.
 */
#include "settings/settings_actions.h"

#include "settings/settings.h"

namespace qz {

SettingsActions::SettingsActions(Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    // Other keys are ignored.
    connect(&settings, &Settings::changed, this, [this](SettingKey key) {
        if (key == SettingKey::USERCONS) {
            const auto items = throttleMenuItems();
            Q_EMIT throttleMenuItemsChanged(items.kb32, items.kb16, items.kb8);
        } else if (key == SettingKey::THROTTLE) {
            const bool on = bandwidthThrottlingMenuEnabled();
            Q_EMIT bandwidthThrottlingMenuEnabledChanged(on);
            // The reset is sent only when THROTTLE is switched on, not off.
            if (on)
                Q_EMIT uploadSlotThrottleReset(16);
        }
    });
}

settings_rules::ThrottleMenuItems SettingsActions::throttleMenuItems() const
{
    // Reads the live USERCONS, so the result reflects changes made from the window or from the
    // file.
    return settings_rules::throttleMenuItems(m_settings.get<SettingKey::USERCONS>());
}

bool SettingsActions::bandwidthThrottlingMenuEnabled() const
{
    return m_settings.get<SettingKey::THROTTLE>();
}

} // namespace qz
