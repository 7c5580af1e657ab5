/*
 * Round-trips the payload formats carried inside hub messages: result blocks of file records, the
 * news thread list, and game high-score lists with their check code. Builders leave out or rewrite
 * whatever the format cannot carry. Parsers stop or pad instead of reading past damaged input.
 */
#include "protocol/high_scores.h"
#include "protocol/news_payloads.h"
#include "protocol/result_block.h"

#include "wire_test_support.h"

#include <gtest/gtest.h>

using namespace qz;
using wiretest::wireBytes;

// Each record is a BE16 length, then the 12-byte file id, then the path at one byte per character.
// So 29 is 12 + 17, and the second path's é and € take one byte each, giving 12 + 18 = 30.
TEST(ResultBlock, RecordsRoundTripAndNameTheFileAndFolder)
{
    const QByteArray id1(12, '\x01');
    const QByteArray id2 = QByteArray::fromHex("00ABFF010203040506070809");
    const QList<ResultRecord> records = {
        {id1, QStringLiteral("C:\\Music\\song.mp3")},
        {id2, QString::fromUtf16(u"D:\\Caf\u00E9\\menu \u20AC.txt")},
    };
    const QByteArray block = buildResultBlock(records);
    EXPECT_EQ(block, wireBytes(0, 29, id1, "C:\\Music\\song.mp3") +
                         wireBytes(0, 30, id2, "D:\\Caf\xE9\\menu ", 0x80, ".txt"));
    const ResultBlockParse p = parseResultBlock(block);
    EXPECT_EQ(p.status, ParseStatus::Complete);
    EXPECT_EQ(p.records, records);
    // The file name is what follows the last backslash and the folder is what precedes it. A path
    // with no backslash is all file name and has no folder.
    EXPECT_EQ(p.records[0].fileName(), QStringLiteral("song.mp3"));
    EXPECT_EQ(p.records[0].folder(), QStringLiteral("C:\\Music"));

    const ResultRecord bare{id1, QStringLiteral("nofolder")};
    EXPECT_EQ(bare.fileName(), QStringLiteral("nofolder"));
    EXPECT_EQ(bare.folder(), QString());
}

// Each bad tail follows one good 15-byte record. Parsing keeps that record, reports Malformed and
// consumes only the record's bytes. A length past the end counts as malformed rather than
// incomplete.
TEST(ResultBlock, DamagedRecordsStopTheParseAfterTheGoodOnes)
{
    const QByteArray good = wireBytes(0, 13, QByteArray(12, '\x01'), "a");
    const struct
    {
        const char *what;
        QByteArray tail;
    } cases[] = {
        {"half a length", wireBytes(0)},
        {"a length shorter than the file id", wireBytes(0, 11, QByteArray(11, '\x02'))},
        {"a length of zero", wireBytes(0, 0)},
        {"a length past the end", wireBytes(0xFF, 0xFF, QByteArray(12, '\x02'), "abc")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ResultBlockParse p = parseResultBlock(good + c.tail);
        EXPECT_EQ(p.status, ParseStatus::Malformed);
        ASSERT_EQ(p.records.size(), 1);
        EXPECT_EQ(p.consumed, good.size());
    }
    // An empty block is complete with no records.
    EXPECT_EQ(parseResultBlock({}).status, ParseStatus::Complete);
}

// A record is left out when its id is not 12 bytes, or when id plus path would exceed the BE16
// length. A path of 65535 - 12 characters is the longest and gives the length 0xFFFF.
TEST(ResultBlock, RecordsThatCannotBeEncodedAreLeftOut)
{
    const ResultRecord shortId{QByteArray(11, '\x01'), QStringLiteral("C:\\a")};
    const ResultRecord longPath{QByteArray(12, '\x01'), wiretest::textOfLength(65535 - 11)};
    const ResultRecord longest{QByteArray(12, '\x01'), wiretest::textOfLength(65535 - 12)};
    EXPECT_TRUE(buildResultRecord(shortId).isEmpty());
    EXPECT_TRUE(buildResultRecord(longPath).isEmpty());
    EXPECT_EQ(buildResultRecord(longest).first(2), wireBytes(0xFF, 0xFF));
    EXPECT_EQ(parseResultBlock(buildResultBlock({shortId, longest, longPath})).records,
              QList<ResultRecord>{longest});
}

// Rows end at CRLF or a bare LF, empty lines are dropped, and fields are split at '|'.
TEST(NewsThreadList, RowsAreSplitAtLineBreaksAndBars)
{
    const auto rows = news::parseThreadList(
        u"17|3|Bob|Welcome|51|Ann|today\r\n\r\n18|0|Cy|Hi|0|Cy|now\n19|1|Di\r\n");
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0],
              (news::ThreadListRow{QStringLiteral("17"), QStringLiteral("3"), QStringLiteral("Bob"),
                                   QStringLiteral("Welcome"), QStringLiteral("51"),
                                   QStringLiteral("Ann"), QStringLiteral("today")}));
    EXPECT_EQ(rows[1].title, QStringLiteral("Hi"));
    // A short row gets empty fields instead of reading past its end.
    EXPECT_EQ(rows[2].started, QStringLiteral("Di"));
    EXPECT_EQ(rows[2].title, QString());
    EXPECT_EQ(rows[2].lastPost, QString());
}

