// The resources over a client that is not on a hub: the route table and the
// handler agree, settings are checked by the settings window's rules and a
// refused change changes nothing, and a download queued from a file id can be
// paused, resumed and removed; the page's words and the texts the core
// composes follow the language.
#include "daemon/api/api_resources.h"

#include "app/api_parts.h"
#include "app/client.h"
#include "app/daemon/headless_shell.h"
#include "daemon/api/access_policy.h"
#include "daemon/api/credentials_file.h"
#include "daemon/api/request_head.h"
#include "daemon/api/web_api.h"
#include "daemon/daemon_log.h"
#include "settings/ui_texts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "net/reachability.h"
#include "support/fake_clock.h"
#include "support/fake_router.h"

#include <gtest/gtest.h>

#include <utility>

using namespace qz;
using namespace qz::daemon::api;

namespace {

// Each test gets a client in its own temporary home, an empty credentials file and a server that
// is never started. Members are built in declaration order, so home exists before client reads its
// path, and policy and server exist before resources takes them.
class ApiResourcesTest : public ::testing::Test
{
protected:
    // Builds the request by hand and gives it straight to the resources, so nothing here passes
    // the server's session, Host or Origin checks. A body that is not a JSON object, including an
    // empty one, leaves json holding an array. That array is empty when the body does not parse.
    ApiReply call(const QByteArray &method, const QString &path, const QByteArray &body = {})
    {
        ApiRequest r;
        r.method = method;
        r.path = path;
        r.body = body;
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        r.json = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
        return resources.handle(r);
    }
    // A body that is not a JSON object gives an empty object, so a missing field reads as an empty
    // string or zero rather than failing here.
    static QJsonObject json(const ApiReply &reply)
    {
        return QJsonDocument::fromJson(reply.body).object();
    }

    QTemporaryDir home;
    // Settings and data files land in the temporary home and go with it when the test ends.
    Client client{{home.path()}};
    test::FakeClock clock;
    CredentialsFile credentials;
    AccessPolicy policy{clock, credentials};
    ApiServer server{policy, clock};
    ApiResources resources{apiParts(client), server};
};

} // namespace

// Every pattern in the route table, made concrete, must reach a handler. Any answer passes except
// the handler's "no such resource" text or a 405, so a 404 for a missing item, such as download 1,
// still counts as a known route.
TEST_F(ApiResourcesTest, EveryRouteInTheTableIsOneTheHandlerKnows)
{
    for (const Route &route : ApiResources::routes()) {
        // "/api/v1/downloads/{}/pause" becomes "/api/v1/downloads/1/pause".
        const QString path =
            QString::fromLatin1(route.pattern).replace(QStringLiteral("{}"), QStringLiteral("1"));
        if (path == u"/api/v1/events" || path == u"/api/v1/auth/logout")
            continue; // the server's own
        // Every route gets "{}" as its body, GET ones too; only the routing is judged here, not
        // the answer.
        const ApiReply reply = call(route.method, path, "{}");
        EXPECT_NE(json(reply).value(u"error").toString(), QStringLiteral("no such resource"))
            << route.method << ' ' << route.pattern;
        EXPECT_NE(reply.status, 405) << route.method << ' ' << route.pattern;
    }
    // An unknown path is 404, while a known path under a method it lacks is 405.
    EXPECT_EQ(call("GET", QStringLiteral("/api/v1/nothing")).status, 404);
    EXPECT_EQ(call("PUT", QStringLiteral("/api/v1/status")).status, 405);
}

