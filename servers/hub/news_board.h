#pragma once

// The hub's news board: threads of posts, kept in one JSON file under the
// hub's folder and rewritten atomically (temporary file and rename) after
// every change.
//
// The board is capped: threads, posts per thread, title and post length.
// When the thread cap is reached new threads are refused until an operator
// deletes one; nothing is dropped on its own, so no user can push other
// people's threads off the board by posting.
//
// With writeInBackground() the file is written on a thread of the board's
// own: a change hands over the latest state (the lists are shared, not
// copied) and returns at once; a burst of changes is written once. The
// destructor, and finishWrites(), write the latest change before returning.

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qz::server {

class NewsBoard
{
public:
    enum Type : int { Normal = 0, Sticky = 1, Announcement = 2 };

    struct Post
    {
        QString poster;
        QDateTime time;
        QString body;
    };
    struct Thread
    {
        quint32 number = 0;
        QString title;
        int type = Normal;
        QList<Post> posts; // the first is the opening post
    };

    // The longest title and post the board takes by default (the client's
    // own limits).
    static constexpr qsizetype kMaxTitle = 250;
    static constexpr qsizetype kMaxBody = 8192;

    struct Limits
    {
        int maxThreads = 100;
        int maxPostsPerThread = 100; // the opening post included
        qsizetype maxTitle = kMaxTitle;
        qsizetype maxBody = kMaxBody;
    };

    // What one background write ended with; generation is that of the last
    // change it holds (see generation()).
    struct WriteResult
    {
        quint64 generation = 0;
        QString error; // empty: written
    };

    // An empty path keeps the board in memory only.
    explicit NewsBoard(QString path = {});
    NewsBoard(QString path, Limits limits);
    ~NewsBoard();
    NewsBoard(const NewsBoard &) = delete;
    NewsBoard &operator=(const NewsBoard &) = delete;

    // From now on changes are written on the board's own thread; written()
    // is called there after each write (e.g. to wake the owner's loop, which
    // then calls takeWriteResults()).
    void writeInBackground(std::function<void()> written);
    bool writesInBackground() const;
    // Writes the latest change, if not yet written, and ends the background
    // thread; later changes are written at once again.
    void finishWrites();
    // The background writes done since the last call (any thread).
    std::vector<WriteResult> takeWriteResults();
    // Counts the changes made; a background write reports the one it holds.
    quint64 generation() const { return m_generation; }

    // Reads the file; a missing file is an empty board. On an unreadable or
    // damaged file the board stays empty, the file is left alone (save()
    // refuses to overwrite it) and the reason is in error.
    bool load(QString *error = nullptr);

    // The text of the "9", "P" message (news_payloads.h): one row per thread.
    QString threadListText() const;
    // The text of the "9", "Q" message for a thread; nothing when there is none.
    std::optional<QString> threadText(quint32 number) const;

    // Each change returns false, and changes nothing, for an unknown thread,
    // an empty text or one over the limits, a full thread or a full board;
    // lastRefusal() then tells the poster why. A change is saved at once
    // (or handed to the background writer).
    std::optional<quint32> newThread(const QString &title, const QString &body,
                                     const QString &poster, const QDateTime &when);
    bool reply(quint32 number, const QString &body, const QString &poster, const QDateTime &when);
    bool rename(quint32 number, const QString &title);
    bool remove(quint32 number);
    bool setType(quint32 number, Type type);

    const QList<Thread> &threads() const { return m_threads; }
    // Why the last change could not be saved, when that is known at once
    // (a synchronous write, or a file that could not be read at start).
    QString lastSaveError() const { return m_saveError; }
    QString lastRefusal() const { return m_refusal; }
    const Limits &limits() const { return m_limits; }

private:
    struct Writer;

    Thread *find(quint32 number);
    bool refuse(const QString &why);
    bool checkTitle(const QString &title);
    bool checkBody(const QString &body);
    void save();

    QString m_path;
    Limits m_limits;
    std::unique_ptr<Writer> m_writer;
    std::vector<WriteResult> m_finished; // left by finishWrites()
    quint64 m_generation = 0;
    QString m_refusal;
    QList<Thread> m_threads;
    quint32 m_nextNumber = 1;
    bool m_writable = true;
    QString m_saveError;
};

} // namespace qz::server
