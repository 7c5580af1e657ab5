#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qz {

// The keys of config.qzc, in the order SaveSettings writes them. The 25
// window slots (WINPOS00 to WINPOS24) follow them in the file and are kept
// apart (Settings::windowSlot).
// clang-format off
enum class SettingKey : int {
    USERNAME, USERCONS, MAXSLOTS, SAVEPATH, SND_CHAT, SND_PMSG, PASSCONN, THROTTLE, ONEULPIP,
    XTIMEOUT, LISTPORT, LISTPRT2, CLOGACTV, CLOGPATH, MAXSRCHR, AUTOHUBT, AUTOHUBL, AUTOHUBP,
    AUTOHUBC, WINONTOP, TIMESTMP, FOCUSBOX, HIDEALRT, ROLLBACK, OMITMINE, ACCELER8, ROLLSIZE,
    LOGOCOL1, LOGOCOL2, ADMINCLR, USERICON, SHOWJOLE, RESLTOUT, RESULTIN, MAXPRSRC, THROTNUM,
    LISTHUB1, LISTHUB2, LISTHUB3, LISTHUB4,
    LISTSCH1, LISTSCH2, LISTSCH3, LISTSCH4, LISTSCH5, LISTSCH6, LISTSCH7,
    LISTUSR1, LISTUSR2, LISTUSR3, LISTUSR4, LISTUSR5,
    LISTDLS1, LISTDLS2, LISTDLS3, LISTDLS4, LISTDLS5, LISTDLS6, LISTDLS7, LISTDLS8, LISTDLS9,
    LISTDLS0, // the download list's tenth column
    LISTULS1, LISTULS2, LISTULS3, LISTULS4, LISTULS5, LISTULS6, LISTULS7,
    LISTPAR1, LISTPAR2, LISTPAR3, LISTPAR4,
    LISTNWS1, LISTNWS2, LISTNWS3, LISTNWS4, LISTNWS5, LISTNWS6, LISTNWS7,
    LISTFAV1, LISTFAV2, LISTFAV3, LISTFAV4,
    LANGFILE, BROWSEC1, BROWSEC2, BROWSEC3, BROWSEDV, NEWSDIVD, BRWSDIMS, NEWSDIMS,
    PROFILED, PROFILEF, AWAY_MSG, SHARPATH, TRACKADD, FAVOHUBS,
    FNTFACE1, FNTFACE2, FNTSIZE1, FNTSIZE2,
};
// clang-format on

enum class SettingKind : quint8 {
    Flag,       // "0" or "1"
    Int,        // a whole number held by a window item, brought into [min, max]
    Number,     // twips (column width, splitter); may carry a fraction
    Text,       // one line, verbatim
    Lines,      // multi-line text; each line break is written as `lineBreak`
    Password,   // lives in the credential store; the file keeps an empty value
    List,       // one entry per line
    Favourites, // one favourite hub per line
};

struct SettingInfo
{
    SettingKey key;
    std::u16string_view name;
    SettingKind kind;
    int min = 0;
    int max = 0;
    double numberDefault = 0; // Flag, Int, Number
    std::u16string_view textDefault = {};
    std::u16string_view lineBreak = {}; // Lines: what stands for a line break in the file
};

// A favourite hub (FAVOHUBS). In the file: name, address, login and password,
// each followed by "÷"; this program writes the password empty and keeps it in
// the credential store.
struct FavouriteHub
{
    QString name;
    QString address;
    QString login;
    QString password;

    friend bool operator==(const FavouriteHub &, const FavouriteHub &) = default;
};

namespace setting_rows {
using K = SettingKey;
using enum SettingKind;
constexpr SettingInfo flag(K k, std::u16string_view n, bool on)
{
    return {k, n, Flag, 0, 1, on ? 1.0 : 0.0};
}
constexpr SettingInfo integer(K k, std::u16string_view n, int min, int max, int def)
{
    return {k, n, Int, min, max, double(def)};
}
constexpr SettingInfo number(K k, std::u16string_view n, double def = 0)
{
    return {k, n, Number, 0, 0, def};
}
constexpr SettingInfo text(K k, std::u16string_view n, std::u16string_view def = {})
{
    return {k, n, Text, 0, 0, 0, def};
}
constexpr SettingInfo lines(K k, std::u16string_view n, std::u16string_view def,
                            std::u16string_view lineBreak)
{
    return {k, n, Lines, 0, 0, 0, def, lineBreak};
}
constexpr SettingInfo of(K k, std::u16string_view n, SettingKind kind)
{
    return {k, n, kind};
}
} // namespace setting_rows

