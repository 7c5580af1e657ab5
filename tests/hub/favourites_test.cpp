/*
 * Tests FavouritesModel over the FAVOHUBS setting and a SettingsFile in a temporary directory,
 * with passwords held in a memory credential store. Each test starts from favourites A, B and C.
 * It checks accept, remove and sort through the names the model lists, the text saved to the file,
 * and the secrets in the store.
 */
#include "hub/favourites.h"

#include "settings/credential_store.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

FavouriteHub hub(const char *name, const char *address = "", const char *login = "",
                 const char *password = "")
{
    return {s(name), s(address), s(login), s(password)};
}

QStringList names(const FavouritesModel &model)
{
    QStringList out;
    for (const FavouriteHub &h : model.favourites())
        out << h.name;
    return out;
}

class FavouritesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Called again per case in the accept test, so each case starts from A, B and C; the model
        // and the file are not rebuilt.
        settings.set<SettingKey::FAVOHUBS>(
            {hub("A", "a:1"), hub("B", "b:2", "op", "pw"), hub("C", "c:3", "cl", "cp")});
    }
    QByteArray fileBytes() const
    {
        QFile f(file.path());
        // An unreadable file yields empty bytes, so the contains checks then fail instead of
        // throwing.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    Settings settings{SettingsDefaults{}};
    MemoryCredentialStore store;
    SettingsFile file{QDir(dir.path()).filePath(s("config.qzc")), &store, nullptr, nullptr};
    FavouritesModel model{settings, &file};
};

TEST_F(FavouritesTest, AcceptPutsTheFavouriteOnTopAndSaves)
{
    const struct
    {
        const char *name;
        int mode;
        FavouriteHub typed;
        FavouriteHub edited;
        QStringList names;
    } cases[] = {
        {"adding",
         FavouritesModel::kAddMode,
         hub("N", "n:4"),
         {},
         {s("N"), s("A"), s("B"), s("C")}},
        {"the separator is taken out of every box",
         FavouritesModel::kAddMode,
         hub("My\xC3\xB7Hub", "h\xC3\xB7:1", "l\xC3\xB7", "p\xC3\xB7w"),
         {},
         {s("MyHub"), s("A"), s("B"), s("C")}},
        {"editing the third moves it to the first row",
         3,
         hub("C2", "c:3", "cl", "cp"),
         hub("C", "c:3", "cl", "cp"),
         {s("C2"), s("A"), s("B")}},
        {"editing a row that moved meanwhile replaces that favourite",
         1,
         hub("B2", "b:2"),
         hub("B", "b:2", "op", "pw"),
         {s("B2"), s("A"), s("C")}},
        {"editing a favourite that is gone adds it",
         2,
         hub("X2"),
         hub("X"),
         {s("X2"), s("A"), s("B"), s("C")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        model.accept(c.mode, c.typed, c.edited);
        EXPECT_EQ(names(model), c.names);
        // Each save writes a FAVOHUBS line whose first entry is the new top name, followed by the
        // separator.
        EXPECT_TRUE(fileBytes().contains("FAVOHUBS:" + c.names.first().toUtf8() + "\xC3\xB7"));
    }
    EXPECT_EQ(model.favourite(0), hub("X2"));
    SetUp();
    // The separator is stripped from the password too, not only from the fields shown.
    model.accept(FavouritesModel::kAddMode, hub("My\xC3\xB7Hub", "h:1", "l", "p\xC3\xB7w"));
    EXPECT_EQ(model.favourite(0), hub("MyHub", "h:1", "l", "pw"));
}

TEST_F(FavouritesTest, PasswordsAreMaskedInTheListAndKeptOutOfTheFile)
{
    model.accept(FavouritesModel::kAddMode, hub("S", "s:1", "admin", "secret"));
    const QModelIndex password = model.index(0, FavouritesModel::PasswordColumn);
    // A mask stands in for a set password. An empty password shows nothing, as row 1 checks.
    EXPECT_EQ(model.data(password, Qt::DisplayRole).toString(), FavouritesModel::passwordMask());
    EXPECT_EQ(model.data(model.index(1, FavouritesModel::PasswordColumn), Qt::DisplayRole),
              QString())
        << "no mask without a password";
    EXPECT_EQ(model.data(model.index(0, FavouritesModel::LoginColumn), Qt::DisplayRole),
              s("admin"));
    EXPECT_FALSE(fileBytes().contains("secret"));
    // In the file the password field is empty, so two separators sit together. The secret is held
    // in the store under the favourite's password id.
    EXPECT_TRUE(fileBytes().contains("FAVOHUBS:S\xC3\xB7s:1\xC3\xB7"
                                     "admin\xC3\xB7\xC3\xB7"));
    EXPECT_EQ(store.secret(SettingsFile::favouritePasswordId(model.favourite(0))), s("secret"));
    // The favourite itself still carries it, for the operator login.
    EXPECT_EQ(model.favourite(0).password, s("secret"));
}

TEST_F(FavouritesTest, RemoveTakesOutOneRowAndSaves)
{
    model.remove(1);
    EXPECT_EQ(names(model), (QStringList{s("A"), s("C")}));
    EXPECT_FALSE(fileBytes().contains("FAVOHUBS:B"));
    // Row -1 and row 2, past the two remaining rows, are ignored and leave the list unchanged.
    for (int row : {-1, 2}) {
        model.remove(row);
        EXPECT_EQ(names(model), (QStringList{s("A"), s("C")}));
    }
}

TEST_F(FavouritesTest, TheViewFollowsTheSettingsAndSortsAsText)
{
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // A settings change resets the model exactly once, not row by row.
    settings.set<SettingKey::FAVOHUBS>({hub("b", "10:1"), hub("a", "9:1"), hub("C", "2:1")});
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(model.rowCount(), 3);

    model.sort(FavouritesModel::NameColumn, Qt::AscendingOrder);
    // Names sort without C coming first. Addresses sort as text, so descending gives "9:1", "2:1",
    // "10:1".
    EXPECT_EQ(names(model), (QStringList{s("a"), s("b"), s("C")}));
    model.sort(FavouritesModel::AddressColumn, Qt::DescendingOrder);
    EXPECT_EQ(names(model), (QStringList{s("a"), s("C"), s("b")}));
}

} // namespace
