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

#include <atomic>
#include <functional>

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
    // The later "port = 70000" is out of range and refused, so the 4000 set earlier stays.
    EXPECT_EQ(c.port, 4000);
    // Only the first '=' splits key from value, and a '#' that is not at the start of the line
    // stays part of the value.
    EXPECT_EQ(c.name, QStringLiteral("Big = Hub # not a comment"));
    EXPECT_FALSE(c.allowGuests);
    // The interval is given in seconds and kept in milliseconds: 2.5 gives 2500.
    EXPECT_EQ(c.keepAliveIntervalMs, 2500);
    EXPECT_EQ(c.maxUsers, 500) << "a bad value leaves the default";
    ASSERT_EQ(errors.size(), 4) << errors.join(QLatin1Char('\n')).toStdString();
    // The line-9 error comes before the line-6 one, so a line with no '=' is reported ahead of any
    // bad value. errors[2] is not checked.
    EXPECT_TRUE(errors[0].startsWith(QLatin1String("qzhub.conf:9:")));
    EXPECT_TRUE(errors[1].startsWith(QLatin1String("qzhub.conf:6: max_users")));
    EXPECT_TRUE(errors[3].contains(QLatin1String("unknown key colour")));
}

// Credentials are a login followed at once by its password, so more than one stored login can be a
// prefix of the same string.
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
    // "opsspass" fits neither split, "bob" leaves an empty password, and "Bobpw" shows logins are
    // matched with case. The empty string matches nothing.
    const Case cases[] = {
        {"opspass", "ops"}, // both logins start it; each is tried with its own password
        {"opsspass", nullptr}, {"bobpw", "bob"}, {"bob", nullptr},
        {"Bobpw", nullptr},    {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.credentials);
        const Account *a = list.match(QString::fromLatin1(c.credentials));
        // Both sides must agree on whether an account was found before its login is compared.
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
    // Same password as alice, so only the salt keeps their stored hashes apart.
    list.put(makeAccount(QStringLiteral("bob"), QStringLiteral("Secret1"), 0, 10));
    ASSERT_TRUE(list.save(path));
    QFile file(path);
    // Append mode keeps the saved lines and adds two after them that load() must refuse.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("broken:line\nmallory:11:plain:Secret1\n");
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The appended mallory line ends in the password and a line break. Searching for the password
    // followed by a colon therefore skips it, and only a saved field could match.
    EXPECT_FALSE(text.contains("Secret1:")) << "no password in the file";

    QStringList errors;
    const AccountList read = AccountList::load(path, &errors);
    // One error for each appended line; the two saved accounts load without error.
    EXPECT_EQ(errors.size(), 2);
    ASSERT_EQ(read.accounts().size(), 2);
    // Both accounts hold Secret1, so equal salts would mean equal hashes.
    EXPECT_NE(read.accounts()[0].salt, read.accounts()[1].salt) << "each account its own salt";
    EXPECT_EQ(read.match(QStringLiteral("aliceSecret1"))->status, 11);
    EXPECT_EQ(read.match(QStringLiteral("aliceSecret2")), nullptr);
}

// A board whose file fails to load still takes changes in memory but will not save them over that
// file.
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
    // The new thread is accepted in memory; only the save is refused.
    EXPECT_TRUE(board.newThread(QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("n"),
                                QDateTime::currentDateTime()));
    EXPECT_FALSE(board.lastSaveError().isEmpty());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file still holds the damaged bytes written above.
    EXPECT_EQ(file.readAll(), QByteArray("{ not json"));
}

TEST(NewsBoardTest, PostsOutsideTheLimitsChangeNothing)
{
    NewsBoard board;
    const QDateTime when = QDateTime::currentDateTime();
    const QString ok = QStringLiteral("ok");
    // A title of spaces only counts as blank.
    EXPECT_FALSE(board.newThread(QStringLiteral("  "), ok, ok, when));
    EXPECT_FALSE(board.newThread(ok, QString(NewsBoard::kMaxBody + 1, QLatin1Char('x')), ok, when));
    EXPECT_FALSE(
        board.newThread(QString(NewsBoard::kMaxTitle + 1, QLatin1Char('x')), ok, ok, when));
    // newThread() gives an optional thread number. The bar and CR LF in the title and the bar in
    // the name are accepted here.
    const auto n = board.newThread(QStringLiteral("a|b\r\nc"), ok, QStringLiteral("x|y"), when);
    ASSERT_TRUE(n);
    EXPECT_FALSE(board.reply(*n + 1, ok, ok, when));
    EXPECT_FALSE(board.reply(*n, QStringLiteral(" "), ok, when));
    EXPECT_FALSE(board.rename(*n, QString()));
    // A "|" or line break in a title or name cannot break the row apart.
    EXPECT_EQ(board.threadListText().count(QLatin1Char('|')), 6);
    // These counts are those of a single row. If the bars or the line break from the title or name
    // passed through, both counts would be higher.
    EXPECT_EQ(board.threadListText().count(QLatin1Char('\n')), 1);
}

