// Two client cores on a real qzhub exchange files: directly, by push through
// the hub, within the per-source and slot limits, and across a downloader
// killed with SIGKILL and started again on the same program folder.
//
// The sharer's files are indexed by the real share index; the test computes
// each file id itself (sampled sums of the first 16456 bytes and the size) and
// queues the file as a result row would hand it over.
#include "app/client.h"
#include "hub/user_table.h"
#include "share/share_index.h"
#include "transfer/download_engine.h"
#include "transfer/peer_address.h"
#include "transfer/upload_engine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "support/file_id_of.h"
#include "support/real_hub.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace qz;
using qz::test::fileIdOf;

namespace {

// Polls the condition while spinning the Qt event loop, so the sockets, each User's 50 ms pass
// timer and the traffic to the hub process keep running during the wait; the kill test passes
// longer limits than the 20 second default.
bool waitFor(const std::function<bool()> &done, int ms = 20000)
{
    return QTest::qWaitFor(done, ms);
}

// The generator is seeded, so each file's bytes are the same on every run; bounded(256) gives each
// byte a value from 0 to 255.
QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QByteArray out(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (qsizetype i = 0; i < n; ++i)
        out[i] = char(gen.bounded(256));
    return out;
}

// Returns an empty array when the file cannot be opened, which never equals a hex digest, so a
// missing download fails the comparison.
QByteArray sha256OfFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

// One user: a client core with its own folder, both listeners open, the
// engines' 50 ms passes running.
struct User
{
    // The folder defaults to this user's own temporary home; the kill test passes a folder from
    // the parent process instead, so both child runs see the same queue file and partial file.
    explicit User(const QString &nick, const QString &folder = {})
        : client({folder.isEmpty() ? home.path() : folder})
    {
        Settings &s = client.settings();
        s.set<SettingKey::USERNAME>(nick);
        s.set<SettingKey::USERCONS>(4);
        s.set<SettingKey::SAVEPATH>(client.homePath(QStringLiteral("downloads")));
        QDir(client.home()).mkpath(QStringLiteral("downloads"));
        QDir(client.home()).mkpath(QStringLiteral("data"));
        QDir(client.home()).mkpath(QStringLiteral("shared"));
        client.transferListener().openNow(QStringLiteral("41000"));
        client.pushListener().openNow(QStringLiteral("41500"));
        client.downloads().setQueueFile(client.homePath(QStringLiteral("data/dlq.dat")));
        // Both engines get their periodic work only from this timer, which fires while waitFor
        // spins the event loop.
        QObject::connect(&passes, &QTimer::timeout, &passes, [this] {
            client.uploads().UploadDataDealWith();
            client.downloads().ModOutbound();
        });
        passes.start(50);
    }

