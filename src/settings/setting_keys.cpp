/*
 * Maps a list's 1-based column to its width key by counting forward from the list's first key, and
 * turns the stored font positions into a face name or a point size. Input out of range gives no
 * key, an empty string or 0.
 */
#include "settings/setting_keys.h"

namespace qz {

std::optional<SettingKey> columnWidthKey(ColumnWidths list, int column)
{
    struct Range
    {
        SettingKey first;
        int columns;
    };
    // Indexed by the ColumnWidths value, so the rows must stay in that enum's order, and each
    // count must match the run of keys in SettingKey. For example, Downloads column 10 gives
    // LISTDLS1 + 9, which is LISTDLS0.
    static constexpr Range kRanges[] = {
        {SettingKey::LISTHUB1, 4},  {SettingKey::LISTSCH1, 7}, {SettingKey::LISTUSR1, 5},
        {SettingKey::LISTDLS1, 10}, {SettingKey::LISTULS1, 7}, {SettingKey::LISTPAR1, 4},
        {SettingKey::LISTNWS1, 7},  {SettingKey::LISTFAV1, 4}, {SettingKey::BROWSEC1, 3},
    };
    const Range r = kRanges[static_cast<int>(list)];
    // Columns start at 1, so 0 is refused, as is Hubs column 5, since Hubs has only four.
    if (column < 1 || column > r.columns)
        return std::nullopt;
    // LISTDLS0 follows LISTDLS9, so the download list's tenth column is in line.
    return static_cast<SettingKey>(static_cast<int>(r.first) + column - 1);
}

QString fontFaceName(int position)
{
    static const char16_t *const kFaces[] = {u"Arial", u"Comic Sans MS", u"Courier New",
                                             u"MS Sans Serif", u"Verdana"};
    // The same 0-4 range that FNTFACE1 and FNTFACE2 are clamped to.
    if (position < 0 || position >= 5)
        return {};
    return QString::fromUtf16(kFaces[position]);
}

int fontPointSize(int position)
{
    static constexpr int kSizes[] = {8, 10, 12, 14, 16, 18};
    // Matches the 0-5 range of FNTSIZE1 and FNTSIZE2; position 1 (FNTSIZE1's default) gives 10.
    if (position < 0 || position >= 6)
        return 0;
    return kSizes[position];
}

} // namespace qz
