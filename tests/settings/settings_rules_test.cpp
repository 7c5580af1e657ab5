/*
 * Checks the free rules behind the settings screens: correcting typed nicknames, roll sizes and
 * timeouts, deciding when the first-run wizard may finish, listing the folders a save path still
 * lacks, enabling throttle menu items by connection type, and falling back from font faces that
 * are not installed. Each test passes fixed inputs straight to one function and compares the
 * result, with no settings object involved.
 */
#include "settings/settings_rules.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::settings_rules;

TEST(SettingsRules, CorrectionsOnLeavingABox)
{
    // Curly braces become parentheses and the backslash becomes a slash, while a name without them
    // comes back unchanged.
    EXPECT_EQ(correctNickname(QStringLiteral("a{b}\\c")), QStringLiteral("a(b)/c"));
    EXPECT_EQ(correctNickname(QStringLiteral("Bob")), QStringLiteral("Bob"));

    // Each typed text goes through both corrections. The roll size is held to 4096..8192, and
    // unreadable text gives 4096. The timeout is held to 30..300, and unreadable text gives 30,
    // but "45s" yields 45, so the timeout reads the leading digits.
    const struct
    {
        const char *typed;
        const char *rollSize;
        int timeout;
    } cases[] = {
        {"5000", "5000", 300}, {"100", "4096", 100},  {"9999", "8192", 300},
        {"4096", "4096", 300}, {"8192", "8192", 300}, {"25", "4096", 30},
        {"abc", "4096", 30},   {"", "4096", 30},      {"45s", "4096", 45},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(correctRollSize(QString::fromLatin1(c.typed)), QLatin1String(c.rollSize))
            << c.typed;
        EXPECT_EQ(correctTimeout(QString::fromLatin1(c.typed)), c.timeout) << c.typed;
    }
}

TEST(SettingsRules, WizardFinishesUnlessTheNameStartsWithUnname)
{
    // The match is a case-insensitive "unname" at the start: "UNNAMEable" is refused, while
    // "Unnam" is too short to match and "xUnnamed" does not start with it.
    const struct
    {
        const char *name;
        bool mayFinish;
    } cases[] = {
        {"Unnamed", false},        {"unnamed2", false}, {"UNNAMEable", false}, {"Bob", true},
        {"unnamed friend", false}, {"Unnam", true},     {"xUnnamed", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wizardMayFinish(QString::fromLatin1(c.name)), c.mayFinish) << c.name;

    EXPECT_TRUE(hubAcceptsNickname(QStringLiteral("Bob")));
    EXPECT_FALSE(hubAcceptsNickname(QStringLiteral("   ")));
    EXPECT_FALSE(hubAcceptsNickname(QStringLiteral("Bo\tb")));
}

TEST(SettingsRules, MissingFoldersAreEveryMissingLevelParentsFirst)
{
    QTemporaryDir dir;
    const QString games = dir.filePath(QStringLiteral("Games"));
    ASSERT_TRUE(QDir().mkpath(games));
    EXPECT_TRUE(missingFolders(games + u'/').isEmpty());
    EXPECT_EQ(missingFolders(games + QStringLiteral("/New/")),
              QStringList{games + QStringLiteral("/New")});
    EXPECT_EQ(missingFolders(games + QStringLiteral("/A/B/")),
              (QStringList{games + QStringLiteral("/A"), games + QStringLiteral("/A/B")}));
    EXPECT_TRUE(missingFolders(QStringLiteral("/")).isEmpty());
}

TEST(SettingsRules, ThrottleMenuFollowsTheConnectionType)
{
    // Connection type 1 enables no item, type 2 only the third, and types 3 and 4 all three.
    EXPECT_EQ(throttleMenuItems(1), (ThrottleMenuItems{false, false, false}));
    EXPECT_EQ(throttleMenuItems(2), (ThrottleMenuItems{false, false, true}));
    EXPECT_EQ(throttleMenuItems(3), (ThrottleMenuItems{true, true, true}));
    EXPECT_EQ(throttleMenuItems(4), (ThrottleMenuItems{true, true, true}));
    EXPECT_EQ(throttleLabel(1, QStringLiteral("per slot on new connections")),
              QStringLiteral("1KB/s per slot on new connections"));
}

TEST(SettingsRules, FontFacesFallBackToTheSystemFonts)
{
    const QStringList installed{QStringLiteral("DejaVu Sans"), QStringLiteral("Arial")};
    const QString fixed = QStringLiteral("DejaVu Sans Mono");
    const QString general = QStringLiteral("DejaVu Sans");
    EXPECT_EQ(fontFaceOrFallback(0, installed, fixed, general), QStringLiteral("Arial"));
    EXPECT_EQ(fontFaceOrFallback(2, installed, fixed, general), fixed);   // Courier New
    EXPECT_EQ(fontFaceOrFallback(3, installed, fixed, general), general); // MS Sans Serif
}
