/*
 * Drives a SearchSession as the search window would. Requests go out through searchButton or
 * SendSearchRequest to a recording hub, and each request has a token. Reply blocks come in through
 * SHOWRESULTS and become rows of the results model, whose rows are handed to a recording download
 * queue. Fixture callbacks give the session its user names, its own address, its ports and a
 * file-id predicate. A fake clock and tick drive the button lock and the "0 results found."
 * deadline. The ReplyGate tests check which tokens and users are still awaited, and a last test
 * round-trips peer address codes.
 */
#include "share/peer_address_code.h"
#include "share/search_session.h"

#include "core/download_queue_sink.h"
#include "core/main_state.h"
#include "hub/sort_order.h"
#include "protocol/result_block.h"
#include "settings/settings.h"
#include "support/fake_clock.h"
#include "support/recording_alerts.h"
#include "support/recording_hub_sender.h"
#include "support/wire_bytes.h"
#include "transfer/download_queue.h"

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::share;
using qz::test::bytes;
using namespace Qt::StringLiterals;

namespace {

// Stands in for the download queue and records each call as strings, so the tests can compare the
// id, name, size, source and "now" flag that the session hands over.
struct RecordingQueue final : DownloadQueueSink
{
    void Add2DLQ(const QString &id, const QString &name, const QString &size, const QString &source,
                 bool immediate) override
    {
        added << QStringList{id, name, size, source, immediate ? QStringLiteral("now") : QString()};
    }
    void addKnownSource(const QString &id, const QString &, const QString &,
                        const QString &source) override
    {
        known << id + QLatin1Char('@') + source;
    }
    QList<QStringList> added;
    QStringList known;
};

// Builds one result record whose 12-byte id is idByte repeated, with the file size big-endian in
// its last four bytes.
QByteArray record(const char *path, quint32 size, char idByte = 1)
{
    QByteArray id(12, idByte);
    // For example, size 3,500,000 (0x3567E0) gives id bytes 8 to 11 as 00 35 67 E0.
    for (int b = 0; b < 4; ++b)
        id[8 + b] = static_cast<char>((size >> (24 - 8 * b)) & 0xFF);
    return buildResultRecord({id, QString::fromLatin1(path)});
}

class SessionTest : public ::testing::Test
{
protected:
    // The callbacks, in order: user 17 is named Bob; our address is 0x0A000005; ports 40004 and
    // 40005; ids whose text begins "0303" are accepted by the fifth; the sixth always answers
    // false.
    SessionTest()
        : settings(SettingsDefaults::forProgramFolder(QStringLiteral("/tmp")))
        , session(settings, hub, clock, state, sortOrder,
                  {[](quint16 u) { return u == 17 ? QStringLiteral("Bob") : QString(); },
                   [] { return 0x0A000005u; }, [] { return quint16(40004); },
                   [] { return quint16(40005); },
                   [](const QString &crc) { return crc.startsWith(QLatin1String("0303")); },
                   [] { return false; }},
                  nullptr, &alerts)
    {
        session.setDownloadQueue(&queue);
    }

    QStringList column(int c) const
    {
        QStringList out;
        // results() is not const, so the const helper casts to reach the model.
        ResultsModel &m = const_cast<SearchSession &>(session).results();
        for (int r = 0; r < m.rowCount(); ++r)
            out << m.index(r, c).data().toString();
        return out;
    }

