// qzctl's command line and what it prints: every command, the mistakes a
// script can make, and exit statuses a script can tell apart.
#include "daemon/ctl/ctl_command.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <utility>

using namespace qz::daemon::ctl;

TEST(CtlCommand, ParsesEveryCommandAndRefusesMistakes)
{
    // Each case lists the arguments after the program name; argument and url are compared only
    // when a command is expected, and url defaults to the address parse fills in when no --url is
    // given.
    struct Case
    {
        QStringList arguments;
        Command::Kind kind; // None: an error is expected
        QString argument = {};
        QString url = QStringLiteral("http://127.0.0.1:8912");
    };
    // S builds QStrings from UTF-8 literals to keep the table short.
    const auto S = [](const char *s) { return QString::fromUtf8(s); };
    // Accepted cases show that later words are joined with single spaces, a word after say that
    // looks like an option is kept as text, a trailing slash is dropped from --url, and both the
    // spaced and the = form of --url work; refused ones are no command, extra or missing words,
    // non-numeric or negative numbers, an unknown command, --url without a value, with another
    // scheme or with no scheme, a negative --wait and an unknown option.
    const QList<Case> cases{
        {{S("status")}, Command::Status},
        {{S("connect"), S("10.0.0.2:411")}, Command::Connect, S("10.0.0.2:411")},
        {{S("say"), S("hello"), S("all")}, Command::Say, S("hello all")},
        {{S("say"), S("--not-an-option")}, Command::Say, S("--not-an-option")},
        {{S("search"), S("big"), S("file")}, Command::Search, S("big file")},
        {{S("get"), S("3")}, Command::Get, S("3")},
        {{S("--url"), S("http://nas:8912/"), S("queue")}, Command::Queue, {}, S("http://nas:8912")},
        {{S("--url=https://nas"), S("queue")}, Command::Queue, {}, S("https://nas")},
        {{}, Command::None},
        {{S("status"), S("now")}, Command::None},
        {{S("say")}, Command::None},
        {{S("get"), S("x")}, Command::None},
        {{S("get"), S("-1")}, Command::None},
        {{S("pause"), S("2")}, Command::Pause, S("2")},
        {{S("resume"), S("0")}, Command::Resume, S("0")},
        {{S("pause")}, Command::None},
        {{S("resume"), S("all")}, Command::None},
        {{S("pause"), S("-2")}, Command::None},
        {{S("fly")}, Command::None},
        {{S("--url")}, Command::None},
        {{S("--url"), S("ftp://x"), S("status")}, Command::None},
        {{S("--url"), S("nas:8912"), S("status")}, Command::None},
        {{S("--wait"), S("-3"), S("search"), S("x")}, Command::None},
        {{S("--bogus"), S("status")}, Command::None},
    };
    for (const Case &c : cases) {
        // parse is given argv-shaped input, so the program name is placed first.
        const Command command = Command::parse(QStringList{S("qzctl")} + c.arguments);
        EXPECT_EQ(command.kind, c.kind) << qPrintable(c.arguments.join(u' '));
        // An error text must be present exactly when no command kind is expected, so a caller can
        // test either one.
        EXPECT_EQ(command.error.isEmpty(), c.kind != Command::None)
            << qPrintable(c.arguments.join(u' '));
        if (c.kind != Command::None) {
            EXPECT_EQ(command.argument, c.argument);
            EXPECT_EQ(command.url, c.url);
        }
    }
    // --help and the two version spellings are not command kinds; they set flags instead, and
    // asking for the version is not an error.
    EXPECT_TRUE(Command::parse({S("qzctl"), S("--help")}).help);
    for (const char *v : {"-v", "--version"}) {
        const Command version = Command::parse({S("qzctl"), S(v)});
        EXPECT_TRUE(version.version && version.error.isEmpty()) << v;
    }
    // QZ_VERSION has to expand to a string literal, because it is pasted between two literals
    // here.
    EXPECT_EQ(Command::versionText(), S("qzctl " QZ_VERSION "\n"));
}