// Rows run in order on one settings object, so each row's expected nickname and slot count are
// what the rows before it left.
TEST_F(ApiResourcesTest, SettingsFollowTheWindowsRulesAndARefusalChangesNothing)
{
    Settings &s = client.settings();
    s.set<SettingKey::USERNAME>(QStringLiteral("before"));
    s.set<SettingKey::MAXSLOTS>(3);
    struct Case
    {
        QByteArray body;
        int status;
        QString nickname; // afterwards
        int slotCount;
    };
    // Braces in a nickname are stored as parentheses and the backslash as '/'. Slots take 10 but
    // not 11, so a body pairing a good nickname with 11 slots leaves both unchanged. A body that
    // is a JSON array rather than an object is 400, not 422.
    const Case cases[] = {
        {R"({"nickname":"new{one}\\x"})", 200, QStringLiteral("new(one)/x"), 3},
        {R"({"slots":10})", 200, QStringLiteral("new(one)/x"), 10},
        // One bad value refuses the whole change.
        {R"({"nickname":"other","slots":11})", 422, QStringLiteral("new(one)/x"), 10},
        {R"({"nickname":"other","slots":2.5})", 422, QStringLiteral("new(one)/x"), 10},
        {R"({"nickname":"  ","slots":2})", 422, QStringLiteral("new(one)/x"), 10},
        {R"({"nickname":"tab\there"})", 422, QStringLiteral("new(one)/x"), 10},
        {R"({"connectionType":5})", 422, QStringLiteral("new(one)/x"), 10},
        {R"({"downloadFolder":"relative/path"})", 422, QStringLiteral("new(one)/x"), 10},
        {R"({"uploadThrottle":"yes"})", 422, QStringLiteral("new(one)/x"), 10},
        {R"({"password":"x"})", 422, QStringLiteral("new(one)/x"), 10},
        {R"([1,2])", 400, QStringLiteral("new(one)/x"), 10},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(call("PATCH", QStringLiteral("/api/v1/settings"), c.body).status, c.status)
            << c.body.constData();
        EXPECT_EQ(s.get<SettingKey::USERNAME>(), c.nickname) << c.body.constData();
        EXPECT_EQ(s.get<SettingKey::MAXSLOTS>(), c.slotCount) << c.body.constData();
    }
    // An absolute folder that exists is accepted and stored with a '/' added: "<home>/dl" becomes
    // "<home>/dl/".
    const QString folder = home.filePath(QStringLiteral("dl"));
    QDir().mkpath(folder);
    EXPECT_EQ(call("PATCH", QStringLiteral("/api/v1/settings"),
                   QJsonDocument(QJsonObject{{QStringLiteral("downloadFolder"), folder}}).toJson())
                  .status,
              200);
    EXPECT_EQ(s.get<SettingKey::SAVEPATH>(), folder + u'/');
}

TEST_F(ApiResourcesTest, ADownloadFromAFileIdIsListedPausedResumedAndRemoved)
{
    // The name tries to climb out of the download folder and the size comes as a string; only the
    // file id differs between the calls.
    const auto add = [this](const QByteArray &fileId) {
        return call("POST", QStringLiteral("/api/v1/downloads"),
                    R"({"fileId":")" + fileId +
                        R"(","name":"../../etc/passwd","size":"300000","source":"AAAAAA:1"})");
    };
    // An id that is not hex, or one that is one hex digit short of the 24 used below, is 400.
    EXPECT_EQ(add("NOTHEX").status, 400);
    EXPECT_EQ(add("0123456789ABCDEF0123456").status, 400);
    // Lowercase hex is accepted; the listing gives the id back in uppercase.
    ASSERT_EQ(add("0123456789abcdef000493E0").status, 200);
    const QJsonArray list =
        json(call("GET", QStringLiteral("/api/v1/downloads"))).value(u"downloads").toArray();
    ASSERT_EQ(list.size(), 1);
    const QJsonObject entry = list.first().toObject();
    EXPECT_EQ(entry.value(u"fileId").toString(), QStringLiteral("0123456789ABCDEF000493E0"));
    EXPECT_FALSE(entry.value(u"name").toString().contains(u'/')); // a local name, sanitised
    // The download's number from the listing addresses it in the action paths.
    const QString n = QString::number(entry.value(u"n").toInt());
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/downloads/%1/pause").arg(n)).status, 200);
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/downloads/%1/resume").arg(n)).status, 200);
    // There is no stop action, so it is 404 even for a download that exists.
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/downloads/%1/stop").arg(n)).status, 404);
    EXPECT_EQ(call("DELETE", QStringLiteral("/api/v1/downloads/%1").arg(n)).status, 200);
    // Once removed, the same number is 404, as are a negative, an out-of-range and a non-numeric
    // one.
    EXPECT_EQ(call("DELETE", QStringLiteral("/api/v1/downloads/%1").arg(n)).status, 404);
    for (const QString &bad : {QStringLiteral("-1"), QStringLiteral("99"), QStringLiteral("x")})
        EXPECT_EQ(call("DELETE", QStringLiteral("/api/v1/downloads/") + bad).status, 404);
}

