/*
 * Tests NewsBoard against a recording hub sender and a recording alert sink. Covered are parsing
 * the hub's pipe-separated thread list into ThreadListModel rows, sorting and showing them, the
 * bytes of posts, thread requests and operator actions, and the rules that refuse a post with an
 * alert. Fixture tests feed list text through MAKE_NEWS_INDEX or thread text through
 * ShowNewsThread. They then read what went out in hub.sent, what was raised in alerts, and what
 * the model and text accessors show. hubLost counts calls of the callback the board runs when a
 * request cannot be sent.
 */
#include "news/news_board.h"

#include "chat/rich_text.h"
#include "chat/rtf_reader.h"
#include "settings/settings.h"
#include "support/recording_alerts.h"
#include "support/recording_hub_sender.h"
#include "support/wire_bytes.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::news;
using qz::test::bytes;

namespace {

struct NewsFixture : ::testing::Test
{
    Settings settings{SettingsDefaults{}};
    test::RecordingHubSender hub;
    test::RecordingAlerts alerts;
    int hubLost = 0;
    // The fourth argument is nullptr; the last is the callback that counts lost-hub reports.
    NewsBoard board{settings, hub, alerts, nullptr, [this] { ++hubLost; }};

    QStringList column(int c) const
    {
        QStringList out;
        // threadList() is non-const, hence the cast; rows() yields the rows in their shown order.
        for (const auto &r : const_cast<NewsBoard &>(board).threadList().rows())
            out << ThreadListModel::cellText(r, c);
        return out;
    }
};

} // namespace

TEST_F(NewsFixture, ListRowShowsEveryColumnAndTheTypeIcon)
{
    // The columns show the fourth field, the second, the third, the first, the sixth, the seventh,
    // then the type text for the fifth; code 51 gives Sticky with icon 2.
    board.MAKE_NEWS_INDEX(QStringLiteral("17|3|Bob|Welcome|51|Ann|today\r\n"));
    ThreadListModel &list = board.threadList();
    ASSERT_EQ(list.rowCount(), 1);
    const QStringList expected = {QStringLiteral("Welcome"), QStringLiteral("3"),
                                  QStringLiteral("Bob"),     QStringLiteral("17"),
                                  QStringLiteral("Ann"),     QStringLiteral("today"),
                                  QStringLiteral(" Sticky")};
    for (int c = 0; c < ThreadListModel::ColumnCount; ++c)
        EXPECT_EQ(list.data(list.index(0, c)).toString(), expected[c]) << c;
    EXPECT_EQ(list.data(list.index(0, 0), ThreadListModel::IconRole).toInt(), 2);
    EXPECT_EQ(list.headerData(6, Qt::Horizontal).toString(), QStringLiteral("Thread Type"));
}

