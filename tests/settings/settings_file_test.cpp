/*
 * Tests SettingsFile, which reads the line-based settings file into a Settings object and writes
 * it back. Each line is an eight-letter key, one separator character and a value. LoadSettings
 * returns whether the reading reached the end: a short, empty or overflowing line stops it, but
 * what was applied before stays. SaveSettings writes every key in a fixed order and leaves
 * passwords out of the file, keeping them in a credential store when one is passed. When writing
 * fails it raises alerts and keeps the old file. Each test works in a Sandbox, which gives the
 * file path and reads the written bytes and lines back.
 */
#include "settings/settings_file.h"

#include "core/debug_log.h"
#include "protocol/cp1252.h"
#include "settings/credential_store.h"
#include "settings_fixtures.h"
#include "support/recording_alerts.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace qz {
namespace {

using test::Sandbox;
using test::testDefaults;
using K = SettingKey;

// Puts CR LF after every line, the last one included.
QByteArray crlf(std::initializer_list<const char *> lines)
{
    QByteArray out;
    for (const char *l : lines)
        out += QByteArray(l) + "\r\n";
    return out;
}

// Every line of a load case's file gets a fresh Settings and sandbox.
struct LoadCase
{
    const char *name;
    QByteArray file;
    // Receives the Settings after the load and the value LoadSettings returned.
    std::function<void(const Settings &, bool complete)> check;
};

TEST(SettingsFile, LoadAppliesTheFileByItsRules)
{
    // Values not named in a file are those of testDefaults(): USERNAME "Unnamed", 3 download
    // slots. THROTNUM is limited by the USERCONS value read before it, not the one after: 20
    // becomes 4 under USERCONS 1, and the later "USERCONS:3" does not lift it again.
    const LoadCase cases[] = {
        {"SAVEPATH gains a separator", crlf({"SAVEPATH:D:\\Downloads"}),
         [](const Settings &s, bool) { EXPECT_EQ(s.get<K::SAVEPATH>(), u"D:\\Downloads/"); }},
        {"SAVEPATH keeps its separator", crlf({"SAVEPATH:D:\\Downloads\\"}),
         [](const Settings &s, bool) { EXPECT_EQ(s.get<K::SAVEPATH>(), u"D:\\Downloads\\"); }},
        {"USERCONS 7 reads as 1", crlf({"USERCONS:3", "USERCONS:7"}),
         [](const Settings &s, bool) { EXPECT_EQ(s.get<K::USERCONS>(), 1); }},
        {"USERCONS 0 reads as 1", crlf({"USERCONS:0"}),
         [](const Settings &s, bool) { EXPECT_EQ(s.get<K::USERCONS>(), 1); }},
        {"MAXSLOTS 2 runs 3 slots", crlf({"MAXSLOTS:2"}),
         [](const Settings &s, bool) {
             // MAXSLOTS 2 stays 2 as stored, yet runs 3 download slots, while 5 runs 5.
             EXPECT_EQ(s.get<K::MAXSLOTS>(), 2);
             EXPECT_EQ(s.downloadSlotCount(), 3);
         }},
        {"MAXSLOTS 5 runs 5 slots", crlf({"MAXSLOTS:5"}),
         [](const Settings &s, bool) { EXPECT_EQ(s.downloadSlotCount(), 5); }},
        {"AWAY_MSG and PROFILED line breaks",
         crlf({"AWAY_MSG:back soon@@ask Bob", "PROFILED:Hi\xC3\xB7"}),
         [](const Settings &s, bool) {
             // "@@" in AWAY_MSG and the closing separator in PROFILED both turn into CR LF on
             // load.
             EXPECT_EQ(s.get<K::AWAY_MSG>(), u"back soon\r\nask Bob");
             EXPECT_EQ(s.get<K::PROFILED>(), u"Hi\r\n");
         }},
        {"RESLTOUT alone", crlf({"RESLTOUT:500"}),
         [](const Settings &s, bool) {
             // RESLTOUT alone sets both the limit and the slider to its value.
             EXPECT_EQ(s.get<K::RESLTOUT>(), 500);
             EXPECT_EQ(s.outSliderValue(), 500);
         }},
        {"MAXSRCHR alone", crlf({"MAXSRCHR:300"}),
         [](const Settings &s, bool) {
             // MAXSRCHR alone sets RESLTOUT to its value but puts the slider at 900. A later
             // RESLTOUT line sets both to its own value, and "0400" reads as decimal 400.
             EXPECT_EQ(s.get<K::RESLTOUT>(), 300);
             EXPECT_EQ(s.outSliderValue(), 900);
         }},
        {"MAXSRCHR then RESLTOUT", crlf({"MAXSRCHR:300", "RESLTOUT:0400"}),
         [](const Settings &s, bool) {
             EXPECT_EQ(s.get<K::RESLTOUT>(), 400);
             EXPECT_EQ(s.outSliderValue(), 400);
         }},
        {"a short line ends the reading",
         crlf({"USERNAME:Bob", "XTIMEOUT", "MAXSLOTS:5", "USERNAME:Eve"}),
         [](const Settings &s, bool complete) {
             // "XTIMEOUT" has no ninth character. The reading stops there: USERNAME keeps Bob,
             // MAXSLOTS keeps its default 3, and the lines after it are never read.
             EXPECT_FALSE(complete);
             EXPECT_EQ(s.get<K::USERNAME>(), u"Bob");
             EXPECT_EQ(s.get<K::MAXSLOTS>(), 3);
         }},
        {"an empty line ends the reading", crlf({"USERNAME:Bob", "", "USERNAME:Eve"}),
         [](const Settings &s, bool complete) {
             EXPECT_FALSE(complete);
             EXPECT_EQ(s.get<K::USERNAME>(), u"Bob");
         }},
        {"a number too large for its setting ends the reading",
         crlf({"USERICON:5", "USERICON:99999999999", "USERICON:7"}),
         [](const Settings &s, bool complete) {
             // 99999999999 does not fit the setting, so the reading stops. USERICON keeps the 5
             // read before it, and the 7 after it is never reached.
             EXPECT_FALSE(complete);
             EXPECT_EQ(s.get<K::USERICON>(), 5);
         }},
        {"a huge width ends the reading",
         QByteArray("LISTHUB1:") + QByteArray(400, '9') + "\r\nUSERNAME:Eve\r\n",
         [](const Settings &s, bool complete) {
             // LISTHUB1 holds fractional numbers, yet 400 nines still end the reading, so USERNAME
             // on the next line stays at its default.
             EXPECT_FALSE(complete);
             EXPECT_EQ(s.get<K::USERNAME>(), u"Unnamed");
         }},
        {"key matching is exact", crlf({"username:Bob", "USERNAM:Zed", "Username:Eve"}),
         [](const Settings &s, bool complete) {
             // Keys match only in full and in upper case. All three lines are unknown keys, which
             // are skipped without stopping, so the reading completes.
             EXPECT_TRUE(complete);
             EXPECT_EQ(s.get<K::USERNAME>(), u"Unnamed");
         }},
        {"the ninth character is skipped whatever it is",
         crlf({"USERNAME=Bob", "AWAY_MSGX:Eve", "LANGFILE:", "AUTOHUBL: padded "}),
         [](const Settings &s, bool) {
             // "=" serves as well as ":". In "AWAY_MSGX:Eve" the X is the dropped ninth character,
             // so ":Eve" becomes the value. A nine-character line is long enough and gives an
             // empty value, and spaces in the value are kept.
             EXPECT_EQ(s.get<K::USERNAME>(), u"Bob");
             EXPECT_EQ(s.get<K::AWAY_MSG>(), u":Eve");
             EXPECT_EQ(s.get<K::LANGFILE>(), u"");
             EXPECT_EQ(s.get<K::AUTOHUBL>(), u" padded ");
         }},
        {"the last line of a key wins", crlf({"USERNAME:Bob", "USERNAME:Eve"}),
         [](const Settings &s, bool) { EXPECT_EQ(s.get<K::USERNAME>(), u"Eve"); }},
        {"lenient numbers",
         crlf({"XTIMEOUT:45s", "MAXPRSRC:abc", "SND_CHAT:x", "LISTHUB2: 12.5px"}),
         [](const Settings &s, bool complete) {
             EXPECT_TRUE(complete);
             // Numbers take their leading part and ignore the rest: "45s" is 45, "abc" is 0, and "
             // 12.5px" is 12.5 despite its leading space. None of these stops the reading.
             EXPECT_EQ(s.get<K::XTIMEOUT>(), 45);
             EXPECT_EQ(s.get<K::MAXPRSRC>(), 1); // 0 brought into 1-5
             EXPECT_FALSE(s.get<K::SND_CHAT>());
             EXPECT_EQ(s.get<K::LISTHUB2>(), 12.5);
         }},
        {"window items out of range are brought into range",
         crlf({"USERICON:99", "FNTFACE1:9", "FNTSIZE1:-2", "XTIMEOUT:10", "ADMINCLR:1",
               "LOGOCOL1:8", "RESULTIN:100", "MAXSLOTS:0", "PROFILEF:2", "ACCELER8:1"}),
         [](const Settings &s, bool complete) {
             EXPECT_TRUE(complete);
             // Each value lands inside its range: for example USERICON 99 gives 57, XTIMEOUT 10
             // gives 30 and RESULTIN 100 gives 250. The reading still completes.
             EXPECT_EQ(s.get<K::USERICON>(), 57);
             EXPECT_EQ(s.get<K::FNTFACE1>(), 4);
             EXPECT_EQ(s.get<K::FNTSIZE1>(), 0);
             EXPECT_EQ(s.get<K::XTIMEOUT>(), 30);
             EXPECT_EQ(s.get<K::ADMINCLR>(), 0);
             EXPECT_EQ(s.get<K::LOGOCOL1>(), 7);
             EXPECT_EQ(s.get<K::RESULTIN>(), 250);
             EXPECT_EQ(s.get<K::MAXSLOTS>(), 1);
             // The slot count reads 3 although MAXSLOTS reads 1; in the window-positions test,
             // MAXSLOTS set to 1 directly runs one slot.
             EXPECT_EQ(s.downloadSlotCount(), 3);
             EXPECT_FALSE(s.get<K::PROFILEF>()); // a greyed box is not ticked
             EXPECT_FALSE(s.get<K::ACCELER8>());
         }},
        {"the throttle is limited by the connection type read before it",
         crlf({"USERCONS:1", "THROTNUM:20", "USERCONS:3"}),
         [](const Settings &s, bool) { EXPECT_EQ(s.get<K::THROTNUM>(), 4); }},
        {"LF line ends and a UTF-8 byte-order mark",
         QByteArray("\xEF\xBB\xBFUSERNAME:J\xC3\xBCrgen\nMAXSLOTS:5\n"),
         [](const Settings &s, bool complete) {
             EXPECT_TRUE(complete);
             // A leading UTF-8 byte-order mark is skipped, so the first key still matches, and a
             // bare LF ends lines too.
             EXPECT_EQ(s.get<K::USERNAME>(), u"J\u00FCrgen");
             EXPECT_EQ(s.get<K::MAXSLOTS>(), 5);
         }},
        {"a last line without a line end", QByteArray("USERNAME:Bob\r\nMAXSLOTS:6"),
         [](const Settings &s, bool complete) {
             // A final line with no line end is still read, and the load counts as complete.
             EXPECT_TRUE(complete);
             EXPECT_EQ(s.get<K::MAXSLOTS>(), 6);
         }},
        {"list keys add, trackers may be empty",
         crlf({"SHARPATH:/a", "TRACKADD:t1:1", "SHARPATH:/b", "TRACKADD:"}),
         [](const Settings &s, bool) {
             // SHARPATH and TRACKADD lines append instead of replacing, and an empty TRACKADD adds
             // an empty entry. The colon in "t1:1" is value text, since only the ninth character
             // is the separator.
             EXPECT_EQ(s.get<K::SHARPATH>(), (QStringList{u"/a"_qs, u"/b"_qs}));
             EXPECT_EQ(s.get<K::TRACKADD>(), (QStringList{u"t1:1"_qs, QString()}));
         }},
        {"favourites are listed in reverse file order",
         crlf({"FAVOHUBS:A\xC3\xB7"
               "a:1\xC3\xB7la\xC3\xB7\xC3\xB7",
               "FAVOHUBS:B\xC3\xB7"
               "b:2\xC3\xB7\xC3\xB7\xC3\xB7"}),
         [](const Settings &s, bool) {
             // Each FAVOHUBS line holds four fields, each closed by the separator. The list reads
             // in reverse file order, so B, the last line, comes first. Empty fields load as empty
             // strings, and "la" lands in the third field.
             const QList<FavouriteHub> f = s.get<K::FAVOHUBS>();
             ASSERT_EQ(f.size(), 2);
             EXPECT_EQ(f[0], (FavouriteHub{u"B"_qs, u"b:2"_qs, {}, {}}));
             EXPECT_EQ(f[1], (FavouriteHub{u"A"_qs, u"a:1"_qs, u"la"_qs, {}}));
         }},
        {"a favourite with missing fields", crlf({"FAVOHUBS:Only a name"}),
         [](const Settings &s, bool) {
             // A line holding only a name, with no separators at all, gives a hub whose other
             // three fields are empty.
             EXPECT_EQ(s.get<K::FAVOHUBS>(),
                       (QList<FavouriteHub>{{u"Only a name"_qs, {}, {}, {}}}));
         }},
        {"window slots",
         crlf({"WINPOS08:-120", "WINPOS24:2", "WINPOS99:5", "WINPOSxx:7", "WINPOS-1:9",
               "USERNAME:after"}),
         [](const Settings &s, bool complete) {
             // WINPOS08 is the MainLeft slot and WINPOS24 is ConnectWindowState. Slot numbers 99
             // and -1 are skipped without stopping, so USERNAME after them is still read.
             EXPECT_TRUE(complete);
             EXPECT_EQ(s.windowSlot(MainLeft), -120);
             EXPECT_EQ(s.windowSlot(ConnectWindowState), 2);
             EXPECT_EQ(s.windowSlot(0), 7); // "xx" reads as slot 0
             EXPECT_EQ(s.get<K::USERNAME>(), u"after");
         }},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.write(c.file);
        Settings s(testDefaults());
        // No credential store, alert sink or debug log is passed; loading must work with all three
        // null.
        SettingsFile file(box.path(), nullptr, nullptr, nullptr);
        const bool complete = file.LoadSettings(s);
        c.check(s, complete);
    }
}

TEST(SettingsFile, MissingFileIsCreatedEmptyAndEverySettingKeepsItsDefault)
{
    Sandbox box;
    Settings s(testDefaults());
    QSignalSpy spy(&s, &Settings::changed);
    SettingsFile file(box.path(), nullptr, nullptr, nullptr);
    // A missing file counts as a complete load. It is created with no bytes, and no changed signal
    // fires.
    EXPECT_TRUE(file.LoadSettings(s));
    EXPECT_TRUE(QFileInfo::exists(box.path()));
    EXPECT_EQ(box.read(), QByteArray());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(s.get<K::USERNAME>(), u"Unnamed");
    EXPECT_EQ(s.downloadSlotCount(), 3);
    EXPECT_EQ(s.get<K::LISTPORT>(), u"40004");
    EXPECT_EQ(s.get<K::LISTPRT2>(), u"40005");
    // The SAVEPATH default from testDefaults already ends in a separator.
    EXPECT_EQ(s.get<K::SAVEPATH>(), u"/home/user/Downloads/");
    // With nothing loaded, user info is not marked dirty.
    EXPECT_FALSE(s.userInfoDirty());
}

TEST(SettingsFile, LoadSetsUserInfoDirtyOnlyForAChangedNicknameAvatarPassiveModeOrTimeout)
{
    // Only a value that differs from the default marks user info dirty, and only for USERNAME,
    // USERICON, PASSCONN and XTIMEOUT. Their default values (Unnamed, 1, 0, 40) do not mark it.
    // MAXSLOTS, USERCONS and LISTPORT leave it clean even when changed.
    const std::pair<const char *, bool> cases[] = {
        {"USERNAME:Bob", true}, {"USERNAME:Unnamed", false}, {"USERICON:5", true},
        {"USERICON:1", false},  {"PASSCONN:1", true},        {"PASSCONN:0", false},
        {"XTIMEOUT:60", true},  {"XTIMEOUT:40", false},      {"MAXSLOTS:5", false},
        {"USERCONS:3", false},  {"LISTPORT:5000", false},
    };
    for (const auto &[line, dirty] : cases) {
        SCOPED_TRACE(line);
        Sandbox box;
        box.write(crlf({line}));
        Settings s(testDefaults());
        SettingsFile(box.path(), nullptr, nullptr, nullptr).LoadSettings(s);
        EXPECT_EQ(s.userInfoDirty(), dirty);
    }
}

TEST(SettingsFile, ReloadExtendsSharesAndReplacesTrackersAndFavourites)
{
    Sandbox box;
    box.write(crlf({"SHARPATH:/file", "TRACKADD:file:1",
                    "FAVOHUBS:F\xC3\xB7"
                    "f:1\xC3\xB7\xC3\xB7"
                    "\xC3\xB7"}));
    Settings s(testDefaults());
    s.set<K::SHARPATH>({u"/live"_qs});
    s.set<K::TRACKADD>({u"live:1"_qs});
    s.set<K::FAVOHUBS>({{u"L"_qs, u"l:1"_qs, {}, {}}});
    SettingsFile(box.path(), nullptr, nullptr, nullptr).LoadSettings(s);
    // SHARPATH lines append to the live list, while TRACKADD and FAVOHUBS from the file replace
    // theirs.
    EXPECT_EQ(s.get<K::SHARPATH>(), (QStringList{u"/live"_qs, u"/file"_qs}));
    EXPECT_EQ(s.get<K::TRACKADD>(), QStringList{u"file:1"_qs});
    EXPECT_EQ(s.get<K::FAVOHUBS>(), (QList<FavouriteHub>{{u"F"_qs, u"f:1"_qs, {}, {}}}));

    // A file without favourites leaves the list alone.
    box.write(crlf({"USERNAME:Bob"}));
    SettingsFile(box.path(), nullptr, nullptr, nullptr).LoadSettings(s);
    EXPECT_EQ(s.get<K::FAVOHUBS>().size(), 1);
    // TRACKADD is cleared even by a file with no TRACKADD line, unlike FAVOHUBS.
    EXPECT_TRUE(s.get<K::TRACKADD>().isEmpty());
}

TEST(SettingsFile, WindowPositionsOnlyAppliesNothingButWindowSlots)
{
    Sandbox box;
    box.write(
        crlf({"USERNAME:Bob", "TRACKADD:t:1", "FAVOHUBS:X\xC3\xB7", "WINPOS10:640", "MAXSLOTS:1"}));
    Settings s(testDefaults());
    s.set<K::TRACKADD>({u"kept:1"_qs});
    s.set<K::MAXSLOTS>(1);
    SettingsFile file(box.path(), nullptr, nullptr, nullptr);
    QSignalSpy loaded(&file, &SettingsFile::passwordsLoaded);
    // The second argument limits the load to WINPOS lines; every other line is ignored, and the
    // reading still completes.
    EXPECT_TRUE(file.LoadSettings(s, true));
    EXPECT_EQ(s.windowSlot(MainWidth), 640);
    EXPECT_EQ(s.get<K::USERNAME>(), u"Unnamed");
    EXPECT_EQ(s.get<K::TRACKADD>(), QStringList{u"kept:1"_qs});
    EXPECT_TRUE(s.get<K::FAVOHUBS>().isEmpty());
    // The single slot comes from the MAXSLOTS set directly before the load; the file's MAXSLOTS
    // line is ignored in this mode.
    EXPECT_EQ(s.downloadSlotCount(), 1);
    // No password is looked up in this mode, so passwordsLoaded is not emitted.
    EXPECT_EQ(loaded.count(), 0);
}

TEST(SettingsFile, SaveWritesTheFileForms)
{
    Sandbox box;
    Settings s(testDefaults());
    s.set<K::AWAY_MSG>(u"back soon\r\nask Bob"_qs);
    s.set<K::PROFILED>(u"Hi\n"_qs);
    s.set<K::LISTPRT2>(u"40010"_qs);
    s.set<K::LISTPORT>(u"40004 "_qs);
    s.set<K::LISTHUB1>(1234.5);
    s.set<K::LISTHUB2>(100);
    s.set<K::USERCONS>(3);
    s.set<K::THROTNUM>(20);
    // setValue is used on MAXSRCHR, and the save then writes both MAXSRCHR and RESLTOUT as 300.
    s.setValue(K::MAXSRCHR, 300);
    s.set<K::FAVOHUBS>({{u"A"_qs, u"a:1"_qs, u"la"_qs, u"pw"_qs}, {u"B"_qs, u"b:2"_qs, {}, {}}});
    s.setWindowSlot(MainHeight, 7200);
    SettingsFile file(box.path(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(file.SaveSettings(s));

    const QStringList lines = box.lines();
    for (const char16_t *expected :
         {u"AWAY_MSG:back soon@@ask Bob", u"PROFILED:Hi\u00F7", u"LISTPRT2:40010",
          u"LISTPORT:40004 ", u"LISTHUB1:1234.5", u"LISTHUB2:100", u"THROTNUM:20", u"MAXSRCHR:300",
          u"RESLTOUT:300", u"AUTOHUBP:", u"SND_CHAT:1", u"PASSCONN:0", u"WINPOS11:7200",
          u"WINPOS00:0"}) {
        // On save, CR LF in AWAY_MSG becomes "@@" and the bare LF in PROFILED becomes the
        // separator. LISTPORT keeps its trailing space, 100 is written without a fraction, and
        // THROTNUM 20 is written as set under USERCONS 3. AUTOHUBP is written empty. Window slots
        // at their default are still written, as WINPOS00:0 shows.
        EXPECT_TRUE(lines.contains(QString::fromUtf16(expected)))
            << QString::fromUtf16(expected).toStdString();
    }
    // Favourites in list order, each field closed by "÷", the password left out.
    const qsizetype a = lines.indexOf(u"FAVOHUBS:A\u00F7a:1\u00F7la\u00F7\u00F7"_qs);
    const qsizetype b = lines.indexOf(u"FAVOHUBS:B\u00F7b:2\u00F7\u00F7\u00F7"_qs);
    // The favourite lines must appear, and B's must directly follow A's.
    ASSERT_GE(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_FALSE(box.read().contains("pw"));
    // No blank line is written, since a load would take one as the end of the file.
    EXPECT_FALSE(box.read().contains("\n\n"));

    s.set<K::LISTPRT2>(u"40005abc"_qs);
    file.SaveSettings(s);
    // LISTPRT2 is written from its leading digits only, so "abc" is dropped, while LISTPORT's
    // trailing space above was kept.
    EXPECT_TRUE(box.lines().contains(u"LISTPRT2:40005"_qs));
}

// The order in which the Windows program wrote its keys; a file we write
// must keep it, lists in their place, empty lists with no line.
TEST(SettingsFile, SaveWritesEveryKeyInTheProgramsOrder)
{
    const QString order = QStringLiteral(
        "USERNAME USERCONS MAXSLOTS SAVEPATH SND_CHAT SND_PMSG PASSCONN THROTTLE ONEULPIP "
        "XTIMEOUT LISTPORT LISTPRT2 CLOGACTV CLOGPATH MAXSRCHR AUTOHUBT AUTOHUBL AUTOHUBP "
        "AUTOHUBC WINONTOP TIMESTMP FOCUSBOX HIDEALRT ROLLBACK OMITMINE ACCELER8 ROLLSIZE "
        "LOGOCOL1 LOGOCOL2 ADMINCLR USERICON SHOWJOLE RESLTOUT RESULTIN MAXPRSRC THROTNUM "
        "LISTHUB1 LISTHUB2 LISTHUB3 LISTHUB4 LISTSCH1 LISTSCH2 LISTSCH3 LISTSCH4 LISTSCH5 "
        "LISTSCH6 LISTSCH7 LISTUSR1 LISTUSR2 LISTUSR3 LISTUSR4 LISTUSR5 LISTDLS1 LISTDLS2 "
        "LISTDLS3 LISTDLS4 LISTDLS5 LISTDLS6 LISTDLS7 LISTDLS8 LISTDLS9 LISTDLS0 LISTULS1 "
        "LISTULS2 LISTULS3 LISTULS4 LISTULS5 LISTULS6 LISTULS7 LISTPAR1 LISTPAR2 LISTPAR3 "
        "LISTPAR4 LISTNWS1 LISTNWS2 LISTNWS3 LISTNWS4 LISTNWS5 LISTNWS6 LISTNWS7 LISTFAV1 "
        "LISTFAV2 LISTFAV3 LISTFAV4 LANGFILE BROWSEC1 BROWSEC2 BROWSEC3 BROWSEDV NEWSDIVD "
        "BRWSDIMS NEWSDIMS PROFILED PROFILEF AWAY_MSG SHARPATH SHARPATH TRACKADD FNTFACE1 "
        "FNTFACE2 FNTSIZE1 FNTSIZE2 WINPOS00 WINPOS01 WINPOS02 WINPOS03 WINPOS04 WINPOS05 "
        "WINPOS06 WINPOS07 WINPOS08 WINPOS09 WINPOS10 WINPOS11 WINPOS12 WINPOS13 WINPOS14 "
        "WINPOS15 WINPOS16 WINPOS17 WINPOS18 WINPOS19 WINPOS20 WINPOS21 WINPOS22 WINPOS23 "
        "WINPOS24");
    Sandbox box;
    Settings s(testDefaults());
    s.set<K::SHARPATH>({u"/one"_qs, u"/two"_qs});
    s.set<K::TRACKADD>({u"t:1"_qs});
    ASSERT_TRUE(SettingsFile(box.path(), nullptr, nullptr, nullptr).SaveSettings(s));

    QStringList keys;
    for (const QString &line : box.lines()) {
        // Every line carries its key in the first eight characters, with ":" as the ninth.
        EXPECT_EQ(line.at(8), u':') << line.toStdString();
        keys << line.left(8);
    }
    // Joining the keys checks order and count together: two shares give two SHARPATH lines and one
    // tracker gives one TRACKADD line.
    EXPECT_EQ(keys.join(u' '), order);
    // The file ends with the last window slot followed by a line end.
    EXPECT_TRUE(box.read().endsWith("WINPOS24:0\r\n"));
}

// Every key set away from its default, saved and loaded into fresh settings,
// reads back exactly; then the same for both ends of every numeric range.
TEST(SettingsFile, EveryValueSurvivesASaveAndALoad)
{
    Sandbox box;
    // The same store is passed to the save and the load, so passwords left out of the file come
    // back on load.
    MemoryCredentialStore store;
    Settings out(testDefaults());
    test::setEveryKey(out);
    out.setAutoReply(true);
    ASSERT_TRUE(SettingsFile(box.path(), &store, nullptr, nullptr).SaveSettings(out));

    Settings in(testDefaults());
    SettingsFile(box.path(), &store, nullptr, nullptr).LoadSettings(in);
    for (const SettingInfo &info : kSettingTable) {
        SCOPED_TRACE(settingName(info.key).toStdString());
        if (info.key == K::FAVOHUBS) {
            // Favourites come back in reverse order. The first one read, which was out's last,
            // must carry its password from the store.
            QList<FavouriteHub> reversed = out.get<K::FAVOHUBS>();
            std::reverse(reversed.begin(), reversed.end());
            EXPECT_EQ(in.get<K::FAVOHUBS>(), reversed);
            EXPECT_EQ(in.get<K::FAVOHUBS>().first().password, u"pw-beta");
        } else {
            EXPECT_TRUE(in.value(info.key) == out.value(info.key));
        }
    }
    for (int slot = 0; slot < kWindowSlotCount; ++slot)
        EXPECT_EQ(in.windowSlot(slot), out.windowSlot(slot)) << slot;
    EXPECT_EQ(in.outSliderValue(), out.outSliderValue());
    EXPECT_FALSE(in.autoReply()); // never stored

    for (const SettingInfo &info : kSettingTable) {
        // The slider position MAXSRCHR gives is not stored: the file ends
        // with RESLTOUT, which puts the slider on the limit.
        if (info.kind != SettingKind::Int || info.key == K::MAXSRCHR)
            continue;
        for (int v : {info.min, info.max}) {
            SCOPED_TRACE(settingName(info.key).toStdString() + " " + std::to_string(v));
            Settings a(testDefaults());
            // THROTNUM is limited by USERCONS, which is written before it. USERCONS 4 lets both
            // ends of THROTNUM's range read back.
            a.set<K::USERCONS>(4);
            a.setValue(info.key, v);
            SettingsFile(box.path(), nullptr, nullptr, nullptr).SaveSettings(a);
            Settings b(testDefaults());
            SettingsFile(box.path(), nullptr, nullptr, nullptr).LoadSettings(b);
            EXPECT_EQ(b.value(info.key), a.value(info.key));
            EXPECT_EQ(b.outSliderValue(), a.outSliderValue());
        }
    }
}

// A file as the Windows program wrote it: Windows-1252, CR LF, passwords in
// the clear.
QList<std::pair<QString, QString>> windowsProgramFile()
{
    // Ordered key/value lines in the save order, with values that a load keeps unchanged, so
    // saving them back must reproduce each line.
    QList<std::pair<QString, QString>> f = {
        {u"USERNAME"_qs, u"J\u00FCrgen \u20AC"_qs},
        {u"USERCONS"_qs, u"3"_qs},
        {u"MAXSLOTS"_qs, u"4"_qs},
        {u"SAVEPATH"_qs, u"C:\\Downloads\\"_qs},
        {u"SND_CHAT"_qs, u"0"_qs},
        {u"SND_PMSG"_qs, u"1"_qs},
        {u"PASSCONN"_qs, u"1"_qs},
        {u"THROTTLE"_qs, u"1"_qs},
        {u"ONEULPIP"_qs, u"0"_qs},
        {u"XTIMEOUT"_qs, u"90"_qs},
        {u"LISTPORT"_qs, u"40104"_qs},
        {u"LISTPRT2"_qs, u"40105"_qs},
        {u"CLOGACTV"_qs, u"1"_qs},
        {u"CLOGPATH"_qs, u"C:\\Program Files\\QZ\\chatlog.rtf"_qs},
        {u"MAXSRCHR"_qs, u"600"_qs},
        {u"AUTOHUBT"_qs, u"hub.example.org:8080"_qs},
        {u"AUTOHUBL"_qs, u"jurgen"_qs},
        {u"AUTOHUBP"_qs, u"auto-secret"_qs},
        {u"AUTOHUBC"_qs, u"1"_qs},
        {u"WINONTOP"_qs, u"0"_qs},
        {u"TIMESTMP"_qs, u"1"_qs},
        {u"FOCUSBOX"_qs, u"0"_qs},
        {u"HIDEALRT"_qs, u"1"_qs},
        {u"ROLLBACK"_qs, u"0"_qs},
        {u"OMITMINE"_qs, u"1"_qs},
        {u"ACCELER8"_qs, u"0"_qs},
        {u"ROLLSIZE"_qs, u"8192"_qs},
        {u"LOGOCOL1"_qs, u"5"_qs},
        {u"LOGOCOL2"_qs, u"6"_qs},
        {u"ADMINCLR"_qs, u"2"_qs},
        {u"USERICON"_qs, u"42"_qs},
        {u"SHOWJOLE"_qs, u"0"_qs},
        {u"RESLTOUT"_qs, u"600"_qs},
        {u"RESULTIN"_qs, u"2500"_qs},
        {u"MAXPRSRC"_qs, u"2"_qs},
        {u"THROTNUM"_qs, u"16"_qs},
    };
    for (const SettingInfo &info : kSettingTable) {
        // Number settings that come before LANGFILE in the key order get made-up values. An odd
        // key is a whole number and an even key has a .5 fraction: key 41 gives 900+615=1515, and
        // key 40 gives 1040.5.
        if (info.kind == SettingKind::Number && info.key < K::LANGFILE) {
            const int i = int(info.key);
            f.append({settingName(info.key), i % 2 ? QString::number(900 + i * 15)
                                                   : QStringLiteral("%1.5").arg(1000 + i)});
        }
    }
    f += QList<std::pair<QString, QString>>{
        {u"LANGFILE"_qs, u"Deutsch_lang.dat"_qs},
        {u"BROWSEC1"_qs, u"3000"_qs},
        {u"BROWSEC2"_qs, u"1024"_qs},
        {u"BROWSEC3"_qs, u"2047.5"_qs},
        {u"BROWSEDV"_qs, u"1500"_qs},
        {u"NEWSDIVD"_qs, u"2800"_qs},
        {u"BRWSDIMS"_qs, u"100,200,5000,4000"_qs},
        {u"NEWSDIMS"_qs, u"300,400,6000,7000"_qs},
        {u"PROFILED"_qs, u"Hallo\u00F7Welt, gr\u00FC\u00DF dich\u00F7"_qs},
        {u"PROFILEF"_qs, u"1"_qs},
        {u"AWAY_MSG"_qs, u"Bin weg@@bis sp\u00E4ter"_qs},
        {u"SHARPATH"_qs, u"C:\\Musik\\"_qs},
        {u"SHARPATH"_qs, u"D:\\Filme \u00C4"_qs},
        {u"TRACKADD"_qs, u"tracker.example.org:43234"_qs},
        {u"FAVOHUBS"_qs, u"Heim\u00F7home.example:21012\u00F7jurgen\u00F7fav-secret\u00F7"_qs},
        {u"FNTFACE1"_qs, u"4"_qs},
        {u"FNTFACE2"_qs, u"0"_qs},
        {u"FNTSIZE1"_qs, u"5"_qs},
        {u"FNTSIZE2"_qs, u"2"_qs},
    };
    // Slots below 20 get slot*300-600, so slot 0 is -600 and slot 8 is 1800; later slots get 0 to
    // 2.
    for (int slot = 0; slot < kWindowSlotCount; ++slot)
        f.append({QStringLiteral("WINPOS%1").arg(slot, 2, 10, QLatin1Char('0')),
                  QString::number(slot < 20 ? slot * 300 - 600 : slot % 3)});
    return f;
}

TEST(SettingsFile, AFileOfTheWindowsProgramLoadsAndSavesWithoutItsPasswords)
{
    const auto fields = windowsProgramFile();
    QString text;
    for (const auto &[key, value] : fields)
        text += key + u':' + value + u"\r\n"_qs;
    const QByteArray bytes = cp1252::encode(text);
    // These single bytes are not valid UTF-8 on their own, so the load must fall back to
    // Windows-1252 to read the file.
    ASSERT_TRUE(bytes.contains('\xF7'));
    ASSERT_TRUE(bytes.contains('\x80'));

    Sandbox box;
    box.write(bytes);
    MemoryCredentialStore store;
    test::RecordingAlerts alerts;
    Settings s(testDefaults());
    SettingsFile file(box.path(), &store, &alerts, nullptr);
    QSignalSpy loaded(&file, &SettingsFile::passwordsLoaded);
    ASSERT_TRUE(file.LoadSettings(s));
    // A load with a store emits passwordsLoaded once.
    EXPECT_EQ(loaded.count(), 1);

    EXPECT_EQ(s.get<K::USERNAME>(), u"J\u00FCrgen \u20AC");
    EXPECT_EQ(s.get<K::SAVEPATH>(), u"C:\\Downloads\\");
    EXPECT_EQ(s.get<K::PROFILED>(), u"Hallo\r\nWelt, gr\u00FC\u00DF dich\r\n");
    EXPECT_EQ(s.get<K::AWAY_MSG>(), u"Bin weg\r\nbis sp\u00E4ter");
    EXPECT_EQ(s.get<K::THROTNUM>(), 16);
    EXPECT_EQ(s.get<K::BROWSEC3>(), 2047.5);
    EXPECT_EQ(s.get<K::AUTOHUBP>(), u"auto-secret");
    ASSERT_EQ(s.get<K::FAVOHUBS>().size(), 1);
    EXPECT_EQ(s.get<K::FAVOHUBS>().first(),
              (FavouriteHub{u"Heim"_qs, u"home.example:21012"_qs, u"jurgen"_qs, u"fav-secret"_qs}));
    EXPECT_EQ(s.windowSlot(MainLeft), 1800);
    EXPECT_EQ(s.windowSlot(SettingsLeft), -600);

    ASSERT_TRUE(file.SaveSettings(s));
    // Saving moves the clear passwords into the store, and no alert shows that every step
    // succeeded.
    EXPECT_TRUE(alerts.alerts.isEmpty());

    // Line for line the same file, in UTF-8, the passwords left out.
    QStringList expected;
    // AUTOHUBP keeps only its key. In FAVOHUBS, the last 11 characters, "fav-secret" and its
    // separator, are cut off, and a lone separator closes the now empty password field.
    for (const auto &[key, value] : fields) {
        if (key == u"AUTOHUBP")
            expected << key + u':';
        else if (key == u"FAVOHUBS")
            expected << key + u':' + value.left(value.size() - 11) + u'\u00F7';
        else
            expected << key + u':' + value;
    }
    EXPECT_EQ(box.lines(), expected);
    const QByteArray saved = box.read();
    EXPECT_FALSE(saved.contains("secret"));
    EXPECT_TRUE(saved.contains(
        "FAVOHUBS:Heim\xC3\xB7home.example:21012\xC3\xB7jurgen\xC3\xB7\xC3\xB7\r\n"));

    // Passwords are stored under the ids from autoHubPasswordId and favouritePasswordId, the
    // latter built from the hub as loaded.
    EXPECT_EQ(store.secret(SettingsFile::autoHubPasswordId()), u"auto-secret");
    EXPECT_EQ(store.secret(SettingsFile::favouritePasswordId(s.get<K::FAVOHUBS>().first())),
              u"fav-secret");

    // The next start finds the passwords in the store.
    Settings next(testDefaults());
    SettingsFile(box.path(), &store, &alerts, nullptr).LoadSettings(next);
    EXPECT_EQ(next.get<K::AUTOHUBP>(), u"auto-secret");
    EXPECT_EQ(next.get<K::FAVOHUBS>().first().password, u"fav-secret");
}

// Makes every write past `bytes` fail with EFBIG, as a full disk would, for
// as long as it lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // SIGXFSZ is ignored first, because by default going past RLIMIT_FSIZE ends the process.
        // Only the soft limit is lowered, and the old handler and limit are kept for the
        // destructor.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        // ok() is false if setrlimit refuses, and the test then stops before saving.
        m_ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        // Puts back the limit and the handler saved by the constructor.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
    bool m_ok = false;
};

TEST(SettingsFile, ASaveThatCannotBeWrittenKeepsTheOldFileAndRaisesErrorTrap0005)
{
    Sandbox box;
    const QByteArray old = crlf({"USERNAME:Old", "MAXSLOTS:4"});
    box.write(old);
    Settings s(testDefaults());
    s.set<K::USERNAME>(u"New"_qs);
    test::RecordingAlerts alerts;
    SettingsFile file(box.path(), nullptr, &alerts, nullptr);
    bool saved = true;
    {
        FileSizeLimit limit(200); // the old file fits, the new one does not
        ASSERT_TRUE(limit.ok());
        saved = file.SaveSettings(s);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(box.read(), old);
    // At least one alert must arrive, and each must be of the Information kind with the same text.
    ASSERT_FALSE(alerts.alerts.isEmpty());
    for (const auto &[kind, text] : alerts.alerts) {
        EXPECT_EQ(kind, AlertSink::Information);
        EXPECT_EQ(text, u"Error Trap 0005 - SaveSettings");
    }
    EXPECT_EQ(s.get<K::USERNAME>(), u"New"); // the live settings are untouched
    EXPECT_EQ(QDir(QFileInfo(box.path()).path()).entryList(QDir::Files),
              QStringList{u"config.qzc"_qs}); // no temporary file left behind
}

TEST(SettingsFile, SavingOverAFolderRaisesErrorTrap0005ForEachStep)
{
    Sandbox box;
    // A directory stands where the settings file belongs, so every write step fails.
    ASSERT_TRUE(QDir().mkpath(box.path()));
    test::RecordingAlerts alerts;
    Settings s(testDefaults());
    SettingsFile file(box.path(), nullptr, &alerts, nullptr);
    EXPECT_FALSE(file.SaveSettings(s));
    EXPECT_TRUE(QFileInfo(box.path()).isDir());
    // Opening, every line and putting the file in place each failed.
    EXPECT_EQ(alerts.alerts.size(), settingsFileLines(s).size() + 2);
    // removeDuplicates returns how many it removed: with n lines there are n+2 alerts, and n+1
    // removals means they all share one text.
    EXPECT_EQ(alerts.texts().removeDuplicates(), alerts.alerts.size() - 1);

    // Loading from a folder reads nothing and changes nothing.
    s.set<K::TRACKADD>({u"kept:1"_qs});
    QSignalSpy loaded(&file, &SettingsFile::passwordsLoaded);
    // Loading from a directory returns false and keeps the live tracker list; TRACKADD is not
    // cleared.
    EXPECT_FALSE(file.LoadSettings(s));
    EXPECT_EQ(s.get<K::TRACKADD>(), QStringList{u"kept:1"_qs});
    EXPECT_EQ(loaded.count(), 1); // nobody waits for passwords forever
}

TEST(SettingsFile, LoadAndSaveWriteTheirNamesToTheDebugLogAndNoPassword)
{
    Sandbox box;
    // The debug log is written in the sandbox, next to the settings file.
    DebugLog log(box.path(u"debug.log"_qs));
    log.setEnabled(true);
    MemoryCredentialStore store;
    Settings s(testDefaults());
    s.set<K::AUTOHUBP>(u"hunter2"_qs);
    SettingsFile file(box.path(), &store, nullptr, &log);
    file.SaveSettings(s);
    file.LoadSettings(s);
    // Each call logs only its name and CR LF, in call order, and the auto-hub password never
    // reaches the log.
    EXPECT_EQ(box.read(u"debug.log"_qs), "SaveSettings\r\nLoadSettings\r\n");
    // The password survives the save and the load through the store, although the file holds none.
    EXPECT_EQ(s.get<K::AUTOHUBP>(), u"hunter2");
}

} // namespace
} // namespace qz