TEST(NewsThreadList, BuildKeepsEveryRowOnItsLineAndEveryFieldInPlace)
{
    const QList<news::ThreadListRow> rows = {
        {QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("Ann"),
         QStringLiteral("a|b\r\nc"), QStringLiteral("2"), QStringLiteral("Bo"),
         QStringLiteral("now")},
    };
    const QString text = news::buildThreadList(rows);
    EXPECT_EQ(text, QString::fromUtf16(u"1|0|Ann|a\u00A6b  c|2|Bo|now\r\n"));
    const auto back = news::parseThreadList(text);
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0].type, QStringLiteral("2"));
    EXPECT_EQ(back[0].lastPost, QStringLiteral("now"));
}

TEST(HighScores, EntriesAreNameBraceScoreBrace)
{
    // The list is name{score} repeated with no separator. Parsing stops at the first entry that
    // has no closing brace.
    const auto entries = games::parseHighScores(u"Ann{500}Bob{30}Cy{0}Di{-150}Ed{7}");
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[0], (games::HighScoreEntry{QStringLiteral("Ann"), QStringLiteral("500")}));
    EXPECT_EQ(entries[3].score, QStringLiteral("-150"));
    EXPECT_EQ(games::buildHighScores(entries), QStringLiteral("Ann{500}Bob{30}Cy{0}Di{-150}Ed{7}"));

    // Fewer entries, a cut-off last one, nothing at all.
    EXPECT_EQ(games::parseHighScores(u"Ann{500}Bob{3").size(), 1);
    EXPECT_EQ(games::parseHighScores(u"Ann").size(), 0);
    EXPECT_EQ(games::parseHighScores(u"").size(), 0);

    // Braces inside a name cannot be carried.
    EXPECT_EQ(games::buildHighScores({{QStringLiteral("a{b}"), QStringLiteral("1")}}),
              QStringLiteral("a(b){1}"));
}

TEST(HighScores, CheckCodeDependsOnNickAndScore)
{
    // The test expects a decimal number of at most 10 digits that is the same for the same input.
    // It should differ when either field changes, or when the split between the two fields moves.
    const QString code = games::scoreCheckCode(u"Ann", u"500");
    EXPECT_EQ(code, games::scoreCheckCode(u"Ann", u"500"));
    EXPECT_NE(code, games::scoreCheckCode(u"Ann", u"501"));
    EXPECT_NE(code, games::scoreCheckCode(u"Anne", u"500"));
    // The field boundary counts: "An" + "n500" is another pair.
    EXPECT_NE(code, games::scoreCheckCode(u"An", u"n500"));
    bool isNumber = false;
    code.toULongLong(&isNumber);
    EXPECT_TRUE(isNumber);
    EXPECT_LE(code.size(), 10); // fits the U8 text of the score report
}
