/*
 * Tests the language machinery: the static key table and its targets, the parser
 * readLanguageEntries, UiTexts, and the folder functions ListLanguages and LoadLanguage.
 * readLanguageEntries turns a file's bytes into ordered key/value entries plus a completeness
 * flag, and UiTexts maps each entry onto one or more target texts. Parser cases run as a
 * parameterised suite: each file text is parsed, fed through apply() into a fresh UiTexts, and
 * then chosen targets are compared. Folder tests write files into a temporary data directory and
 * collect alerts in RecordingAlerts. The last test reads the German file from the source tree.
 */
#include "settings/language_file.h"
#include "settings/language_table.h"
#include "settings/ui_texts.h"

#include "support/recording_alerts.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz;

namespace {

// Builds a QString from UTF-8 source bytes, so expected texts with non-ASCII characters compare as
// the characters they encode.
QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Parses the text and passes every entry, in file order, to UiTexts::applyEntry, so a later entry
// for the same key overwrites an earlier one. The complete flag is ignored here, which is why
// entries read before a stop still apply.
void apply(UiTexts &texts, const char *file)
{
    for (const LanguageEntry &e : readLanguageEntries(QByteArray(file)).entries)
        texts.applyEntry(e.key, e.value);
}

} // namespace

TEST(LanguageTable, EveryKeyOnceAndEveryTargetKnownAndReached)
{
    // keys catches a key listed twice; reached collects every target that some key names.
    QSet<QString> keys;
    QSet<QString> reached;
    for (const LanguageKey &k : languageKeys()) {
        EXPECT_FALSE(keys.contains(toQString(k.key))) << toQString(k.key).toStdString();
        keys.insert(toQString(k.key));
        // The first target slot must name something; later slots may be empty and are skipped.
        ASSERT_FALSE(k.targets[0].empty());
        for (auto t : k.targets) {
            if (t.empty())
                continue;
            EXPECT_NE(findLanguageTarget(toQString(t)), nullptr) << toQString(t).toStdString();
            reached.insert(toQString(t));
        }
    }
    // The table holds exactly 190 keys. The own keys checked next must add to this same set
    // without clashing with any of them.
    EXPECT_EQ(keys.size(), 190);
    // Our own keys: none is one of the 190, none twice.
    for (const LanguageKey &k : ownLanguageKeys()) {
        EXPECT_FALSE(keys.contains(toQString(k.key))) << toQString(k.key).toStdString();
        keys.insert(toQString(k.key));
        // findLanguageKey must return the own table's entry itself, compared by address, not some
        // other entry with the same name.
        EXPECT_EQ(findLanguageKey(toQString(k.key)), &k);
        for (auto t : k.targets) {
            if (t.empty())
                continue;
            EXPECT_NE(findLanguageTarget(toQString(t)), nullptr) << toQString(t).toStdString();
            reached.insert(toQString(t));
        }
    }
    // Every declared target must be reached by at least one key, so no target is left without a
    // key.
    for (const LanguageTarget &t : languageTargets())
        EXPECT_TRUE(reached.contains(toQString(t.id))) << toQString(t.id).toStdString();
    // The status-word slots 0-8 and 10 are all reachable; 9 does not exist.
    for (int slot : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10})
        EXPECT_TRUE(reached.contains(statusWordTarget(slot))) << slot;
    EXPECT_FALSE(reached.contains(statusWordTarget(9)));
}

// One file's text and what a few targets read after it.
struct ReaderCase
{
    const char *name;
    const char *file;
    std::vector<std::pair<const char *, const char *>> expected; // target, text
    bool complete = true;
};

class LanguageReader : public ::testing::TestWithParam<ReaderCase>
{
};

TEST_P(LanguageReader, AppliesEntriesByTheFileRules)
{
    const ReaderCase &c = GetParam();
    // The flag is checked on a separate parse; apply() parses the same bytes again for the texts.
    EXPECT_EQ(readLanguageEntries(QByteArray(c.file)).complete, c.complete);
    UiTexts texts;
    apply(texts, c.file);
    // Only the listed targets are checked. Targets the file does not reach must hold their English
    // text, as "File Size", "Chat" and "Avatar Icon" in the cases show.
    for (const auto &[target, text] : c.expected)
        EXPECT_EQ(texts.text(q(target)), q(text)) << target;
}

