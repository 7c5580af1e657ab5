/*
 * Tests how SettingsFile moves hub passwords between Settings and a credential store. A load
 * requests the auto-hub password and each favourite's asynchronously, and passwordsLoaded fires
 * once the newest load's answers are in. A save writes typed passwords and removes ids no longer
 * named, but removes nothing when the file itself is not written. FallbackCredentialStore wraps a
 * keyring: once the keyring answers Unavailable, passwords are kept in memory for the run, and a
 * single information alert is raised when a non-empty password is written.
 */
#include "settings/credential_store.h"
#include "settings/settings_file.h"

#include "settings_fixtures.h"
#include "support/recording_alerts.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace qz {
namespace {

using test::DeferredCredentialStore;
using test::Sandbox;
using test::testDefaults;
using K = SettingKey;

// Home has a user and Work has none; both start with empty passwords.
const FavouriteHub kHome{u"Home"_qs, u"home.example:21012"_qs, u"me"_qs, {}};
const FavouriteHub kWork{u"Work"_qs, u"work.example:4000"_qs, {}, {}};

// Taken by value, so the shared constants stay unchanged.
FavouriteHub withPassword(FavouriteHub hub, const QString &password)
{
    hub.password = password;
    return hub;
}

// A config.qzc holding the auto-connect hub and two favourites, passwords
// empty as this program writes them.
void writeConfigWithoutPasswords(const Sandbox &box)
{
    Settings s(testDefaults());
    s.set<K::FAVOHUBS>({kHome, kWork});
    SettingsFile(box.path(), nullptr, nullptr, nullptr).SaveSettings(s);
}

TEST(SettingsPasswords, PasswordsArriveFromTheStoreAfterTheLoad)
{
    Sandbox box;
    writeConfigWithoutPasswords(box);
    DeferredCredentialStore store;
    store.secrets.insert(SettingsFile::autoHubPasswordId(), u"auto"_qs);
    store.secrets.insert(SettingsFile::favouritePasswordId(kWork), u"work"_qs);

    Settings s(testDefaults());
    SettingsFile file(box.path(), &store, nullptr, nullptr);
    QSignalSpy loaded(&file, &SettingsFile::passwordsLoaded);
    ASSERT_TRUE(file.LoadSettings(s));
    // One read for the auto-hub and one for each of the two favourites.
    EXPECT_EQ(store.reads, 3);
    EXPECT_TRUE(file.passwordsPending());
    EXPECT_EQ(loaded.count(), 0);
    // Until the store answers, the loaded value stays empty.
    EXPECT_EQ(s.get<K::AUTOHUBP>(), u"");

    store.deliverAll();
    EXPECT_FALSE(file.passwordsPending());
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(s.get<K::AUTOHUBP>(), u"auto");
    // Listed in reverse file order: Work, Home.
    EXPECT_EQ(s.get<K::FAVOHUBS>(), (QList<FavouriteHub>{withPassword(kWork, u"work"_qs), kHome}));
}

TEST(SettingsPasswords, ATypedPasswordWinsAndAnAnswerToAnEarlierLoadIsDropped)
{
    Sandbox box;
    writeConfigWithoutPasswords(box);
    DeferredCredentialStore store;
    store.secrets.insert(SettingsFile::autoHubPasswordId(), u"stored"_qs);
    // Nothing is stored for Work, so only Home's password can arrive.
    store.secrets.insert(SettingsFile::favouritePasswordId(kHome), u"home"_qs);

    Settings s(testDefaults());
    SettingsFile file(box.path(), &store, nullptr, nullptr);
    QSignalSpy loaded(&file, &SettingsFile::passwordsLoaded);
    file.LoadSettings(s);
    s.set<K::AUTOHUBP>(u"typed"_qs);
    // Saving while the reads are out: the typed password is stored, the
    // favourites' passwords (not known yet) are neither written nor removed.
    file.SaveSettings(s);
    EXPECT_EQ(store.writes, 1);
    EXPECT_EQ(store.removes, 0);
    store.deliverAll();
    EXPECT_EQ(s.get<K::AUTOHUBP>(), u"typed");
    EXPECT_EQ(store.secrets.value(SettingsFile::autoHubPasswordId()), u"typed");
    // Index 1 is Home, since favourites come back as Work, Home.
    EXPECT_EQ(s.get<K::FAVOHUBS>().at(1).password, u"home");
    EXPECT_EQ(loaded.count(), 1);

    // "Cancel" reloads twice before the store answers: only the last load's
    // answers count, and passwordsLoaded fires once for it.
    s.set<K::AUTOHUBP>(QString());
    file.LoadSettings(s);
    store.secrets.insert(SettingsFile::autoHubPasswordId(), u"newer"_qs);
    file.LoadSettings(s);
    // Lookups happen at delivery, so both loads would read "newer"; the count of 2 shows that the
    // earlier load's answers raise no signal.
    store.deliverAll();
    EXPECT_EQ(s.get<K::AUTOHUBP>(), u"newer");
    EXPECT_EQ(loaded.count(), 2);
}

TEST(SettingsPasswords, PasswordsNoLongerUsedLeaveTheStore)
{
    Sandbox box;
    MemoryCredentialStore store;
    SettingsFile file(box.path(), &store, nullptr, nullptr);
    Settings s(testDefaults());
    s.set<K::AUTOHUBP>(u"auto"_qs);
    s.set<K::FAVOHUBS>({withPassword(kHome, u"home"_qs), withPassword(kWork, u"work"_qs)});
    file.SaveSettings(s);
    // The auto-hub's id plus one for each favourite.
    EXPECT_EQ(store.size(), 3);

    // A new load knows the stored ids, too.
    Settings again(testDefaults());
    SettingsFile reloaded(box.path(), &store, nullptr, nullptr);
    reloaded.LoadSettings(again);
    FavouriteHub renamed = withPassword(kHome, u"home"_qs);
    renamed.name = u"Home, renamed"_qs;
    again.set<K::FAVOHUBS>({renamed});
    again.set<K::AUTOHUBP>(QString());
    reloaded.SaveSettings(again);

    // Only the renamed hub's id is left, holding its password; the old Home id, Work's and the
    // auto-hub's are removed.
    EXPECT_EQ(store.size(), 1);
    EXPECT_EQ(store.secret(SettingsFile::favouritePasswordId(renamed)), u"home");
}

TEST(SettingsPasswords, AFailedSaveRemovesNoPassword)
{
    Sandbox box;
    MemoryCredentialStore store;
    Settings s(testDefaults());
    s.set<K::FAVOHUBS>({withPassword(kHome, u"home"_qs)});
    SettingsFile(box.path(), &store, nullptr, nullptr).SaveSettings(s);

    // The old file, still naming Home, stays when the save fails; so does
    // Home's password.
    Settings next(testDefaults());
    test::RecordingAlerts alerts;
    SettingsFile blocked(box.path(), &store, &alerts, nullptr);
    blocked.LoadSettings(next);
    next.set<K::FAVOHUBS>({});
    // A folder now sits where the config file was, so writing the file fails.
    ASSERT_TRUE(QFile::remove(box.path()));
    ASSERT_TRUE(QDir().mkpath(box.path()));
    EXPECT_FALSE(blocked.SaveSettings(next));
    // Home's id survives because the failed save removed nothing.
    EXPECT_TRUE(store.contains(SettingsFile::favouritePasswordId(kHome)));
}

TEST(SettingsPasswords, WithoutAKeyringPasswordsLastTheRunAndTheUserIsToldOnce)
{
    Sandbox box;
    test::RecordingAlerts alerts;
    auto keyring = std::make_unique<DeferredCredentialStore>();
    DeferredCredentialStore *fake = keyring.get();
    fake->unavailable = true;
    FallbackCredentialStore store(std::move(keyring), &alerts);

    // A file of the Windows program with two passwords in it.
    box.write(QByteArray("AUTOHUBP:auto\r\nFAVOHUBS:Home\xF7home.example:21012\xF7me\xF7"
                         "fav\xF7\r\n"));
    Settings s(testDefaults());
    SettingsFile file(box.path(), &store, &alerts, nullptr);
    QSignalSpy loaded(&file, &SettingsFile::passwordsLoaded);
    // Loading and then saving twice while the keyring's answers are queued.
    file.LoadSettings(s);
    file.SaveSettings(s);
    file.SaveSettings(s);
    fake->deliverAll();
    EXPECT_TRUE(store.fellBack());
    // Neither password was written back into the file.
    EXPECT_FALSE(box.read().contains("auto"));
    EXPECT_FALSE(box.read().contains("fav"));

    // "Cancel": the file has no passwords, memory still has them.
    s.set<K::AUTOHUBP>(u"typed, not saved"_qs);
    file.LoadSettings(s);
    // The reload takes the password kept in memory, discarding the typed one.
    EXPECT_EQ(s.get<K::AUTOHUBP>(), u"auto");
    EXPECT_EQ(s.get<K::FAVOHUBS>().first().password, u"fav");
    EXPECT_EQ(loaded.count(), 2);
    EXPECT_EQ(fake->reads + fake->writes, 4); // nothing reaches the keyring once it failed

    // Two saves and a load still raise only one alert.
    EXPECT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts.first(),
              qMakePair(int(AlertSink::Information), FallbackCredentialStore::unavailableText()));
}

