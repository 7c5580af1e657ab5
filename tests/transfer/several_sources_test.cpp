#include "design_uploader.h"
#include "transfer_fixture.h"

#include "transfer/partial_record.h"
#include "transfer/transfer_list_models.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

using namespace qz;
using namespace qz::test;
using namespace qz::transfer;

namespace {

constexpr qint64 kBlock = 16384;

// One file offered by four uploaders built to the design, fetched by a
// downloader that takes four sources at once.
struct FourSources
{
    FourSources(qint64 size, int throttlePasses, const std::vector<QByteArray> &contents)
        : id(testFileId(size, 404))
    {
        for (const QByteArray &c : contents)
            ups.push_back(std::make_unique<DesignUploader>(
                QHash<QByteArray, QByteArray>{{id.toLatin1(), c}}, throttlePasses));
        d.down.setSourcesAtOnce(4);
        d.settings.setDownloadSlotCount(4);
    }

    int start()
    {
        for (size_t i = 1; i < ups.size(); ++i)
            d.down.addKnownSource(id, QStringLiteral("four.bin"), QString(), ups[i]->source());
        d.down.Add2DLQ(id, QStringLiteral("four.bin"), QStringLiteral("0000000001"),
                       ups[0]->source(), true);
        return d.down.queue().findFileId(id);
    }
    bool completed(int e)
    {
        return waitFor(
            [&] {
                d.down.RefreshDownloadList();
                return d.down.statusText(e) == QStringLiteral("Completed");
            },
            30000);
    }
    QString status(int e) const
    {
        return d.down.statusText(e) + QStringLiteral(" | ") + d.alerts.texts().join(u'|');
    }
    qint64 bytesSent() const
    {
        qint64 n = 0;
        for (const auto &u : ups)
            n += u->sentBytes;
        return n;
    }
    QString partial() const { return d.downloads() + id + QStringLiteral(".qpf"); }

