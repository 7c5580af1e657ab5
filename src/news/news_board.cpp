/*
 * Keeps the state of the hub's news board: the thread list model, the shown thread and its
 * formatted text, and the loading and reply flags. It turns the user's actions into requests sent
 * through the HubSender. The hub's answers arrive through MAKE_NEWS_INDEX (a new list) and
 * ShowNewsThread (one thread's text). Posting, deleting, renaming or re-marking a thread is
 * followed by a fresh list request. Listeners learn of changes through threadShown, threadCleared
 * and stateChanged.
 */
#include "news/news_board.h"

#include "chat/rich_text.h"
#include "core/debug_log.h"
#include "hub/hub_sender.h"
#include "protocol/alert_sink.h"
#include "protocol/client_to_hub.h"
#include "settings/settings.h"

namespace qz::news {

namespace toHub = hub::toHub;

NewsBoard::NewsBoard(Settings &settings, HubSender &hub, AlertSink &alerts, const DebugLog *log,
                     std::function<void()> hubLost, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_hub(hub)
    , m_alerts(alerts)
    , m_log(log)
    , m_hubLost(std::move(hubLost))
    , m_list(this)
{}

bool NewsBoard::send(const QByteArray &bytes)
{
    // An empty build result counts as a failed send and never reaches the hub.
    return !bytes.isEmpty() && m_hub.sendToHub(bytes);
}

void NewsBoard::log(const QString &text) const
{
    WriteDebugLog(m_log, text);
}

void NewsBoard::RequestNewsList()
{
    m_threadText.clear();
    // Only this list request calls hubLost when its send fails; the other requests ignore the
    // result of send.
    if (!send(wire::build(toHub::NewsListRequest{})) && m_hubLost)
        m_hubLost();
}

void NewsBoard::MAKE_NEWS_INDEX(const QString &list)
{
    const int skipped = m_list.MAKE_NEWS_INDEX(list);
    if (skipped > 0)
        log(QStringLiteral("News list: %1 row(s) without all their fields skipped").arg(skipped));
    bool ok = false;
    // m_currentThread holds the thread number as text, so an empty or non-numeric value leaves ok
    // false and nothing is refetched.
    const quint32 shown = m_currentThread.toUInt(&ok);
    const auto row = ok ? m_list.rowOfNumber(shown) : std::nullopt;
    // While a thread is loading, or when the shown thread is missing from the list, nothing is
    // compared or refetched.
    if (!row || m_loading)
        return;
    const ThreadListModel::Row &now = m_list.row(*row);
    // Only a row already remembered can count as changed, so the first list after showing a thread
    // just records it; replies going from 3 to 4 refetch the thread.
    const bool changed = m_shownRow && (m_shownRow->replies != now.replies ||
                                        m_shownRow->lastPoster != now.lastPoster ||
                                        m_shownRow->lastPost != now.lastPost);
    m_shownRow = now;
    if (changed)
        send(wire::build(toHub::NewsThreadRequest{{shown}}));
}

void NewsBoard::refresh()
{
    send(wire::build(toHub::NewsListRequest{}));
}

void NewsBoard::ShowNewsThread(quint32 number, const QString &text)
{
    // Switching to another thread drops the remembered row, so the next list is not compared with
    // the old thread's counts.
    if (m_currentThread != QString::number(number))
        m_shownRow.reset();
    m_currentThread = QString::number(number);
    if (const auto row = m_list.rowOfNumber(number))
        m_shownRow = m_list.row(*row);
    m_threadText = text;
    // The blank ends the wrapper's last control word, so that a thread that
    // starts with a digit or a blank keeps it.
    m_threadDocument = chat::wrapDocument(QLatin1Char(' ') + chat::FormatRichText(text),
                                          m_settings.get<SettingKey::ADMINCLR>());
    m_loading = false;
    m_replyEnabled = true;
    Q_EMIT threadShown();
    Q_EMIT stateChanged();
}

void NewsBoard::clearThread()
{
    m_threadText.clear();
    m_threadDocument.clear();
    m_currentThread.clear();
    m_shownRow.reset();
    m_titleText.clear();
    m_loading = false;
    m_replyEnabled = false;
    // Clearing the thread also empties the list model.
    m_list.clear();
    Q_EMIT threadCleared();
    Q_EMIT stateChanged();
}

void NewsBoard::selectThread(int row)
{
    // Rows outside the model are ignored.
    if (row < 0 || row >= m_list.rowCount())
        return;
    const ThreadListModel::Row &r = m_list.row(row);
    m_loading = true;
    // The placeholder shows until ShowNewsThread arrives; m_loading meanwhile keeps
    // MAKE_NEWS_INDEX from refetching.
    m_threadText = QStringLiteral("Please wait...");
    m_titleText = r.title;
    send(wire::build(toHub::NewsThreadRequest{{r.number}}));
    m_replyEnabled = true;
    Q_EMIT stateChanged();
}

NewsBoard::PostTarget NewsBoard::newThreadTarget() const
{
    return PostTarget{};
}

std::optional<NewsBoard::PostTarget> NewsBoard::replyTarget() const
{
    bool ok = false;
    const quint32 number = m_currentThread.toUInt(&ok);
    // With no thread shown, or a non-numeric one, there is no reply target.
    if (!ok)
        return std::nullopt;
    PostTarget target;
    target.thread = number;
    // A thread found in the list fixes the subject to its title; otherwise the PostTarget defaults
    // stay.
    if (const auto row = m_list.rowOfNumber(number)) {
        target.subject = m_list.row(*row).title;
        target.subjectEditable = false;
    }
    return target;
}

bool NewsBoard::postEnabled(QStringView body)
{
    for (const QChar c : body) {
        // Only the plain space counts as blank here; a body of tabs or line breaks still enables
        // posting.
        if (c != u' ')
            return true;
    }
    return false;
}

bool NewsBoard::postNews(std::optional<quint32> thread, const QString &subject, const QString &body)
{
    // Bodies at or above kTooLarge characters are refused before anything is sent.
    if (body.size() >= kTooLarge) {
        m_alerts.ShowAlert(AlertSink::Information,
                           QStringLiteral("News post entered was too large to send to the hub "
                                          "(Maximum size 8KB)."));
        return false;
    }
    if (thread) {
        send(wire::build(toHub::NewsReply{*thread, body}));
        // The thread is requested again right after the reply so that it shows the new post.
        send(wire::build(toHub::NewsThreadRequest{{*thread}}));
    } else {
        QString bare = subject;
        // A subject made only of spaces and no-break spaces counts as empty; a valid subject is
        // sent unchanged.
        bare.remove(u' ');
        bare.remove(QChar(0x00A0));
        if (bare.isEmpty()) {
            m_alerts.ShowAlert(AlertSink::Information,
                               QStringLiteral("No subject entered for new thread."));
            return false;
        }
        send(wire::build(toHub::NewsNewThread::make(subject, body)));
    }
    RequestNewsList();
    return true;
}

chat::WordAction NewsBoard::wordAction(QStringView plainText, qsizetype caret)
{
    using chat::WordAction;
    // Private-message words come first; otherwise only an Open action on an https link is kept,
    // and any other word gives an empty action.
    const WordAction pm = chat::wordActionAt(plainText, caret, chat::WordRules::PrivateMessage);
    if (pm.kind != WordAction::None)
        return pm;
    const WordAction any = chat::wordActionAt(plainText, caret, chat::WordRules::ChatView);
    if (any.kind == WordAction::Open && any.word.startsWith(u"https://", Qt::CaseInsensitive))
        return any;
    return {};
}

void NewsBoard::deleteThread(quint32 number)
{
    send(wire::build(toHub::NewsDelete{{number}}));
    RequestNewsList();
}

void NewsBoard::makeNormal(quint32 number)
{
    send(wire::build(toHub::NewsMakeNormal{{number}}));
    RequestNewsList();
}

void NewsBoard::makeSticky(quint32 number)
{
    send(wire::build(toHub::NewsMakeSticky{{number}}));
    RequestNewsList();
}

void NewsBoard::makeAnnouncement(quint32 number)
{
    send(wire::build(toHub::NewsMakeAnnouncement{{number}}));
    RequestNewsList();
}

void NewsBoard::renameThread(quint32 number, const QString &title)
{
    // An empty title is ignored; a longer one is cut to kTitleLimit characters.
    if (title.isEmpty())
        return;
    send(wire::build(toHub::NewsRename{number, title.left(kTitleLimit)}));
    RequestNewsList();
}

} // namespace qz::news