// Each cap refuses with a reason the poster can read, and the refused change
// leaves neither the board nor its file touched.
TEST(NewsBoardTest, CapsRefuseWithAReasonAndKeepNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("news.json"));
    // The refusals below show what each limit is: at most 2 threads, 3 posts per thread, 10
    // characters of title and 20 of post.
    NewsBoard board(path, NewsBoard::Limits{2, 3, 10, 20});
    const QDateTime when = QDateTime::currentDateTime();
    const QString ok = QStringLiteral("ok");
    // The opening post counts as the thread's first post, so two replies fill it. The refusal text
    // shows this thread is number 1.
    const auto first = board.newThread(QStringLiteral("First"), ok, ok, when);
    ASSERT_TRUE(first);
    ASSERT_TRUE(board.reply(*first, ok, ok, when));
    ASSERT_TRUE(board.reply(*first, ok, ok, when)); // three posts: full
    const auto second = board.newThread(QStringLiteral("Second"), ok, ok, when);
    ASSERT_TRUE(second); // two threads: full

    struct Case
    {
        const char *name;
        std::function<bool()> change;
        const char *reason;
    };
    // Each reason is checked with startsWith(), so text after it is allowed.
    const Case cases[] = {
        {"a new thread on a full board",
         [&] { return board.newThread(QStringLiteral("Third"), ok, ok, when).has_value(); },
         "The news board is full (at most 2 threads)"},
        {"a reply to a full thread", [&] { return board.reply(*first, ok, ok, when); },
         "News thread 1 is full (at most 3 posts)"},
        {"a reply over the post length",
         [&] { return board.reply(*second, QString(21, QLatin1Char('x')), ok, when); },
         "That news post is too long (21 characters, at most 20)."},
        {"a title over its length",
         [&] { return board.rename(*second, QString(11, QLatin1Char('t'))); },
         "That title is too long (11 characters, at most 10)."},
        {"a reply to no thread", [&] { return board.reply(99, ok, ok, when); },
         "There is no news thread 99."},
    };
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // This snapshot is taken after the four accepted changes, and every refused change must leave
    // these bytes as they are.
    const QByteArray saved = file.readAll();
    file.close();
    const QString list = board.threadListText();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.change());
        EXPECT_TRUE(board.lastRefusal().startsWith(QLatin1String(c.reason)))
            << board.lastRefusal().toStdString();
        EXPECT_EQ(board.threadListText(), list);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), saved);
        file.close();
    }
    // Deleting a thread makes room again.
    ASSERT_TRUE(board.remove(*first));
    EXPECT_TRUE(board.newThread(QStringLiteral("Third"), ok, ok, when));
    EXPECT_TRUE(board.lastRefusal().isEmpty());
}

// Written on the board's own thread: a burst of changes ends with the last
// one on disk, whether the writer is finished or the board destroyed, and
// each write reports the change it holds.
TEST(NewsBoardTest, BackgroundWritesKeepTheLastChange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("news.json"));
    const QDateTime when =
        QDateTime::fromString(QStringLiteral("2026-01-02T03:04:05"), Qt::ISODate);
    // Reads the file through a second board, so only what reached disk counts. It gives the body
    // of the last post in the last thread.
    const auto lastPost = [&] {
        NewsBoard read(path);
        EXPECT_TRUE(read.load());
        return read.threads().isEmpty() ? QString() : read.threads().last().posts.last().body;
    };
    // Atomic because the callback may run on the writer thread while the test reads the count.
    std::atomic<int> written{0};
    {
        // 1000 posts per thread leaves room for the opening post and 300 replies.
        NewsBoard board(path, NewsBoard::Limits{10, 1000, 250, 8192});
        board.writeInBackground([&] { ++written; });
        EXPECT_TRUE(board.writesInBackground());
        const auto n = board.newThread(QStringLiteral("Burst"), QStringLiteral("0"),
                                       QStringLiteral("ann"), when);
        ASSERT_TRUE(n);
        // These are 301 changes in a row. The test ties the number of write results only to the
        // callback count, never to 301.
        for (int i = 1; i <= 300; ++i)
            ASSERT_TRUE(board.reply(*n, QString::number(i), QStringLiteral("ann"), when));
        board.finishWrites();
        // After finishWrites() the board has left background mode and the last reply is already on
        // disk.
        EXPECT_FALSE(board.writesInBackground());
        EXPECT_EQ(lastPost(), QStringLiteral("300"));
        const auto results = board.takeWriteResults();
        ASSERT_FALSE(results.empty());
        EXPECT_EQ(static_cast<int>(results.size()), written.load());
        // The last write carries the board's current generation, so it holds the newest change.
        EXPECT_EQ(results.back().generation, board.generation());
        EXPECT_TRUE(results.back().error.isEmpty()) << results.back().error.toStdString();

        // Destroyed with a change still pending.
        board.writeInBackground({});
        ASSERT_TRUE(board.reply(*n, QStringLiteral("last"), QStringLiteral("ann"), when));
    }
    // Closing the scope destroyed the board with a reply pending, and that reply is the one on
    // disk.
    EXPECT_EQ(lastPost(), QStringLiteral("last"));
}

TEST(ScoreTableTest, KeepsTheBestFiveInOrderAndRefusesBadReports)
{
    ScoreTable table;
    const QString key = QStringLiteral("k");
    // Each report carries a correct check code, so only the score text decides.
    const auto report = [&](const char *nick, const char *score) {
        const QString n = QString::fromLatin1(nick);
        const QString s = QString::fromLatin1(score);
        return table.submit(n, s, qz::games::scoreCheckCode(n, s, key), key);
    };
    for (const char *s : {"50", "10", "70", "-150", "70", "30"})
        EXPECT_TRUE(report("a", s));
    // This 70 comes after two earlier 70s, and the table lists it after them, so equal scores keep
    // their arrival order.
    EXPECT_TRUE(report("late", "70"));
    EXPECT_FALSE(report("a", "12x"));
    // Leading zeros are refused even with a matching check code.
    EXPECT_FALSE(report("a", "007"));
    EXPECT_FALSE(table.submit(QStringLiteral("a"), QStringLiteral("99"), QStringLiteral("1"), key));
    // Seven reports were accepted and the best five are kept: 70, 70, 70, 50 and 30. 10 and -150
    // drop out, and each entry is written as nick{score} with no separator.
    EXPECT_EQ(table.text(), QStringLiteral("a{70}a{70}late{70}a{50}a{30}"));
}