// Copies a language file from the source tree into the client's home. It then checks that texts
// the core composes, not the page, change with the loaded language and change back.
TEST_F(ApiResourcesTest, TheCoresOwnTextsComeInTheDaemonsLanguage)
{
    // The copy goes into the home's data folder, and the shell's LoadLanguage below is given only
    // the file name.
    QDir(home.path()).mkpath(QStringLiteral("data"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QZ_SOURCE_DIR "/data/Deutsch_lang.dat"),
                            home.filePath(QStringLiteral("data/Deutsch_lang.dat"))));
    ASSERT_EQ(call("POST", QStringLiteral("/api/v1/downloads"),
                   R"({"fileId":"0123456789abcdef000493E0","name":"a.bin","size":"300000",)"
                   R"("source":"AAAAAA:1"})")
                  .status,
              200);
    // The only download is number 0; once paused, its status becomes the Cancelled/Paused word the
    // language changes.
    ASSERT_EQ(call("POST", QStringLiteral("/api/v1/downloads/0/pause")).status, 200);

    // What the page shows from the core: a download's status word and the
    // headings of the upload, user and hub lists.
    const auto shown = [&] {
        const QJsonArray downloads =
            json(call("GET", QStringLiteral("/api/v1/downloads"))).value(u"downloads").toArray();
        // An empty list gives an empty first field, so a missing download shows up as a mismatched
        // string rather than a crash.
        QStringList out{downloads.isEmpty()
                            ? QString()
                            : downloads.first().toObject().value(u"status").toString()};
        for (const char *list : {"uploads", "users", "hubs"}) {
            const QJsonArray columns =
                json(call("GET", QStringLiteral("/api/v1/") + QLatin1String(list)))
                    .value(u"columns")
                    .toArray();
            out << (columns.isEmpty() ? QString() : columns.first().toString());
        }
        return out.join(u'|').toStdString();
    };
    const std::string english = "Cancelled/Paused|Filename|Username|Hub Name";
    EXPECT_EQ(shown(), english);

    // qzclientd's root, which loads the language the settings chose at start.
    daemon::DaemonLog log;
    // The shell works on the same client, so a language it loads changes the texts the resources
    // read.
    HeadlessShell shell(client, log);
    shell.LoadLanguage(QStringLiteral("Deutsch_lang.dat"));
    EXPECT_EQ(shown(), "Abgebrochen/Angehalten|Dateiname|Benutzername|Hub-Name");

    // Back to the built-in language, the settings' first entry.
    client.texts().resetToEnglish();
    EXPECT_EQ(shown(), english);
}

// No hub is joined, so chat and search are 409. A bad body is still told apart: empty text is 400
// and 5000 characters are 413, never 409.
TEST_F(ApiResourcesTest, WhatNeedsAHubSaysSoWhileOffline)
{
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/chat"), R"({"text":"hi"})").status, 409);
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/search"), R"({"query":"x"})").status, 409);
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/chat"), R"({"text":""})").status, 400);
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/chat"),
                   R"({"text":")" + QByteArray(5000, 'a') + R"("})")
                  .status,
              413);
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/hubs/connect"), "{}").status, 400);
    // A private message to a user no hub lists, and search 7, which was never started, are 404.
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/pm/nobody"), R"({"text":"hi"})").status, 404);
    EXPECT_EQ(call("GET", QStringLiteral("/api/v1/search/7")).status, 404);
}

