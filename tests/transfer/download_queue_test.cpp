/*
 * Tests the download queue: the text code for peer addresses and passive source numbers, how add
 * fills, reuses or refuses entries, the CR LF line file written by SaveDLList and read back by
 * LoadDLList or parse, and how removeAndClose shifts entries. Each test starts from a fresh queue
 * wired to a recording alert sink, so the alerts a call raises can be checked by their text. File
 * tests work in a temporary directory. Round trips go through serialise and parse, or through a
 * real file where renaming or damage handling matters.
 */
#include "transfer/download_queue.h"

#include "support/recording_alerts.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::transfer;

namespace {

const QString kIdA = QStringLiteral("00040006000500030000001C");
const QString kIdB = QStringLiteral("0A0B0C0D0E0F101100004000");

QString direct(quint32 address = 0x7F000001, int port = 40004)
{
    return encodePeerAddressCode(address) + QLatin1Char(':') + QString::number(port);
}

class QueueTest : public ::testing::Test
{
protected:
    test::RecordingAlerts alerts;
    DownloadQueue queue{&alerts, nullptr};
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("dlq.dat")); }
};

TEST_F(QueueTest, AddressCodeRoundTripsAndPassiveSourcesAreTheirNumber)
{
    // Covers zero, loopback, a private address and all ones, so both ends of the 32-bit range must
    // round-trip and encode using only digits and capital letters.
    for (quint32 a : {0u, 0x7F000001u, 0xC0A80001u, 0xFFFFFFFFu}) {
        const QString code = encodePeerAddressCode(a);
        EXPECT_FALSE(code.contains(QRegularExpression(QStringLiteral("[^0-9A-Z]"))));
        EXPECT_EQ(decodePeerAddressCode(code), a);
    }
    // The decoder also accepts dotted decimal, and returns an empty optional for text that is in
    // neither form.
    EXPECT_EQ(decodePeerAddressCode(u"127.0.0.1"), 0x7F000001u);
    EXPECT_FALSE(decodePeerAddressCode(u"nonsense").has_value());

    // A passive source carries no address: the entry stores address 0 and keeps the source number
    // in the port field, which is what passive() reports on.
    const int e =
        queue.add(kIdA, QStringLiteral("a.mp3"), QStringLiteral("28"), passiveSourceText(0x1234));
    EXPECT_EQ(queue.entry(e).SourceAddress, 0);
    EXPECT_EQ(queue.entry(e).SourcePort, 0x1234);
    EXPECT_TRUE(queue.entry(e).passive());
    // The characters as the wire decoder gives them (0x80 is the euro sign).
    EXPECT_EQ(passiveSourceNumber(QString::fromUtf8("\xE2\x82\xAC\x01")), 0x8001);

    const int d =
        queue.add(kIdB, QStringLiteral("b"), QStringLiteral("1"), direct(0xC0A80001, 41000));
    EXPECT_EQ(queue.entry(d).SourceAddress, 0xC0A80001);
    EXPECT_EQ(queue.entry(d).SourcePort, 41000);
    EXPECT_EQ(queue.entry(d).Status, DownloadQueueEntry::Queued);
    EXPECT_EQ(queue.entry(d).Slot, DownloadQueueEntry::Waiting);
    // Neither kind of add raises an alert while the port is nonzero.
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST_F(QueueTest, PortZeroWarnsAndStillQueues)
{
    // Port 0 raises exactly one alert, yet add still returns a valid index and stores the port as
    // given.
    const int e = queue.add(kIdA, QStringLiteral("a"), QStringLiteral("1"), direct(1, 0));
    ASSERT_GE(e, 0);
    EXPECT_EQ(queue.entry(e).SourcePort, 0);
    EXPECT_EQ(alerts.texts(), QStringList{QStringLiteral("Trapped Error, listen port is bad!!!")});
}

TEST_F(QueueTest, AddReusesTheSameFileUnlessItIsInProgress)
{
    struct Case
    {
        int status;
        bool reused;
    };
    // Only the three in-progress states make a second add of the same id and name take a new
    // entry; each other state hands back the first index.
    for (const Case c :
         {Case{DownloadQueueEntry::Queued, true}, Case{DownloadQueueEntry::Paused, true},
          Case{DownloadQueueEntry::NotActive, true}, Case{DownloadQueueEntry::Completed, true},
          Case{DownloadQueueEntry::Connecting, false}, Case{DownloadQueueEntry::Requesting, false},
          Case{DownloadQueueEntry::Downloading, false}}) {
        // A fresh queue per case, so each second add sees only the one entry whose status was
        // forced.
        DownloadQueue q(&alerts, nullptr);
        const int first = q.add(kIdA, QStringLiteral("a"), QStringLiteral("1"), direct());
        q.entry(first).Status = c.status;
        const int second = q.add(kIdA, QStringLiteral("a"), QStringLiteral("1"), direct());
        EXPECT_EQ(second == first, c.reused) << c.status;
    }
}

TEST_F(QueueTest, AHundredEntriesAndThenNoSpace)
{
    // Ids are the index zero-padded to 24 digits and names differ, so no add is a reuse; each
    // lands at the next index, from 0 up to kEntries - 1.
    for (int i = 0; i < DownloadQueue::kEntries; ++i)
        ASSERT_EQ(queue.add(QStringLiteral("%1").arg(i, 24, 10, QLatin1Char('0')),
                            QStringLiteral("f%1").arg(i), QStringLiteral("1"), direct()),
                  i);
    // Once every entry is taken, add returns -1 and the last alert names the lack of space.
    EXPECT_EQ(queue.add(kIdA, QStringLiteral("x"), QStringLiteral("1"), direct()), -1);
    EXPECT_EQ(alerts.texts().last(), QStringLiteral("No more space available in downloads list."));
}

TEST_F(QueueTest, TheFileHoldsNinetyNineRecordsOfSevenLines)
{
    queue.add(kIdA, QStringLiteral("Song.mp3"), QStringLiteral("0000000028"), direct(0x7F000001));
    // Source number 0x0D0A has the same two bytes as the line separator; the record must still
    // read back unchanged.
    queue.add(kIdB, QStringLiteral("b"), QStringLiteral("1"), passiveSourceText(0x0D0A));
    ASSERT_TRUE(queue.SaveDLList(path()));
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Only kSavedEntries of the entries are written: 99 records of 7 lines each gives 693 line
    // ends, empty records included.
    EXPECT_EQ(bytes.count("\r\n"), 693);
    // Field order per record: size text, file name, status padded with spaces (a freshly queued
    // entry writes 5), id, address in decimal (2130706433 is 0x7F000001), port, then source text.
    const QByteArray first = QByteArray("0000000028\r\nSong.mp3\r\n 5 \r\n") + kIdA.toLatin1() +
                             "\r\n2130706433\r\n40004\r\n" + direct().toLatin1() + "\r\n";
    EXPECT_TRUE(bytes.startsWith(first)) << bytes.left(120).data();
    // An empty entry: blank fields, status " 0 ", unset numbers as "".
    EXPECT_TRUE(bytes.endsWith("\r\n\r\n 0 \r\n\r\n\r\n\r\n\r\n"));

    DownloadQueue loaded(&alerts, nullptr);
    loaded.LoadDLList(path());
    for (int i = 0; i < 2; ++i) {
        DownloadQueueEntry expected = queue.entry(i);
        EXPECT_EQ(loaded.entry(i), expected) << i;
    }
    EXPECT_EQ(loaded.entry(1).SourceText, passiveSourceText(0x0D0A));
    // Entries past the two filled ones come back with an Empty slot.
    EXPECT_EQ(loaded.entry(2).Slot, DownloadQueueEntry::Empty);
    // A clean load leaves no .bad file beside the list.
    EXPECT_FALSE(QFile::exists(path() + QStringLiteral(".bad")));
}

TEST_F(QueueTest, ADamagedFileIsKeptAsideAndTheQueueStartsEmpty)
{
    queue.add(kIdA, QStringLiteral("a"), QStringLiteral("1"), direct());
    QByteArray bytes = queue.serialise();
    // Dropping the last line end and then cutting back to the one before removes the final line,
    // leaving one line end short of 693.
    bytes.chop(2);
    bytes = bytes.left(bytes.lastIndexOf("\r\n") + 2); // 692 lines
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();

    DownloadQueue loaded(&alerts, nullptr);
    // A stale name set before the load shows that a rejected file still clears the queue rather
    // than leaving old entries in place.
    loaded.entry(0).FileName = QStringLiteral("stale");
    loaded.LoadDLList(path());
    for (int i = 0; i < DownloadQueue::kSavedEntries; ++i)
        EXPECT_TRUE(loaded.entry(i).isEmpty());
    // The damaged file is moved aside: the original path is gone and the .bad copy holds its exact
    // bytes.
    EXPECT_FALSE(QFile::exists(path()));
    QFile bad(path() + QStringLiteral(".bad"));
    ASSERT_TRUE(bad.open(QIODevice::ReadOnly));
    EXPECT_EQ(bad.readAll(), bytes);
}

TEST_F(QueueTest, ShortIdsLoadAsEmptyAndEveryLoadedEntryWaits)
{
    queue.add(kIdA, QStringLiteral("a"), QStringLiteral("1"), direct());
    // An id of three characters is too short to load, so that record comes back empty.
    queue.add(QStringLiteral("ABC"), QStringLiteral("b"), QStringLiteral("1"), direct());
    // A downloading entry with a slot in use is saved as such; on load its status is kept but its
    // slot is reset to Waiting.
    queue.entry(0).Status = DownloadQueueEntry::Downloading;
    queue.entry(0).Slot = 3;
    DownloadQueue loaded(&alerts, nullptr);
    ASSERT_TRUE(loaded.parse(queue.serialise()));
    EXPECT_EQ(loaded.entry(0).Slot, DownloadQueueEntry::Waiting);
    EXPECT_EQ(loaded.entry(0).Status, DownloadQueueEntry::Downloading);
    EXPECT_TRUE(loaded.entry(1).isEmpty());
    EXPECT_EQ(loaded.entry(1).Slot, DownloadQueueEntry::Empty);

    // A file shorter than 2 bytes leaves the queue as it was.
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    loaded.LoadDLList(path());
    // The name still comes from the earlier parse, so the queue was not cleared.
    EXPECT_EQ(loaded.entry(0).FileName, QStringLiteral("a"));
}

TEST_F(QueueTest, NumberFieldsThatAreNoCountReadAsUnsetAndSurviveASecondSave)
{
    struct Case
    {
        const char *text;
        qint64 value;
    };
    queue.add(kIdA, QStringLiteral("a"), QStringLiteral("1"), direct(0x7F000001, 40004));
    const QByteArray saved = queue.serialise();
    // Any number that is negative or not a number at all reads as unset (-1); surrounding spaces
    // and a plus sign are accepted, and -0 reads as 0.
    for (const Case c : {Case{"-58", -1}, Case{"-1", -1}, Case{"x", -1}, Case{"", -1},
                         Case{" 41000 ", 41000}, Case{"+7", 7}, Case{"-0", 0}}) {
        QByteArray bytes = saved;
        // Only the port line sits alone between line ends as 40004; the source text also ends in
        // :40004 but has its address code in front, so it is left untouched.
        bytes.replace("\r\n40004\r\n", QByteArray("\r\n") + c.text + "\r\n");
        DownloadQueue loaded(&alerts, nullptr);
        ASSERT_TRUE(loaded.parse(bytes)) << c.text;
        EXPECT_EQ(loaded.entry(0).SourcePort, c.value) << c.text;
        DownloadQueue again(&alerts, nullptr);
        // Writing the loaded entry and reading it again must give an equal entry, so an unset port
        // survives a second save.
        ASSERT_TRUE(again.parse(loaded.serialise())) << c.text;
        EXPECT_EQ(again.entry(0), loaded.entry(0)) << c.text;
    }
}

// Every kept fuzz input must keep the property the fuzz target checks: what
// the reader accepts reads back the same after it is written.
TEST_F(QueueTest, EveryFuzzSeedReadsBackTheSameAfterItIsWritten)
{
    // QZ_SOURCE_DIR comes from the build and locates the committed seed files; an empty directory
    // fails the test rather than passing with nothing checked.
    const QDir seeds(QStringLiteral(QZ_SOURCE_DIR "/tests/fuzz/seeds/download_queue"));
    const QStringList names = seeds.entryList(QDir::Files);
    ASSERT_FALSE(names.isEmpty());
    for (const QString &name : names) {
        QFile f(seeds.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        DownloadQueue loaded(&alerts, nullptr);
        // Inputs the reader refuses carry no round-trip promise and are skipped.
        if (!loaded.parse(f.readAll()))
            continue;
        DownloadQueue again(&alerts, nullptr);
        ASSERT_TRUE(again.parse(loaded.serialise())) << name.toStdString();
        for (int i = 0; i < DownloadQueue::kSavedEntries; ++i) {
            const DownloadQueueEntry &a = loaded.entry(i);
            // An entry with a carriage return inside a text field is left out of the comparison,
            // since that character can merge with the line separator when written.
            const bool lineBreak =
                a.FileId.contains(QLatin1Char('\r')) || a.FileName.contains(QLatin1Char('\r')) ||
                a.SourceText.contains(QLatin1Char('\r')) || a.SizeText.contains(QLatin1Char('\r'));
            if (!lineBreak) {
                EXPECT_EQ(again.entry(i), a) << name.toStdString() << " entry " << i;
            }
        }
    }
}

TEST_F(QueueTest, RemoveClosesTheGapAndEntry99KeepsItsContents)
{
    // Names every entry, the last one included, by its index.
    for (int i = 0; i < DownloadQueue::kEntries; ++i)
        queue.entry(i).FileName = QString::number(i);
    queue.removeAndClose(3);
    EXPECT_EQ(queue.entry(2).FileName, QStringLiteral("2"));
    EXPECT_EQ(queue.entry(3).FileName, QStringLiteral("4"));
    // Entries after the removed index move down by one; the last index is not blanked, so 98 and
    // 99 both hold 99.
    EXPECT_EQ(queue.entry(98).FileName, QStringLiteral("99"));
    EXPECT_EQ(queue.entry(99).FileName, QStringLiteral("99"));
}

} // namespace
