/*
 * Holds the live value of every config key in an array of variants indexed by the key's enum
 * value. The array starts from the key table's defaults plus the platform defaults. setValue
 * checks that the variant's alternative fits the key's kind, normalises the value by kind and key,
 * and hands it to store, which emits changed only on a real difference. Window slots, the
 * download-slot count, the Out slider and the run-only flags live in plain fields with their own
 * signals. Writing MAXSLOTS or USERCONS also updates the slot count or re-clamps THROTNUM.
 */
#include "settings/settings.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace qz {

namespace {

// Table strings are char16_t views; QChar is also UTF-16, so the code units are reinterpreted and
// copied into a QString.
QString fromTable(std::u16string_view text)
{
    return QString(reinterpret_cast<const QChar *>(text.data()), qsizetype(text.size()));
}

// A line break inside a one-line value would split its line in the file.
QString oneLine(QString text)
{
    // CR LF goes first so the pair becomes one blank: "a\r\nb" gives "a b", not "a  b".
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

// Every line break (CR LF, LF or a lone CR) becomes CR LF.
QString withCrLf(QString text)
{
    // Collapsing CR LF to LF first keeps each pair from turning into two breaks. For example,
    // "a\rb\nc" gives "a\r\nb\r\nc".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return text;
}

QString favouriteField(const QString &text)
{
    // "÷" separates a favourite's fields in the file, so it becomes a blank once the line breaks
    // have been blanked.
    return oneLine(text).replace(QChar(0x00F7), u' ');
}

QString withTrailingSeparator(QString folder)
{
    // Either slash counts as a separator; an empty folder becomes "/".
    if (!folder.endsWith(u'/') && !folder.endsWith(u'\\'))
        folder += u'/';
    return folder;
}

// Text, Lines and Password all use QString, so only the variant alternative is checked here.
bool holdsKind(const Settings::Value &v, SettingKind kind)
{
    switch (kind) {
    case SettingKind::Flag:
        return std::holds_alternative<bool>(v);
    case SettingKind::Int:
        return std::holds_alternative<int>(v);
    case SettingKind::Number:
        return std::holds_alternative<double>(v);
    case SettingKind::Text:
    case SettingKind::Lines:
    case SettingKind::Password:
        return std::holds_alternative<QString>(v);
    case SettingKind::List:
        return std::holds_alternative<QStringList>(v);
    case SettingKind::Favourites:
        return std::holds_alternative<QList<FavouriteHub>>(v);
    }
    return false;
}

// The range that both the outbound result limit and the Out slider are clamped to.
constexpr int kOutMin = 250;
constexpr int kOutMax = 1000;

} // namespace

SettingsDefaults SettingsDefaults::forProgramFolder(const QString &programFolder)
{
    SettingsDefaults d;
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // writableLocation gives an empty string when Qt cannot determine the folder, so the home
    // folder is used instead.
    if (downloads.isEmpty())
        downloads = QDir::homePath();
    d.downloadFolder = withTrailingSeparator(downloads);
    d.chatLogPath = QDir(programFolder).filePath(QStringLiteral("chatlog.rtf"));
    return d;
}

// Gives each slot the alternative of its kind, so get<K>() never meets the wrong one. Then the
// three platform defaults replace the table's empty texts, normalised as setValue would do it but
// without emitting.
Settings::Settings(const SettingsDefaults &defaults, QObject *parent)
    : QObject(parent)
{
    for (const SettingInfo &info : kSettingTable) {
        Value &v = m_values[index(info.key)];
        switch (info.kind) {
        case SettingKind::Flag:
            v = info.numberDefault != 0;
            break;
        case SettingKind::Int:
            v = int(info.numberDefault);
            break;
        case SettingKind::Number:
            v = info.numberDefault;
            break;
        case SettingKind::Text:
        case SettingKind::Lines:
        case SettingKind::Password:
            v = fromTable(info.textDefault);
            break;
        case SettingKind::List:
            v = QStringList();
            break;
        case SettingKind::Favourites:
            v = QList<FavouriteHub>();
            break;
        }
    }
    m_values[index(SettingKey::SAVEPATH)] = withTrailingSeparator(oneLine(defaults.downloadFolder));
    m_values[index(SettingKey::CLOGPATH)] = oneLine(defaults.chatLogPath);
    m_values[index(SettingKey::AUTOHUBT)] = oneLine(defaults.autoHubAddress);
    // These match the fields' own initial values (250 and 3), so neither needs a signal here.
    m_outSlider = get<SettingKey::RESLTOUT>();
    m_downloadSlots = get<SettingKey::MAXSLOTS>();
}

bool Settings::setValue(SettingKey key, Value v)
{
    const SettingInfo &info = settingInfo(key);
    // An int is accepted for a width key; 1200 is stored as 1200.0.
    if (info.kind == SettingKind::Number && std::holds_alternative<int>(v))
        v = double(std::get<int>(v));
    // A wrong alternative asserts in debug builds; in release builds it returns false and stores
    // nothing.
    if (!holdsKind(v, info.kind)) {
        Q_ASSERT_X(false, "Settings::setValue", "value of the wrong kind");
        return false;
    }

    switch (info.kind) {
    case SettingKind::Flag:
        if (key == SettingKey::ACCELER8)
            v = false; // the settings window unticks it again at once
        break;
    case SettingKind::Int: {
        int n = std::get<int>(v);
        switch (key) {
        case SettingKey::MAXSRCHR:
            // Returns early, so changed names RESLTOUT. For example, 300 gives limit 300 and
            // slider 900; 100 gives limit 250 and slider 1100, clamped to 1000. qint64 keeps 1200
            // - n from overflowing.
            return setOutResultLimit(n, 1200 - qint64(n));
        case SettingKey::RESLTOUT:
            return setOutResultLimit(n, n);
        case SettingKey::USERCONS:
            // A value outside 1-4 is reset to 1, not clamped: 5 gives 1.
            if (n < 1 || n > 4)
                n = 1;
            break;
        case SettingKey::ADMINCLR:
            // ADMINCLR 1 gives 0.
            if (n != 2 && n != 3)
                n = 0;
            break;
        case SettingKey::THROTNUM:
            // With USERCONS 2 the upper end is 8, so 20 gives 8.
            n = std::clamp(n, 1, throttleMaximum());
            break;
        default:
            // Uses the table range: MAXSLOTS 15 gives 10.
            n = std::clamp(n, info.min, info.max);
        }
        v = n;
        break;
    }
    case SettingKind::Number:
        // NaN or infinity returns false without storing; a finite negative width is kept.
        if (!std::isfinite(std::get<double>(v)))
            return false;
        break;
    case SettingKind::Text: {
        QString text = oneLine(std::get<QString>(std::move(v)));
        // The separator is added after line breaks are blanked.
        v = key == SettingKey::SAVEPATH ? withTrailingSeparator(std::move(text)) : std::move(text);
        break;
    }
    case SettingKind::Lines:
        v = withCrLf(std::get<QString>(std::move(v)));
        break;
    // Stored as given, line breaks included.
    case SettingKind::Password:
        break;
    case SettingKind::List: {
        QStringList entries = std::get<QStringList>(std::move(v));
        for (QString &e : entries)
            e = oneLine(std::move(e));
        v = std::move(entries);
        break;
    }
    case SettingKind::Favourites: {
        QList<FavouriteHub> hubs = std::get<QList<FavouriteHub>>(std::move(v));
        for (FavouriteHub &h : hubs) {
            h.name = favouriteField(h.name);
            h.address = favouriteField(h.address);
            // Password is left as given.
            h.login = favouriteField(h.login);
        }
        v = std::move(hubs);
        break;
    }
    }

    const bool changedNow = store(key, std::move(v));
    // Runs even when MAXSLOTS is unchanged, so setting it again pulls a slot count raised by
    // loading back to MAXSLOTS.
    if (key == SettingKey::MAXSLOTS)
        setDownloadSlotCount(get<SettingKey::MAXSLOTS>());
    // Re-clamps the current THROTNUM against the new connection type. For example, THROTNUM 20
    // with USERCONS switched to 1 becomes 4, and changed(THROTNUM) follows changed(USERCONS).
    if (key == SettingKey::USERCONS && changedNow)
        setValue(SettingKey::THROTNUM, get<SettingKey::THROTNUM>());
    return changedNow;
}

bool Settings::store(SettingKey key, Value v)
{
    Value &slot = m_values[index(key)];
    // Variants are equal only with the same alternative and equal contents; favourites compare
    // field by field.
    if (slot == v)
        return false;
    slot = std::move(v);
    emit changed(key);
    return true;
}

bool Settings::setOutResultLimit(int limit, qint64 sliderValue)
{
    limit = std::clamp(limit, kOutMin, kOutMax);
    // MAXSRCHR has no value of its own; it is written with the limit.
    m_values[index(SettingKey::MAXSRCHR)] = limit;
    const bool changedNow = store(SettingKey::RESLTOUT, limit);
    // The slider follows its own value, not the limit, so a MAXSRCHR write can leave the two
    // apart.
    setOutSliderValue(int(std::clamp<qint64>(sliderValue, kOutMin, kOutMax)));
    return changedNow;
}

int Settings::windowSlot(int slot) const
{
    // A slot outside 0-24 reads 0, and setWindowSlot below returns false for it.
    if (slot < 0 || slot >= kWindowSlotCount)
        return 0;
    return m_windowSlots[size_t(slot)];
}

bool Settings::setWindowSlot(int slot, int value)
{
    if (slot < 0 || slot >= kWindowSlotCount || m_windowSlots[size_t(slot)] == value)
        return false;
    m_windowSlots[size_t(slot)] = value;
    emit windowSlotChanged(slot);
    return true;
}

void Settings::setDownloadSlotCount(int count)
{
    // No range is applied; only a different count emits.
    if (m_downloadSlots == count)
        return;
    m_downloadSlots = count;
    emit downloadSlotCountChanged(count);
}

void Settings::setOutSliderValue(int value)
{
    // Clamped again, since direct callers may pass any int.
    value = std::clamp(value, kOutMin, kOutMax);
    if (m_outSlider == value)
        return;
    m_outSlider = value;
    emit outSliderValueChanged(value);
}

int Settings::throttleMaximum() const
{
    // setValue keeps USERCONS in 1-4, so 3 and 4 reach the default of 32.
    switch (get<SettingKey::USERCONS>()) {
    case 1:
        return 4; // dial-up
    case 2:
        return 8; // ISDN
    default:
        return 32;
    }
}

void Settings::setAutoReply(bool on)
{
    // These run-only flags emit only when the value flips.
    if (m_autoReply == on)
        return;
    m_autoReply = on;
    emit autoReplyChanged(on);
}

void Settings::setBlockZeroSharers(bool on)
{
    if (m_blockZeroSharers == on)
        return;
    m_blockZeroSharers = on;
    emit blockZeroSharersChanged(on);
}

void Settings::setDownloadImmediately(bool on)
{
    if (m_downloadImmediately == on)
        return;
    m_downloadImmediately = on;
    emit downloadImmediatelyChanged(on);
}

} // namespace qz
