/*
 * Serves the client's HTTP API under /api/v1/ and pushes live events to open sockets. The
 * constructor makes handle() the server's request handler, and the destructor removes it again.
 * handle() splits the path into segments and passes each request to a helper per resource: hubs,
 * chat, private messages, search, downloads, shares, settings, news and others. Each helper checks
 * the method and the body fields before it calls into the client parts, and it answers with JSON
 * built from their models and state. wireEvents() turns client signals into typed broadcasts.
 * Transfer and index changes are only flagged, and a 250 ms timer sends them, and only while
 * sockets are open.
 */
#include "daemon/api/api_resources.h"

#include "chat/chat_commands.h"
#include "chat/private_messages.h"
#include "chat/public_chat.h"
#include "chat/rich_text.h"
#include "chat/rtf_reader.h"
#include "core/alerts.h"
#include "core/clock.h"
#include "core/file_name_sanitiser.h"
#include "core/main_state.h"
#include "daemon/api/client_parts.h"
#include "hub/hub_list.h"
#include "hub/hub_session.h"
#include "hub/user_table.h"
#include "net/reachability.h"
#include "net/reachability_text.h"
#include "news/news_board.h"
#include "settings/language_table.h"
#include "settings/settings.h"
#include "settings/settings_actions.h"
#include "settings/settings_rules.h"
#include "settings/ui_texts.h"
#include "share/results_model.h"
#include "share/search_session.h"
#include "share/share_index.h"
#include "transfer/download_engine.h"
#include "transfer/transfer_housekeeping.h"
#include "transfer/transfer_list_models.h"
#include "transfer/upload_engine.h"

#include <QAbstractItemModel>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace qz::daemon::api {

namespace {

// Default bound for textField and the upper limit for the "profile" setting. It counts QString
// units, so a character outside the BMP counts as two.
constexpr int kMaxText = 4096; // a chat line or private message, in characters
// GET /chat returns at most this many of the newest log entries, even when the log holds more.
constexpr int kChatLines = 200;

// Checks run from the strongest state down, so a hub that is both logged in and has its session up
// reports "logged in".
QString stateOf(const HubSession &hub)
{
    if (hub.loggedIn())
        return QStringLiteral("logged in");
    if (hub.sessionUp())
        return QStringLiteral("connected");
    return QStringLiteral("offline");
}

// Used by the hub routes, by status() and by the "hub" event, so all three describe a hub with the
// same three keys.
QJsonObject hubJson(HubSession &hub)
{
    return {{QStringLiteral("state"), stateOf(hub)},
            {QStringLiteral("address"), hub.hubAddress()},
            {QStringLiteral("loggedIn"), hub.loggedIn()}};
}

// One chat entry as plain text and as the runs the chat view shows: the
// page renders these runs itself and never takes markup from the network.
QJsonObject chatEntryJson(const chat::RtfReader &base, const QString &entry)
{
    // Each entry is parsed on a fresh copy of the primed reader. Every entry then sees the same
    // document header and colour table, and no state carries over from the previous entry.
    chat::RtfReader reader = base;
    reader.feed(entry);
    reader.finish();
    // The colour table comes from the parsed header plus the entry. Runs refer to it by index.
    const std::vector<chat::Rgb> &colours = reader.colours();
    QString text;
    QJsonArray runs;
    // Each run adds its text to the plain-text form. Format keys are added only when set, so a
    // plain run is just {"text": ...}.
    for (const chat::RtfRun &run : reader.takeRuns()) {
        text += run.text;
        QJsonObject o{{QStringLiteral("text"), run.text}};
        if (run.format.bold)
            o.insert(QStringLiteral("bold"), true);
        if (run.format.italic)
            o.insert(QStringLiteral("italic"), true);
        if (run.format.underline)
            o.insert(QStringLiteral("underline"), true);
        // Index 0 is never looked up, so a run with colour 0 gets no "colour" key. An index past
        // the table's end is skipped as well. Example: index 2 with red 255, green 0, blue 16
        // gives "#ff0010", lowercase and zero-padded to two digits each.
        const auto c = static_cast<size_t>(run.format.colour);
        if (run.format.colour > 0 && c < colours.size())
            o.insert(QStringLiteral("colour"), QStringLiteral("#%1%2%3")
                                                   .arg(colours[c].red, 2, 16, QLatin1Char('0'))
                                                   .arg(colours[c].green, 2, 16, QLatin1Char('0'))
                                                   .arg(colours[c].blue, 2, 16, QLatin1Char('0')));
        runs.append(o);
    }
    return {{QStringLiteral("text"), text}, {QStringLiteral("runs"), runs}};
}

// Primes a reader with the document start for the chat's admin colour. chatEntryJson then copies
// it once per entry instead of feeding the header again each time.
chat::RtfReader chatBase(const chat::PublicChat &publicChat)
{
    chat::RtfReader base;
    base.feed(chat::documentStart(publicChat.adminColour()));
    return base;
}

ApiReply notFound()
{
    return ApiReply::error(404, QStringLiteral("no such resource"));
}

ApiReply wrongMethod()
{
    return ApiReply::error(405, QStringLiteral("this resource does not take that method"));
}

// The "ok" key is inserted after the extra fields, so it wins over any "ok" key that extra
// carries.
ApiReply ok(const QJsonObject &extra = {})
{
    QJsonObject o = extra;
    o.insert(QStringLiteral("ok"), true);
    return ApiReply::json(o);
}

// A text field of the JSON body, bounded.
bool textField(const ApiRequest &r, const char *name, QString *out, ApiReply *error,
               int max = kMaxText)
{
    // A body that is not a JSON object turns into an empty object here. Any field lookup then
    // fails and the caller gets 400.
    const QJsonValue v = r.json.toObject().value(QLatin1String(name));
    // An empty string counts as missing: both give 400 with the same message.
    if (!v.isString() || v.toString().isEmpty()) {
        *error = ApiReply::error(
            400, QStringLiteral("the body needs a text field \"%1\"").arg(QLatin1String(name)));
        return false;
    }
    // The length is in QString units. Example: with max 300, a 301-character address gives 413,
    // and 300 passes.
    if (v.toString().size() > max) {
        *error = ApiReply::error(413, QStringLiteral("\"%1\" is longer than %2 characters")
                                          .arg(QLatin1String(name))
                                          .arg(max));
        return false;
    }
    *out = v.toString();
    return true;
}

} // namespace