// Every key with its value form, range and default. Column widths default to
// 0, which means "the view's own width" (the Windows program wrote whatever
// the view had). SAVEPATH, CLOGPATH and AUTOHUBT take their defaults from the
// caller (SettingsDefaults).
// clang-format off
inline constexpr auto kSettingTable = [] {
    using namespace setting_rows;
    return std::array{
        text(K::USERNAME, u"USERNAME", u"Unnamed"),
        integer(K::USERCONS, u"USERCONS", 1, 4, 1),
        integer(K::MAXSLOTS, u"MAXSLOTS", 1, 10, 3),
        text(K::SAVEPATH, u"SAVEPATH"),
        flag(K::SND_CHAT, u"SND_CHAT", true),
        flag(K::SND_PMSG, u"SND_PMSG", true),
        flag(K::PASSCONN, u"PASSCONN", false),
        flag(K::THROTTLE, u"THROTTLE", false),
        flag(K::ONEULPIP, u"ONEULPIP", false),
        integer(K::XTIMEOUT, u"XTIMEOUT", 30, 300, 40),
        text(K::LISTPORT, u"LISTPORT", u"40004"),
        text(K::LISTPRT2, u"LISTPRT2", u"40005"),
        flag(K::CLOGACTV, u"CLOGACTV", false),
        text(K::CLOGPATH, u"CLOGPATH"),
        integer(K::MAXSRCHR, u"MAXSRCHR", 250, 1000, 250),
        text(K::AUTOHUBT, u"AUTOHUBT"),
        text(K::AUTOHUBL, u"AUTOHUBL"),
        of(K::AUTOHUBP, u"AUTOHUBP", Password),
        flag(K::AUTOHUBC, u"AUTOHUBC", false),
        flag(K::WINONTOP, u"WINONTOP", true),
        flag(K::TIMESTMP, u"TIMESTMP", false),
        flag(K::FOCUSBOX, u"FOCUSBOX", true),
        flag(K::HIDEALRT, u"HIDEALRT", false),
        flag(K::ROLLBACK, u"ROLLBACK", true),
        flag(K::OMITMINE, u"OMITMINE", false),
        flag(K::ACCELER8, u"ACCELER8", false),
        text(K::ROLLSIZE, u"ROLLSIZE", u"4096"),
        integer(K::LOGOCOL1, u"LOGOCOL1", 0, 7, 0),
        integer(K::LOGOCOL2, u"LOGOCOL2", 0, 7, 0),
        integer(K::ADMINCLR, u"ADMINCLR", 0, 3, 0), // 0 blue, 2 red, 3 green
        integer(K::USERICON, u"USERICON", 1, 57, 1),
        flag(K::SHOWJOLE, u"SHOWJOLE", true),
        integer(K::RESLTOUT, u"RESLTOUT", 250, 1000, 250),
        integer(K::RESULTIN, u"RESULTIN", 250, 3000, 2000),
        integer(K::MAXPRSRC, u"MAXPRSRC", 1, 5, 1),
        integer(K::THROTNUM, u"THROTNUM", 1, 32, 1), // upper end follows USERCONS
        number(K::LISTHUB1, u"LISTHUB1"), number(K::LISTHUB2, u"LISTHUB2"),
        number(K::LISTHUB3, u"LISTHUB3"), number(K::LISTHUB4, u"LISTHUB4"),
        number(K::LISTSCH1, u"LISTSCH1"), number(K::LISTSCH2, u"LISTSCH2"),
        number(K::LISTSCH3, u"LISTSCH3"), number(K::LISTSCH4, u"LISTSCH4"),
        number(K::LISTSCH5, u"LISTSCH5"), number(K::LISTSCH6, u"LISTSCH6"),
        number(K::LISTSCH7, u"LISTSCH7"),
        number(K::LISTUSR1, u"LISTUSR1"), number(K::LISTUSR2, u"LISTUSR2"),
        number(K::LISTUSR3, u"LISTUSR3"), number(K::LISTUSR4, u"LISTUSR4"),
        number(K::LISTUSR5, u"LISTUSR5"),
        number(K::LISTDLS1, u"LISTDLS1"), number(K::LISTDLS2, u"LISTDLS2"),
        number(K::LISTDLS3, u"LISTDLS3"), number(K::LISTDLS4, u"LISTDLS4"),
        number(K::LISTDLS5, u"LISTDLS5"), number(K::LISTDLS6, u"LISTDLS6"),
        number(K::LISTDLS7, u"LISTDLS7"), number(K::LISTDLS8, u"LISTDLS8"),
        number(K::LISTDLS9, u"LISTDLS9"), number(K::LISTDLS0, u"LISTDLS0"),
        number(K::LISTULS1, u"LISTULS1"), number(K::LISTULS2, u"LISTULS2"),
        number(K::LISTULS3, u"LISTULS3"), number(K::LISTULS4, u"LISTULS4"),
        number(K::LISTULS5, u"LISTULS5"), number(K::LISTULS6, u"LISTULS6"),
        number(K::LISTULS7, u"LISTULS7"),
        number(K::LISTPAR1, u"LISTPAR1"), number(K::LISTPAR2, u"LISTPAR2"),
        number(K::LISTPAR3, u"LISTPAR3"), number(K::LISTPAR4, u"LISTPAR4"),
        number(K::LISTNWS1, u"LISTNWS1"), number(K::LISTNWS2, u"LISTNWS2"),
        number(K::LISTNWS3, u"LISTNWS3"), number(K::LISTNWS4, u"LISTNWS4"),
        number(K::LISTNWS5, u"LISTNWS5"), number(K::LISTNWS6, u"LISTNWS6"),
        number(K::LISTNWS7, u"LISTNWS7"),
        number(K::LISTFAV1, u"LISTFAV1"), number(K::LISTFAV2, u"LISTFAV2"),
        number(K::LISTFAV3, u"LISTFAV3"), number(K::LISTFAV4, u"LISTFAV4"),
        text(K::LANGFILE, u"LANGFILE"),
        number(K::BROWSEC1, u"BROWSEC1"), number(K::BROWSEC2, u"BROWSEC2"),
        number(K::BROWSEC3, u"BROWSEC3"),
        number(K::BROWSEDV, u"BROWSEDV", 1200),
        number(K::NEWSDIVD, u"NEWSDIVD", 3000),
        text(K::BRWSDIMS, u"BRWSDIMS", u"1200,1200,4000,3000"),
        text(K::NEWSDIMS, u"NEWSDIMS", u"1200,1200,4000,6000"),
        lines(K::PROFILED, u"PROFILED", u"No profile information.\r\n", u"\u00F7"),
        flag(K::PROFILEF, u"PROFILEF", false),
        lines(K::AWAY_MSG, u"AWAY_MSG", u"I'm away!!!", u"@@"),
        of(K::SHARPATH, u"SHARPATH", List),
        of(K::TRACKADD, u"TRACKADD", List),
        of(K::FAVOHUBS, u"FAVOHUBS", Favourites),
        integer(K::FNTFACE1, u"FNTFACE1", 0, 4, 2), // Courier New
        integer(K::FNTFACE2, u"FNTFACE2", 0, 4, 3), // MS Sans Serif
        integer(K::FNTSIZE1, u"FNTSIZE1", 0, 5, 1), // 10 points
        integer(K::FNTSIZE2, u"FNTSIZE2", 0, 5, 0), // 8 points
    };
}();
// clang-format on

