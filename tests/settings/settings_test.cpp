/*
 * Exercises a Settings object built from the fixture's defaults, through typed get/set and the
 * untyped value/setValue pair that walks the whole setting table. The tests check that each value
 * is clamped or reshaped into its setting's form on the way in, and that a real change fires
 * changed(key) once while a no-op fires nothing. They also check linked values that move together:
 * the throttle with the connection type, the outbound result limit with its slider, and the
 * running slot count with MAXSLOTS. QSignalSpy records the signals so their counts can be
 * compared.
 */
#include "settings/settings.h"

#include "settings_fixtures.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

namespace qz {
namespace {

using test::otherValue;
using test::testDefaults;

// How many changed(key) signals named this key.
int countFor(const QSignalSpy &spy, SettingKey key)
{
    int n = 0;
    for (const QList<QVariant> &args : spy)
        n += args.at(0).value<SettingKey>() == key;
    return n;
}

TEST(Settings, StartsWithTheDefaults)
{
    Settings s(testDefaults());
    EXPECT_EQ(s.get<SettingKey::USERNAME>(), u"Unnamed");
    EXPECT_EQ(s.get<SettingKey::MAXSLOTS>(), 3);
    EXPECT_EQ(s.downloadSlotCount(), 3);
    EXPECT_EQ(s.get<SettingKey::XTIMEOUT>(), 40);
    EXPECT_EQ(s.get<SettingKey::LISTPORT>(), u"40004");
    EXPECT_EQ(s.get<SettingKey::LISTPRT2>(), u"40005");
    EXPECT_EQ(s.get<SettingKey::SAVEPATH>(), u"/home/user/Downloads/");
    EXPECT_EQ(s.get<SettingKey::AUTOHUBT>(), u"127.0.0.1:8080");
    EXPECT_EQ(s.get<SettingKey::RESLTOUT>(), 250);
    EXPECT_EQ(s.outSliderValue(), 250);
    EXPECT_EQ(s.get<SettingKey::RESULTIN>(), 2000);
    EXPECT_EQ(s.get<SettingKey::PROFILED>(), u"No profile information.\r\n");
    EXPECT_EQ(s.get<SettingKey::AWAY_MSG>(), u"I'm away!!!");
    EXPECT_EQ(s.get<SettingKey::BRWSDIMS>(), u"1200,1200,4000,3000");
    EXPECT_EQ(s.get<SettingKey::NEWSDIMS>(), u"1200,1200,4000,6000");
    EXPECT_EQ(s.get<SettingKey::BROWSEDV>(), 1200);
    EXPECT_EQ(s.get<SettingKey::NEWSDIVD>(), 3000);
    EXPECT_EQ(fontFaceName(s.get<SettingKey::FNTFACE1>()), u"Courier New");
    EXPECT_EQ(fontFaceName(s.get<SettingKey::FNTFACE2>()), u"MS Sans Serif");
    EXPECT_EQ(fontPointSize(s.get<SettingKey::FNTSIZE1>()), 10);
    EXPECT_EQ(fontPointSize(s.get<SettingKey::FNTSIZE2>()), 8);
    EXPECT_TRUE(s.get<SettingKey::SND_CHAT>());
    EXPECT_FALSE(s.get<SettingKey::PASSCONN>());
    EXPECT_FALSE(s.autoReply());
    EXPECT_FALSE(s.blockZeroSharers());
    EXPECT_TRUE(s.downloadImmediately());
    EXPECT_FALSE(s.userInfoDirty());
}

TEST(Settings, EveryKeyFiresChangedOnceAndOnlyOnARealChange)
{
    Settings s(testDefaults());
    s.set<SettingKey::USERCONS>(3); // lets THROTNUM reach its test value
    for (const SettingInfo &info : kSettingTable) {
        // MAXSRCHR is skipped because setting it writes through to RESLTOUT and never fires
        // changed for itself. ACCELER8 is skipped because a true is turned back to false, so no
        // other value would stick.
        if (info.key == SettingKey::MAXSRCHR || info.key == SettingKey::ACCELER8)
            continue;
        SCOPED_TRACE(settingName(info.key).toStdString());
        QSignalSpy spy(&s, &Settings::changed);
        const Settings::Value before = s.value(info.key);
        const Settings::Value other = otherValue(info.key, 1);

        // Writing the value already held returns false, and a new value returns true once and
        // false when repeated, so exactly one changed(key) is counted.
        EXPECT_FALSE(s.setValue(info.key, before));
        EXPECT_TRUE(s.setValue(info.key, other));
        EXPECT_TRUE(s.value(info.key) == other);
        EXPECT_FALSE(s.setValue(info.key, other));
        EXPECT_EQ(countFor(spy, info.key), 1);
    }

    QSignalSpy windowSlots(&s, &Settings::windowSlotChanged);
    EXPECT_TRUE(s.setWindowSlot(MainWidth, 9000));
    EXPECT_FALSE(s.setWindowSlot(MainWidth, 9000));
    // Slot indexes 25 and -1 are refused without a signal.
    EXPECT_FALSE(s.setWindowSlot(25, 1));
    EXPECT_FALSE(s.setWindowSlot(-1, 1));
    ASSERT_EQ(windowSlots.count(), 1);
    EXPECT_EQ(windowSlots.at(0).at(0).toInt(), int(MainWidth));

    QSignalSpy autoReply(&s, &Settings::autoReplyChanged);
    QSignalSpy zero(&s, &Settings::blockZeroSharersChanged);
    QSignalSpy immediately(&s, &Settings::downloadImmediatelyChanged);
    // The second round writes the same values again, so each of the three signals is counted only
    // once.
    for (int i = 0; i < 2; ++i) {
        s.setAutoReply(true);
        s.setBlockZeroSharers(true);
        s.setDownloadImmediately(false);
    }
    EXPECT_EQ(autoReply.count(), 1);
    EXPECT_EQ(zero.count(), 1);
    EXPECT_EQ(immediately.count(), 1);
}

TEST(Settings, ValuesAreBroughtIntoTheirSettingsRangeAndForm)
{
    struct Case
    {
        SettingKey key;
        Settings::Value in;
        Settings::Value out;
    };
    // USERCONS outside 1..4 becomes 1 rather than the nearest end. MAXSLOTS is held to 1..10,
    // XTIMEOUT to 30..300 and USERICON to 1..57. ADMINCLR keeps 0 and 2 but turns 1 and 4 into 0.
    // A save path with no trailing slash or backslash gains "/". Line ends in a nickname become
    // single spaces, while a profile's become CRLF. In a favourite hub, ÷ and line breaks become
    // spaces in the first three fields only.
    const Case cases[] = {
        {SettingKey::USERCONS, 7, 1},
        {SettingKey::USERCONS, 0, 1},
        {SettingKey::USERCONS, 4, 4},
        {SettingKey::MAXSLOTS, 0, 1},
        {SettingKey::MAXSLOTS, 11, 10},
        {SettingKey::XTIMEOUT, 25, 30},
        {SettingKey::XTIMEOUT, 301, 300},
        {SettingKey::USERICON, 58, 57},
        {SettingKey::USERICON, -3, 1},
        {SettingKey::LOGOCOL2, 8, 7},
        {SettingKey::ADMINCLR, 1, 0},
        {SettingKey::ADMINCLR, 2, 2},
        {SettingKey::ADMINCLR, 4, 0},
        {SettingKey::RESULTIN, 5000, 3000},
        {SettingKey::MAXPRSRC, 6, 5},
        {SettingKey::THROTNUM, 20, 4}, // dial-up allows 4 KB/s
        {SettingKey::FNTFACE1, 9, 4},
        {SettingKey::FNTSIZE2, -1, 0},
        {SettingKey::ACCELER8, true, false},
        {SettingKey::LISTHUB1, 12, 12.0}, // a whole number is taken as a width
        {SettingKey::SAVEPATH, QStringLiteral("D:\\Downloads"), QStringLiteral("D:\\Downloads/")},
        {SettingKey::SAVEPATH, QStringLiteral("D:\\Downloads\\"),
         QStringLiteral("D:\\Downloads\\")},
        {SettingKey::SAVEPATH, QStringLiteral("/srv/dl"), QStringLiteral("/srv/dl/")},
        {SettingKey::USERNAME, QStringLiteral("a\r\nb\nc\rd"), QStringLiteral("a b c d")},
        {SettingKey::PROFILED, QStringLiteral("a\nb\rc\r\nd"), QStringLiteral("a\r\nb\r\nc\r\nd")},
        {SettingKey::TRACKADD, QStringList{QStringLiteral("x\ny"), QString()},
         QStringList{QStringLiteral("x y"), QString()}},
        {SettingKey::FAVOHUBS,
         QList<FavouriteHub>{{QStringLiteral("A\u00F7B"), QStringLiteral("h\n:1"),
                              QStringLiteral("l\u00F7"), QStringLiteral("p\u00F7w")}},
         QList<FavouriteHub>{{QStringLiteral("A B"), QStringLiteral("h :1"), QStringLiteral("l "),
                              QStringLiteral("p\u00F7w")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(settingName(c.key).toStdString());
        Settings s(testDefaults());
        s.setValue(c.key, c.in);
        EXPECT_TRUE(s.value(c.key) == c.out);
    }

    Settings s(testDefaults());
    const double before = s.get<SettingKey::LISTSCH1>();
    // An infinite or NaN value is refused: set returns false and the earlier value stays.
    EXPECT_FALSE(s.set<SettingKey::LISTSCH1>(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(s.set<SettingKey::LISTSCH1>(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(s.get<SettingKey::LISTSCH1>(), before);
}

TEST(Settings, ThrottleFollowsTheConnectionType)
{
    Settings s(testDefaults());
    s.set<SettingKey::USERCONS>(3);
    s.set<SettingKey::THROTNUM>(20);
    ASSERT_EQ(s.get<SettingKey::THROTNUM>(), 20);

    // Changing the connection type lowers THROTNUM to the new maximum but never raises it back. 20
    // drops to 8 at type 2 and to 4 at type 1, then stays 4 at type 4, so THROTNUM fires twice and
    // USERCONS three times.
    QSignalSpy spy(&s, &Settings::changed);
    s.set<SettingKey::USERCONS>(2); // ISDN: at most 8
    EXPECT_EQ(s.throttleMaximum(), 8);
    EXPECT_EQ(s.get<SettingKey::THROTNUM>(), 8);
    s.set<SettingKey::USERCONS>(1); // dial-up: at most 4
    EXPECT_EQ(s.get<SettingKey::THROTNUM>(), 4);
    s.set<SettingKey::USERCONS>(4); // a wider type does not raise it again
    EXPECT_EQ(s.get<SettingKey::THROTNUM>(), 4);
    EXPECT_EQ(countFor(spy, SettingKey::THROTNUM), 2);
    EXPECT_EQ(countFor(spy, SettingKey::USERCONS), 3);
}

TEST(Settings, OutboundResultLimitAndSlider)
{
    struct Case
    {
        SettingKey key;
        int value;
        int limit;
        int slider;
    };
    // RESLTOUT and MAXSRCHR always end equal and held to 250..1000, even from the int extremes.
    // Set through RESLTOUT, the slider takes the limit. Set through MAXSRCHR, it runs the other
    // way: 250 gives 1000, 1000 gives 250 and 300 gives 900.
    const Case cases[] = {
        {SettingKey::RESLTOUT, 500, 500, 500},
        {SettingKey::MAXSRCHR, 300, 300, 900},
        {SettingKey::MAXSRCHR, 950, 950, 250},
        {SettingKey::MAXSRCHR, 100, 250, 1000},
        {SettingKey::MAXSRCHR, std::numeric_limits<int>::min(), 250, 1000},
        {SettingKey::MAXSRCHR, std::numeric_limits<int>::max(), 1000, 250},
        {SettingKey::RESLTOUT, 5000, 1000, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Settings s(testDefaults());
        QSignalSpy spy(&s, &Settings::changed);
        QSignalSpy slider(&s, &Settings::outSliderValueChanged);
        s.setValue(c.key, c.value);
        EXPECT_EQ(s.get<SettingKey::RESLTOUT>(), c.limit);
        EXPECT_EQ(s.get<SettingKey::MAXSRCHR>(), c.limit);
        EXPECT_EQ(s.outSliderValue(), c.slider);
        // Measured against the default of 250, changed fires for RESLTOUT only when the limit
        // moved and never for MAXSRCHR. The slider signal fires only when the slider left 250, and
        // each bool counts as 0 or 1.
        EXPECT_EQ(countFor(spy, SettingKey::RESLTOUT), c.limit != 250);
        EXPECT_EQ(countFor(spy, SettingKey::MAXSRCHR), 0);
        EXPECT_EQ(slider.count(), c.slider != 250);
    }
}

TEST(Settings, SlotCountFollowsMaxSlots)
{
    Settings s(testDefaults());
    QSignalSpy spy(&s, &Settings::downloadSlotCountChanged);
    s.set<SettingKey::MAXSLOTS>(2); // the settings window's bar: running count follows
    EXPECT_EQ(s.downloadSlotCount(), 2);
    s.setDownloadSlotCount(3);
    s.set<SettingKey::MAXSLOTS>(2); // unchanged, but it still sets the running count
    EXPECT_EQ(s.downloadSlotCount(), 2);
    // There are three signals: MAXSLOTS set to 2, the direct set to 3, and the repeated MAXSLOTS
    // that pulls the count back to 2.
    EXPECT_EQ(spy.count(), 3);
}

TEST(Settings, ColumnWidthKeys)
{
    // Columns are numbered from 1. The tenth Downloads column maps to the key ending in 0, and the
    // eleventh maps to none, as does column 0 of News.
    EXPECT_EQ(columnWidthKey(ColumnWidths::Hubs, 1), SettingKey::LISTHUB1);
    EXPECT_EQ(columnWidthKey(ColumnWidths::Downloads, 9), SettingKey::LISTDLS9);
    EXPECT_EQ(columnWidthKey(ColumnWidths::Downloads, 10), SettingKey::LISTDLS0);
    EXPECT_EQ(columnWidthKey(ColumnWidths::Favourites, 4), SettingKey::LISTFAV4);
    EXPECT_EQ(columnWidthKey(ColumnWidths::Browse, 3), SettingKey::BROWSEC3);
    EXPECT_EQ(columnWidthKey(ColumnWidths::Downloads, 11), std::nullopt);
    EXPECT_EQ(columnWidthKey(ColumnWidths::News, 0), std::nullopt);
}

} // namespace
} // namespace qz
