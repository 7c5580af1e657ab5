// Two sharers and a searcher, each a client core with its own program folder,
// on a real qzhub process: searches by name, type and CRC come back directly
// and through the hub, and a browse list opens a browse window.
#include "app/client.h"
#include "hub/user_actions.h"
#include "hub/user_table.h"
#include "protocol/field_encodings.h"
#include "share/browse_list.h"
#include "share/file_id.h"
#include "share/search_session.h"
#include "share/share_index.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "support/real_hub.h"

#include <gtest/gtest.h>

using namespace qz;
using namespace Qt::StringLiterals;

namespace {

bool waitFor(const std::function<bool()> &done, int ms = 8000)
{
    return QTest::qWaitFor(done, ms);
}

struct Peer
{
    Peer(const QString &nick, bool passive, int portBase)
    {
        client.settings().set<SettingKey::USERNAME>(nick);
        client.settings().set<SettingKey::PASSCONN>(passive);
        client.openListeners(QString::number(portBase), QString::number(portBase + 50));
    }
    QString write(const QString &relative, const QByteArray &bytes)
    {
        const QString path = files.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    bool share(const QStringList &folders)
    {
        QStringList paths;
        for (const QString &f : folders)
            paths << QDir::toNativeSeparators(files.filePath(f));
        client.settings().set<SettingKey::SHARPATH>(paths);
        QSignalSpy ready(&client.shareIndex(), &share::ShareIndex::buildFinished);
        client.shareIndex().BuildShareIndex();
        return ready.wait(10000);
    }
    int numberOf(const QString &nick)
    {
        for (int i = 0; i < kUserSlots; ++i)
            if (client.userTable().slot(i).name == nick)
                return client.userTable().slot(i).number;
        return -1;
    }
    QStringList results()
    {
        share::ResultsModel &m = client.searchSession().results();
        QStringList out;
        for (int r = 0; r < m.rowCount(); ++r)
            out << m.row(r).fileName + u'|' + m.row(r).sizeText + u'|' + m.row(r).crc + u'|' +
                       (m.row(r).passive ? u"passive"_s : u"direct"_s);
        out.sort();
        return out;
    }

    QTemporaryDir home;
    QTemporaryDir files;
    Client client{{home.path()}};
};

QString crcOf(const QByteArray &content)
{
    return QString::fromLatin1(share::fileIdText(share::ComputeFileId(content, content.size())));
}

} // namespace

TEST(ShareScenario, SearchByNameTypeAndCrcDirectAndThroughTheHubThenBrowse)
{
    test::RealHub hub;
    ASSERT_TRUE(hub.start()) << qPrintable(hub.log);

    Peer alice(u"alice"_s, false, 46100);
    Peer carol(u"carol"_s, true, 46300);
    Peer bob(u"bob"_s, false, 46500);
    const QByteArray song(150000, 'm');
    const QByteArray live(2'500'000, 'l');
    alice.write(u"music/Song One.mp3"_s, song);
    alice.write(u"music/notes.txt"_s, "notes about songs");
    alice.write(u"music/live/Song Live.ogg"_s, live);
    carol.write(u"stuff/song-carol.mp3"_s, "carol's song");
    ASSERT_TRUE(alice.share({u"music"_s, u"music/live"_s}));
    ASSERT_TRUE(carol.share({u"stuff"_s}));
    EXPECT_EQ(alice.client.shareIndex().fileCount(), 3u);
    EXPECT_EQ(alice.client.shareIndex().sharedMegabytes(), 2u);
    ASSERT_TRUE(waitFor([&] { return bob.client.transferListener().port() != 0; }));

    for (Peer *p : {&alice, &carol, &bob})
        p->client.hubSession().ConnectHubAddress(hub.address());
    ASSERT_TRUE(waitFor([&] {
        return bob.numberOf(u"alice"_s) >= 0 && bob.numberOf(u"carol"_s) >= 0 &&
               alice.numberOf(u"bob"_s) >= 0 && carol.numberOf(u"bob"_s) >= 0;
    })) << qPrintable(hub.log);
    // The hub knows alice's share from her login.
    EXPECT_TRUE(waitFor([&] {
        const UserSlot *s = bob.client.userTable().findByNumber(bob.numberOf(u"alice"_s));
        return s && s->shareMegabytes == 2;
    }));

    share::SearchSession &search = bob.client.searchSession();
    // By name, direct: both sharers answer over a reply connection; carol's row is marked passive.
    search.searchButton(u"song"_s, u"0"_s, u"1024"_s, 0);
    const QStringList byName{u"Song Live.ogg|2.38 MB|"_s + crcOf(live) + u"|direct"_s,
                             u"Song One.mp3|146.48 KB|"_s + crcOf(song) + u"|direct"_s,
                             u"song-carol.mp3|12 Bytes|"_s + crcOf("carol's song") + u"|passive"_s};
    EXPECT_TRUE(waitFor([&] { return bob.results() == byName; }))
        << qPrintable(bob.results().join(u'\n'));
    EXPECT_EQ(search.countText().section(u' ', 1), u"results found.");

    // By type: audio files whose name or extension starts with "o" (bucket O holds .ogg).
    search.searchButton(u"ogg"_s, u"0"_s, u"1024"_s, 1);
    EXPECT_TRUE(waitFor([&] { return bob.results() == QStringList{byName.at(0)}; }))
        << qPrintable(bob.results().join(u'\n'));
    // By size: at least 1 MB.
    search.searchButton(u"song"_s, u"1"_s, u"1024"_s, 0);
    EXPECT_TRUE(waitFor([&] { return bob.results() == QStringList{byName.at(0)}; }));
    // By CRC.
    search.searchButton(u"#"_s + crcOf(song), u"0"_s, u"1024"_s, 0);
    EXPECT_TRUE(waitFor([&] { return bob.results() == QStringList{byName.at(1)}; }))
        << qPrintable(bob.results().join(u'\n'));

    // Browse, direct: a window with alice's folder tree.
    share::BrowseWindows &browse = bob.client.browseWindows();
    bob.client.userActions().browseRequested(bob.numberOf(u"alice"_s), u"alice"_s);
    ASSERT_TRUE(waitFor([&] { return browse.windowsInUse() == 1; }));
    EXPECT_EQ(browse.window(0).nickname, u"alice");
    // Folders are seen from the shared folder's own name down.
    const QString musicKey = u"music\\"_s;
    ASSERT_TRUE(waitFor([&] { return browse.tree(0) != nullptr; }));
    QStringList keys;
    for (size_t n = 0; n < browse.tree(0)->nodes.size(); ++n)
        keys << browse.keyOf(0, int(n));
    EXPECT_TRUE(keys.contains(musicKey));
    EXPECT_TRUE(keys.contains(musicKey + u"live\\"_s));
    QStringList names;
    for (const share::BrowseFileRow &r : browse.files(0, int(keys.indexOf(musicKey))))
        names << r.fileName;
    names.sort();
    EXPECT_EQ(names, (QStringList{u"Song One.mp3"_s, u"notes.txt"_s}));

    // Bob goes passive: searches and browse lists now come through the hub;
    // carol, passive too, does not answer.
    bob.client.settings().set<SettingKey::PASSCONN>(true);
    search.searchButton(u"song"_s, u"0"_s, u"1024"_s, 0);
    EXPECT_TRUE(waitFor([&] {
        return bob.results() == QStringList{byName.at(0), byName.at(1)};
    })) << qPrintable(bob.results().join(u'\n'));
    bob.client.userActions().browseRequested(bob.numberOf(u"alice"_s), u"alice"_s);
    ASSERT_TRUE(waitFor([&] { return browse.windowsInUse() == 2; }));
    EXPECT_EQ(browse.window(1).list->block(), browse.window(0).list->block());
}

// A client that shares 200,000 files is started again on its program folder:
// the start-up check loads its whole index beside the window, and a search
// through the hub finds the last of its files.
TEST(ShareScenario, ARestartedClientAnswersFromItsWholeShare)
{
    test::RealHub hub;
    ASSERT_TRUE(hub.start()) << qPrintable(hub.log);

    QTemporaryDir home;
    QTemporaryDir files;
    const QString music = QDir::toNativeSeparators(files.filePath(u"music"_s));
    QDir().mkpath(music);
    QFile one(files.filePath(u"music/track 000000.mp3"_s));
    ASSERT_TRUE(one.open(QIODevice::WriteOnly));
    one.write(QByteArray(5000, 'x'));
    one.close();
    QByteArray firstLine;
    {
        // The first run builds the index of one file, to learn how its lines read.
        Client first{{home.path()}};
        first.settings().set<SettingKey::SHARPATH>(QStringList{music});
        QSignalSpy built(&first.shareIndex(), &share::ShareIndex::buildFinished);
        first.shareIndex().BuildShareIndex();
        ASSERT_TRUE(built.wait(10000));
        QFile index(QDir(home.path()).filePath(u"CRCList.qzc"_s));
        ASSERT_TRUE(index.open(QIODevice::ReadOnly));
        firstLine = index.readLine().trimmed();
    }
    ASSERT_TRUE(firstLine.endsWith("track 000000.mp3"));
    // The share grew to 200,000 files (the check reads only the index).
    const int count = 200'000;
    const QByteArray prefix = firstLine.sliced(24).chopped(int(strlen("track 000000.mp3")));
    QByteArray lines;
    lines.reserve(count * (prefix.size() + 44));
    for (int i = 0; i < count; ++i) {
        char id[25];
        std::snprintf(id, sizeof id, "%08X%08X%08X", i, 0, 1000 + i);
        lines += QByteArray(id) + prefix + "track " + QByteArray::number(i).rightJustified(6, '0') +
                 ".mp3\r\n";
    }
    QFile index(QDir(home.path()).filePath(u"CRCList.qzc"_s));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
    index.write(lines);
    index.close();

    Peer bob(u"bob"_s, false, 46700);
    Client alice{{home.path()}};
    alice.settings().set<SettingKey::USERNAME>(u"alice"_s);
    alice.settings().set<SettingKey::SHARPATH>(QStringList{music});
    alice.openListeners(u"46900"_s, u"46950"_s);
    QSignalSpy ready(&alice.shareIndex(), &share::ShareIndex::indexReady);
    alice.CheckShareIndex();
    ASSERT_TRUE(ready.wait(60000));
    EXPECT_EQ(alice.shareIndex().fileCount(), quint32(count));
    ASSERT_TRUE(waitFor([&] { return bob.client.transferListener().port() != 0; }));

    alice.hubSession().ConnectHubAddress(hub.address());
    bob.client.hubSession().ConnectHubAddress(hub.address());
    ASSERT_TRUE(waitFor([&] { return bob.numberOf(u"alice"_s) >= 0; })) << qPrintable(hub.log);
    share::SearchSession &search = bob.client.searchSession();
    search.searchButton(u"track 199999"_s, u"0"_s, u"1024"_s, 0);
    const QString lastCrc = QString::fromLatin1(lines.right(prefix.size() + 42).first(24));
    const QString last = u"track 199999.mp3|"_s + FormatBytes(1000 + 199999) + u'|' + lastCrc;
    EXPECT_TRUE(waitFor([&] { return bob.results() == QStringList{last + u"|direct"_s}; }))
        << qPrintable(bob.results().join(u'\n'));
    // And by its CRC.
    search.searchButton(u"#"_s + lastCrc, u"0"_s, u"1024"_s, 0);
    EXPECT_TRUE(waitFor([&] { return bob.results() == QStringList{last + u"|direct"_s}; }))
        << qPrintable(bob.results().join(u'\n'));
}