TEST(SettingsPasswords, AWorkingKeyringIsUsedAndRaisesNothing)
{
    test::RecordingAlerts alerts;
    auto keyring = std::make_unique<DeferredCredentialStore>();
    DeferredCredentialStore *fake = keyring.get();
    FallbackCredentialStore store(std::move(keyring), &alerts);
    QObject context;
    QStringList answers;
    store.write(u"id"_qs, u"pw"_qs, &context,
                [&](const auto &r) { answers << QString::number(int(r.status)); });
    store.read(u"id"_qs, &context, [&](const auto &r) { answers << r.secret; });
    store.read(u"none"_qs, &context,
               [&](const auto &r) { answers << QString::number(int(r.status)); });
    // The wrapper forwards to the keyring, so nothing is answered before delivery.
    EXPECT_TRUE(answers.isEmpty());
    fake->deliverAll();
    // The status ints read 0 for the stored write and 1 for the unknown id.
    EXPECT_EQ(answers, (QStringList{u"0"_qs, u"pw"_qs, u"1"_qs}));
    EXPECT_FALSE(store.fellBack());
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST(SettingsPasswords, WithoutAKeyringNothingIsRaisedWhileNoPasswordIsLost)
{
    test::RecordingAlerts alerts;
    auto keyring = std::make_unique<DeferredCredentialStore>();
    DeferredCredentialStore *fake = keyring.get();
    fake->unavailable = true;
    FallbackCredentialStore store(std::move(keyring), &alerts);
    QObject context;
    const auto ignore = [](const auto &) {};
    // A read, an empty write and a remove carry no password that could be lost, so falling back
    // stays silent.
    store.read(u"autohub"_qs, &context, ignore);
    store.write(u"autohub"_qs, QString(), &context, ignore);
    store.remove(u"autohub"_qs, &context, ignore);
    fake->deliverAll();
    EXPECT_TRUE(store.fellBack());
    EXPECT_TRUE(alerts.alerts.isEmpty());

    store.write(u"autohub"_qs, u"secret"_qs, &context, ignore);
    store.write(u"other"_qs, u"secret"_qs, &context, ignore);
    // The first non-empty write raises the alert; the second adds none.
    EXPECT_EQ(alerts.texts(), QStringList{FallbackCredentialStore::unavailableText()});
}

} // namespace
} // namespace qz
