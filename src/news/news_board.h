#pragma once

#include "chat/rich_text.h"
#include "news/thread_list_model.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace qz {

class AlertSink;
class DebugLog;
class HubSender;
class Settings;

namespace news {

// The hub's news board as the news window shows it: the thread list, the
// thread last received, the title bar and the state of its buttons, the post
// and rename rules and the operator actions. The hub keeps the board; this
// only asks, posts and sends, and asks for the list again after every change.
// The client does not check whether the user may act as an operator: the hub
// decides.
class NewsBoard final : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kPostBoxLimit = 4096;
    static constexpr qsizetype kTooLarge = 8193;
    static constexpr qsizetype kTitleLimit = 250;

    // `hubLost` runs when the list request cannot be sent (HubLost).
    NewsBoard(Settings &settings, HubSender &hub, AlertSink &alerts, const DebugLog *log,
              std::function<void()> hubLost, QObject *parent = nullptr);

    ThreadListModel &threadList() { return m_list; }

    // Empties the plain thread copy and sends the list request.
    void RequestNewsList();
    // The hub's thread list ("9", "P"). When it shows that the thread on
    // screen has changed (a reply from someone else), the thread is asked
    // for again.
    void MAKE_NEWS_INDEX(const QString &list);
    // While the window is open: asks for the list again (nothing when the hub
    // is not there), so that other users' posts show without reopening.
    void refresh();
    // One thread from the hub ("9", "Q").
    void ShowNewsThread(quint32 number, const QString &text);
    // Connecting to a hub empties the thread text.
    void clearThread();

    // A click on a list row: the title bar waits in the button-face colour,
    // shows the row's title, and the thread is asked for.
    void selectThread(int row);

    // The thread number last received, as decimal text; empty before the first.
    const QString &currentThread() const { return m_currentThread; }
    // The plain copy of the thread text (what double-clicks read).
    const QString &threadText() const { return m_threadText; }
    // The thread view's document: the wrapper around the formatted text.
    const QString &threadDocument() const { return m_threadDocument; }
    const QString &titleText() const { return m_titleText; }
    // True while a thread is being loaded: title bar and thread view in the
    // button-face colour ("Please wait...").
    bool loading() const { return m_loading; }
    bool replyEnabled() const { return m_replyEnabled; }

    // What the post window opens with.
    struct PostTarget
    {
        std::optional<quint32> thread; // none: a new thread
        QString subject;               // empty: keep what the box holds
        bool subjectEditable = true;
        QString threadLabel() const
        {
            return thread ? QString::number(*thread) : QStringLiteral("None");
        }
    };
    // "Create New Thread".
    PostTarget newThreadTarget() const;
    // "Reply To Thread Below"; nothing before a thread was received.
    std::optional<PostTarget> replyTarget() const;

    // "Post News" is enabled exactly when the body holds a character other
    // than a blank.
    static bool postEnabled(QStringView body);
    // "Post News" with the body already taken out of the box. True when it
    // was sent (the post window closes); false after the too-large or the
    // missing-subject message.
    bool postNews(std::optional<quint32> thread, const QString &subject, const QString &body);

    // A double-click in the thread view: file-hash links search, "http://"
    // and "https://" links open with the desktop.
    static chat::WordAction wordAction(QStringView plainText, qsizetype caret);

    // Operator actions on a thread; each asks for the list again.
    void deleteThread(quint32 number);
    void makeNormal(quint32 number);
    void makeSticky(quint32 number);
    void makeAnnouncement(quint32 number);
    // "Rename Thread": an empty title sends nothing.
    void renameThread(quint32 number, const QString &title);

Q_SIGNALS:
    // Title bar, loading state or reply button changed.
    void stateChanged();
    // A thread arrived: the view shows threadDocument() from its start.
    void threadShown();
    // The thread text was emptied.
    void threadCleared();

private:
    bool send(const QByteArray &bytes);
    void log(const QString &text) const;

    Settings &m_settings;
    HubSender &m_hub;
    AlertSink &m_alerts;
    const DebugLog *m_log;
    std::function<void()> m_hubLost;
    ThreadListModel m_list;
    QString m_currentThread;
    QString m_threadText;
    QString m_threadDocument;
    QString m_titleText;
    // The shown thread's row (replies, last poster, last post) as last seen.
    std::optional<ThreadListModel::Row> m_shownRow;
    bool m_loading = false;
    bool m_replyEnabled = false;
};

} // namespace news
} // namespace qz
