// qzclientd.auth: the password as a salted slow hash, the token as a hash,
// neither readable back, and a damaged file noticed.
#include "daemon/api/credentials_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using qz::daemon::api::CredentialsFile;

// The file is written by one object and read by a fresh one, so the checks can only pass on what
// the file itself holds.
TEST(CredentialsFile, KeepsOnlySaltedHashesAndChecksThemAfterALoad)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qzclientd.auth"));
    CredentialsFile written;
    written.setPassword(QStringLiteral("correct horse"), 1000);
    const QString token = written.newToken();
    ASSERT_TRUE(written.save(path));

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Searching the raw bytes shows that neither the password nor the token is stored as given,
    // and the permission check requires that group and others cannot read the file.
    EXPECT_FALSE(text.contains("correct horse"));
    EXPECT_FALSE(text.contains(token.toLatin1()));
    EXPECT_EQ(f.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    CredentialsFile read;
    ASSERT_TRUE(read.load(path));
    EXPECT_TRUE(read.checkPassword(QStringLiteral("correct horse")));
    EXPECT_FALSE(read.checkPassword(QStringLiteral("correct hors")));
    EXPECT_FALSE(read.checkPassword(QString()));
    EXPECT_TRUE(read.checkToken(token.toLatin1()));
    // A token one character short fails, so the check compares the whole value rather than a
    // prefix.
    EXPECT_FALSE(read.checkToken(token.toLatin1().chopped(1)));
    EXPECT_FALSE(read.checkToken({}));

    // The same password set twice gets two salts.
    CredentialsFile again;
    again.setPassword(QStringLiteral("correct horse"), 1000);
    ASSERT_TRUE(again.save(path + u'2'));
    QFile g(path + u'2');
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    // Only the second line of each file is compared, so this depends on save putting the salted
    // line in that place every time.
    EXPECT_NE(g.readAll().split('\n').at(1), text.split('\n').at(1));
}

TEST(CredentialsFile, AMissingFileSetsNothingAndADamagedOneIsRefused)
{
    QTemporaryDir dir;
    CredentialsFile file;
    // A missing file still loads successfully but leaves no password, and with nothing stored
    // every check fails, even one of an empty password or a short token.
    EXPECT_TRUE(file.load(dir.filePath(QStringLiteral("none"))));
    EXPECT_FALSE(file.hasPassword());
    EXPECT_FALSE(file.checkPassword(QString()));
    EXPECT_FALSE(file.checkToken("x"));

    // Each sample is a single line that load must refuse: a password not in the hash form, two
    // hash lines with fields load does not accept, a token line not in hash form, and an unknown
    // key.
    for (const QByteArray &damaged :
         {QByteArray("password=plain\n"), QByteArray("password=pbkdf2-sha256$0$c2FsdA==$AAAA\n"),
          QByteArray("password=pbkdf2-sha256$99999999999$c2FsdA==$" +
                     QByteArray(32, 'a').toBase64() + "\n"),
          QByteArray("token=secret\n"), QByteArray("what=ever\n")}) {
        QFile f(dir.filePath(QStringLiteral("auth")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(damaged);
        f.close();
        QString error;
        // The same object is reused for every sample, so hasPassword staying false also shows that
        // a refused load keeps nothing from the line it read; an error text is required each time.
        EXPECT_FALSE(file.load(f.fileName(), &error)) << damaged.constData();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(file.hasPassword());
    }
}
