/*
 * Checks parseUserList and buildUserList on a payload of user records laid end to end, each made
 * of fixed-size big-endian numbers, a one-byte name length and the name. Parsing reports a status,
 * the users read and the bytes consumed, and on damage keeps every whole record before it.
 * Building must reproduce the parsed bytes exactly and leaves out a user whose name one length
 * byte cannot hold.
 */
#include "protocol/user_list.h"

#include "wire_test_support.h"

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::hub;
using wiretest::wireBytes;

TEST(UserList, RecordsFollowEachOtherWithoutCountOrSeparator)
{
    // Two users whose values are 2001 and 5017 (Dial-Up with avatar 1 and
    // T1/T3/LAN with avatar 17, as the user table decodes them).
    const QByteArray payload =
        wireBytes(0, 7, 0x07, 0xD1, 12, 0, 0, 0x06, 0x00, 0, 3, "Ann") +
        wireBytes(0x01, 0x2C, 0x13, 0x99, 76, 0, 1, 0x11, 0x70, 1, 4, "B\xF6rk");
    const UserListParse p = parseUserList(payload);
    EXPECT_EQ(p.status, ParseStatus::Complete);
    EXPECT_EQ(p.consumed, payload.size());
    ASSERT_EQ(p.users.size(), 2);
    EXPECT_EQ(p.users[0], (UserRecord{7, 2001, 12, 1536, 0, QStringLiteral("Ann")}));
    // The single byte 0xF6 in the name comes back as U+00F6, one character per byte, and
    // buildUserList writes it back the same way.
    EXPECT_EQ(p.users[1], (UserRecord{300, 5017, 76, 70000, 1, QString::fromUtf16(u"B\u00F6rk")}));
    EXPECT_EQ(buildUserList(p.users), payload);
}

TEST(UserList, EmptyPayloadIsAnEmptyList)
{
    const UserListParse p = parseUserList({});
    EXPECT_EQ(p.status, ParseStatus::Complete);
    EXPECT_TRUE(p.users.isEmpty());
    EXPECT_TRUE(buildUserList({}).isEmpty());
}

TEST(UserList, HostileLengthsKeepTheWholeRecordsAndNeverReadPastTheEnd)
{
    const QByteArray good = wireBytes(0, 7, 0x07, 0xD1, 12, 0, 0, 0, 1, 0, 2, "Al");
    const struct
    {
        const char *what;
        QByteArray tail;
    } cases[] = {
        {"one stray byte", wireBytes(0)},
        {"a record cut in its header", wireBytes(0, 8, 0x07, 0xD1, 12, 0)},
        {"a name length of 255 with 3 bytes there",
         wireBytes(0, 8, 0x07, 0xD1, 0, 0, 0, 0, 0, 0, 255, "abc")},
        {"a name length one past the end", wireBytes(0, 8, 0x07, 0xD1, 0, 0, 0, 0, 0, 0, 3, "ab")},
        {"no name length at all", wireBytes(0, 8, 0x07, 0xD1, 0, 0, 0, 0, 0, 0)},
    };
    // Each damaged tail is parsed alone and after a good record. consumed stays at the end of the
    // last whole record: 0 alone, and 13 after good (eleven header bytes plus "Al").
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The damaged record alone, and after a good one.
        const UserListParse alone = parseUserList(c.tail);
        EXPECT_EQ(alone.status, ParseStatus::Malformed);
        EXPECT_TRUE(alone.users.isEmpty());
        EXPECT_EQ(alone.consumed, 0);

        const UserListParse after = parseUserList(good + c.tail);
        EXPECT_EQ(after.status, ParseStatus::Malformed);
        ASSERT_EQ(after.users.size(), 1);
        EXPECT_EQ(after.users[0].name, QStringLiteral("Al"));
        EXPECT_EQ(after.consumed, good.size());
    }
}

TEST(UserList, BuildLeavesOutNamesTooLongForTheirLengthByte)
{
    // 256 is one more than a length byte holds, so user 1 is dropped and user 2, at 255, is the
    // only one read back.
    const QList<UserRecord> users = {{1, 2001, 0, 0, 0, wiretest::textOfLength(256)},
                                     {2, 2001, 0, 0, 0, wiretest::textOfLength(255)}};
    const UserListParse back = parseUserList(buildUserList(users));
    EXPECT_EQ(back.status, ParseStatus::Complete);
    ASSERT_EQ(back.users.size(), 1);
    EXPECT_EQ(back.users[0].number, 2);
}