    // Shares bytes under a name: the file in the shared folder, indexed again.
    QString share(const QString &name, const QByteArray &bytes)
    {
        // Each call writes one more file and rebuilds the whole shared folder's index, so files
        // shared earlier stay indexed; the id is computed independently by fileIdOf and must be
        // found in the index.
        const QString path = client.homePath(QStringLiteral("shared/") + name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        const QString id = fileIdOf(bytes);
        client.settings().set<SettingKey::SHARPATH>(
            QStringList{client.homePath(QStringLiteral("shared"))});
        QSignalSpy ready(&client.shareIndex(), &share::ShareIndex::buildFinished);
        client.shareIndex().BuildShareIndex();
        EXPECT_TRUE(ready.wait(30000));
        EXPECT_TRUE(client.shareIndex().localFile(id).has_value()) << qPrintable(id);
        return id;
    }
    // The direct source text is the encoded loopback address 0x7F000001, a colon and the port the
    // transfer listener actually holds; const_cast is needed because this method is const.
    QString source() const
    {
        return transfer::encodePeerAddressCode(0x7F000001) + QLatin1Char(':') +
               QString::number(const_cast<Client &>(client).transferListener().port());
    }
    // Scans every user slot for the nick; -1 means this client has not yet learned of that user
    // from the hub, which the login waits poll for.
    int numberOf(const QString &nick)
    {
        const UserTable &table = client.userTable();
        for (int i = 0; i < kUserSlots; ++i)
            if (table.slot(i).name == nick)
                return table.slot(i).number;
        return -1;
    }
    QString downloads() { return client.settings().get<SettingKey::SAVEPATH>(); }
    // A download counts as done only when its own name appears in the save folder; the partial
    // file there is named by id with .qpf, so it does not count.
    bool completed(const QString &name)
    {
        return waitFor([&] { return QFile::exists(downloads() + name); });
    }

    // home is declared before client, so the temporary directory exists when the constructor's
    // initializer reads its path.
    QTemporaryDir home;
    Client client;
    QTimer passes;
};

} // namespace

TEST(TransferScenario, DirectAndPushedDownloadsArriveByteIdenticalWithinTheLimits)
{
    test::RealHub hub;
    ASSERT_TRUE(hub.start()) << qPrintable(hub.log);
    User alice(QStringLiteral("alice"));
    User bob(QStringLiteral("bob"));
    alice.client.settings().set<SettingKey::PASSCONN>(true);
    alice.client.hubSession().ConnectHubAddress(hub.address());
    bob.client.hubSession().ConnectHubAddress(hub.address());
    ASSERT_TRUE(waitFor([&] { return bob.numberOf(QStringLiteral("alice")) >= 0; }))
        << qPrintable(hub.log);

    // One file is 3 MiB plus 777 bytes, so its last block is short; three.bin is exactly 20 times
    // 16384 bytes.
    const QByteArray one = randomBytes(3 * 1024 * 1024 + 777, 1);
    const QByteArray two = randomBytes(200000, 2);
    const QByteArray three = randomBytes(16384 * 20, 3);
    const QString id1 = alice.share(QStringLiteral("one.bin"), one);
    const QString id2 = alice.share(QStringLiteral("two.bin"), two);
    const QString id3 = alice.share(QStringLiteral("three.bin"), three);
    transfer::DownloadEngine &down = bob.client.downloads();

    // Direct.
    down.Add2DLQ(id1, QStringLiteral("one.bin"), QStringLiteral("1"), alice.source(), true);
    // On failure the last alert is printed, which shows why the download never finished.
    ASSERT_TRUE(bob.completed(QStringLiteral("one.bin")))
        << bob.client.alerts().message().toStdString();
    EXPECT_EQ(sha256OfFile(bob.downloads() + QStringLiteral("one.bin")),
              QCryptographicHash::hash(one, QCryptographicHash::Sha256).toHex());

    // By push: the source is alice's user number; the hub carries the request.
    const int aliceNumber = bob.numberOf(QStringLiteral("alice"));
    // passiveSourceText turns alice's hub user number into a source text, so bob asks for the file
    // by push through the hub instead of connecting to her.
    down.Add2DLQ(id2, QStringLiteral("two.bin"), QStringLiteral("1"),
                 transfer::passiveSourceText(quint16(aliceNumber)), true);
    ASSERT_TRUE(bob.completed(QStringLiteral("two.bin"))) << qPrintable(hub.log);
    EXPECT_EQ(sha256OfFile(bob.downloads() + QStringLiteral("two.bin")),
              QCryptographicHash::hash(two, QCryptographicHash::Sha256).toHex());

    // A refused connection.
    QTcpServer closed;
    // Port 0 lets the system choose a free port; closing it at once leaves a port with no
    // listener, so bob's connection there is refused.
    closed.listen(QHostAddress::LocalHost, 0);
    const QString dead = transfer::encodePeerAddressCode(0x7F000001) + QLatin1Char(':') +
                         QString::number(closed.serverPort());
    closed.close();
    down.Add2DLQ(id3, QStringLiteral("three.bin"), QStringLiteral("1"), dead, true);
    EXPECT_TRUE(waitFor([&] {
        return bob.client.alerts().message().startsWith(QStringLiteral("Could not connect to"));
    }));

    // The uploader's slot limit: one upload held by throttling, the second refused.
    const QString id4 = alice.share(QStringLiteral("four.bin"), randomBytes(1024 * 1024, 4));
    const QString id5 = alice.share(QStringLiteral("five.bin"), randomBytes(100000, 5));
    // One upload slot with throttling keeps four.bin's upload running while the limits below are
    // tried; MAXPRSRC 1 lets bob fetch one file per source.
    alice.client.settings().set<SettingKey::MAXSLOTS>(1);
    alice.client.settings().set<SettingKey::THROTTLE>(true);
    alice.client.settings().set<SettingKey::THROTNUM>(1);
    bob.client.settings().set<SettingKey::MAXPRSRC>(1);
    down.Add2DLQ(id4, QStringLiteral("four.bin"), QStringLiteral("1"), alice.source(), true);
    // The slot limit is tested only once alice counts the upload and bob's queue entry holds a
    // slot in the Downloading state; e4 indexes the queue, and its Slot field indexes bob's slot
    // table.
    ASSERT_TRUE(waitFor([&] { return alice.client.uploads().GetCurrentULs() == 1; }));
    const int e4 = down.queue().findFileId(id4);
    ASSERT_TRUE(waitFor([&] {
        return down.slot(down.queue().entry(e4).Slot).State == transfer::DownloadSlot::Downloading;
    }));
    // Per source, bob fetches one file at a time.
    down.Add2DLQ(id5, QStringLiteral("five.bin"), QStringLiteral("1"), alice.source(), true);
    // There is no wait here, so the per-source refusal is expected to be reported by the time
    // Add2DLQ returns.
    EXPECT_EQ(bob.client.alerts().message(),
              QStringLiteral("Download has been queued.  Transfer per source limit exceeded."));
    // With two per source allowed, alice's one slot refuses the second.
    bob.client.settings().set<SettingKey::MAXPRSRC>(2);
    // startEntry tries five.bin again now that two per source are allowed; this time the refusal
    // comes from alice, whose only slot is still busy with four.bin.
    down.startEntry(down.queue().findFileId(id5));
    EXPECT_TRUE(waitFor([&] {
        return bob.client.alerts().message() == QStringLiteral("Remote user had no slots free.");
    }));
}

// The downloader of the kill test, run as its own process (see below).
TEST(TransferChild, Download)
{
    // Empty in a normal run of the suite, so this test skips; only the kill test sets these
    // variables for the child processes it starts.
    const QString home = qEnvironmentVariable("QZ_TRANSFER_CHILD_HOME");
    if (home.isEmpty())
        GTEST_SKIP() << "run by TransferScenario.ADownloaderKilledMidTransferResumes";
    User me(QStringLiteral("carol"), home);
    transfer::DownloadEngine &down = me.client.downloads();
    // LoadDLList reads the saved queue: on the first run the id is not there and the file is
    // queued, and after the kill the saved entry is found and started again.
    down.LoadDLList();
    const QString id = qEnvironmentVariable("QZ_TRANSFER_CHILD_ID");
    const QString name = QStringLiteral("big.bin");
    int e = down.queue().findFileId(id);
    if (e < 0) {
        down.Add2DLQ(id, name, QStringLiteral("1"),
                     qEnvironmentVariable("QZ_TRANSFER_CHILD_SOURCE"), true);
    } else {
        down.RefreshDownloadList();
        down.startEntry(e); // the user's double-click after the restart
    }
    // This assertion decides the child's exit code, which the parent checks after the second run.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(me.downloads() + name); }, 120000));
}

TEST(TransferScenario, ADownloaderKilledMidTransferResumesFromItsQueueAndPartialFile)
{
    User alice(QStringLiteral("alice"));
    // 2 MiB plus 99 bytes is far more than the four blocks the parent waits for, so the kill falls
    // before the end of the file.
    const QByteArray big = randomBytes(2 * 1024 * 1024 + 99, 9);
    const QString id = alice.share(QStringLiteral("big.bin"), big);
    // Slow enough to be cut in the middle: one block every half second.
    alice.client.settings().set<SettingKey::THROTTLE>(true);
    alice.client.settings().set<SettingKey::THROTNUM>(32);

    QTemporaryDir carolHome;
    // Starts this same test binary, filtered to TransferChild.Download, and passes carol's home,
    // the file id and alice's direct source through the environment; merged channels let a failure
    // print the child's whole output.
    auto startChild = [&](QProcess &child) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QZ_TRANSFER_CHILD_HOME"), carolHome.path());
        env.insert(QStringLiteral("QZ_TRANSFER_CHILD_ID"), id);
        env.insert(QStringLiteral("QZ_TRANSFER_CHILD_SOURCE"), alice.source());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=TransferChild.Download")});
        return child.waitForStarted(10000);
    };
    const QString partial =
        carolHome.filePath(QStringLiteral("downloads/") + id + QStringLiteral(".qpf"));
    {
        QProcess child;
        ASSERT_TRUE(startChild(child));
        // Four blocks on disk show that the transfer is under way before the kill.
        ASSERT_TRUE(waitFor([&] { return QFileInfo(partial).size() >= 4 * 16384; }, 60000))
            << child.readAll().toStdString();
        ::kill(pid_t(child.processId()), SIGKILL);
        // SIGKILL gives the child no chance to save anything on exit, so the next run has only
        // what it wrote during the transfer.
        ASSERT_TRUE(waitFor([&] { return child.state() == QProcess::NotRunning; }));
    }
    const qint64 cut = QFileInfo(partial).size();
    // A size below the full file shows that the first run really stopped in the middle.
    EXPECT_LT(cut, big.size());
    EXPECT_TRUE(QFile::exists(carolHome.filePath(QStringLiteral("data/dlq.dat"))));

    // Throttling is turned off so the resumed run finishes well within its time limit.
    alice.client.settings().set<SettingKey::THROTTLE>(false);
    QProcess again;
    ASSERT_TRUE(startChild(again));
    // Waiting lets alice's events run: she is the uploader.
    ASSERT_TRUE(waitFor([&] { return again.state() == QProcess::NotRunning; }, 120000));
    EXPECT_EQ(again.exitCode(), 0) << again.readAll().toStdString();
    // The hash of the whole file must match, so the resumed part has to continue the partial file
    // correctly.
    EXPECT_EQ(sha256OfFile(carolHome.filePath(QStringLiteral("downloads/big.bin"))),
              QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
}