// Runs the whole WebApi over the client. Reloading an unchanged credentials file keeps sessions,
// while a changed password drops both the sessions and the old password.
TEST(WebApi, ANewPasswordEndsTheSessionsAReloadForTheLogKeepsThem)
{
    QTemporaryDir home;
    Client client{{home.path()}};
    const QString path = home.filePath(QLatin1String(CredentialsFile::kFileName));
    // Each call writes a fresh credentials file holding only this password to the same path in the
    // client's home.
    const auto setPassword = [&](const QString &password) {
        CredentialsFile file;
        file.setPassword(password, 1000);
        ASSERT_TRUE(file.save(path));
    };
    setPassword(QStringLiteral("first password"));
    WebApi web(apiParts(client));
    QString error;
    // Port 0 lets the system pick a free port.
    ASSERT_TRUE(web.start(QStringLiteral("127.0.0.1"), 0, {}, {}, &error)) << qPrintable(error);
    const AccessPolicy::Login login =
        web.policy().login(QStringLiteral("first password"), QHostAddress::LocalHost);
    ASSERT_EQ(login.status, 200);
    const RequestHead head =
        RequestHead::parse("GET /api/v1/status HTTP/1.1\r\nHost: localhost\r\nCookie: " +
                               login.setCookie.left(login.setCookie.indexOf(';')) + "\r\n\r\n",
                           4096);
    EXPECT_TRUE(web.policy().authorised(head, QHostAddress::LocalHost));

    ASSERT_TRUE(web.reloadCredentials(&error)); // SIGHUP after a log rotation
    EXPECT_TRUE(web.policy().authorised(head, QHostAddress::LocalHost));

    // Saving a new password and reloading ends the session, and the first password then fails with
    // 401.
    setPassword(QStringLiteral("second password"));
    ASSERT_TRUE(web.reloadCredentials(&error));
    EXPECT_FALSE(web.policy().authorised(head, QHostAddress::LocalHost));
    EXPECT_EQ(web.policy().login(QStringLiteral("first password"), QHostAddress::LocalHost).status,
              401);
}

// Status reports reachability from the client's port mapper, here a fake router, through the
// states trying, mapped and off.
TEST(ApiStatus, ReachabilityFollowsTheRouter)
{
    QTemporaryDir home;
    auto fake = std::make_unique<test::FakeRouter>();
    // The raw pointer is taken before the unique_ptr moves into the options, since fake is empty
    // after the move.
    test::FakeRouter *router = fake.get();
    router->picksFreePort = true;
    ClientOptions options;
    options.home = home.path();
    options.portMapper = std::move(fake);
    Client client(std::move(options));
    test::FakeClock clock;
    CredentialsFile credentials;
    AccessPolicy policy{clock, credentials};
    ApiServer server{policy, clock};
    ApiResources resources{apiParts(client), server};
    // Reads the reachability object straight from the resources, with no login.
    const auto reachability = [&] {
        ApiRequest r;
        r.method = "GET";
        r.path = QStringLiteral("/api/v1/status");
        return QJsonDocument::fromJson(resources.handle(r).body)
            .object()
            .value(u"reachability")
            .toObject();
    };
    // Before any port is open, the state is "trying".
    EXPECT_EQ(reachability().value(u"state").toString(), QStringLiteral("trying"));

    // The transfer port's outside port is another host's.
    const quint16 port = client.transferListener().openNow(QStringLiteral("46004"));
    ASSERT_NE(port, 0);
    // The router already forwards the transfer port to another host, so with picksFreePort it maps
    // a different outside port. The report must give that outside port, not the local one.
    router->forwards[port] = test::FakeRouter::Forward{QStringLiteral("192.168.1.30"), port};
    const quint16 push = client.pushListener().openNow(QStringLiteral("46104"));
    router->serve();
    const QJsonObject mapped = reachability();
    EXPECT_EQ(mapped.value(u"state").toString(), QStringLiteral("mapped"));
    EXPECT_EQ(mapped.value(u"address").toString(), QStringLiteral("203.0.113.7"));
    EXPECT_EQ(mapped.value(u"transferPort").toInt(), client.reachability().reachableTransferPort());
    EXPECT_NE(mapped.value(u"transferPort").toInt(), client.transferListener().port());
    // The push port has no clash, so the port reported is the local one.
    EXPECT_EQ(mapped.value(u"pushPort").toInt(), push);
    EXPECT_EQ(mapped.value(u"method").toString(), QStringLiteral("UPnP IGD"));
    EXPECT_EQ(mapped.value(u"text").toString(),
              QStringLiteral("Reachable: ports mapped on the router (203.0.113.7)"));

    // Once PASSCONN is set, the state reads "off".
    client.settings().set<SettingKey::PASSCONN>(true);
    EXPECT_EQ(reachability().value(u"state").toString(), QStringLiteral("off"));
}