// Codes 0, 1 and 2 and the same codes plus 50 share a type; any other number, an empty code or a
// non-number gives a default ThreadType.
TEST(NewsThreadType, CodesGiveTextAndIcon)
{
    const struct
    {
        const char16_t *code;
        ThreadType type;
    } cases[] = {
        {u"0", {QStringLiteral(" Normal"), 1}},
        {u"50", {QStringLiteral(" Normal"), 1}},
        {u"1", {QStringLiteral(" Sticky"), 2}},
        {u"51", {QStringLiteral(" Sticky"), 2}},
        {u"2", {QStringLiteral(" Announcement"), 3}},
        {u"52", {QStringLiteral(" Announcement"), 3}},
        {u"7", {}},
        {u"", {}},
        {u"x", {}},
        {u"53", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(threadTypeOf(QStringView(c.code)), c.type)
            << QString::fromUtf16(c.code).toStdString();
}

TEST_F(NewsFixture, ListIsSortedByTypeTextWithUntypedRowsFirst)
{
    // Rows go in at the top, so rows of one type stand in reverse list order.
    board.MAKE_NEWS_INDEX(QStringLiteral("1|0|a|Norm|0|a|x\r\n"
                                         "2|0|a|Stick|1|a|x\r\n"
                                         "3|0|a|Ann|2|a|x\r\n"
                                         "4|0|a|Odd|7|a|x\r\n"
                                         "5|0|a|Norm2|50|a|x\r\n"));
    // Ascending by type text: the untyped Odd first, then Announcement, Normal, Sticky; Norm2
    // stays above Norm because it went in later at the top.
    EXPECT_EQ(column(ThreadListModel::Title),
              (QStringList{QStringLiteral("Odd"), QStringLiteral("Ann"), QStringLiteral("Norm2"),
                           QStringLiteral("Norm"), QStringLiteral("Stick")}));
    EXPECT_EQ(board.threadList().sortColumn(), ThreadListModel::Type);

    // A heading click sorts by that column; a second click reverses it.
    board.threadList().headingClicked(ThreadListModel::Id);
    // The first click on Id sorts ascending, replacing the type order.
    EXPECT_EQ(column(ThreadListModel::Id).join(u','), QStringLiteral("1,2,3,4,5"));
    board.threadList().headingClicked(ThreadListModel::Id);
    EXPECT_EQ(column(ThreadListModel::Id).join(u','), QStringLiteral("5,4,3,2,1"));
}

TEST_F(NewsFixture, RowsWithMissingFieldsOrABadNumberAreSkipped)
{
    // Only the last line survives: too few fields, a non-numeric id, an id past 32 bits and a
    // blank line are each dropped; a bare \n ending is accepted.
    board.MAKE_NEWS_INDEX(QStringLiteral("19|1|Di\r\n"
                                         "x|1|a|Bad number|0|a|b\r\n"
                                         "99999999999|1|a|Too big|0|a|b\r\n"
                                         "\r\n"
                                         "20| 12 replies|a|Good|0|a|b\n"));
    ASSERT_EQ(board.threadList().rowCount(), 1);
    EXPECT_EQ(board.threadList().row(0).title, QStringLiteral("Good"));
    // The replies field " 12 replies" reads as 12 from its leading number.
    EXPECT_EQ(board.threadList().row(0).replies, 12);
}

TEST_F(NewsFixture, NewThreadAndReplyBytes)
{
    // A new thread goes as one message followed by a list request.
    ASSERT_TRUE(board.postNews(std::nullopt, QStringLiteral("Hi"), QStringLiteral("Text")));
    ASSERT_EQ(hub.sent.size(), 2);
    // After the two code bytes comes a BE32 length of 7, covering Hi, a zero byte and Text.
    EXPECT_EQ(hub.sent[0], bytes({0x2F, 0x55, 0, 0, 0, 7, 'H', 'i', 0, 'T', 'e', 'x', 't'}));
    EXPECT_EQ(hub.sent[1], bytes({0x2F, 0x50}));

    hub.sent.clear();
    // A reply to 300 sends BE32 00 00 01 2C, a BE32 body length of 2 and ok, then asks for thread
    // 300 and for the list.
    ASSERT_TRUE(board.postNews(300, QString(), QStringLiteral("ok")));
    ASSERT_EQ(hub.sent.size(), 3);
    EXPECT_EQ(hub.sent[0], bytes({0x2F, 0x5A, 0, 0, 1, 0x2C, 0, 0, 0, 2, 'o', 'k'}));
    EXPECT_EQ(hub.sent[1], bytes({0x2F, 0x51, 0, 0, 1, 0x2C}));
    EXPECT_EQ(hub.sent[2], bytes({0x2F, 0x50}));
}

TEST_F(NewsFixture, PostRulesRefuseBlankSubjectAndTooLargeBody)
{
    // A subject made only of spaces or non-breaking spaces is refused for a new thread but not
    // checked for a reply; the body limit is 8192 characters, so 8193 is refused and 8192 sent.
    const struct
    {
        std::optional<quint32> thread;
        QString subject;
        QString body;
        QString message; // empty: sent
    } cases[] = {
        {std::nullopt, QStringLiteral("   "), QStringLiteral("b"),
         QStringLiteral("No subject entered for new thread.")},
        {std::nullopt, QString::fromUtf16(u" \u00A0 "), QStringLiteral("b"),
         QStringLiteral("No subject entered for new thread.")},
        {std::nullopt, QString::fromUtf16(u"\u00A0x"), QStringLiteral("b"), QString()},
        {std::nullopt, QStringLiteral("s"), QString(8193, u'a'),
         QStringLiteral("News post entered was too large to send to the hub (Maximum size 8KB).")},
        {7, QString(), QString(8193, u'a'),
         QStringLiteral("News post entered was too large to send to the hub (Maximum size 8KB).")},
        {7, QStringLiteral("   "), QString(8192, u'a'), QString()},
    };
    // Each case starts from empty send and alert logs, so the checks see only this post.
    for (const auto &c : cases) {
        hub.sent.clear();
        alerts.alerts.clear();
        const bool sent = board.postNews(c.thread, c.subject, c.body);
        EXPECT_EQ(sent, c.message.isEmpty()) << c.subject.toStdString();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(alerts.alerts.isEmpty());
            EXPECT_FALSE(hub.sent.isEmpty());
        } else {
            ASSERT_EQ(alerts.alerts.size(), 1);
            EXPECT_EQ(alerts.alerts[0].first, AlertSink::Information);
            EXPECT_EQ(alerts.alerts[0].second, c.message);
            EXPECT_TRUE(hub.sent.isEmpty());
        }
    }

    // The subject goes as typed, non-breaking spaces and all.
    hub.sent.clear();
    ASSERT_TRUE(board.postNews(std::nullopt, QString::fromUtf16(u"\u00A0x"), QStringLiteral("b")));
    // The non-breaking space goes out as the one byte 0xA0; the length 4 counts it, x, the zero
    // byte and b.
    EXPECT_EQ(hub.sent.value(0), bytes({0x2F, 0x55, 0, 0, 0, 4, 0xA0, 'x', 0, 'b'}));
}

// Only spaces count as blank here: a carriage return and newline are enough to enable posting.
TEST(NewsPost, PostNewsIsEnabledByAnyCharacterButABlank)
{
    EXPECT_FALSE(NewsBoard::postEnabled(u""));
    EXPECT_FALSE(NewsBoard::postEnabled(u"    "));
    EXPECT_TRUE(NewsBoard::postEnabled(u"\r\n"));
    EXPECT_TRUE(NewsBoard::postEnabled(u"  x "));
}

TEST_F(NewsFixture, SelectingAThreadAsksForItAndTheThreadShowsFormatted)
{
    board.MAKE_NEWS_INDEX(QStringLiteral("300|0|Bob|Hello|0|Bob|now\r\n"));
    QSignalSpy shown{&board, &NewsBoard::threadShown};
    // Selecting row 0 asks for thread 300 at once and shows a wait text until the thread arrives.
    board.selectThread(0);
    EXPECT_TRUE(board.loading());
    EXPECT_TRUE(board.replyEnabled());
    EXPECT_EQ(board.titleText(), QStringLiteral("Hello"));
    EXPECT_EQ(board.threadText(), QStringLiteral("Please wait..."));
    ASSERT_EQ(hub.sent.size(), 1);
    EXPECT_EQ(hub.sent[0], bytes({0x2F, 0x51, 0, 0, 1, 0x2C}));

    // The thread text is outside input: it reaches the view only escaped.
    const QString text = QStringLiteral("Hello\r\n{\\object} see http://x.org now");
    board.ShowNewsThread(300, text);
    EXPECT_EQ(shown.size(), 1);
    EXPECT_FALSE(board.loading());
    EXPECT_EQ(board.currentThread(), QStringLiteral("300"));
    EXPECT_EQ(board.threadText(), text);
    // The document is the formatted text behind one leading space, wrapped; read back, \r\n shows
    // as a space and a newline and {\object} stays plain text.
    EXPECT_EQ(board.threadDocument(), chat::wrapDocument(u' ' + chat::FormatRichText(text), 0));
    const auto shownText = [this] {
        QString shown;
        for (const chat::RtfRun &run : chat::RtfReader::read(board.threadDocument()))
            shown += run.text;
        return shown;
    };
    EXPECT_EQ(shownText().toStdString(), "Hello \n{\\object} see http://x.org now");
    // A thread that starts with a digit or a blank keeps it.
    board.ShowNewsThread(300, QStringLiteral("42 is the answer"));
    EXPECT_EQ(shownText(), QStringLiteral("42 is the answer"));
    board.ShowNewsThread(300, QStringLiteral(" indented"));
    EXPECT_EQ(shownText(), QStringLiteral(" indented"));

    // Reply takes the shown thread's title and locks the subject.
    const auto reply = board.replyTarget();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->thread, 300u);
    EXPECT_EQ(reply->subject, QStringLiteral("Hello"));
    EXPECT_FALSE(reply->subjectEditable);
    // A new thread targets no thread, labelled None.
    EXPECT_EQ(board.newThreadTarget().threadLabel(), QStringLiteral("None"));
}