// The download and upload list models are built over the client's engines. They give the row texts
// (size, status, rate, ETA, user) that the downloads and uploads routes report.
ApiResources::ApiResources(const ClientParts &client, ApiServer &server, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_server(server)
    , m_downloadList(std::make_unique<transfer::DownloadListModel>(client.downloads, client.clock))
    , m_uploadList(std::make_unique<transfer::UploadListModel>(client.uploads, client.clock))
{
    // bindTransferLists is optional. When the client part supplies it, it gets both list models
    // and this object.
    if (m_client.bindTransferLists)
        m_client.bindTransferLists(*m_downloadList, *m_uploadList, this);
    // The handler captures this. The destructor clears it so the server cannot call into a
    // destroyed object.
    m_server.setHandler([this](const ApiRequest &r) { return handle(r); });
    wireEvents();
}

ApiResources::~ApiResources()
{
    m_server.setHandler({});
}

// Built once on first call. "{}" stands for one free path segment, like the nick, search id or
// download slot that the helpers read from parts[1].
const QList<Route> &ApiResources::routes()
{
    static const QList<Route> table{
        {"GET", "/api/v1/status"},
        {"GET", "/api/v1/hubs"},
        {"POST", "/api/v1/hubs/connect"},
        {"POST", "/api/v1/hubs/disconnect"},
        {"GET", "/api/v1/users"},
        {"GET", "/api/v1/chat"},
        {"POST", "/api/v1/chat"},
        {"GET", "/api/v1/pm/{}"},
        {"POST", "/api/v1/pm/{}"},
        {"POST", "/api/v1/search"},
        {"GET", "/api/v1/search/{}"},
        {"GET", "/api/v1/downloads"},
        {"POST", "/api/v1/downloads"},
        {"POST", "/api/v1/downloads/{}/pause"},
        {"POST", "/api/v1/downloads/{}/resume"},
        {"DELETE", "/api/v1/downloads/{}"},
        {"GET", "/api/v1/uploads"},
        {"GET", "/api/v1/shares"},
        {"POST", "/api/v1/shares"},
        {"DELETE", "/api/v1/shares"},
        {"POST", "/api/v1/shares/rebuild"},
        {"GET", "/api/v1/alerts"},
        {"GET", "/api/v1/settings"},
        {"PATCH", "/api/v1/settings"},
        {"GET", "/api/v1/news"},
        {"POST", "/api/v1/news"},
        {"POST", "/api/v1/news/list"},
        {"POST", "/api/v1/news/open"},
        {"POST", "/api/v1/auth/logout"},
        {"GET", "/api/v1/events"},
    };
    return table;
}

// Headers become "columns" and display texts become "rows". With skipBlankRows, a row whose cells
// are all empty is dropped, and each kept row starts with its model row number so the client can
// still address it. Example: row 0 blank, row 1 holding "a","b" gives [[1,"a","b"]]. Dropped rows
// do not count toward maxRows.
QJsonObject ApiResources::modelJson(const QAbstractItemModel &model, bool skipBlankRows,
                                    int maxRows)
{
    QJsonArray columns;
    for (int c = 0; c < model.columnCount(); ++c)
        columns.append(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    QJsonArray rows;
    const int count = model.rowCount();
    for (int r = 0; r < count && rows.size() < maxRows; ++r) {
        QJsonArray cells;
        bool blank = true;
        for (int c = 0; c < model.columnCount(); ++c) {
            const QString text = model.data(model.index(r, c), Qt::DisplayRole).toString();
            blank = blank && text.isEmpty();
            cells.append(text);
        }
        if (skipBlankRows) {
            if (blank)
                continue;
            cells.prepend(r);
        }
        rows.append(cells);
    }
    return {{QStringLiteral("columns"), columns}, {QStringLiteral("rows"), rows}};
}

ApiReply ApiResources::handle(const ApiRequest &r)
{
    // Paths outside the API prefix get 404 before any parsing.
    if (!r.path.startsWith(u"/api/v1/"))
        return notFound();
    // mid(8) drops the eight-character "/api/v1/". Example: "/api/v1/downloads/3/pause" gives
    // ["downloads","3","pause"], and "/api/v1/status/" gives ["status",""], whose size of 2
    // matches no route.
    const QStringList parts = r.path.mid(8).split(u'/');
    const QString &top = parts.first();
    const bool get = r.method == "GET";
    const bool post = r.method == "POST";

    if (top == u"status" && parts.size() == 1)
        return get ? status() : wrongMethod();
    if (top == u"hubs") {
        if (parts.size() == 1)
            return get ? ApiReply::json(modelJson(m_client.hubList, false, HubListModel::kMaxRows))
                       : wrongMethod();
        // Under /hubs a two-segment path with the wrong method gets 405, and a deeper path gets
        // 404.
        if (parts.size() != 2 || !post)
            return parts.size() == 2 ? wrongMethod() : notFound();
        HubSession &hub = m_client.hubSession;
        if (parts[1] == u"connect") {
            QString address;
            ApiReply error;
            // Hub addresses are bounded at 300 characters.
            if (!textField(r, "address", &address, &error, 300))
                return error;
            // As typed into the hub address box: the box keeps it, and the
            // status and the log name the hub the client is on.
            hub.setHubAddress(address.trimmed());
            hub.ConnectHubAddress(address.trimmed());
            return ok(hubJson(hub));
        }
        if (parts[1] == u"disconnect") {
            hub.disconnectButton();
            return ok(hubJson(hub));
        }
        return notFound();
    }
    if (top == u"users" && parts.size() == 1)
        return get ? ApiReply::json(modelJson(m_client.userTable.model())) : wrongMethod();
    // Chat, search, downloads, shares, settings and news check their own methods. Search,
    // downloads, shares and news also check their own path depth.
    if (top == u"chat" && parts.size() == 1)
        return chat(r);
    if (top == u"pm" && parts.size() == 2)
        return pm(r, parts);
    if (top == u"search")
        return search(r, parts);
    if (top == u"downloads")
        return downloads(r, parts);
    if (top == u"uploads" && parts.size() == 1)
        return get ? ApiReply::json(modelJson(*m_uploadList, true)) : wrongMethod();
    if (top == u"shares")
        return shares(r, parts);
    if (top == u"settings" && parts.size() == 1)
        return settings(r);
    if (top == u"news")
        return news(r, parts);
    if (top == u"alerts" && parts.size() == 1)
        return get ? ApiReply::json(modelJson(*m_client.alerts.log())) : wrongMethod();
    if (top == u"words" && parts.size() == 1)
        return get ? words() : wrongMethod();
    return notFound();
}

// Keys are target ids with the "web." prefix removed: a target with id "web.x" is sent under key
// "x". Ids without the prefix are left out.
ApiReply ApiResources::words() const
{
    // The page's texts are the language table's "web." targets, in the
    // language the settings chose (English where the language file is silent).
    static const QString prefix = QStringLiteral("web.");
    QJsonObject words;
    for (const LanguageTarget &t : languageTargets()) {
        const QString id = toQString(t.id);
        if (id.startsWith(prefix))
            words.insert(id.mid(prefix.size()), m_client.texts.text(id));
    }
    return ApiReply::json(QJsonObject{{QStringLiteral("words"), words}});
}

// A snapshot of the whole client for the page's status bar. It is built fresh on every request,
// with no caching.
ApiReply ApiResources::status()
{
    share::ShareIndex &index = m_client.shareIndex;
    QJsonObject o{
        {QStringLiteral("nickname"), m_client.settings.get<SettingKey::USERNAME>()},
        {QStringLiteral("hub"), hubJson(m_client.hubSession)},
        {QStringLiteral("shares"),
         QJsonObject{{QStringLiteral("megabytes"), static_cast<qint64>(index.sharedMegabytes())},
                     {QStringLiteral("files"), static_cast<qint64>(index.fileCount())},
                     {QStringLiteral("building"), index.isBuilding()},
                     {QStringLiteral("summary"), m_client.mainState.sharingSummary()}}},
        {QStringLiteral("users"), m_client.userTable.userCount()},
        // A new search may start when ready (the search button's lock).
        {QStringLiteral("search"),
         QJsonObject{{QStringLiteral("id"), int(m_client.searchSession.token())},
                     {QStringLiteral("ready"), m_client.searchSession.searchEnabled()}}},
        {QStringLiteral("transfers"), m_client.transferHousekeeping.bandwidthLine()},
    };
    // Reachability is reported only when the client has that part. Otherwise the key is absent
    // rather than null.
    if (const net::Reachability *reach = m_client.reachability) {
        o.insert(
            QStringLiteral("reachability"),
            QJsonObject{{QStringLiteral("state"), net::Reachability::stateName(reach->state())},
                        {QStringLiteral("address"), reach->externalAddress()},
                        {QStringLiteral("transferPort"), reach->reachableTransferPort()},
                        {QStringLiteral("pushPort"), reach->reachablePushPort()},
                        {QStringLiteral("method"), reach->method()},
                        {QStringLiteral("text"), net::reachabilityText(*reach, nullptr).line}});
    }
    return ApiReply::json(o);
}

ApiReply ApiResources::chat(const ApiRequest &r)
{
    chat::PublicChat &publicChat = m_client.publicChat;
    if (r.method == "GET") {
        const chat::RichTextLog &log = publicChat.log();
        const chat::RtfReader base = chatBase(publicChat);
        QJsonArray lines, entries;
        const quint64 end = log.endSerial();
        // The start is the later of the log's first kept serial and end minus kChatLines. The
        // conditional keeps the unsigned subtraction from wrapping. Example: end 350 and first 100
        // give start 150 (200 entries); end 120 and first 0 give start 0.
        for (quint64 i = std::max(log.firstSerial(), end > kChatLines ? end - kChatLines : 0);
             i < end; ++i) {
            const QJsonObject entry = chatEntryJson(base, log.entry(i));
            // "lines" holds the trimmed plain text of each entry, in step with the richer
            // "entries".
            lines.append(entry.value(u"text").toString().trimmed());
            entries.append(entry);
        }
        return ApiReply::json(
            QJsonObject{{QStringLiteral("lines"), lines}, {QStringLiteral("entries"), entries}});
    }
    if (r.method != "POST")
        return wrongMethod();
    QString text;
    ApiReply error;
    // The body is checked before the hub state, so a bad body gives 400 even while offline.
    if (!textField(r, "text", &text, &error))
        return error;
    if (!m_client.hubSession.loggedIn())
        return ApiReply::error(409, QStringLiteral("not logged in to a hub"));
    // The chat box's path: commands (/me, /nick ...) as typed in the window.
    const QString left = m_client.chatCommands.SubmitChat(text);
    return ok({{QStringLiteral("left"), left}});
}

ApiReply ApiResources::pm(const ApiRequest &r, const QStringList &parts)
{
    // The nick is matched case-insensitively against occupied join slots. number stays -1 when the
    // user is not on the hub.
    const QString &nick = parts[1];
    int number = -1;
    UserTable &users = m_client.userTable;
    for (int i = 0; i < UserTable::kJoinSlots; ++i) {
        const UserSlot &s = users.slot(i);
        if (!s.isFree() && s.name.compare(nick, Qt::CaseInsensitive) == 0) {
            number = s.number;
            break;
        }
    }
    if (r.method == "GET") {
        chat::PrivateMessages &pms = m_client.privateMessages;
        chat::RtfReader base;
        base.feed(chat::documentStart(pms.adminColour()));
        QJsonArray entries;
        for (int w = 0; w < chat::PrivateMessages::kWindows; ++w) {
            const chat::PrivateMessages::Window &window = pms.window(w);
            // An online user's window is found by its partner, which holds the user number as
            // text. For an offline nick, the window caption must contain the nick
            // case-insensitively, so "bob" also matches a caption naming "bobby".
            const bool theirs = number >= 0 ? window.partner == QString::number(number)
                                            : window.caption.contains(nick, Qt::CaseInsensitive);
            // Windows with no partner are unused and skipped. Only the first matching window is
            // read, and its whole transcript is returned.
            if (window.partner.isEmpty() || !theirs)
                continue;
            const chat::RichTextLog &log = window.transcript;
            for (quint64 i = log.firstSerial(); i < log.endSerial(); ++i)
                entries.append(chatEntryJson(base, log.entry(i)));
            break;
        }
        return ApiReply::json(QJsonObject{{QStringLiteral("nick"), nick},
                                          {QStringLiteral("online"), number >= 0},
                                          {QStringLiteral("entries"), entries}});
    }
    if (r.method == "POST") {
        // Sending needs the user online: an offline nick gets 404 before the body is even read.
        if (number < 0)
            return ApiReply::error(404, QStringLiteral("no user %1 on the hub").arg(nick));
        QString text;
        ApiReply error;
        if (!textField(r, "text", &text, &error))
            return error;
        // A false return from the send becomes 409, with no detail beyond the fixed message.
        if (!m_client.privateMessages.SendPrivateMessage(number, text))
            return ApiReply::error(409, QStringLiteral("the message could not be sent"));
        return ok();
    }
    return wrongMethod();
}

ApiReply ApiResources::search(const ApiRequest &r, const QStringList &parts)
{
    share::SearchSession &session = m_client.searchSession;
    if (parts.size() == 1) {
        if (r.method != "POST")
            return wrongMethod();
        QString query;
        ApiReply error;
        // Queries are bounded at 200 characters.
        if (!textField(r, "query", &query, &error, 200))
            return error;
        const QJsonObject o = r.json.toObject();
        // A missing or non-numeric "type" reads as 0. Anything outside 0 to 9 is refused.
        const int type = o.value(u"type").toInt(0);
        if (type < 0 || type > 9)
            return ApiReply::error(400, QStringLiteral("\"type\" is 0 to 9"));
        // The order of checks sets the status: body errors give 400, then offline gives 409, then
        // a running search gives 429.
        if (!m_client.hubSession.loggedIn())
            return ApiReply::error(409, QStringLiteral("not logged in to a hub"));
        if (!session.searchEnabled())
            return ApiReply::error(429, QStringLiteral("a search is still running; wait"));
        // A numeric bound is passed on as its integer text (50 becomes "50"). A missing bound, or
        // one that is not a number, uses the fallback text.
        const auto bound = [&o](const char *key, const char *fallback) {
            const QJsonValue v = o.value(QLatin1String(key));
            return v.isDouble() ? QString::number(v.toInteger()) : QLatin1String(fallback);
        };
        session.searchButton(query, bound("min", "0"), bound("max", "1024"), type);
        // Answers 201 with the session's new token. That token is the only id GET /search/{id}
        // accepts afterwards.
        return ApiReply::json(QJsonObject{{QStringLiteral("id"), int(session.token())},
                                          {QStringLiteral("status"), session.statusText()}},
                              201);
    }
    if (parts.size() != 2 || r.method != "GET")
        return parts.size() == 2 ? wrongMethod() : notFound();
    bool number = false;
    const int id = parts[1].toInt(&number);
    // Only the latest search is kept. A non-numeric id or any older token gets 404.
    if (!number || id != int(session.token()))
        return ApiReply::error(404, QStringLiteral("that search is no longer kept; only the "
                                                   "latest one is"));
    const share::ResultsModel &results = session.results();
    QJsonArray rows;
    for (int i = 0; i < results.rowCount(); ++i) {
        const share::ResultRow &row = results.row(i);
        // "result" is the row index. POST /downloads with {"result": i} takes it back to queue
        // that row.
        rows.append(QJsonObject{{QStringLiteral("result"), i},
                                {QStringLiteral("name"), row.fileName},
                                {QStringLiteral("folder"), row.folder},
                                {QStringLiteral("size"), row.sizeText},
                                {QStringLiteral("bytes"), row.realSize.toLongLong()},
                                {QStringLiteral("slots"), row.slotsText},
                                {QStringLiteral("fileId"), row.crc},
                                {QStringLiteral("source"), row.source},
                                {QStringLiteral("type"), row.fileType},
                                {QStringLiteral("queued"), row.queued}});
    }
    return ApiReply::json(QJsonObject{{QStringLiteral("id"), id},
                                      {QStringLiteral("status"), session.statusText()},
                                      {QStringLiteral("count"), session.countText()},
                                      {QStringLiteral("results"), rows}});
}

ApiReply ApiResources::downloads(const ApiRequest &r, const QStringList &parts)
{
    transfer::DownloadEngine &engine = m_client.downloads;
    if (parts.size() == 1) {
        if (r.method == "GET") {
            QJsonArray rows;
            // Every saved slot is visited and empty ones are skipped. "n" is the slot index that
            // /downloads/{n} addresses, so numbers can have gaps.
            for (int i = 0; i < transfer::DownloadQueue::kSavedEntries; ++i) {
                const transfer::DownloadQueueEntry &e = engine.queue().entry(i);
                if (e.isEmpty())
                    continue;
                using C = transfer::DownloadListModel::Column;
                rows.append(QJsonObject{
                    {QStringLiteral("n"), i},
                    {QStringLiteral("name"), e.FileName},
                    {QStringLiteral("fileId"), e.FileId},
                    {QStringLiteral("size"), m_downloadList->text(i, C::Size)},
                    {QStringLiteral("status"),
                     m_downloadList->data(m_downloadList->index(i, C::Status), Qt::DisplayRole)
                         .toString()},
                    {QStringLiteral("completed"),
                     e.Status == transfer::DownloadQueueEntry::Completed},
                    // Percent; -1 before any byte. The list shows a finished
                    // file by its status alone; here it is also 100.
                    {QStringLiteral("progress"), e.Status == transfer::DownloadQueueEntry::Completed
                                                     ? 100
                                                     : m_downloadList->progress(i)},
                    {QStringLiteral("rate"), m_downloadList->text(i, C::Rate)},
                    {QStringLiteral("eta"), m_downloadList->text(i, C::Eta)},
                    {QStringLiteral("user"), m_downloadList->text(i, C::User)}});
            }
            return ApiReply::json(QJsonObject{{QStringLiteral("downloads"), rows},
                                              {QStringLiteral("folder"), engine.savePath()}});
        }
        if (r.method != "POST")
            return wrongMethod();
        const QJsonObject o = r.json.toObject();
        // A body with "result" queues a row of the current search, the same as double-clicking it.
        // The explicit fields below are then ignored.
        if (o.contains(u"result")) {
            share::SearchSession &session = m_client.searchSession;
            const int row = o.value(u"result").toInt(-1);
            // A missing or non-numeric result reads as -1 and fails the range check, as does a row
            // past the current result count.
            if (row < 0 || row >= session.results().rowCount())
                return ApiReply::error(404, QStringLiteral("no such search result"));
            session.doubleClick(row);
            return ok({{QStringLiteral("fileId"), session.results().row(row).crc}});
        }
        QString fileId, name, size, source;
        ApiReply error;
        // The || chain stops at the first bad field, so only that field's error is returned.
        if (!textField(r, "fileId", &fileId, &error, 24) ||
            !textField(r, "name", &name, &error, 255) || !textField(r, "size", &size, &error, 20) ||
            !textField(r, "source", &source, &error, 40))
            return error;
        // Compiled once. Together with the 24-character bound above, the id must be exactly 24 hex
        // digits.
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{24}$"));
        if (!hex.match(fileId).hasMatch())
            return ApiReply::error(400, QStringLiteral("\"fileId\" is 24 hex digits"));
        // The name becomes a local file name, as one from a search result does.
        engine.Add2DLQ(fileId.toUpper(), SanitiseFileName(name, fileId.toUpper()), size, source,
                       m_client.settings.downloadImmediately());
        return ok({{QStringLiteral("fileId"), fileId.toUpper()}});
    }
    bool number = false;
    // The slot is checked before the method, so a DELETE or POST on an empty or out-of-range slot
    // gets 404, not 405.
    const int n = parts[1].toInt(&number);
    if (!number || n < 0 || n >= transfer::DownloadQueue::kSavedEntries ||
        engine.queue().entry(n).isEmpty())
        return ApiReply::error(404, QStringLiteral("no such download"));
    if (parts.size() == 2) {
        if (r.method != "DELETE")
            return wrongMethod();
        engine.removeEntry(n);
        return ok();
    }
    // "pause" maps to pauseEntry and "resume" to startEntry. Any other tail, or a non-POST method,
    // gets 404.
    if (parts.size() == 3 && r.method == "POST") {
        if (parts[2] == u"pause") {
            engine.pauseEntry(n);
            return ok();
        }
        if (parts[2] == u"resume") {
            engine.startEntry(n);
            return ok();
        }
    }
    return notFound();
}

ApiReply ApiResources::shares(const ApiRequest &r, const QStringList &parts)
{
    Settings &settings = m_client.settings;
    share::ShareIndex &index = m_client.shareIndex;
    if (parts.size() == 2 && parts[1] == u"rebuild") {
        if (r.method != "POST")
            return wrongMethod();
        index.BuildShareIndex();
        // A request made while a build runs may only be queued, so "building" also reports true
        // for a queued build.
        return ok({{QStringLiteral("building"), index.isBuilding() || index.buildQueued()}});
    }
    if (parts.size() != 1)
        return notFound();
    // The share list lives in the settings. This copy is edited and written back only after the
    // request is checked.
    QStringList paths = settings.get<SettingKey::SHARPATH>();
    if (r.method == "GET")
        return ApiReply::json(
            QJsonObject{{QStringLiteral("paths"), QJsonArray::fromStringList(paths)},
                        {QStringLiteral("files"), static_cast<qint64>(index.fileCount())},
                        {QStringLiteral("megabytes"), static_cast<qint64>(index.sharedMegabytes())},
                        {QStringLiteral("building"), index.isBuilding()}});
    QString path;
    ApiReply error;
    // The method is checked before the body, so a PUT with a bad body gets 405, not 400.
    if ((r.method != "POST" && r.method != "DELETE"))
        return wrongMethod();
    if (!textField(r, "path", &path, &error, 1024))
        return error;
    if (r.method == "POST") {
        // Only an absolute path to an existing folder may be added. Adding one already listed
        // (exact string match) succeeds and changes nothing.
        if (!QFileInfo(path).isDir() || QFileInfo(path).isRelative())
            return ApiReply::error(400,
                                   QStringLiteral("not a folder on this machine: %1").arg(path));
        if (!paths.contains(path))
            paths.append(path);
    } else if (paths.removeAll(path) == 0) {
        return ApiReply::error(404, QStringLiteral("not shared: %1").arg(path));
    }
    // The share list is stored and saved. Rebuilding the index is left to /shares/rebuild.
    settings.set<SettingKey::SHARPATH>(paths);
    m_client.saveSettings();
    return ok({{QStringLiteral("paths"), QJsonArray::fromStringList(paths)}});
}

ApiReply ApiResources::settings(const ApiRequest &r)
{
    Settings &s = m_client.settings;
    // One view of the settings, used for GET and as the reply to PATCH, so the reply always shows
    // the stored values after the change.
    const auto current = [&s] {
        return QJsonObject{
            {QStringLiteral("nickname"), s.get<SettingKey::USERNAME>()},
            {QStringLiteral("connectionType"), int(s.get<SettingKey::USERCONS>())},
            {QStringLiteral("slots"), int(s.get<SettingKey::MAXSLOTS>())},
            {QStringLiteral("downloadFolder"), s.get<SettingKey::SAVEPATH>()},
            {QStringLiteral("profile"), s.get<SettingKey::PROFILED>()},
            {QStringLiteral("uploadThrottle"), bool(s.get<SettingKey::THROTTLE>())},
            {QStringLiteral("uploadThrottleKb"), int(s.get<SettingKey::THROTNUM>())},
        };
    };
    if (r.method == "GET")
        return ApiReply::json(current());
    if (r.method != "PATCH")
        return wrongMethod();
    if (!r.json.isObject())
        return ApiReply::error(400, QStringLiteral("send the settings to change as a JSON object"));
    const QJsonObject o = r.json.toObject();
    // Everything is checked first, so a refused value changes nothing.
    const QStringList known{QStringLiteral("nickname"),        QStringLiteral("connectionType"),
                            QStringLiteral("slots"),           QStringLiteral("downloadFolder"),
                            QStringLiteral("profile"),         QStringLiteral("uploadThrottle"),
                            QStringLiteral("uploadThrottleKb")};
    // Any unknown key refuses the whole request with 422 before anything is read.
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!known.contains(it.key()))
            return ApiReply::error(422, QStringLiteral("no setting \"%1\"").arg(it.key()));
    // An absent key leaves *out at its current value. A present one must be a whole JSON number
    // within [low, high]. Example: slots 4 is taken; 11, 3.5 and "4" (a string) are all refused.
    const auto number = [&o](const char *key, int low, int high, int *out) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return true;
        if (!v.isDouble() || v.toDouble() != double(v.toInt()) || v.toInt() < low ||
            v.toInt() > high)
            return false;
        *out = v.toInt();
        return true;
    };
    // These start from the stored values, so omitted fields are written back unchanged below.
    int type = s.get<SettingKey::USERCONS>(), slotCount = s.get<SettingKey::MAXSLOTS>(),
        throttleKb = s.get<SettingKey::THROTNUM>();
    if (!number("connectionType", 1, 4, &type))
        return ApiReply::error(422, QStringLiteral("\"connectionType\" is 1 to 4"));
    if (!number("slots", 1, 10, &slotCount))
        return ApiReply::error(422, QStringLiteral("\"slots\" is 1 to 10"));
    if (!number("uploadThrottleKb", 1, 32, &throttleKb))
        return ApiReply::error(422, QStringLiteral("\"uploadThrottleKb\" is 1 to 32"));
    QString nickname = s.get<SettingKey::USERNAME>();
    if (o.contains(u"nickname")) {
        // The nickname is corrected first and then checked, so the stored value is the corrected
        // one, not the text as sent.
        nickname = settings_rules::correctNickname(o.value(u"nickname").toString());
        if (nickname.size() > 255 || !settings_rules::hubAcceptsNickname(nickname))
            return ApiReply::error(422, QStringLiteral("a hub does not accept that nickname"));
    }
    QString folder = s.get<SettingKey::SAVEPATH>();
    if (o.contains(u"downloadFolder")) {
        // A final separator is added before the folder check, so "D:/dl" and "D:/dl/" store the
        // same.
        folder = settings_rules::withFinalSeparator(o.value(u"downloadFolder").toString());
        const QFileInfo info(folder);
        if (folder.isEmpty() || info.isRelative() || !info.isDir())
            return ApiReply::error(422,
                                   QStringLiteral("not a folder on this machine: %1").arg(folder));
    }
    const QJsonValue profile = o.value(u"profile");
    // "profile" must be a string when present. null or a number is refused, not cleared.
    if (!profile.isUndefined() && (!profile.isString() || profile.toString().size() > kMaxText))
        return ApiReply::error(
            422, QStringLiteral("\"profile\" is a text of at most %1 characters").arg(kMaxText));
    const QJsonValue throttle = o.value(u"uploadThrottle");
    if (!throttle.isUndefined() && !throttle.isBool())
        return ApiReply::error(422, QStringLiteral("\"uploadThrottle\" is true or false"));

    // userInfo is raised when setting the nickname or the connection type returns true. The flag
    // then marks the user info dirty after all values are written.
    bool userInfo = false;
    userInfo |= s.set<SettingKey::USERNAME>(nickname);
    userInfo |= s.set<SettingKey::USERCONS>(type);
    // Setting the slot count may also mark the slots dirty, when that set returns true.
    if (s.set<SettingKey::MAXSLOTS>(slotCount))
        m_client.settingsActions.markSlotsDirty();
    s.set<SettingKey::SAVEPATH>(folder);
    // Profile and throttle are written only when sent. The other fields are written back always,
    // even when unchanged.
    if (profile.isString())
        s.set<SettingKey::PROFILED>(profile.toString());
    if (throttle.isBool())
        s.set<SettingKey::THROTTLE>(throttle.toBool());
    s.set<SettingKey::THROTNUM>(throttleKb);
    if (userInfo)
        s.setUserInfoDirty(true);
    m_client.saveSettings();
    return ApiReply::json(current());
}