    QString id;
    TransferPeer d{QStringLiteral("Dan")};
    std::vector<std::unique_ptr<DesignUploader>> ups;
};

TEST(SeveralSources, FourSourcesAlikeGiveTheIdenticalFileAndEachGivesAPart)
{
    struct Case
    {
        int throttlePasses;
        qint64 size;
    };
    for (const Case c :
         {Case{0, 64 * kBlock + 777}, Case{3, 48 * kBlock + 1}, Case{2, 40 * kBlock}}) {
        SCOPED_TRACE(testing::Message() << c.throttlePasses << " passes, " << c.size << " bytes");
        const QByteArray content = testBytes(c.size, 31);
        FourSources f(c.size, c.throttlePasses, {content, content, content, content});
        const int e = f.start();
        ASSERT_TRUE(f.completed(e)) << f.status(e).toStdString();
        EXPECT_EQ(readFile(f.d.downloads() + QStringLiteral("four.bin")), content);
        EXPECT_TRUE(f.d.alerts.alerts.isEmpty()) << f.status(e).toStdString();
        for (const auto &u : f.ups)
            EXPECT_GT(u->blocksSent, 0);
        // Every byte once, besides a proof or a compared block per piece
        // and the blocks a throttled uploader skipped and sent again later.
        EXPECT_LE(f.bytesSent(), c.size + 16 * kBlock);
        EXPECT_FALSE(QFile::exists(f.d.downloads() + f.id + QStringLiteral(".qpr")));
        // Nothing is left fetching.
        for (int s = 0; s < DownloadEngine::kServedSlots; ++s)
            EXPECT_NE(f.d.down.slot(s).State, DownloadSlot::Downloading) << s;
    }
}

// One source has another file under the same id: it agrees with the others
// over the bytes the id samples and differs after them. Wherever it joins,
// it must prove itself on bytes the file holds before it writes one, so the
// file completes identical to the honest one and the row names it.
TEST(SeveralSources, ASourceWithAnotherFileIsDroppedAndNothingOfItIsMixedIn)
{
    const qint64 size = 64 * kBlock + 300;
    const QByteArray honest = testBytes(size, 8);
    QByteArray poisoned = honest;
    for (qint64 i = 16456; i < size; ++i)
        poisoned[i] = static_cast<char>(honest.at(i) ^ 0x5A);
    for (const size_t bad : {size_t(1), size_t(2), size_t(3)}) {
        SCOPED_TRACE(bad);
        std::vector<QByteArray> contents(4, honest);
        contents[bad] = poisoned;
        FourSources f(size, 2, contents);
        const int e = f.start();
        ASSERT_TRUE(f.completed(e)) << f.status(e).toStdString();
        EXPECT_EQ(readFile(f.d.downloads() + QStringLiteral("four.bin")), honest);
        const QString badSource = f.ups[bad]->source();
        EXPECT_FALSE(f.d.down.knownSources(f.id).contains(badSource));
        EXPECT_TRUE(f.d.alerts.texts().join(u'|').contains(QStringLiteral("different file")));
        EXPECT_EQ(f.ups[bad]->connections, 1);
    }
}

// Sources found while several already fetch (a search answering late)
// join at once, up to the number at once.
TEST(SeveralSources, ASourceFoundWhileSeveralFetchJoinsThem)
{
    const qint64 size = 64 * kBlock + 5;
    const QByteArray content = testBytes(size, 17);
    FourSources f(size, 3, {content, content, content, content});
    f.d.down.setSourcesAtOnce(3);
    f.d.down.addKnownSource(f.id, QStringLiteral("four.bin"), QString(), f.ups[1]->source());
    f.d.down.Add2DLQ(f.id, QStringLiteral("four.bin"), QStringLiteral("0000000001"),
                     f.ups[0]->source(), true);
    const int e = f.d.down.queue().findFileId(f.id);
    ASSERT_TRUE(waitFor([&] { return f.ups[1]->blocksSent > 0; }));
    for (size_t i = 2; i < 4; ++i)
        f.d.down.addKnownSource(f.id, QStringLiteral("four.bin"), QString(), f.ups[i]->source());
    EXPECT_EQ(f.d.down.slotsOf(f.id).size(), 3);
    ASSERT_TRUE(f.completed(e)) << f.status(e).toStdString();
    EXPECT_EQ(readFile(f.d.downloads() + QStringLiteral("four.bin")), content);
    EXPECT_GT(f.ups[2]->blocksSent, 0);
    EXPECT_EQ(f.ups[3]->connections, 0) << "three at once";
}

// Near the end, a source much faster than another takes over the slow
// one's last piece; the slow one is let go before the file is whole, and
// the file is still identical. (The plan's rates run on the engine's clock,
// moved here as the test waits.)
TEST(SeveralSources, AFastSourceTakesOverASlowOnesLastPiece)
{
    const qint64 size = 48 * kBlock + 9;
    const QByteArray content = testBytes(size, 23);
    FourSources f(size, 1, {content, content});
    f.ups[1]->intervalMs = 40 * 50; // one block every 40 of its passes
    const int e = f.start();
    bool slowLetGoEarly = false;
    ASSERT_TRUE(waitFor(
        [&] {
            f.d.clock.advanceMs(200);
            f.d.down.RefreshDownloadList();
            const bool done = f.d.down.statusText(e) == QStringLiteral("Completed");
            slowLetGoEarly = slowLetGoEarly || (!done && f.ups[1]->gotEnd);
            return done;
        },
        30000))
        << f.status(e).toStdString();
    EXPECT_EQ(readFile(f.d.downloads() + QStringLiteral("four.bin")), content);
    EXPECT_TRUE(slowLetGoEarly) << f.ups[0]->blocksSent << " " << f.ups[1]->blocksSent << " "
                                << f.ups[1]->gotEnd << " " << f.ups[1]->connections;
    EXPECT_GT(f.ups[1]->blocksSent, 0);
    EXPECT_LT(f.ups[1]->blocksSent, 12);
    EXPECT_TRUE(f.d.alerts.alerts.isEmpty()) << f.status(e).toStdString();
}

TEST(SeveralSources, ASourceThatDiesMidPieceLeavesItsRestToTheOthers)
{
    const qint64 size = 56 * kBlock + 99;
    const QByteArray content = testBytes(size, 12);
    for (const size_t dying : {size_t(0), size_t(2)}) {
        SCOPED_TRACE(dying);
        FourSources f(size, 2, {content, content, content, content});
        f.ups[dying]->dieAfterBlocks = 5;
        const int e = f.start();
        ASSERT_TRUE(f.completed(e)) << f.status(e).toStdString();
        EXPECT_EQ(readFile(f.d.downloads() + QStringLiteral("four.bin")), content);
        EXPECT_EQ(f.ups[dying]->blocksSent, 5);
        EXPECT_FALSE(QFile::exists(f.d.downloads() + f.id + QStringLiteral(".qpr")));
    }
}

// Paused half-way, the partial file holds pieces with holes between them;
// the record beside it says which. Started again, the download fetches the
// holes and no more than a compared block or a proof per piece.
TEST(SeveralSources, AResumeFetchesOnlyTheHolesTheRecordNames)
{
    const qint64 size = 80 * kBlock + 5;
    const QByteArray content = testBytes(size, 21);
    FourSources f(size, 3, {content, content, content, content});
    const int e = f.start();
    ASSERT_TRUE(waitFor([&] { return f.bytesSent() >= size / 2; }, 30000));
    f.d.down.pauseEntry(e);
    const auto record = PartialRecord::load(f.d.downloads() + f.id + QStringLiteral(".qpr"), size);
    ASSERT_TRUE(record);
    const QByteArray held = readFile(f.partial());
    qint64 have = 0;
    for (const auto &[start, end] : record->ranges()) {
        ASSERT_LE(end, held.size());
        EXPECT_EQ(held.mid(start, end - start), content.mid(start, end - start));
        have += end - start;
    }
    EXPECT_GT(record->ranges().size(), 1u) << "pieces with holes between them";
    const qint64 before = f.bytesSent();
    const int pieces = 2 * static_cast<int>(record->ranges().size()) + 8;

    f.d.down.startEntry(e);
    ASSERT_TRUE(f.completed(e)) << f.status(e).toStdString();
    EXPECT_EQ(readFile(f.d.downloads() + QStringLiteral("four.bin")), content);
    EXPECT_LE(f.bytesSent() - before, size - have + pieces * kBlock);
}

// The row counts the sources fetching and adds their rates; its tip names
// each source with its state, its rate and the piece it fetches, and the
// one with another file as such.
TEST(SeveralSources, TheRowCountsItsSourcesAndTheTipSaysWhoFetchesWhichPiece)
{
    const qint64 size = 160 * kBlock;
    const QByteArray honest = testBytes(size, 3);
    QByteArray poisoned = honest;
    for (qint64 i = 20000; i < size; ++i)
        poisoned[i] = static_cast<char>(~honest.at(i));
    FourSources f(size, 3, {honest, honest, honest, poisoned});
    DownloadListModel model(f.d.down, f.d.clock);
    const int e = f.start();
    auto cell = [&](int column) {
        return model.data(model.index(e, column), Qt::DisplayRole).toString();
    };
    // A moment with several sources fetching and the other file found.
    qsizetype seen = 0;
    QString user, rate, tipText;
    ASSERT_TRUE(waitFor(
        [&] {
            const qsizetype n = f.d.down.slotsOf(f.id).size();
            const QString t = model.data(model.index(e, 0), Qt::ToolTipRole).toString();
            if (n >= 2 && t.contains(QStringLiteral("Different file")) &&
                t.contains(QStringLiteral(", bytes "))) {
                seen = n;
                user = cell(DownloadListModel::User);
                rate = cell(DownloadListModel::Rate);
                tipText = t;
                return true;
            }
            f.d.down.RefreshDownloadList();
            return f.d.down.statusText(e) == QStringLiteral("Completed");
        },
        30000))
        << f.status(e).toStdString();
    ASSERT_GE(seen, 2) << "the file completed before several sources were seen together";
    EXPECT_EQ(user, QStringLiteral("%1 sources").arg(seen));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^ \\[\\d+\\.\\d\\dKB/s\\]$")).match(rate).hasMatch())
        << rate.toStdString();
    const QStringList tip = tipText.split(u'\n');
    ASSERT_EQ(tip.size(), 4);
    int pieces = 0;
    for (const QString &line : tip) {
        if (line.contains(f.ups[3]->source()))
            EXPECT_TRUE(line.endsWith(QStringLiteral(": Different file"))) << line.toStdString();
        else if (QRegularExpression(QStringLiteral(", bytes [\\d,]+-[\\d,]+$"))
                     .match(line)
                     .hasMatch())
            ++pieces;
    }
    EXPECT_GE(pieces, 1) << tip.join(u'|').toStdString();
    ASSERT_TRUE(f.completed(e)) << f.status(e).toStdString();
    EXPECT_EQ(readFile(f.d.downloads() + QStringLiteral("four.bin")), honest);
}

// The downloader of the kill test, run as its own process (see below).
TEST(SeveralSourcesChild, Download)
{
    const QString folder = qEnvironmentVariable("QZ_PIECES_CHILD_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "run by SeveralSources.KilledMidDownloadAndStartedAgainItResumesExactly";
    const QString id = qEnvironmentVariable("QZ_PIECES_CHILD_ID");
    const QStringList sources =
        qEnvironmentVariable("QZ_PIECES_CHILD_SOURCES").split(u',', Qt::SkipEmptyParts);
    ASSERT_EQ(sources.size(), 4);
    TransferPeer d(QStringLiteral("Dan"));
    d.settings.set<SettingKey::SAVEPATH>(folder + u'/');
    d.settings.setDownloadSlotCount(4);
    d.down.setSourcesAtOnce(4);
    // The engine's 50 ms pass, as the program runs it, and its clock with it.
    QTimer passes;
    QObject::connect(&passes, &QTimer::timeout, &passes, [&d] {
        d.clock.advanceMs(50);
        d.down.ModOutbound();
    });
    passes.start(50);
    for (const QString &source : sources.mid(1))
        d.down.addKnownSource(id, QStringLiteral("four.bin"), QString(), source);
    d.down.Add2DLQ(id, QStringLiteral("four.bin"), QStringLiteral("0000000001"), sources.at(0),
                   true);
    ASSERT_TRUE(
        waitFor([&] { return QFile::exists(folder + QStringLiteral("/four.bin")); }, 120000));
}

// kill -9 while four sources fetch, then the same download started again
// in a new process on the same folder: the record vouched only for bytes
// the file held, and the resume fetches the holes and, per piece, no more
// than one compared block and one proof.
TEST(SeveralSources, KilledMidDownloadAndStartedAgainItResumesExactly)
{
    const qint64 size = 160 * kBlock + 77;
    const QByteArray content = testBytes(size, 44);
    FourSources f(size, 6, {content, content, content, content});
    QTemporaryDir folder;
    QStringList sources;
    for (const auto &u : f.ups)
        sources.append(u->source());
    auto startChild = [&](QProcess &child) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QZ_PIECES_CHILD_FOLDER"), folder.path());
        env.insert(QStringLiteral("QZ_PIECES_CHILD_ID"), f.id);
        env.insert(QStringLiteral("QZ_PIECES_CHILD_SOURCES"), sources.join(u','));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SeveralSourcesChild.Download")});
        return child.waitForStarted(10000);
    };
    const QString qpr = folder.filePath(f.id + QStringLiteral(".qpr"));
    const QString qpf = folder.filePath(f.id + QStringLiteral(".qpf"));
    {
        QProcess child;
        ASSERT_TRUE(startChild(child));
        // Killed while every source has a piece going.
        ASSERT_TRUE(waitFor(
            [&] {
                const auto r = PartialRecord::load(qpr, size);
                if (!r)
                    return false;
                qint64 n = 0;
                for (const auto &[start, end] : r->ranges())
                    n += end - start;
                return r->ranges().size() >= 3 && n >= size / 3;
            },
            60000))
            << child.readAll().toStdString();
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(waitFor([&] { return child.state() == QProcess::NotRunning; }));
    }
    const auto record = PartialRecord::load(qpr, size);
    ASSERT_TRUE(record);
    const QByteArray held = readFile(qpf);
    qint64 have = 0;
    for (const auto &[start, end] : record->ranges()) {
        ASSERT_LE(end, held.size());
        ASSERT_EQ(held.mid(start, end - start), content.mid(start, end - start))
            << start << "-" << end;
        have += end - start;
    }
    EXPECT_LT(have, size);
    const qint64 before = f.bytesSent();

    QProcess again;
    ASSERT_TRUE(startChild(again));
    ASSERT_TRUE(waitFor([&] { return again.state() == QProcess::NotRunning; }, 120000));
    EXPECT_EQ(again.exitCode(), 0) << again.readAll().toStdString();
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("four.bin"))), content);
    const qint64 fetched = f.bytesSent() - before;
    const qint64 pieces = static_cast<qint64>(record->ranges().size()) + 8;
    EXPECT_GE(fetched, size - have);
    EXPECT_LE(fetched, size - have + 2 * pieces * kBlock)
        << "holes " << size - have << ", ranges " << record->ranges().size();
}

} // namespace