TEST_F(NewsFixture, ReplyBeforeAnyThreadIsNothingAndConnectingEmptiesTheThread)
{
    EXPECT_FALSE(board.replyTarget().has_value());
    board.MAKE_NEWS_INDEX(QStringLiteral("5|0|a|T|0|a|b\r\n"));
    board.ShowNewsThread(5, QStringLiteral("body"));
    // Clearing empties the thread text, its id and the list, so no reply target is left.
    board.clearThread();
    EXPECT_TRUE(board.threadText().isEmpty());
    EXPECT_TRUE(board.currentThread().isEmpty());
    EXPECT_EQ(board.threadList().rowCount(), 0);
    EXPECT_FALSE(board.replyTarget().has_value());
}

// Someone else's reply shows without reopening: the list asked for again
// shows the thread on screen changed, and only then the thread is asked for.
TEST_F(NewsFixture, AReplyFromSomeoneElseBringsTheShownThreadAgain)
{
    const QByteArray threadRequest = bytes({0x2F, 0x51, 0, 0, 0, 5});
    // Thread 5 has one reply when it is shown.
    board.MAKE_NEWS_INDEX(QStringLiteral("5|0|a|T|1|a|noon\r\n6|0|a|U|0|a|noon\r\n"));
    board.ShowNewsThread(5, QStringLiteral("first"));
    hub.sent.clear();
    board.refresh();
    // Refresh asks only for the list; the shown thread is asked for later, and only if the list
    // shows it changed.
    EXPECT_EQ(hub.sent, QList<QByteArray>{bytes({0x2F, 0x50})});
    EXPECT_TRUE(board.threadText() == QStringLiteral("first")); // the refresh keeps it

    struct Step
    {
        const char *what;
        const char *list;
        bool asked;
    };
    // Only a change to thread 5's own row asks for it; a change to thread 6 or the same list again
    // does not, so each change is acted on once.
    const Step steps[] = {
        {"nothing new", "5|0|a|T|1|a|noon\r\n6|0|a|U|0|a|noon\r\n", false},
        {"another thread changed", "5|0|a|T|1|a|noon\r\n6|0|a|U|1|b|one\r\n", false},
        {"a reply", "5|0|a|T|2|bob|one\r\n6|0|a|U|1|b|one\r\n", true},
        {"the same again", "5|0|a|T|2|bob|one\r\n6|0|a|U|1|b|one\r\n", false},
    };
    for (const Step &step : steps) {
        hub.sent.clear();
        board.MAKE_NEWS_INDEX(QString::fromLatin1(step.list));
        EXPECT_EQ(hub.sent.contains(threadRequest), step.asked) << step.what;
    }
    hub.connected = false;
    board.refresh(); // no hub: nothing, and the hub is not declared lost
    EXPECT_EQ(hubLost, 0);
}

