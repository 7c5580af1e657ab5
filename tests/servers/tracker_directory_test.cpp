/*
 * Checks three parts of the tracker's hub directory. The first is parsing the hubs file into
 * entries and per-line errors. The second is which address an announcing hub may be listed under,
 * and the third is the cap on how many hubs the list holds. Each part is called directly, with no
 * sockets.
 */
#include "tracker/hub_directory.h"

#include <gtest/gtest.h>

using namespace qz::server;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Fields are trimmed and blank or comment lines are skipped. A port of 0 or a host with a space
// gets the same message as a missing port, and "-1" is not taken as a number.
TEST(TrackerHubsFile, OneHubPerLine)
{
    const HubsFile f = parseHubsText(s("# comment\n"
                                       "  h.example:21012 | Name | Desc | 5 | 50  \n"
                                       "\n"
                                       "10.0.0.1:1\n"
                                       "x:1|a|b|c|d|e\n"
                                       "noport|a\n"
                                       "h:0|a\n"
                                       "h:1|a|b|-1|2\n"
                                       "bad host:1|a\n"),
                                     s("hubs"));
    // Entries are built as address, users, maximum, name, description. An address alone gets "0"
    // for both counts and empty text.
    EXPECT_EQ(f.hubs,
              (QList<HubListEntry>{{s("h.example:21012"), s("5"), s("50"), s("Name"), s("Desc")},
                                   {s("10.0.0.1:1"), s("0"), s("0"), {}, {}}}));
    EXPECT_EQ(f.errors, (QStringList{s("hubs:5: more than five fields"),
                                     s("hubs:6: expected host:port first"),
                                     s("hubs:7: expected host:port first"),
                                     s("hubs:8: users and maximum must be numbers"),
                                     s("hubs:9: expected host:port first")}));
}

// An empty host becomes the peer's address, and an IPv4-mapped peer is listed in its plain IPv4
// form. A host name is taken only from a loopback or trusted peer, and ports 0 and 65536 are
// refused.
TEST(TrackerAnnounce, AHubMayOnlyListItsOwnAddress)
{
    const QStringList trusted{s("192.0.2.9")};
    const struct
    {
        const char *announced;
        const char *peer;
        const char *address; // empty: refused
    } cases[] = {
        {":21012", "198.51.100.7", "198.51.100.7:21012"},
        {":21012", "::ffff:198.51.100.7", "198.51.100.7:21012"},
        {"198.51.100.7:21012", "198.51.100.7", "198.51.100.7:21012"},
        {"203.0.113.5:21012", "198.51.100.7", ""},
        {"victim.example:80", "198.51.100.7", ""},
        {"hub.example:21012", "127.0.0.1", "hub.example:21012"},
        {"hub.example:21012", "192.0.2.9", "hub.example:21012"},
        {"nowhere", "127.0.0.1", ""},
        {":0", "127.0.0.1", ""},
        {":65536", "127.0.0.1", ""},
        {"a b:1", "127.0.0.1", ""},
        // Other spellings of the announcer's own address are listed as it.
        {"3221225986:2000", "192.0.2.2", "192.0.2.2:2000"},
        {"0300.0000.0002.0002:2000", "192.0.2.2", "192.0.2.2:2000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.announced);
        const AnnounceAddress a = announceAddress(s(c.announced), s(c.peer), trusted);
        EXPECT_EQ(a.address, s(c.address));
        // An error is set exactly when no address comes back.
        EXPECT_EQ(a.error.isEmpty(), a.address.isEmpty() == false);
    }
}

// 1000 file hubs plus one announced hub fill the list to kMaxListed. a:1 is the only announced
// hub, so the fresh a:2 takes its place and is listed last.
TEST(TrackerDirectory, TheListStopsAt1001Hubs)
{
    HubDirectory d(2000);
    QList<HubListEntry> file;
    for (int i = 0; i < 1000; ++i)
        file.append({s("f:") + QString::number(i + 1), s("0"), s("0"), s("f"), {}});
    d.setFileHubs(file);
    EXPECT_EQ(d.announce({s("a:1"), s("1"), s("1"), s("a"), {}}, s("h"), 0),
              HubDirectory::Announce::Added);
    // Full: a fresh announce takes the place of the stalest announced hub.
    EXPECT_EQ(d.announce({s("a:2"), s("1"), s("1"), s("a"), {}}, s("h"), 1),
              HubDirectory::Announce::Replaced);
    EXPECT_EQ(d.list().size(), HubDirectory::kMaxListed);
    EXPECT_EQ(d.list().last().address, s("a:2"));
}

} // namespace
