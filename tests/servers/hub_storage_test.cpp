// The hub's settings and files: config keys, accounts with salted hashes,
// the news board file and the score table.

#include "hub/hub_config.h"
#include "hub/news_board.h"
#include "hub/operator_accounts.h"
#include "hub/score_table.h"

#include "protocol/high_scores.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz::server;

TEST(HubConfigTest, KeysSetTheirValuesAndBadLinesAreReported)
{
    HubConfig c;
    QStringList errors;
    applyHubConfigText(c,
                       QStringLiteral("# comment\n"
                                      "port = 4000\n"
                                      "name = Big = Hub # not a comment\n"
                                      "allow_guests = no\n"
                                      "keepalive_interval = 2.5\n"
                                      "max_users = 0\n"
                                      "port = 70000\n"
                                      "colour = blue\n"
                                      "no equals sign\n"),
                       QStringLiteral("qzhub.conf"), errors);
    EXPECT_EQ(c.port, 4000);
    EXPECT_EQ(c.name, QStringLiteral("Big = Hub # not a comment"));
    EXPECT_FALSE(c.allowGuests);
    EXPECT_EQ(c.keepAliveIntervalMs, 2500);
    EXPECT_EQ(c.maxUsers, 500) << "a bad value leaves the default";
    ASSERT_EQ(errors.size(), 4) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(errors[0].startsWith(QLatin1String("qzhub.conf:9:")));
    EXPECT_TRUE(errors[1].startsWith(QLatin1String("qzhub.conf:6: max_users")));
    EXPECT_TRUE(errors[3].contains(QLatin1String("unknown key colour")));
}

TEST(OperatorAccountsTest, CredentialsMatchTheLoginPrefixWithItsOwnPassword)
{
    AccountList list;
    list.put(makeAccount(QStringLiteral("op"), QStringLiteral("spass"), 11, 1));
    list.put(makeAccount(QStringLiteral("ops"), QStringLiteral("pass"), 12, 1));
    list.put(makeAccount(QStringLiteral("bob"), QStringLiteral("pw"), 14, 1));
    struct Case
    {
        const char *credentials;
        const char *login; // nullptr: no account
    };
    const Case cases[] = {
        {"opspass", "ops"}, // both logins start it; each is tried with its own password
        {"opsspass", nullptr}, {"bobpw", "bob"}, {"bob", nullptr},
        {"Bobpw", nullptr},    {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.credentials);
        const Account *a = list.match(QString::fromLatin1(c.credentials));
        ASSERT_EQ(a != nullptr, c.login != nullptr);
        if (a) {
            EXPECT_EQ(a->login, QString::fromLatin1(c.login));
        }
    }
    // "op" with "spass" also reads "opspass": the longer login was tried first.
    list.put(makeAccount(QStringLiteral("ops"), QStringLiteral("other"), 12, 1));
    EXPECT_EQ(list.match(QStringLiteral("opspass"))->login, QStringLiteral("op"));
}

TEST(OperatorAccountsTest, FileKeepsSaltedHashesOnlyAndSkipsBadLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("operators"));
    AccountList list;
    list.put(makeAccount(QStringLiteral("alice"), QStringLiteral("Secret1"), 11, 10));
    list.put(makeAccount(QStringLiteral("bob"), QStringLiteral("Secret1"), 0, 10));
    ASSERT_TRUE(list.save(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("broken:line\nmallory:11:plain:Secret1\n");
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_FALSE(text.contains("Secret1:")) << "no password in the file";

    QStringList errors;
    const AccountList read = AccountList::load(path, &errors);
    EXPECT_EQ(errors.size(), 2);
    ASSERT_EQ(read.accounts().size(), 2);
    EXPECT_NE(read.accounts()[0].salt, read.accounts()[1].salt) << "each account its own salt";
    EXPECT_EQ(read.match(QStringLiteral("aliceSecret1"))->status, 11);
    EXPECT_EQ(read.match(QStringLiteral("aliceSecret2")), nullptr);
}

TEST(NewsBoardTest, DamagedFileIsNeitherReadNorOverwritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("news.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    file.close();
    NewsBoard board(path);
    QString error;
    EXPECT_FALSE(board.load(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(board.newThread(QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("n"),
                                QDateTime::currentDateTime()));
    EXPECT_FALSE(board.lastSaveError().isEmpty());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{ not json"));
}

TEST(NewsBoardTest, PostsOutsideTheLimitsChangeNothing)
{
    NewsBoard board;
    const QDateTime when = QDateTime::currentDateTime();
    const QString ok = QStringLiteral("ok");
    EXPECT_FALSE(board.newThread(QStringLiteral("  "), ok, ok, when));
    EXPECT_FALSE(board.newThread(ok, QString(NewsBoard::kMaxBody + 1, QLatin1Char('x')), ok, when));
    EXPECT_FALSE(
        board.newThread(QString(NewsBoard::kMaxTitle + 1, QLatin1Char('x')), ok, ok, when));
    const auto n = board.newThread(QStringLiteral("a|b\r\nc"), ok, QStringLiteral("x|y"), when);
    ASSERT_TRUE(n);
    EXPECT_FALSE(board.reply(*n + 1, ok, ok, when));
    EXPECT_FALSE(board.reply(*n, QStringLiteral(" "), ok, when));
    EXPECT_FALSE(board.rename(*n, QString()));
    // A "|" or line break in a title or name cannot break the row apart.
    EXPECT_EQ(board.threadListText().count(QLatin1Char('|')), 6);
    EXPECT_EQ(board.threadListText().count(QLatin1Char('\n')), 1);
}

TEST(ScoreTableTest, KeepsTheBestFiveInOrderAndRefusesBadReports)
{
    ScoreTable table;
    const QString key = QStringLiteral("k");
    const auto report = [&](const char *nick, const char *score) {
        const QString n = QString::fromLatin1(nick);
        const QString s = QString::fromLatin1(score);
        return table.submit(n, s, qz::games::scoreCheckCode(n, s, key), key);
    };
    for (const char *s : {"50", "10", "70", "-150", "70", "30"})
        EXPECT_TRUE(report("a", s));
    EXPECT_TRUE(report("late", "70"));
    EXPECT_FALSE(report("a", "12x"));
    EXPECT_FALSE(report("a", "007"));
    EXPECT_FALSE(table.submit(QStringLiteral("a"), QStringLiteral("99"), QStringLiteral("1"), key));
    EXPECT_EQ(table.text(), QStringLiteral("a{70}a{70}late{70}a{50}a{30}"));
}