TEST_F(NewsFixture, OperatorActionsSendTheirPayloadThenAskForTheList)
{
    const struct
    {
        std::function<void()> act;
        QByteArray first;
    } cases[] = {
        {[&] { board.deleteThread(9); }, bytes({0x2F, 0x5F, 0, 0, 0, 9})},
        {[&] { board.makeNormal(9); }, bytes({0x2F, 0x64, 0, 0, 0, 9})},
        {[&] { board.makeSticky(9); }, bytes({0x2F, 0x65, 0, 0, 0, 9})},
        {[&] { board.makeAnnouncement(9); }, bytes({0x2F, 0x66, 0, 0, 0, 9})},
        {[&] { board.renameThread(9, QStringLiteral("New")); },
         bytes({0x2F, 0x60, 0, 0, 0, 9, 3, 'N', 'e', 'w'})},
    };
    for (const auto &c : cases) {
        hub.sent.clear();
        c.act();
        // Each action sends its message, then a list request so the list reflects the change.
        ASSERT_EQ(hub.sent.size(), 2);
        EXPECT_EQ(hub.sent[0], c.first);
        EXPECT_EQ(hub.sent[1], bytes({0x2F, 0x50}));
    }
    hub.sent.clear();
    // An empty new title sends nothing, not even the list request.
    board.renameThread(9, QString());
    EXPECT_TRUE(hub.sent.isEmpty());
}

TEST_F(NewsFixture, AFailedListRequestLosesTheHub)
{
    hub.connected = false;
    // A list request that cannot be sent runs the lost-hub callback; once connected again, a
    // request does not.
    board.RequestNewsList();
    EXPECT_EQ(hubLost, 1);
    hub.connected = true;
    board.RequestNewsList();
    EXPECT_EQ(hubLost, 1);
}
