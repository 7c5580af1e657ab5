#pragma once

// The hub's news board: threads of posts, kept in one JSON file under the
// hub's folder and rewritten atomically after every change.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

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

    // The longest title and post the board takes (the client's own limits).
    static constexpr qsizetype kMaxTitle = 250;
    static constexpr qsizetype kMaxBody = 8192;

    // An empty path keeps the board in memory only.
    explicit NewsBoard(QString path = {});

    // Reads the file; a missing file is an empty board. On an unreadable or
    // damaged file the board stays empty, the file is left alone (save()
    // refuses to overwrite it) and the reason is in error.
    bool load(QString *error = nullptr);

    // The text of the "9", "P" message (news_payloads.h): one row per thread.
    QString threadListText() const;
    // The text of the "9", "Q" message for a thread; nothing when there is none.
    std::optional<QString> threadText(quint32 number) const;

    // Each change returns false, and changes nothing, for an unknown thread
    // or a text over the limits. A change is saved at once.
    std::optional<quint32> newThread(const QString &title, const QString &body,
                                     const QString &poster, const QDateTime &when);
    bool reply(quint32 number, const QString &body, const QString &poster, const QDateTime &when);
    bool rename(quint32 number, const QString &title);
    bool remove(quint32 number);
    bool setType(quint32 number, Type type);

    const QList<Thread> &threads() const { return m_threads; }
    QString lastSaveError() const { return m_saveError; }

private:
    Thread *find(quint32 number);
    void save();

    QString m_path;
    QList<Thread> m_threads;
    quint32 m_nextNumber = 1;
    bool m_writable = true;
    QString m_saveError;
};

} // namespace qz::server