TEST(CtlCommand, CommandsBecomeTheirRequests)
{
    Command c =
        Command::parse({QStringLiteral("qzctl"), QStringLiteral("get"), QStringLiteral("7")});
    // firstCall turns a parsed command into its first HTTP request; for get, the result number
    // travels as a JSON integer rather than as text.
    const Call get = firstCall(c);
    EXPECT_EQ(get.method, "POST");
    EXPECT_EQ(get.path, QStringLiteral("/api/v1/downloads"));
    EXPECT_EQ(get.body.value(u"result").toInt(), 7);
    c = Command::parse({QStringLiteral("qzctl"), QStringLiteral("say"), QStringLiteral("hi")});
    EXPECT_EQ(firstCall(c).body.value(u"text").toString(), QStringLiteral("hi"));
    // pause and resume put the download number into the path and send an empty body.
    for (const auto &[verb, path] : {std::pair{"pause", "/api/v1/downloads/4/pause"},
                                     std::pair{"resume", "/api/v1/downloads/4/resume"}}) {
        c = Command::parse(
            {QStringLiteral("qzctl"), QString::fromLatin1(verb), QStringLiteral("4")});
        const Call call = firstCall(c);
        EXPECT_EQ(call.method, "POST") << verb;
        EXPECT_EQ(call.path, QString::fromLatin1(path));
        EXPECT_TRUE(call.body.isEmpty());
    }
}

TEST(CtlCommand, ExitStatusesFollowTheAnswer)
{
    // 0 stands for no answer at all and maps to Unreachable; 401 and 403 share NotAuthorised, and
    // every other non-2xx status listed here is Failed, so these cases use four outcomes.
    const std::pair<int, Exit> cases[] = {
        {200, Ok},     {201, Ok},     {0, Unreachable}, {401, NotAuthorised}, {403, NotAuthorised},
        {404, Failed}, {409, Failed}, {429, Failed},    {503, Failed}};
    for (const auto &[http, exit] : cases)
        EXPECT_EQ(exitFor(http), exit) << http;
}

TEST(CtlCommand, ResultsAndQueueArePrintedOneLinePerRow)
{
    const QJsonObject search{
        {QStringLiteral("results"),
         QJsonArray{QJsonObject{{QStringLiteral("result"), 0},
                                {QStringLiteral("name"), QStringLiteral("a.ogg")},
                                {QStringLiteral("size"), QStringLiteral("3 MB")},
                                {QStringLiteral("source"), QStringLiteral("bob(1)")}}}}};
    // Each row becomes tab-separated fields ending in a newline, with the result number first; an
    // empty object prints a placeholder line rather than nothing.
    EXPECT_EQ(formatResults(search), QStringLiteral("0\ta.ogg\t3 MB\tbob(1)\n"));
    EXPECT_EQ(formatResults({}), QStringLiteral("no results\n"));
    const QJsonObject queue{
        {QStringLiteral("downloads"),
         QJsonArray{QJsonObject{{QStringLiteral("n"), 4},
                                {QStringLiteral("name"), QStringLiteral("a.ogg")},
                                {QStringLiteral("status"), QStringLiteral("Downloading")},
                                {QStringLiteral("progress"), 42},
                                {QStringLiteral("rate"), QStringLiteral("12 KB/s")}}}}};
    // Progress gains a percent sign; the fields run number, name, status, progress, rate.
    EXPECT_EQ(formatQueue(queue), QStringLiteral("4\ta.ogg\tDownloading\t42%\t12 KB/s\n"));
}

TEST(CtlCommand, StatusEndsWithTheReachabilityLineWhenThereIsOne)
{
    QJsonObject status{
        {QStringLiteral("nickname"), QStringLiteral("nas")},
        {QStringLiteral("hub"), QJsonObject{{QStringLiteral("state"), QStringLiteral("offline")}}},
        {QStringLiteral("users"), 0},
        {QStringLiteral("transfers"), QStringLiteral("idle")}};
    // The text without a reachability entry becomes the prefix that every case must extend, so the
    // reachability line has to come last and leave everything before it unchanged.
    const QString before = formatStatus(status);
    EXPECT_FALSE(before.contains(QStringLiteral("reachability")));
    struct Case
    {
        QJsonObject reach;
        QString line;
    };
    // An empty address is left out of the line rather than printed as a blank field, which keeps
    // the words single-spaced.
    const Case cases[] = {
        {{{QStringLiteral("state"), QStringLiteral("mapped")},
          {QStringLiteral("address"), QStringLiteral("203.0.113.7")},
          {QStringLiteral("transferPort"), 40004},
          {QStringLiteral("pushPort"), 40006}},
         QStringLiteral("reachability: mapped 203.0.113.7 40004 40006\n")},
        {{{QStringLiteral("state"), QStringLiteral("not-reachable")},
          {QStringLiteral("address"), QString()},
          {QStringLiteral("transferPort"), 40004},
          {QStringLiteral("pushPort"), 40005}},
         QStringLiteral("reachability: not-reachable 40004 40005\n")},
    };
    for (const Case &c : cases) {
        // insert replaces the previous case's entry, so each call sees exactly one reachability
        // object.
        status.insert(QStringLiteral("reachability"), c.reach);
        EXPECT_EQ(formatStatus(status), before + c.line);
    }
}
