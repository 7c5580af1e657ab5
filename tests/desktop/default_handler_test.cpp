/*
 * Tests turning a target into a URL and handing it to a desktop opener, with an alert raised only
 * when the opener refuses. FakeOpener records each URL it receives and answers with its handles
 * flag, so a test can make the desktop refuse and count how many requests reached it.
 * RecordingAlerts keeps each alert's kind and text for inspection.
 */
#include "desktop/default_handler.h"

#include "support/recording_alerts.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace qz;

namespace {

class FakeOpener final : public DesktopOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        opened << url;
        return handles;
    }
    bool handles = true;
    QList<QUrl> opened;
};

} // namespace

TEST(DefaultHandlerUrl, WebAddressesStayUrlsAndEverythingElseIsALocalPath)
{
    // Relative targets are resolved against the current directory at call time, so the expected
    // URLs are built from it.
    const QString cwd = QDir::currentPath();
    const struct
    {
        QString target;
        QUrl url;
    } cases[] = {
        {QStringLiteral("http://example.org/a b?q=1"),
         QUrl(QStringLiteral("http://example.org/a%20b?q=1"))},
        {QStringLiteral("mailto:someone@example.org"),
         QUrl(QStringLiteral("mailto:someone@example.org"))},
        {QStringLiteral("qzhub://127.0.0.1:21012"),
         QUrl(QStringLiteral("qzhub://127.0.0.1:21012"))},
        {QStringLiteral("/home/u/Downloads/my song.mp3"),
         QUrl::fromLocalFile(QStringLiteral("/home/u/Downloads/my song.mp3"))},
        {QStringLiteral("/home/u/Music"), QUrl::fromLocalFile(QStringLiteral("/home/u/Music"))},
        // A file named like an option is still a file, given as an absolute path.
        {QStringLiteral("-e"), QUrl::fromLocalFile(cwd + QStringLiteral("/-e"))},
        // A drive letter is not a scheme.
        {QStringLiteral("c:x"), QUrl::fromLocalFile(cwd + QStringLiteral("/c:x"))},
        {QString(), QUrl()},
    };
    // The cases show that text with a scheme stays a URL with spaces percent-encoded, that a
    // one-letter prefix such as a drive letter is treated as part of a path, and that an empty
    // target gives an empty URL.
    for (const auto &c : cases)
        EXPECT_EQ(defaultHandlerUrl(c.target), c.url) << qPrintable(c.target);
}

TEST(OpenWithDefaultHandler, AlertsOnlyWhenNothingCanOpenTheTarget)
{
    FakeOpener opener;
    test::RecordingAlerts alerts;

    EXPECT_TRUE(OpenWithDefaultHandler(opener, &alerts, QStringLiteral("http://example.org/")));
    EXPECT_TRUE(alerts.alerts.isEmpty());

    opener.handles = false;
    EXPECT_FALSE(OpenWithDefaultHandler(opener, &alerts, QStringLiteral("/tmp/x.unknownext")));
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].first, AlertSink::Alert);
    EXPECT_EQ(alerts.alerts[0].second, QStringLiteral("Couldn't load the default application"));
    // Both the accepted and the refused target reached the opener, so the desktop is always asked
    // before any failure is reported.
    EXPECT_EQ(opener.opened.size(), 2);

    // Nothing to open is not the desktop's failure: no request, no alert.
    EXPECT_FALSE(OpenWithDefaultHandler(opener, &alerts, QString()));
    EXPECT_EQ(opener.opened.size(), 2);
    EXPECT_EQ(alerts.alerts.size(), 1);

    // Without an alert sink the failure is only the result.
    EXPECT_FALSE(OpenWithDefaultHandler(opener, nullptr, QStringLiteral("/tmp")));
}
