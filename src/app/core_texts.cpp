/*
 * Connects each text the core composes to the object that shows it, so a language change reaches
 * models and engines without a window. A multi-hash maps each text id to one or more setters. Some
 * setters take the single text they were called with. Others rebuild a whole word set by prefix,
 * keyed by English text. applyAndFollow runs every setter once and then re-runs the ones
 * registered under an id whenever UiTexts reports that id changed. The connection lasts as long as
 * the given context object, and the setters hold raw pointers into the client.
 */
#include "app/core_texts.h"

#include "app/client.h"
#include "chat/private_messages.h"
#include "games/four_up.h"
#include "games/mixle.h"
#include "hub/favourites.h"
#include "hub/hub_list.h"
#include "hub/hub_session.h"
#include "hub/user_table.h"
#include "news/news_board.h"
#include "news/thread_list_model.h"
#include "settings/language_table.h"
#include "settings/ui_texts.h"
#include "share/content_hasher.h"
#include "share/search_session.h"
#include "share/share_index.h"
#include "transfer/download_engine.h"
#include "transfer/transfer_list_models.h"

#include <QMultiHash>

#include <functional>
#include <initializer_list>
#include <utility>

namespace qz {

namespace {

// A target may show in several places: one setter a place.
using Setters = QMultiHash<QString, std::function<void(const QString &)>>;

// The texts of every target whose id starts with prefix, by their English
// text: the words a core object composes its texts from.
QHash<QString, QString> wordsFor(const UiTexts &texts, QLatin1StringView prefix)
{
    // Keys are the English texts. QHash::insert replaces, so if two targets share one English
    // text, the later target's translation wins.
    QHash<QString, QString> words;
    for (const LanguageTarget &t : languageTargets()) {
        const QString id = toQString(t.id);
        if (id.startsWith(prefix))
            words.insert(toQString(t.english), texts.text(id));
    }
    return words;
}

// Calls set with the words of prefix now and whenever one of them changes.
void bindWords(Setters &apply, const char *prefix, const std::function<void(const QString &)> &set)
{
    // The same setter goes in once per matching id. A change to any one of them re-runs it. At the
    // first apply it runs once for each matching id, and each run rebuilds the full set and
    // ignores its argument.
    for (const LanguageTarget &t : languageTargets()) {
        if (toQString(t.id).startsWith(QLatin1StringView(prefix)))
            apply.insert(toQString(t.id), set);
    }
}

// Runs every setter with its text now and again whenever that text changes.
void applyAndFollow(UiTexts &texts, const Setters &apply, QObject *context)
{
    // The first pass gives every target its current text before any change arrives.
    for (auto it = apply.cbegin(); it != apply.cend(); ++it)
        it.value()(texts.text(it.key()));
    // The lambda copies the multi-hash, so the setters outlive this call. The connection is
    // dropped when context is destroyed.
    QObject::connect(
        &texts, &UiTexts::textChanged, context, [apply](const QString &id, const QString &text) {
            // A QMultiHash keeps the entries of one key together, so walking on from constFind
            // while the key matches reaches every setter for that id.
            for (auto it = apply.constFind(id); it != apply.cend() && it.key() == id; ++it)
                it.value()(text);
        });
}

} // namespace

void bindCoreTexts(Client &client, QObject *context)
{
    // The setters capture this reference and pointers into client, so client must outlive context.
    UiTexts &texts = client.texts();
    Setters apply;

    // The hub list's and the favourite hubs' headings.
    HubListModel *hubs = &client.hubList();
    // The array position is the column. "hubs.heading.name" is also favourites column 0, so that
    // one id holds two setters and a change updates both models.
    const char *hubHeadings[] = {"hubs.heading.name", "hubs.heading.description",
                                 "hubs.heading.users", "hubs.heading.address"};
    for (int column = 0; column < 4; ++column)
        apply.insert(QLatin1String(hubHeadings[column]),
                     [hubs, column](const QString &t) { hubs->setHeading(column, t); });
    FavouritesModel *favourites = &client.favourites();
    // Favourites columns 1 to 3 reuse the settings texts for hub address, login and password.
    const char *favouriteHeadings[] = {"hubs.heading.name", "set_hubaddress", "set_login",
                                       "set_password"};
    for (int column = 0; column < 4; ++column)
        apply.insert(QLatin1String(favouriteHeadings[column]),
                     [favourites, column](const QString &t) { favourites->setHeading(column, t); });

    // The user list: headings, and the connection types and modes of its rows.
    UserListModel *users = &client.userTable().model();
    const char *userHeadings[] = {"users.heading.name", "users.heading.share",
                                  "users.heading.connection", "users.heading.mode"};
    for (int column = 0; column < 4; ++column)
        apply.insert(QLatin1String(userHeadings[column]), [users, column](const QString &t) {
            // The user headings start at NameColumn. For example, the mode heading goes to
            // NameColumn + 3.
            users->setHeading(UserListModel::NameColumn + column, t);
        });
    // The connection types and modes are looked up by their English text in the map wordsFor
    // builds.
    bindWords(apply, "userword.", [users, &texts](const QString &) {
        users->setShownWords(wordsFor(texts, QLatin1StringView("userword.")));
    });

    // The search results' headings.
    share::ResultsModel *results = &client.searchSession().results();
    // Each column comes from the model's own enum rather than from array order.
    const std::pair<int, const char *> resultHeadings[] = {
        {share::ResultsModel::FileName, "search.heading.filename"},
        {share::ResultsModel::Size, "search.heading.size"},
        {share::ResultsModel::Slots, "search.heading.slots"},
        {share::ResultsModel::Source, "search.heading.source"},
        {share::ResultsModel::FileType, "search.heading.filetype"}};
    for (const auto &heading : resultHeadings) {
        const int column = heading.first;
        apply.insert(QLatin1String(heading.second),
                     [results, column](const QString &t) { results->setHeading(column, t); });
    }
    // The share summary and build progress.
    share::ShareIndex *shares = &client.shareIndex();
    // Each call reads all six banner texts. It is registered under each of the six ids below, so a
    // change to any one rebuilds and hands over the whole set.
    const auto setSharingWords = [shares, &texts](const QString &) {
        share::SharingWords words;
        words.none = texts.text(u"share.banner.none");
        words.one = texts.text(u"share.banner.one");
        words.many = texts.text(u"share.banner.many");
        words.buildingFiles = texts.text(u"share.banner.buildingfiles");
        words.buildingFolders = texts.text(u"share.banner.buildingfolders");
        words.checking = texts.text(u"share.banner.checking");
        shares->setWords(words);
    };
    for (const char *id :
         {"share.banner.none", "share.banner.one", "share.banner.many",
          "share.banner.buildingfiles", "share.banner.buildingfolders", "share.banner.checking"})
        apply.insert(QLatin1String(id), setSharingWords);
    share::ContentHasher *hasher = &client.contentHasher();
    // The hashing status is one text, handed over as it stands.
    apply.insert(QStringLiteral("share.status.hashing"),
                 [hasher](const QString &t) { hasher->setWords(t); });

    // The search's status and count texts.
    share::SearchSession *search = &client.searchSession();
    bindWords(apply, "searchstatus.", [search, &texts](const QString &) {
        search->setShownWords(wordsFor(texts, QLatin1StringView("searchstatus.")));
    });

    // The news board's thread headings.
    news::ThreadListModel *threads = &client.newsBoard().threadList();
    // As with the search results, the columns come from the model's enum.
    const std::pair<int, const char *> newsHeadings[] = {
        {news::ThreadListModel::Title, "news.heading.title"},
        {news::ThreadListModel::Replies, "news.heading.replies"},
        {news::ThreadListModel::Started, "news.heading.started"},
        {news::ThreadListModel::LastPoster, "news.heading.lastposter"},
        {news::ThreadListModel::LastPost, "news.heading.lastpost"},
        {news::ThreadListModel::Type, "news.heading.threadtype"}};
    for (const auto &heading : newsHeadings) {
        const int column = heading.first;
        apply.insert(QLatin1String(heading.second),
                     [threads, column](const QString &t) { threads->setHeading(column, t); });
    }

    // The notes and boxes FourUp composes, the words of Mixle.
    games::FourUp *fourUp = &client.fourUp();
    // These word setters rebuild their set by prefix on each change, like the user list's words.
    bindWords(apply, "fourup.", [fourUp, &texts](const QString &) {
        fourUp->setShownWords(wordsFor(texts, QLatin1StringView("fourup.")));
    });
    games::Mixle *mixle = &client.mixle();
    bindWords(apply, "mixle.word.", [mixle, &texts](const QString &) {
        mixle->setShownWords(wordsFor(texts, QLatin1StringView("mixle.word.")));
    });

    // Our own alerts and status lines: why a hub or a download failed, where
    // a file asked for again stands.
    HubSession *session = &client.hubSession();
    bindWords(apply, "hubalert.", [session, &texts](const QString &) {
        session->setShownWords(wordsFor(texts, QLatin1StringView("hubalert.")));
    });
    transfer::DownloadEngine *downloadEngine = &client.downloads();
    bindWords(apply, "dlalert.", [downloadEngine, &texts](const QString &) {
        downloadEngine->setShownWords(wordsFor(texts, QLatin1StringView("dlalert.")));
    });

    // The private-message windows' captions.
    chat::PrivateMessages *messages = &client.privateMessages();
    apply.insert(QStringLiteral("pm.window.title"),
                 [messages](const QString &t) { messages->setCaptionText(t); });

    // Every setter gathered above is applied now and then followed through the same connection.
    applyAndFollow(texts, apply, context);
}

// Builds its own setters the same way for the lists a shell made, skipping any list left null.
void bindTransferListTexts(UiTexts &texts, const TransferListModels &lists, QObject *context)
{
    Setters apply;
    // A generic lambda, so each of the three model types keeps its own setHeading. Columns count
    // up from 0 in the order given.
    const auto headings = [&apply](auto *model, std::initializer_list<const char *> ids) {
        if (!model)
            return;
        int column = 0;
        for (const char *id : ids) {
            const int c = column++;
            // A null id still uses up a column. In partials, column 0 gets no heading and
            // "partials.heading.filename" sets column 1.
            if (id)
                apply.insert(QLatin1String(id),
                             [model, c](const QString &t) { model->setHeading(c, t); });
        }
    };
    headings(lists.downloads,
             {"downloads.heading.filename", "downloads.heading.size", "downloads.heading.status",
              "downloads.heading.progress", "downloads.heading.rate", "downloads.heading.timeout",
              "downloads.heading.user", "downloads.heading.retry", "downloads.heading.slot",
              "downloads.heading.eta"});
    headings(lists.uploads,
             {"uploads.heading.filename", "uploads.heading.size", "uploads.heading.status",
              "uploads.heading.progress", "uploads.heading.rate", "uploads.heading.timeout",
              "uploads.heading.user"});
    headings(lists.partials, {nullptr, "partials.heading.filename", "partials.heading.size",
                              "partials.heading.downloaded"});
    // Only downloads and uploads take row status words. The vector is copied into the setter, so
    // later changes reach the same lists.
    QList<transfer::CoalescedRefresh *> rowLists;
    for (transfer::CoalescedRefresh *list :
         {static_cast<transfer::CoalescedRefresh *>(lists.downloads),
          static_cast<transfer::CoalescedRefresh *>(lists.uploads)}) {
        if (list)
            rowLists.append(list);
    }
    bindWords(apply, "xferstatus.", [rowLists, &texts](const QString &) {
        const QHash<QString, QString> words = wordsFor(texts, QLatin1StringView("xferstatus."));
        for (transfer::CoalescedRefresh *list : rowLists)
            list->setShownWords(words);
    });
    applyAndFollow(texts, apply, context);
}

} // namespace qz