// In LastColonAndOneSeparator, "set_name:Xname" drops the X and "hubs_connect:  two" drops one of
// its two spaces. The key of "set_icon: a: b" runs to its second colon, making an unknown key, so
// set_icon stays English. Test names are taken from each case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageReader,
    ::testing::Values(
        // One key, two targets.
        ReaderCase{"ChatSetsButtonAndTitle",
                   "x_chat: Plaudern\r\n",
                   {{"main.button.chat", "Plaudern"}, {"main.title.chat", "Plaudern"}}},
        // The partial list's "Downloaded" heading takes the value and " (%)";
        // its "File Size" heading keeps its own text.
        ReaderCase{"DownloadedHeadingWithPercent",
                   "xfer_downloaded: Geladen",
                   {{"partials.heading.downloaded", "Geladen (%)"},
                    {"partials.heading.size", "File Size"}}},
        // An unquoted comma ends the entry; the rest has no colon and is lost.
        ReaderCase{"UnquotedCommaSplits",
                   "hubs_list: Li,ste\nhubs_connect: Verbinden",
                   {{"hubs.button.list", "Li"}, {"hubs.button.connect", "Verbinden"}}},
        ReaderCase{"QuotedEntryKeepsCommas",
                   "\"hubs_list: Li,ste\" trailing, hubs_connect: Los",
                   {{"hubs.button.list", "Li,ste"}, {"hubs.button.connect", "Los"}}},
        // The key runs to the last colon; one character after it is skipped.
        ReaderCase{
            "LastColonAndOneSeparator",
            "set_name:Xname\nset_icon: a: b\nhubs_connect:  two",
            {{"set_name", "name"}, {"set_icon", "Avatar Icon"}, {"hubs.button.connect", " two"}}},
        ReaderCase{
            "LaterEntryWins", "set_cancel: Eins\r\nset_cancel: Zwei\r\n", {{"set_cancel", "Zwei"}}},
        ReaderCase{"KeysAreCaseSensitiveAndUnknownOnesIgnored",
                   "X_CHAT: Nein\nno_such_key: x\n   set_cancel: Ja\n\n,,\n",
                   {{"main.button.chat", "Chat"}, {"set_cancel", "Ja"}}},
        ReaderCase{"LoneCrEndsALine",
                   "set_cancel: A\rset_name: B",
                   {{"set_cancel", "A"}, {"set_name", "B"}}},
        // A final colon stops the reading; what came before stays applied.
        ReaderCase{"FinalColonStops",
                   "set_cancel: Vorher\nset_name:\nset_icon: Nachher",
                   {{"set_cancel", "Vorher"}, {"set_name", "Name"}, {"set_icon", "Avatar Icon"}},
                   false},
        // Not valid UTF-8: read as cp1252 (0xFC is u-umlaut).
        ReaderCase{"Cp1252File",
                   "set_cancel: Zur\xfc"
                   "ck",
                   {{"set_cancel", "Zur\xc3\xbc"
                                   "ck"}}},
        ReaderCase{"StatusWord", "set_perslot: pro Platz", {{"status.10", "pro Platz"}}}),
    [](const auto &info) { return std::string(info.param.name); });

