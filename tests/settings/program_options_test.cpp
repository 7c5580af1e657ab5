/*
 * Tests ProgramOptions on an INI file at a temporary path. A stored transfers/sources_at_once
 * value is read clamped into 1-8, and a missing or non-numeric value reads as 4. setSourcesAtOnce
 * clamps as well, emits sourcesAtOnceChanged only for a real change, and writes through, so a
 * fresh ProgramOptions on the same path reads it back.
 */
#include "settings/program_options.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz;

TEST(ProgramOptions, SourcesAtOnceReadsInRangeAndIsKeptInTheIni)
{
    struct Case
    {
        const char *stored; // nullptr: no value in the file
        int read;
    };
    // Values below 1 read as 1 and values above 8 as 8. "many" falls back to 4, just like a
    // missing value.
    const Case cases[] = {{nullptr, 4}, {"1", 1}, {"6", 6},  {"8", 8},
                          {"0", 1},     {"9", 8}, {"-3", 1}, {"many", 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("qzclient.ini"));
        if (c.stored) {
            QSettings ini(path, QSettings::IniFormat);
            ini.setValue(QStringLiteral("transfers/sources_at_once"),
                         QString::fromLatin1(c.stored));
        }
        EXPECT_EQ(ProgramOptions(path).sourcesAtOnce(), c.read);
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qzclient.ini"));
    ProgramOptions options(path);
    QSignalSpy changed(&options, &ProgramOptions::sourcesAtOnceChanged);
    options.setSourcesAtOnce(4); // the default: nothing changes
    options.setSourcesAtOnce(12);
    options.setSourcesAtOnce(8);
    // 12 is stored as 8 and emits once with 8. The following 8 is no change, so only one signal
    // arrives in all.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 8);
    EXPECT_EQ(ProgramOptions(path).sourcesAtOnce(), 8);
    // The other choices of the file stay as they were.
    EXPECT_EQ(ProgramOptions(path).theme(), ProgramOptions::FollowSystem);
    EXPECT_TRUE(ProgramOptions(path).notifications());
}