ApiReply ApiResources::news(const ApiRequest &r, const QStringList &parts)
{
    news::NewsBoard &board = m_client.newsBoard;
    // Reading the board needs no hub. Every other news request first requires a logged-in hub.
    if (parts.size() == 1 && r.method == "GET")
        return ApiReply::json(
            QJsonObject{{QStringLiteral("threads"), modelJson(board.threadList())},
                        {QStringLiteral("loading"), board.loading()},
                        {QStringLiteral("thread"), board.currentThread()},
                        {QStringLiteral("title"), board.titleText()},
                        {QStringLiteral("text"), board.threadText()}});
    // This check comes before the path checks, so even an unknown news path gets 409 while
    // offline.
    if (!m_client.hubSession.loggedIn())
        return ApiReply::error(409, QStringLiteral("not logged in to a hub"));
    if (parts.size() == 1 && r.method == "POST") {
        const QJsonObject o = r.json.toObject();
        QString body;
        ApiReply error;
        // Post bodies are bounded at 64 Ki characters.
        if (!textField(r, "body", &body, &error, 64 * 1024))
            return error;
        std::optional<quint32> thread;
        // "thread" is passed only when it is a number. Otherwise postNews gets an empty optional.
        if (o.value(u"thread").isDouble())
            thread = static_cast<quint32>(o.value(u"thread").toInteger());
        // The subject is cut to 200 characters, not refused. On failure, the reply carries the
        // alert service's current message, trimmed.
        if (!board.postNews(thread, o.value(u"subject").toString().left(200), body))
            return ApiReply::error(422, m_client.alerts.message().trimmed());
        return ok();
    }
    if (parts.size() == 2 && r.method == "POST" && parts[1] == u"list") {
        board.RequestNewsList();
        return ok();
    }
    if (parts.size() == 2 && r.method == "POST" && parts[1] == u"open") {
        const int row = r.json.toObject().value(u"row").toInt(-1);
        // A missing row reads as -1. The row must fall within the thread list the last GET showed.
        if (row < 0 || row >= board.threadList().rowCount())
            return ApiReply::error(404, QStringLiteral("no such thread in the list"));
        board.selectThread(row);
        return ok();
    }
    // At most two segments with an unmatched method or name give 405. Deeper paths give 404.
    return parts.size() <= 2 ? wrongMethod() : notFound();
}