// Gives each test its own temporary directory. data() names its "data" subfolder, which does not
// exist until ListLanguages or write() creates it.
class LanguageFolder : public ::testing::Test
{
protected:
    QString data() const { return QDir(m_dir.path()).filePath(QStringLiteral("data")); }
    void write(const QString &name, const QByteArray &bytes) const
    {
        // The folder may not exist yet, so it is made before any file is opened in it.
        QDir().mkpath(data());
        QFile f(QDir(data()).filePath(name));
        // An ASSERT in a void helper only leaves write(); the calling test carries on, with the
        // failure recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir m_dir;
    // Collects the alerts that LoadLanguage raises, so tests can check their kind and text.
    test::RecordingAlerts alerts;
};

TEST_F(LanguageFolder, ListsOnlyLanguageFilesAndCreatesAMissingFolder)
{
    // Listing a folder that does not exist returns nothing, and the next check shows that it
    // creates the folder.
    EXPECT_TRUE(ListLanguages(data()).isEmpty());
    EXPECT_TRUE(QDir(data()).exists());
    write(QStringLiteral("Francais_lang.dat"), "");
    write(QStringLiteral("Deutsch_lang.dat"), "");
    write(QStringLiteral("Old_lang.dat.bak"), "");
    write(QStringLiteral("notes.txt"), "");
    // Only names ending in _lang.dat count, and that suffix is dropped. The list comes back
    // sorted, with Deutsch first although it was written second. A further suffix such as .bak, or
    // another extension, keeps a file out.
    EXPECT_EQ(ListLanguages(data()), (QStringList{q("Deutsch"), q("Francais")}));
}

// A file applies over the English texts: what it does not name is English
// again, whatever the language before it said; a file that cannot be opened
// changes nothing.
TEST_F(LanguageFolder, AFileStartsFromEnglishAndAMissingOneChangesNothing)
{
    UiTexts texts;
    write(q("A_lang.dat"), "set_cancel: Abbrechen\nset_name: Name A");
    write(q("B_lang.dat"), "set_name: Nom");
    ASSERT_TRUE(LoadLanguage(data(), q("A_lang.dat"), texts, &alerts));
    // B names only set_name, so set_cancel returns to English instead of keeping A's text.
    ASSERT_TRUE(LoadLanguage(data(), q("B_lang.dat"), texts, &alerts));
    EXPECT_EQ(texts.text(u"set_name"), q("Nom"));
    EXPECT_EQ(texts.text(u"set_cancel"), q("Cancel"));
    EXPECT_FALSE(LoadLanguage(data(), q("Gone_lang.dat"), texts, &alerts));
    EXPECT_EQ(texts.text(u"set_name"), q("Nom"));
    // resetToEnglish brings back the English text whatever file was loaded before.
    texts.resetToEnglish();
    EXPECT_EQ(texts.text(u"set_name"), q("Name"));
}

TEST_F(LanguageFolder, MissingOrBrokenFileRaisesTheAlertAndKeepsWhatWasApplied)
{
    UiTexts texts;
    // Counts textChanged signals, to prove that a failed load touches no text.
    QSignalSpy spy(&texts, &UiTexts::textChanged);
    EXPECT_FALSE(LoadLanguage(data(), q("Gone_lang.dat"), texts, &alerts));
    EXPECT_EQ(alerts.texts(), QStringList{q("Cannot find language file 'Gone_lang.dat'.")});
    // The missing file is reported with the Alert kind of AlertSink, not a milder one.
    EXPECT_EQ(alerts.alerts.value(0).first, AlertSink::Alert);
    EXPECT_EQ(spy.count(), 0);

    // The bare "set_name:" makes the parse incomplete. LoadLanguage then returns false and raises
    // the same "Cannot find" alert, yet set_cancel read before the stop stays applied, and
    // set_icon after it stays English.
    write(q("Half_lang.dat"), "set_cancel: Halb\nset_name:\nset_icon: nie");
    EXPECT_FALSE(LoadLanguage(data(), q("Half_lang.dat"), texts, &alerts));
    EXPECT_EQ(alerts.texts().value(1), q("Cannot find language file 'Half_lang.dat'."));
    EXPECT_EQ(texts.text(u"set_cancel"), q("Halb"));
    EXPECT_EQ(texts.text(u"set_icon"), q("Avatar Icon"));
}

TEST(ShippedLanguage, GermanFileSetsEveryKeyWithoutAnAlert)
{
    // QZ_SOURCE_DIR points at the source tree, so the shipped file is read in place, not copied.
    const QString data = QStringLiteral(QZ_SOURCE_DIR "/data");
    QFile file(QDir(data).filePath(q("Deutsch_lang.dat")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const LanguageRead read = readLanguageEntries(file.readAll());
    EXPECT_TRUE(read.complete);
    QSet<QString> keys;
    for (const LanguageEntry &e : read.entries) {
        // Only entries naming a known key are counted; other keys may appear in the file without
        // failing the test.
        if (findLanguageKey(e.key))
            keys.insert(e.key);
        EXPECT_FALSE(e.value.isEmpty()) << e.key.toStdString();
    }
    // The distinct known keys must cover all 190 table keys plus every own key, so the German file
    // leaves nothing in English.
    EXPECT_EQ(keys.size(), 190 + qsizetype(ownLanguageKeys().size()));
    for (const LanguageKey &k : ownLanguageKeys())
        EXPECT_TRUE(keys.contains(toQString(k.key))) << toQString(k.key).toStdString();

    UiTexts texts;
    test::RecordingAlerts alerts;
    EXPECT_TRUE(LoadLanguage(data, q("Deutsch_lang.dat"), texts, &alerts));
    // A file that reads to its end raises no alert.
    EXPECT_TRUE(alerts.alerts.isEmpty());
    EXPECT_EQ(texts.text(u"set_savesettings"), q("Einstellungen speichern"));
    EXPECT_EQ(texts.text(u"set_profileallow"),
              q("Anderen Benutzern erlauben, mein Profil bzw. meine Beschreibung anzusehen"));
    EXPECT_EQ(texts.text(u"set_clearlist"), q("Liste leeren"));
}
