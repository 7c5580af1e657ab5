/*
 * Drives AlertService with a fake clock and checks the state it exposes (headline, message,
 * picture flag) and the rows of its log model. Each test calls ShowAlert with a kind and a text.
 * It then reads log cells through the fixture's cell helper and counts showRequested signals. The
 * tests cover how kinds map to headlines and icons, unknown kinds, suppression, the folding of
 * repeated alerts, and the row and character bounds of the log.
 */
#include "core/alerts.h"

#include "support/fake_clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace qz;

namespace {

struct AlertsFixture : ::testing::Test
{
    // The clock starts at 09:05:07, so every logged time can be predicted from the advanceMs calls
    // that follow.
    test::FakeClock clock{QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7))};
    AlertService alerts{clock};
    QSignalSpy shown{&alerts, &AlertService::showRequested};

    // Reads one log cell as text: column 0 holds the time, or the icon name under IconNameRole,
    // and column 1 holds the message.
    QString cell(int row, int column, int role = Qt::DisplayRole)
    {
        return alerts.log()->data(alerts.log()->index(row, column), role).toString();
    }
};

} // namespace

TEST_F(AlertsFixture, NewestAlertIsOnTopAndSetsTheHeadline)
{
    alerts.ShowAlert(0, QStringLiteral("Could not connect to tracker!"));
    // 61 seconds after 09:05:07 gives the 09:06:08 expected on the top row.
    clock.advanceMs(61000);
    alerts.ShowAlert(1, QStringLiteral("Error Trap 0005 - SaveSettings"));

    EXPECT_EQ(alerts.headline(), QStringLiteral("Information"));
    EXPECT_FALSE(alerts.showsAlertPicture());
    EXPECT_EQ(alerts.message(), QStringLiteral("Error Trap 0005 - SaveSettings"));
    ASSERT_EQ(alerts.log()->rowCount(), 2);
    EXPECT_EQ(cell(0, 0), QStringLiteral("09:06:08"));
    EXPECT_EQ(cell(0, 1), QStringLiteral("Error Trap 0005 - SaveSettings"));
    EXPECT_EQ(cell(0, 0, AlertLogModel::IconNameRole), QStringLiteral("INFO"));
    EXPECT_EQ(cell(1, 0), QStringLiteral("09:05:07"));
    EXPECT_EQ(cell(1, 0, AlertLogModel::IconNameRole), QStringLiteral("EXCLAIM"));
    EXPECT_EQ(shown.count(), 2);
}

TEST_F(AlertsFixture, UnknownKindKeepsTheHeadlineAndTakesItsIcon)
{
    alerts.ShowAlert(0, QStringLiteral("first"));
    // Kind 7 is neither 0 nor 1, so the headline stays as kind 0 set it and the row takes kind 0's
    // EXCLAIM icon.
    alerts.ShowAlert(7, QStringLiteral("odd kind"));
    EXPECT_EQ(alerts.headline(), QStringLiteral("Alert Message"));
    EXPECT_EQ(alerts.message(), QStringLiteral("odd kind"));
    EXPECT_EQ(cell(0, 0, AlertLogModel::IconNameRole), QStringLiteral("EXCLAIM"));

    alerts.ShowAlert(1, QStringLiteral("info"));
    // After a kind 1 alert, the unknown kind -1 gets INFO, so the icon follows the alert before
    // it.
    alerts.ShowAlert(-1, QStringLiteral("odd again"));
    EXPECT_EQ(cell(0, 0, AlertLogModel::IconNameRole), QStringLiteral("INFO"));
}

TEST_F(AlertsFixture, SuppressedAlertsAreOnlyLogged)
{
    alerts.setSuppressed(true);
    alerts.ShowAlert(1, QStringLiteral("quiet"));
    EXPECT_EQ(shown.count(), 0);
    EXPECT_EQ(alerts.log()->rowCount(), 1);
    EXPECT_EQ(cell(0, 0, AlertLogModel::IconNameRole), QStringLiteral("INFO"));

    alerts.setSuppressed(false);
    alerts.setAlwaysOnTop(false);
    alerts.ShowAlert(0, QStringLiteral("loud"));
    ASSERT_EQ(shown.count(), 1);
    EXPECT_FALSE(shown.at(0).at(0).toBool());
}

// An alert raised again and again (a peer that provokes it) is one row with
// a count, and the log keeps a bounded number of rows and characters.
TEST_F(AlertsFixture, RepeatsFoldAndTheLogIsBounded)
{
    alerts.ShowAlert(0, QStringLiteral("Request beyond end of file sent!!"));
    clock.advanceMs(2000);
    for (int i = 0; i < 2; ++i)
        alerts.ShowAlert(0, QStringLiteral("Request beyond end of file sent!!"));
    ASSERT_EQ(alerts.log()->rowCount(), 1);
    EXPECT_EQ(cell(0, 1), QStringLiteral("Request beyond end of file sent!! (3 times)"));
    // Folding moves the row's time to the latest repeat: 09:05:07 plus 2 seconds.
    EXPECT_EQ(cell(0, 0), QStringLiteral("09:05:09"));
    EXPECT_EQ(shown.count(), 3);
    // The same text as information is another row.
    alerts.ShowAlert(1, QStringLiteral("Request beyond end of file sent!!"));
    // Kind 1 and then kind 0 break the run twice, so after the folded row these two calls add two
    // rows: 1 + 2 = 3.
    alerts.ShowAlert(0, QStringLiteral("Request beyond end of file sent!!"));
    EXPECT_EQ(alerts.log()->rowCount(), 3);

    for (int i = 0; i < AlertLogModel::kMaxRows + 50; ++i)
        alerts.ShowAlert(0, QStringLiteral("alert %1").arg(i));
    EXPECT_EQ(alerts.log()->rowCount(), AlertLogModel::kMaxRows);
    EXPECT_EQ(cell(0, 1), QStringLiteral("alert %1").arg(AlertLogModel::kMaxRows + 49));

    const QString huge(100000, QLatin1Char('x'));
    for (int i = 0; i < 200; ++i)
        alerts.ShowAlert(1, QString::number(i) + huge);
    EXPECT_LE(alerts.log()->textChars(), AlertLogModel::kMaxTextChars);
    // The top row is cut to kMaxRowChars, while message() still holds the whole text.
    EXPECT_EQ(cell(0, 1).size(), AlertLogModel::kMaxRowChars);
    EXPECT_EQ(alerts.message(), QStringLiteral("199") + huge);
}
