#include "app/client.h"
#include "core/main_state.h"
#include "settings/settings.h"
#include "share/content_hasher.h"
#include "share/share_index.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz;

// A built index has its files hashed after it, the status bar's "Shared"
// field telling the progress meanwhile and only the size once done.
TEST(ClientContentHash, BuiltShareIsHashedWithProgressInTheStatusBar)
{
    QTemporaryDir home;
    QTemporaryDir shared;
    const QByteArray content(3 * share::kLeafBytes + 5, 'q');
    const QString path = shared.filePath(QStringLiteral("song.bin"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    Client client{{home.path()}};
    client.settings().set<SettingKey::SHARPATH>({QDir::toNativeSeparators(shared.path())});
    QStringList sharedTexts;
    QObject::connect(&client.mainState(), &MainState::statusChanged, &client.mainState(),
                     [&client, &sharedTexts] {
                         sharedTexts << client.mainState().statusText(MainState::ItemShared);
                     });
    QSignalSpy hashed(&client.contentHasher(), &share::ContentHasher::passFinished);

    client.shareIndex().BuildShareIndex();
    ASSERT_TRUE(hashed.wait(20000));

    EXPECT_EQ(client.contentHasher().rootOf(path), share::rootOfBytes(content));
    const auto hashing = std::find_if(sharedTexts.begin(), sharedTexts.end(), [](const QString &t) {
        return t.contains(QLatin1String("Hashing 0 of 1 files, 3 MB left"));
    });
    ASSERT_NE(hashing, sharedTexts.end()) << sharedTexts.join(u'|').toStdString();
    EXPECT_TRUE(hashing->contains(QLatin1String("MB.  Hashing"))) << hashing->toStdString();
    EXPECT_FALSE(client.mainState().statusText(MainState::ItemShared).contains(u"Hashing"));
}
