/*
 * Checks that HubAddressHistory saves and loads its last address and its list of used addresses
 * unchanged, a non-ASCII entry included. It also checks that loading a file that does not exist
 * gives an empty last address, and that loading a hand-written damaged file keeps only the usable
 * lines.
 */
#include "hub/hub_address_history.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz;

TEST(HubAddressHistory, ReadsWhatItWroteAndToleratesDamage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hubaddr.qzc"));
    EXPECT_TRUE(HubAddressHistory::load(path).last.isEmpty()); // no file yet

    const HubAddressHistory written{
        QStringLiteral("hub.example.org:21012"),
        {QStringLiteral("127.0.0.1:21012"), QStringLiteral("h\u00e9b.example:1")}};
    ASSERT_TRUE(written.save(path));
    const HubAddressHistory read = HubAddressHistory::load(path);
    EXPECT_EQ(read.last, written.last);
    EXPECT_EQ(read.used, written.used);

    // Blank, repeated and control-character lines are dropped; CR LF and a
    // cp1252 file from elsewhere are read.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Traced: "last:1" becomes last and "a:1" is kept once. The blank line, the second "a:1" and
    // "b\x01:2" (for its control byte) are dropped, and the 0xE9 byte of "c\xe9:3" is read as é.
    f.write("last:1\r\na:1\r\n\r\na:1\r\nb\x01:2\r\nc\xe9:3\r\n");
    f.close();
    const HubAddressHistory damaged = HubAddressHistory::load(path);
    EXPECT_EQ(damaged.last, QStringLiteral("last:1"));
    EXPECT_EQ(damaged.used, (QStringList{QStringLiteral("a:1"), QStringLiteral("c\u00e9:3")}));
}