inline constexpr std::size_t kSettingCount = kSettingTable.size();
inline constexpr int kWindowSlotCount = 25;

static_assert(
    [] {
        for (std::size_t i = 0; i < kSettingCount; ++i) {
            if (static_cast<std::size_t>(kSettingTable[i].key) != i ||
                kSettingTable[i].name.size() != 8)
                return false;
        }
        return kSettingTable.back().key == SettingKey::FNTSIZE2;
    }(),
    "kSettingTable must list every SettingKey once, in enum order, with 8-letter names");

constexpr const SettingInfo &settingInfo(SettingKey key)
{
    return kSettingTable[static_cast<std::size_t>(key)];
}

inline QString settingName(SettingKey key)
{
    const auto n = settingInfo(key).name;
    return QString(reinterpret_cast<const QChar *>(n.data()), qsizetype(n.size()));
}

// The C++ type of a key's live value.
template<SettingKind>
struct SettingTypeOf;
template<>
struct SettingTypeOf<SettingKind::Flag>
{
    using type = bool;
};
template<>
struct SettingTypeOf<SettingKind::Int>
{
    using type = int;
};
template<>
struct SettingTypeOf<SettingKind::Number>
{
    using type = double;
};
template<>
struct SettingTypeOf<SettingKind::Text>
{
    using type = QString;
};
template<>
struct SettingTypeOf<SettingKind::Lines>
{
    using type = QString;
};
template<>
struct SettingTypeOf<SettingKind::Password>
{
    using type = QString;
};
template<>
struct SettingTypeOf<SettingKind::List>
{
    using type = QStringList;
};
template<>
struct SettingTypeOf<SettingKind::Favourites>
{
    using type = QList<FavouriteHub>;
};

template<SettingKey K>
using SettingType = typename SettingTypeOf<settingInfo(K).kind>::type;

// Which list's column widths a key holds (LISTHUB1.., LISTSCH1.., ...).
enum class ColumnWidths {
    Hubs,
    SearchResults,
    Users,
    Downloads,
    Uploads,
    PartialFiles,
    News,
    Favourites,
    Browse
};

// The width key of a list's column (1-based), or no key when the list has no
// such column. The download list's tenth column is LISTDLS0.
std::optional<SettingKey> columnWidthKey(ColumnWidths list, int column);

// The window slots by meaning (WINPOS + two digits). States: 0 normal,
// 1 minimised, 2 maximised.
enum WindowSlot : int {
    SettingsLeft = 0,
    SettingsTop,
    SettingsWidth,
    SettingsHeight,
    ShareListLeft,
    ShareListTop,
    ShareListWidth,
    ShareListHeight,
    MainLeft,
    MainTop,
    MainWidth,
    MainHeight,
    NewsLeft,
    NewsTop,
    NewsWidth,
    NewsHeight,
    ConnectLeft,
    ConnectTop,
    ConnectWidth,
    ConnectHeight,
    SettingsWindowState,
    ShareListWindowState,
    MainWindowState,
    NewsWindowState,
    ConnectWindowState,
};

// The chat and list fonts are stored as positions in these lists.
QString fontFaceName(int position); // 0-4: "Arial" .. "Verdana"
int fontPointSize(int position);    // 0-5: 8 .. 18

} // namespace qz