void ApiResources::emitEvent(const QString &type, const QJsonObject &data)
{
    QJsonObject event = data;
    // "type" is added last, so it replaces any "type" key already in data.
    event.insert(QStringLiteral("type"), type);
    m_server.broadcast(event);
}

void ApiResources::wireEvents()
{
    // Starting from the log's current end means entries already there at startup are never sent as
    // events.
    m_chatSent = m_client.publicChat.log().endSerial();
    connect(&m_client.publicChat, &chat::PublicChat::rendered, this, [this] {
        // Whatever the log gained since the last event, entry by entry.
        const chat::PublicChat &publicChat = m_client.publicChat;
        const chat::RichTextLog &log = publicChat.log();
        const chat::RtfReader base = chatBase(publicChat);
        // The max skips serials the log has already dropped. Example: m_chatSent 10, firstSerial
        // 15, endSerial 20 sends entries 15 to 19, then records 20.
        for (quint64 i = std::max(m_chatSent, log.firstSerial()); i < log.endSerial(); ++i)
            emitEvent(QStringLiteral("chat"), chatEntryJson(base, log.entry(i)));
        m_chatSent = log.endSerial();
    });
    connect(&m_client.privateMessages, &chat::PrivateMessages::messageShown, this,
            [this](int, const QString &name, const QString &text) {
                emitEvent(QStringLiteral("pm"),
                          {{QStringLiteral("name"), name}, {QStringLiteral("text"), text}});
            });
    HubSession &hub = m_client.hubSession;
    // Both hub signals send the same full hub object, so the client never has to combine partial
    // updates.
    const auto hubEvent = [this] {
        emitEvent(QStringLiteral("hub"), hubJson(m_client.hubSession));
    };
    connect(&hub, &HubSession::loggedInChanged, this, hubEvent);
    connect(&hub, &HubSession::sessionUpChanged, this, hubEvent);
    UserTable &users = m_client.userTable;
    connect(&users, &UserTable::joinLine, this, [this](const QString &name) {
        emitEvent(QStringLiteral("userJoined"), {{QStringLiteral("name"), name}});
    });
    connect(&users, &UserTable::userLeft, this, [this](int, const QString &name) {
        // A leave with an empty name sends no event.
        if (!name.isEmpty())
            emitEvent(QStringLiteral("userLeft"), {{QStringLiteral("name"), name}});
    });
    connect(&m_client.alerts, &AlertService::changed, this, [this] {
        emitEvent(QStringLiteral("alert"),
                  {{QStringLiteral("headline"), m_client.alerts.headline()},
                   {QStringLiteral("text"), m_client.alerts.message()}});
    });
    share::ResultsModel &results = m_client.searchSession.results();
    connect(&results, &QAbstractItemModel::rowsInserted, this,
            [this, &results](const QModelIndex &, int first, int last) {
                // Each newly inserted search row is sent with the current token as its id. The
                // rowCount bound stops the loop at the model's actual size.
                for (int i = first; i <= last && i < results.rowCount(); ++i) {
                    const share::ResultRow &row = results.row(i);
                    emitEvent(QStringLiteral("searchResult"),
                              {{QStringLiteral("id"), int(m_client.searchSession.token())},
                               {QStringLiteral("name"), row.fileName},
                               {QStringLiteral("size"), row.sizeText},
                               {QStringLiteral("fileId"), row.crc}});
                }
            });
    // Download and housekeeping changes only set a flag. The timer below turns bursts of changes
    // into at most one "downloads" event per tick.
    connect(&m_client.downloads, &transfer::DownloadEngine::downloadsChanged, this,
            [this] { m_transfersDirty = true; });
    connect(&m_client.downloads, &transfer::DownloadEngine::downloadCompleted, this,
            [this](const QString &name, const QString &path) {
                emitEvent(QStringLiteral("downloadComplete"),
                          {{QStringLiteral("name"), name}, {QStringLiteral("path"), path}});
            });
    connect(&m_client.transferHousekeeping, &transfer::TransferHousekeeping::refreshLists, this,
            [this] { m_transfersDirty = true; });
    connect(&m_client.shareIndex, &share::ShareIndex::progressChanged, this,
            [this] { m_indexDirty = true; });
    // A finished build is sent at once, with the file count, rather than waiting for the timer.
    connect(&m_client.shareIndex, &share::ShareIndex::buildFinished, this, [this] {
        emitEvent(
            QStringLiteral("index"),
            {{QStringLiteral("building"), false},
             {QStringLiteral("files"), static_cast<qint64>(m_client.shareIndex.fileCount())}});
    });
    m_transferTimer.setInterval(250);
    connect(&m_transferTimer, &QTimer::timeout, this, [this] {
        // With no sockets open, the flags stay set, so the first tick after a socket connects
        // sends the pending lists.
        if (m_server.webSocketCount() == 0)
            return;
        if (m_transfersDirty) {
            m_transfersDirty = false;
            // The event reuses the GET /downloads reply, built from a synthetic GET and parsed
            // back from its body, so socket clients get the same object the route returns.
            const ApiReply list =
                downloads(ApiRequest{"GET", {}, {}, {}, {}, {}}, {QStringLiteral("downloads")});
            emitEvent(QStringLiteral("downloads"), QJsonDocument::fromJson(list.body).object());
        }
        if (m_indexDirty) {
            m_indexDirty = false;
            emitEvent(QStringLiteral("index"),
                      {{QStringLiteral("building"), m_client.shareIndex.isBuilding()},
                       {QStringLiteral("line"), m_client.mainState.sharingSummary()}});
        }
    });
    m_transferTimer.start();
}

} // namespace qz::daemon::api