// The words resource must have a non-empty English text for every key the page's HTML and script
// name. A language entry replaces only its own word.
TEST_F(ApiResourcesTest, ThePageFindsEveryWordItUsesInTheChosenLanguage)
{
    const auto words = [&] {
        const ApiReply reply = call("GET", QStringLiteral("/api/v1/words"));
        EXPECT_EQ(reply.status, 200);
        return json(reply).value(u"words").toObject();
    };
    const QJsonObject english = words();
    EXPECT_EQ(english.value(u"tab.transfers").toString(), QStringLiteral("Transfers"));
    EXPECT_EQ(english.value(u"sharestate").toString(), QStringLiteral("%1 files, %2 MB"));
    for (auto it = english.begin(); it != english.end(); ++it)
        EXPECT_FALSE(it.value().toString().isEmpty()) << qPrintable(it.key());

    // Every word the page's files name is one the daemon has.
    const auto read = [](const char *name) {
        QFile f(QStringLiteral(QZ_SOURCE_DIR "/data/web/") + QLatin1String(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        return QString::fromUtf8(f.readAll());
    };
    // Matches data-word="key" and data-word-placeholder="key" in the HTML and captures the key.
    const QRegularExpression html(QStringLiteral(R"re(data-word(?:-placeholder)?="([^"]+)")re"));
    // Matches w('key') calls in the script; \b keeps a call such as new('x') from counting, since
    // its w follows a letter.
    const QRegularExpression script(QStringLiteral(R"re(\bw\('([^']+)')re"));
    int named = 0;
    for (const auto &[text, pattern] :
         {std::pair{read("index.html"), html}, std::pair{read("app.js"), script}}) {
        for (const QRegularExpressionMatch &m : pattern.globalMatch(text)) {
            ++named;
            EXPECT_TRUE(english.contains(m.captured(1))) << qPrintable(m.captured(1));
        }
    }
    // More than 40 matches are required, so a pattern that stops matching fails here instead of
    // passing with nothing checked.
    EXPECT_GT(named, 40);

    // In the language the settings chose; a word its file leaves out stays English.
    client.texts().applyEntry(u"web_tabtransfers", QStringLiteral("Übertragungen"));
    const QJsonObject german = words();
    EXPECT_EQ(german.value(u"tab.transfers").toString(), QStringLiteral("Übertragungen"));
    EXPECT_EQ(german.value(u"tab.news").toString(), QStringLiteral("News"));
    EXPECT_EQ(german.size(), english.size());
    // The words resource answers only GET; a POST is 405.
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/words")).status, 405);
}
