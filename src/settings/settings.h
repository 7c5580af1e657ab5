#pragma once

#include "settings/setting_keys.h"

#include <QObject>

#include <array>
#include <variant>

namespace qz {

// The defaults the platform decides rather than the key table.
struct SettingsDefaults
{
    QString downloadFolder; // SAVEPATH; a missing trailing separator is added
    QString chatLogPath;    // CLOGPATH
    QString autoHubAddress = QStringLiteral("127.0.0.1:21012"); // AUTOHUBT

    // The user's download folder, and "chatlog.rtf" in the program folder.
    static SettingsDefaults forProgramFolder(const QString &programFolder);
};

// The live settings: every key of config.qzc plus the few values the program
// keeps only while it runs. Every other part of the program reads these, never
// the file. A setter brings the value into its setting's form and range, and
// `changed` fires once, and only when the stored value really changed.
//
//   settings.get<SettingKey::MAXSLOTS>()           -> int
//   settings.set<SettingKey::USERNAME>(u"Bob"_s)   -> true when it changed
//
// Rules beyond plain storage:
// - Int values are brought into their range; USERCONS outside 1-4 becomes 1;
//   ADMINCLR other than 2 (red) or 3 (green) becomes 0 (blue); THROTNUM is
//   limited by the connection type (4 for dial-up, 8 for ISDN, else 32).
// - MAXSLOTS also sets the running download-slot count.
// - RESLTOUT sets the outbound result limit and the "Out" slider. MAXSRCHR is
//   its older name: setting it sets the limit and puts the slider at 1200
//   minus the value; reading it gives the limit. `changed` names RESLTOUT.
// - ACCELER8 cannot be switched on (the accelerator was never finished).
// - SAVEPATH always ends with a separator ("/" is added).
// - A one-line text (and every list entry) cannot hold a line break, which
//   would split the line in the file: CR and LF become blanks. The same holds
//   for "÷" in a favourite's name, address and login, where it separates the
//   fields. PROFILED and AWAY_MSG keep their line breaks as CR LF.
// - A column width that is not a finite number is refused.
class Settings : public QObject
{
    Q_OBJECT

public:
    using Value = std::variant<bool, int, double, QString, QStringList, QList<FavouriteHub>>;

    explicit Settings(const SettingsDefaults &defaults, QObject *parent = nullptr);

    template<SettingKey K>
    const SettingType<K> &get() const
    {
        return std::get<SettingType<K>>(value(K));
    }
    template<SettingKey K>
    bool set(SettingType<K> v)
    {
        return setValue(K, Value(std::move(v)));
    }

    // The same by a key known only at run time (the file reader, the
    // settings window's item table). The value must be of the key's kind.
    const Value &value(SettingKey key) const { return m_values[index(key)]; }
    bool setValue(SettingKey key, Value v);

    // WINPOS00 to WINPOS24 (see WindowSlot). A slot outside 0-24 reads 0 and
    // cannot be set.
    int windowSlot(int slot) const;
    bool setWindowSlot(int slot, int value);

    // The number of download slots in use; MAXSLOTS sets it, and loading the
    // file raises it to at least 3 while the window keeps showing MAXSLOTS.
    int downloadSlotCount() const { return m_downloadSlots; }
    void setDownloadSlotCount(int count);

    // The settings window's "Out" slider (250-1000). It follows RESLTOUT, but a
    // file holding only MAXSRCHR leaves it at 1200 minus the limit.
    int outSliderValue() const { return m_outSlider; }
    void setOutSliderValue(int value);

    // The throttle slider's upper end for the current connection type.
    int throttleMaximum() const;

    // Shown by the settings window but never stored: every run starts with
    // them at these defaults.
    bool autoReply() const { return m_autoReply; } // "Auto-Reply Active", off
    void setAutoReply(bool on);
    bool blockZeroSharers() const { return m_blockZeroSharers; } // off
    void setBlockZeroSharers(bool on);
    // "Download Files Immediately" (true, the default) or "Add Files To Queue".
    bool downloadImmediately() const { return m_downloadImmediately; }
    void setDownloadImmediately(bool on);

    // Set when the nickname, avatar, passive mode or time-out changed in a way
    // the hub must hear about; the main window flushes it.
    bool userInfoDirty() const { return m_userInfoDirty; }
    void setUserInfoDirty(bool dirty) { m_userInfoDirty = dirty; }

signals:
    void changed(qz::SettingKey key);
    void windowSlotChanged(int slot);
    void downloadSlotCountChanged(int count);
    void outSliderValueChanged(int value);
    void autoReplyChanged(bool on);
    void blockZeroSharersChanged(bool on);
    void downloadImmediatelyChanged(bool on);

private:
    static constexpr std::size_t index(SettingKey key) { return static_cast<std::size_t>(key); }
    bool store(SettingKey key, Value v);
    bool setOutResultLimit(int limit, qint64 sliderValue);

    std::array<Value, kSettingCount> m_values;
    std::array<int, kWindowSlotCount> m_windowSlots{};
    int m_downloadSlots = 3;
    int m_outSlider = 250;
    bool m_autoReply = false;
    bool m_blockZeroSharers = false;
    bool m_downloadImmediately = true;
    bool m_userInfoDirty = false;
};

} // namespace qz