    Settings settings;
    test::RecordingHubSender hub;
    test::FakeClock clock;
    MainState state;
    SortOrderFlag sortOrder;
    test::RecordingAlerts alerts;
    RecordingQueue queue;
    SearchSession session;
};

TEST_F(SessionTest, RequestFormsTokenAndSizes)
{
    // Two characters are too short: nothing is sent, and the button stays enabled.
    session.searchButton(QStringLiteral("ab"), QStringLiteral("0"), QStringLiteral("10"), 0);
    EXPECT_EQ(session.statusText(), u"Search query too short.");
    EXPECT_TRUE(hub.sent.isEmpty());
    EXPECT_TRUE(session.searchEnabled());

    // The line break is removed from the query, so "song" goes out. The minimum "2.7" is cut to 2.
    session.searchButton(QStringLiteral("son\r\ng"), QStringLiteral("2.7"), QStringLiteral("70000"),
                         1);
    EXPECT_EQ(session.minimumText(), u"2");
    ASSERT_EQ(hub.sent.size(), 1);
    // Token 1, then the second field 1, the minimum 2 as two bytes, and later port 40004 as 0x9C
    // 0x44 before the query length 4.
    EXPECT_EQ(hub.sent.at(0),
              bytes({'!', 7, 1, 1, 0, 2, 0x11, 0x70, 0x9C, 0x44, 4, 's', 'o', 'n', 'g'}));
    EXPECT_FALSE(session.searchEnabled());
    EXPECT_EQ(session.countText(), u"No results to display.");

    settings.set<SettingKey::PASSCONN>(true);
    // As a passive client the request carries no port: after the token 2 come zeros, a maximum of
    // 9999 as 0x27 0x0F, and the length.
    session.SendSearchRequest(QStringLiteral("@17 "), 0, 9999, 0);
    EXPECT_EQ(hub.sent.at(1), bytes({'!', 2, 2, 0, 0, 0, 0x27, 0x0F, 4, '@', '1', '7', ' '}));

    // The token wraps from 255 to 0.
    for (int i = 0; i < 254; ++i)
        session.SendSearchRequest(QStringLiteral("abc"), 0, 1, 0);
    // Tokens 1 and 2 are used, so 254 more sends reach 256, which wraps to 0.
    EXPECT_EQ(session.token(), 0);

    // A disconnected hub sends nothing and raises one alert.
    hub.connected = false;
    EXPECT_FALSE(session.SendSearchRequest(QStringLiteral("abc"), 0, 1, 0));
    EXPECT_EQ(alerts.texts(), QStringList{QStringLiteral("Disconnected!!!")});
    // A 300-character query is refused as well, and it adds no second alert.
    EXPECT_FALSE(session.SendSearchRequest(QString(300, u'x'), 0, 1, 0));
}

TEST_F(SessionTest, ButtonLockAndNoResultsComeFromTheTick)
{
    session.searchButton(QStringLiteral("song"), QStringLiteral("0"), QStringLiteral("10"), 0);
    // At 4,750 ms the button is still locked. At 5,000 ms it unlocks, and the search is still
    // waiting.
    clock.advanceMs(4750);
    session.tick();
    EXPECT_FALSE(session.searchEnabled());
    clock.advanceMs(250);
    session.tick();
    EXPECT_TRUE(session.searchEnabled());
    EXPECT_EQ(session.statusText(), u"Searching Please Wait...");
    // With 30,000 ms gone and no rows shown, the status turns to "0 results found.".
    clock.advanceMs(25000);
    session.tick();
    EXPECT_EQ(session.statusText(), u"0 results found.");
    EXPECT_TRUE(session.statusVisible());
}

// A reply that shows no row keeps the 30-second "0 results found." running;
// one shown row ends it.
TEST_F(SessionTest, RepliesThatShowNothingStillEndInNoResultsFound)
{
    struct Case
    {
        const char *what;
        bool passiveClient;
        quint16 sender;
        quint8 senderPassive;
        QByteArray block;
        QString status;
    };
    // With OMITMINE set, replies from user 17 (Bob, our own name) are dropped.
    settings.set<SettingKey::USERNAME>(QStringLiteral("Bob")); // user 17 is ourselves
    settings.set<SettingKey::OMITMINE>(true);
    const Case cases[] = {
        {"passive to passive", true, 20, 1, record("C:\\a\\song.mp3", 10), u"0 results found."_s},
        {"our own results", false, 17, 0, record("C:\\a\\song.mp3", 10), u"0 results found."_s},
        {"no folder in the path", false, 20, 0, record("song.mp3", 10), u"0 results found."_s},
        {"a row shown", false, 20, 0, record("C:\\a\\song.mp3", 10), u"Searching Please Wait..."_s},
    };
    for (const Case &c : cases) {
        settings.set<SettingKey::PASSCONN>(c.passiveClient);
        session.searchButton(QStringLiteral("song"), QStringLiteral("0"), QStringLiteral("10"), 0);
        clock.advanceMs(1000);
        // A reply arrives one second after each search, and the tick falls 30,250 ms after that
        // search.
        session.SHOWRESULTS(c.block, c.sender, 0x0A000007, c.senderPassive, u"1/3"_s, 41000);
        clock.advanceMs(29250);
        session.tick();
        EXPECT_EQ(session.statusText(), c.status) << c.what;
        EXPECT_EQ(session.statusVisible(), c.status == u"0 results found.") << c.what;
    }
}

TEST_F(SessionTest, ResultsGoOnTopWithTheirColumns)
{
    // The first block's second record has no folder and is not shown, which leaves three rows in
    // all.
    session.SHOWRESULTS(record("C:\\Music\\Rock\\a song.mp3", 3'500'000) +
                            record("nofolder.txt", 5),
                        17, 0x7F000001, 0, QStringLiteral("1/3"), 40004);
    session.SHOWRESULTS(record("D:\\b.avi", 10, 3) + record("D:\\c.zip", 2'000, 2), 17, 0x0A000007,
                        1, QStringLiteral("0/2"), 41000);
    // Each shown record is put at row 0, so the last one in goes on top.
    EXPECT_EQ(column(ResultsModel::FileName),
              (QStringList{u"c.zip"_s, u"b.avi"_s, u"a song.mp3"_s}));
    ResultsModel &m = session.results();
    const QString hubCode = encodePeerAddress(0x0A000005); // 127.0.0.1 stands for the hub's address
    EXPECT_EQ(m.row(2).source, hubCode + QStringLiteral(":40004(Bob)<17>"));
    EXPECT_EQ(m.row(0).source,
              encodePeerAddress(0x0A000007) + QStringLiteral(":41000(Bob)<17>*PASSIVE*"));
    // 3,500,000 / 1,048,576 = 3.337…, shown as 3.33. The real size is padded to ten digits.
    EXPECT_EQ(m.row(2).sizeText, u"3.33 MB");
    EXPECT_EQ(m.row(2).realSize, u"0003500000");
    EXPECT_EQ(m.row(2).fileType, u"MP3");
    EXPECT_EQ(m.index(2, 0).data(ResultsModel::IconRole).toInt(), 1);
    EXPECT_EQ(m.index(0, 0).data(ResultsModel::IconRole).toInt(), 8);
    EXPECT_EQ(m.index(2, 0).data(Qt::ToolTipRole).toString(), u"File is in a folder named 'Rock'.");
    // b.avi's id is filled with byte 3, so its text begins "0303" and the fifth callback accepts
    // it. Only the Source cell is marked red.
    EXPECT_TRUE(m.index(1, ResultsModel::Source).data(ResultsModel::RedRole).toBool());
    EXPECT_FALSE(m.index(1, ResultsModel::RealSize).data(ResultsModel::RedRole).toBool());
    EXPECT_EQ(session.countText(), u"3 results found.");
    // Every shown row is also handed to the queue as a known source.
    EXPECT_EQ(queue.known.size(), 3);

    EXPECT_EQ(session.copyCrcText(2), QStringLiteral("#") + m.row(2).crc);
    // The link escapes the space in the name as %20.
    EXPECT_EQ(session.copyLinkText(2),
              QStringLiteral("QZCRC://") + m.row(2).crc + QStringLiteral(":a%20song.mp3/"));

    // Size sorts by RealSize: ascending, then descending.
    session.headerClicked(ResultsModel::Size);
    // By real size: 10, then 2,000, then 3,500,000. A second click reverses the order.
    EXPECT_EQ(column(ResultsModel::FileName),
              (QStringList{u"b.avi"_s, u"c.zip"_s, u"a song.mp3"_s}));
    session.headerClicked(ResultsModel::Size);
    EXPECT_EQ(column(ResultsModel::FileName),
              (QStringList{u"a song.mp3"_s, u"c.zip"_s, u"b.avi"_s}));
}

TEST_F(SessionTest, DropsAndLimits)
{
    settings.set<SettingKey::PASSCONN>(true);
    // A passive client cannot use a passive sharer's result, so the row is dropped.
    session.SHOWRESULTS(record("C:\\x.mp3", 1), 17, 0x0A000007, 1, QStringLiteral("0/1"), 1);
    EXPECT_EQ(session.results().rowCount(), 0); // passive to passive
    settings.set<SettingKey::PASSCONN>(false);

    settings.set<SettingKey::USERNAME>(QStringLiteral("Bob"));
    settings.set<SettingKey::OMITMINE>(true);
    session.SHOWRESULTS(record("C:\\x.mp3", 1), 17, 0x0A000007, 0, QStringLiteral("0/1"), 1);
    EXPECT_EQ(session.results().rowCount(), 0);
    settings.set<SettingKey::OMITMINE>(false);

    // RESULTIN 250: with 249 rows a block of 10 adds 2, the next adds none.
    settings.set<SettingKey::RESULTIN>(250);
    QByteArray many;
    for (int i = 0; i < 249; ++i)
        many += record("C:\\f.bin", 1);
    // 249 rows first, then a ten-record block adds only two, giving 251 rows, and a further block
    // adds none.
    session.SHOWRESULTS(many, 17, 0x0A000007, 0, QStringLiteral("0/1"), 1);
    QByteArray ten;
    for (int i = 0; i < 10; ++i)
        ten += record("C:\\g.bin", 1);
    session.SHOWRESULTS(ten, 17, 0x0A000007, 0, QStringLiteral("0/1"), 1);
    EXPECT_EQ(session.results().rowCount(), 251);
    session.SHOWRESULTS(ten, 17, 0x0A000007, 0, QStringLiteral("0/1"), 1);
    EXPECT_EQ(session.results().rowCount(), 251);
    // All 251 records share one id (byte 1, size 1), so that id counts 251 sources.
    EXPECT_EQ(session.results().sourcesOf(session.results().row(0).crc), 251);

    // A damaged block keeps the records before the damage; odd names are shown escaped.
    session.results().clear();
    QByteArray odd = record("C:\\..\\evil\x01name.exe", 1);
    // The three trailing bytes do not form a whole record, so they are dropped and the record
    // before them is kept.
    session.SHOWRESULTS(odd + bytes({0, 40, 1}), 17, 0x0A000007, 0, QStringLiteral("0/1"), 1);
    ASSERT_EQ(session.results().rowCount(), 1);
    // Only the last path part is shown as the name, and the control byte becomes '?'.
    EXPECT_EQ(session.results().row(0).fileName, u"evil?name.exe");
}

TEST_F(SessionTest, DoubleClickQueuesAndPushesForAPassiveSharer)
{
    session.SHOWRESULTS(record("C:\\a.mp3", 1000), 17, 0x0A000007, 0, QStringLiteral("0/1"), 40004);
    session.SHOWRESULTS(record("D:\\..\\p.mp3", 2000, 2), 17, 0x0A000008, 1, QStringLiteral("0/1"),
                        40004);
    ResultsModel &m = session.results();
    // Row 1 is a.mp3 from the active sharer. It is queued at once to its address and port, with no
    // hub message.
    session.doubleClick(1);
    EXPECT_EQ(m.index(1, 0).data(ResultsModel::IconRole).toInt(), 9);
    ASSERT_EQ(queue.added.size(), 1);
    EXPECT_EQ(queue.added.at(0),
              (QStringList{m.row(1).crc, u"a.mp3"_s, u"0000001000"_s,
                           encodePeerAddress(0x0A000007) + QStringLiteral(":40004"), u"now"_s}));
    EXPECT_TRUE(hub.sent.isEmpty());

    // The passive sharer is queued by its user number, never by the address
    // it answered from (nobody can connect to it there). Started at once,
    // the download engine asks for the push; only queued, the push goes now.
    session.doubleClick(0);
    ASSERT_EQ(queue.added.size(), 2);
    EXPECT_EQ(queue.added.at(1), (QStringList{m.row(0).crc, u"p.mp3"_s, u"0000002000"_s,
                                              QString(QChar(0)) + QChar(17), u"now"_s}));
    EXPECT_TRUE(hub.sent.isEmpty());
    settings.setDownloadImmediately(false);
    session.doubleClick(0);
    ASSERT_EQ(hub.sent.size(), 1);
    // Only queued, the push request goes to the hub: 'P','P', user 17 as two bytes, port 40005 as
    // 0x9C 0x45, then the id text.
    EXPECT_EQ(hub.sent.at(0), bytes({'P', 'P', 0, 17, 0x9C, 0x45}) + m.row(0).crc.toLatin1());
    ASSERT_EQ(queue.added.size(), 3);
    EXPECT_EQ(queue.added.at(2).at(3), QString(QChar(0)) + QChar(17));
    EXPECT_EQ(queue.added.at(2).at(4), QString());

    // A passive client clicking a passive sharer's row gets an alert, and nothing more is queued.
    settings.set<SettingKey::PASSCONN>(true);
    session.doubleClick(0);
    EXPECT_EQ(alerts.texts(),
              QStringList{QStringLiteral("Passive-to-passive transfers are not possible.")});
    EXPECT_EQ(queue.added.size(), 3);
}

// A passive sharer's result is remembered as a source for the file: the
// queue must read it as a push to that very user, also after the queue file
// was written and read again.
TEST_F(SessionTest, APassiveSharerIsRememberedByItsUserNumber)
{
    // User 300 becomes the characters 1 and 44. 0x0A0D becomes a line feed and a carriage return,
    // which must survive writing and reading the queue.
    for (const quint16 user : {quint16(7), quint16(17), quint16(300), quint16(0x0A0D)}) {
        SCOPED_TRACE(user);
        queue.known.clear();
        session.SHOWRESULTS(record("C:\\a\\song.mp3", 1000, static_cast<char>(user)), user,
                            0x0A000007, 1, u"0/1"_s, 40004);
        ASSERT_EQ(queue.known.size(), 1);
        const QString source = queue.known.at(0).section(QLatin1Char('@'), 1);
        EXPECT_EQ(source, QString(QChar(user >> 8)) + QChar(user & 0xFF));

        test::RecordingAlerts queueAlerts;
        transfer::DownloadQueue q(&queueAlerts, nullptr);
        const QString id = queue.known.at(0).section(QLatin1Char('@'), 0, 0);
        // Adding the remembered id and source must succeed. The queue then reads the source as a
        // passive entry whose SourcePort is the user number.
        ASSERT_EQ(q.add(id, u"song.mp3"_s, u"0000001000"_s, source), 0);
        transfer::DownloadQueue reread(&queueAlerts, nullptr);
        ASSERT_TRUE(reread.parse(q.serialise()));
        for (const transfer::DownloadQueue *x : {&q, &reread}) {
            EXPECT_TRUE(x->entry(0).passive());
            EXPECT_EQ(x->entry(0).SourcePort, user);
            EXPECT_EQ(x->entry(0).SourceText, source);
        }
        EXPECT_TRUE(queueAlerts.alerts.isEmpty()) << queueAlerts.texts().join(u'|').toStdString();
    }
}

TEST_F(SessionTest, RepliesAreAwaitedOnlyForOpenRequests)
{
    ReplyGate &gate = session.replyGate();
    const auto now = [this] { return clock.msecsSinceMidnight(); };
    gate.setUserKnown([](quint16 u) { return u != 99; });

    session.searchButton(u"song"_s, u"0"_s, u"10"_s, 0);               // token 1
    session.SendSearchRequest(u"#"_s + QString(24, u'A'), 0, 9999, 0); // token 2, kept beside
    session.SendSearchRequest(u"@17 "_s, 0, 9999, 0);                  // token 3: browse 17
    struct Case
    {
        const char *what;
        bool browse;
        quint8 token;
        quint16 user;
        bool awaited;
    } cases[] = {
        {"results of the search", false, 1, 5, true},
        {"results of the search by file id", false, 2, 5, true},
        {"results with a token never sent", false, 4, 5, false},
        {"results from a user not on the hub", false, 1, 99, false},
        {"results carrying the browse request's token", false, 3, 17, false},
        {"the browsed user's list", true, 3, 17, true},
        {"another user's list", true, 3, 18, false},
        {"a list for a search's token", true, 1, 17, false},
    };
    // A search reply is awaited only for a sent search token from a known user. A browse list is
    // awaited only for the browse token and from the browsed user.
    for (const Case &c : cases)
        EXPECT_EQ(c.browse ? gate.browseAwaited(c.token, c.user, now())
                           : gate.searchAwaited(c.token, c.user, now()),
                  c.awaited)
            << c.what;

    // A browse request is answered once.
    EXPECT_TRUE(gate.takeBrowse(3, 17, now()));
    EXPECT_FALSE(gate.takeBrowse(3, 17, now()));

    // A new search from the button closes the earlier ones.
    session.searchButton(u"other"_s, u"0"_s, u"10"_s, 0); // token 4
    // The button's new search closes tokens 1 and 2, and token 4 stays open.
    EXPECT_FALSE(gate.searchAwaited(1, 5, now()));
    EXPECT_FALSE(gate.searchAwaited(2, 5, now()));
    EXPECT_TRUE(gate.searchAwaited(4, 5, now()));

    // Requests close after their time, also across midnight.
    session.SendSearchRequest(u"@18 "_s, 0, 9999, 0); // token 5
    // At exactly kOpenMs a request is still open. One millisecond later it is closed.
    clock.advanceMs(ReplyGate::kOpenMs);
    EXPECT_TRUE(gate.searchAwaited(4, 5, now()));
    EXPECT_TRUE(gate.browseAwaited(5, 18, now()));
    clock.advanceMs(1);
    EXPECT_FALSE(gate.searchAwaited(4, 5, now()));
    EXPECT_FALSE(gate.browseAwaited(5, 18, now()));
    // Sent at 23:59, the request is checked two minutes later, when msecsSinceMidnight has dropped
    // below the time it was sent.
    clock.set(QDateTime(QDate(2026, 1, 5), QTime(23, 59, 0)));
    session.searchButton(u"late"_s, u"0"_s, u"10"_s, 0); // token 6
    clock.advanceMs(2 * 60 * 1000);
    EXPECT_TRUE(gate.searchAwaited(6, 5, now()));

    // Nothing that failed to go out is awaited.
    hub.connected = false;
    // The failed send still moved the token, but that token is not awaited.
    session.SendSearchRequest(u"@20 "_s, 0, 9999, 0);
    EXPECT_FALSE(gate.browseAwaited(session.token(), 20, now()));
}

TEST_F(SessionTest, ThePushOfADoubleClickedResultIsReported)
{
    QStringList asked;
    // Only the seventh callback is given. It records each push request as id@user.
    SearchSession pushing(settings, hub, clock, state, sortOrder,
                          {{}, {}, {}, {}, {}, {}, [&asked](const QString &crc, quint16 user) {
                               asked << crc + u'@' + QString::number(user);
                           }});
    pushing.SHOWRESULTS(record("D:\\x\\p.mp3", 2000, 2), 17, 0x0A000008, 1, u"0/1"_s, 40004);
    pushing.SHOWRESULTS(record("D:\\x\\q.mp3", 2000, 3), 17, 0x0A000008, 0, u"0/1"_s, 40004);
    // q.mp3 went on top, so row 1 is p.mp3 from the passive sharer. Its double click alone asks
    // for a push.
    pushing.doubleClick(1); // the passive sharer's file
    pushing.doubleClick(0); // an active sharer: no push
    EXPECT_EQ(asked, QStringList{pushing.results().row(1).crc + u"@17"_s});
}

TEST(PeerAddressCode, RoundTripsEveryOctetValueInEveryPlace)
{
    for (int place = 0; place < 4; ++place) {
        for (quint32 v = 0; v < 256; ++v) {
            // Puts v in one octet and keeps the other octets of 0x01020304. For example, place 1
            // with v = 0xFF gives 0x0102FF04.
            const quint32 address = (v << (8 * place)) | (0x01020304u & ~(0xFFu << (8 * place)));
            const QString code = encodePeerAddress(address);
            for (QChar c : code)
                ASSERT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z'))
                    << qPrintable(code);
            ASSERT_EQ(decodePeerAddress(code), address);
        }
    }
    // The all-ones address also survives the round trip.
    EXPECT_EQ(decodePeerAddress(encodePeerAddress(0xFFFFFFFFu)), 0xFFFFFFFFu);
    EXPECT_NE(encodePeerAddress(0x7F000001u).contains(QStringLiteral("127")), true);
    // Each of these gives no address: an over-large value, a colon, and lowercase letters.
    EXPECT_FALSE(decodePeerAddress(u"ZZZZZZZ")); // beyond 32 bits
    EXPECT_FALSE(decodePeerAddress(u"12:4"));
    EXPECT_FALSE(decodePeerAddress(u"abcdefg"));
}

} // namespace
