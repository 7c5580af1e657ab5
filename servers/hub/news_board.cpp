/*
 * Keeps the hub's news threads in memory and persists them as one compact JSON document that holds
 * the next thread number and every thread with its posts. Each change method clears the last
 * refusal, checks its input against the Limits through checkTitle() and checkBody(), changes
 * m_threads, and then calls save(). save() bumps the generation and then either writes the file at
 * once or hands a snapshot to the Writer thread. When load() cannot read or parse an existing
 * file, it clears m_writable, and from then on save() leaves that file untouched. Background
 * outcomes are collected with takeWriteResults(), and finishWrites() joins the writer thread
 * before it is dropped.
 */
#include "hub/news_board.h"

#include "common/key_value_file.h"
#include "protocol/news_payloads.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qz::server {

namespace {

// Used for list rows and thread headings. It has minute precision and no zone, while the file
// itself stores full ISO dates.
const QString kStamp = QStringLiteral("yyyy-MM-dd hh:mm");

// Times go out as ISO dates, which load() reads back with Qt::ISODate. Thread numbers and next are
// widened to qint64 so that values above the int range keep their value.
QByteArray boardJson(const QList<NewsBoard::Thread> &threads, quint32 next)
{
    QJsonArray list;
    for (const NewsBoard::Thread &t : threads) {
        QJsonArray posts;
        for (const NewsBoard::Post &p : t.posts) {
            posts.append(QJsonObject{{QStringLiteral("poster"), p.poster},
                                     {QStringLiteral("time"), p.time.toString(Qt::ISODate)},
                                     {QStringLiteral("body"), p.body}});
        }
        list.append(QJsonObject{{QStringLiteral("number"), static_cast<qint64>(t.number)},
                                {QStringLiteral("title"), t.title},
                                {QStringLiteral("type"), t.type},
                                {QStringLiteral("posts"), posts}});
    }
    // next is stored apart from the threads so that the numbers of deleted top threads are not
    // reused. For example, with threads 1 to 5 and thread 5 removed, next stays 6; load() derives
    // 5 from the threads but takes the larger stored 6.
    const QJsonObject root{{QStringLiteral("next"), static_cast<qint64>(next)},
                           {QStringLiteral("threads"), list}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Titles and posters stand in list rows and heading lines: no line breaks.
QString oneLine(QString text)
{
    // Every UTF-16 unit below 32 (tab, CR, LF) becomes a space, so the length does not change and
    // a limit checked before still holds.
    for (QChar &c : text) {
        if (c.unicode() < 32)
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

// The background writer: one pending state at most, the newest; the thread
// serialises and writes it outside the lock, so the owner never waits for
// the disk.
struct NewsBoard::Writer
{
    // A copy of the board taken by save(). generation is m_generation at the moment of handoff.
    struct Snapshot
    {
        QList<Thread> threads; // shares the board's data until it changes
        quint32 next = 1;
        quint64 generation = 0;
    };

    QString path;
    std::function<void()> written;
    std::mutex mutex;
    std::condition_variable wake;
    // A later save() overwrites a snapshot that has not been written yet, so a burst of changes
    // ends in one write that reports the last generation.
    std::optional<Snapshot> pending;
    // The thread appends to this under the mutex. It is drained by takeWriteResults() or moved out
    // by finishWrites() after the join.
    std::vector<WriteResult> results;
    // Set only by finishWrites(). run() still writes a pending snapshot before it honours this
    // flag, because it checks pending first.
    bool stopping = false;
    std::thread thread;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            // The predicate covers spurious wake-ups and a notify that arrives before the thread
            // starts waiting.
            wake.wait(lock, [this] { return pending.has_value() || stopping; });
            if (!pending)
                return; // stopping, and everything is written
            // The snapshot is taken and the lock released before serialising, so save() on the
            // owner only waits while a snapshot is moved in.
            Snapshot s = std::move(*pending);
            pending.reset();
            lock.unlock();
            QString error;
            // A WriteResult with an empty error means written, so a failure that comes back
            // without a message is given one here.
            if (writeFileAtomically(path, boardJson(s.threads, s.next), &error))
                error.clear();
            else if (error.isEmpty())
                error = QStringLiteral("%1: not written").arg(path);
            // Drops this thread's share of the list while the lock is not held, instead of at the
            // end of the loop after relocking.
            s.threads.clear();
            lock.lock();
            results.push_back({s.generation, error});
            // written() runs without the lock because it may call takeWriteResults(), which takes
            // the same non-recursive mutex and would deadlock.
            if (written) {
                lock.unlock();
                written();
                lock.lock();
            }
        }
    }
};

NewsBoard::NewsBoard(QString path)
    : m_path(std::move(path))
{}

NewsBoard::NewsBoard(QString path, Limits limits)
    : m_path(std::move(path))
    , m_limits(limits)
{}

NewsBoard::~NewsBoard()
{
    // Writes any pending state and joins the thread. Destroying a joinable std::thread would
    // terminate the program.
    finishWrites();
}

void NewsBoard::writeInBackground(std::function<void()> written)
{
    // A second call is ignored and its callback dropped. A board without a path never gets a
    // writer.
    if (m_writer || m_path.isEmpty())
        return;
    m_writer = std::make_unique<Writer>();
    m_writer->path = m_path;
    m_writer->written = std::move(written);
    // The thread is started only after path and written are set, so run() reads them without the
    // lock. The raw pointer stays valid because finishWrites() joins before it resets m_writer.
    m_writer->thread = std::thread([w = m_writer.get()] { w->run(); });
}

bool NewsBoard::writesInBackground() const
{
    return m_writer != nullptr;
}

void NewsBoard::finishWrites()
{
    if (!m_writer)
        return;
    {
        const std::lock_guard lock(m_writer->mutex);
        // The flag is set under the mutex so the wake-up cannot fall between the predicate check
        // and the wait.
        m_writer->stopping = true;
    }
    m_writer->wake.notify_one();
    m_writer->thread.join();
    // After the join the results can be moved without locking. They wait in m_finished for
    // takeWriteResults(), which is needed when the destructor is not the caller.
    m_finished = std::move(m_writer->results);
    m_writer.reset();
}

std::vector<NewsBoard::WriteResult> NewsBoard::takeWriteResults()
{
    // Results left by finishWrites() come first, then those of the live writer, each group in the
    // order the writes finished.
    std::vector<WriteResult> out = std::exchange(m_finished, {});
    if (m_writer) {
        const std::lock_guard lock(m_writer->mutex);
        for (WriteResult &r : m_writer->results)
            out.push_back(std::move(r));
        m_writer->results.clear();
    }
    return out;
}

bool NewsBoard::refuse(const QString &why)
{
    // Returns false so that callers can write return refuse(...).
    m_refusal = why;
    return false;
}

bool NewsBoard::checkTitle(const QString &title)
{
    // A title of only whitespace is refused, but the length limit counts the untrimmed text in
    // UTF-16 units.
    if (title.trimmed().isEmpty())
        return refuse(QStringLiteral("A news thread needs a title."));
    if (title.size() > m_limits.maxTitle) {
        return refuse(QStringLiteral("That title is too long (%1 characters, at most %2).")
                          .arg(title.size())
                          .arg(m_limits.maxTitle));
    }
    return true;
}

bool NewsBoard::checkBody(const QString &body)
{
    if (body.trimmed().isEmpty())
        return refuse(QStringLiteral("That news post is empty."));
    if (body.size() > m_limits.maxBody) {
        return refuse(QStringLiteral("That news post is too long (%1 characters, at most %2).")
                          .arg(body.size())
                          .arg(m_limits.maxBody));
    }
    return true;
}

bool NewsBoard::load(QString *error)
{
    // The board is reset first, so a failed load leaves it empty.
    m_threads.clear();
    m_nextNumber = 1;
    m_writable = true;
    if (m_path.isEmpty())
        return true;
    QFile file(m_path);
    // A missing file gives an empty, writable board, and the first save() creates the file.
    if (!file.exists())
        return true;
    const auto fail = [&](const QString &why) {
        // From here on save() sets m_saveError instead of writing.
        m_writable = false;
        if (error)
            *error = QStringLiteral("%1: %2").arg(m_path, why);
        return false;
    };
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject())
        return fail(parseError.errorString());
    const QJsonObject root = doc.object();
    for (const QJsonValue &tv : root.value(QLatin1String("threads")).toArray()) {
        const QJsonObject to = tv.toObject();
        Thread t;
        // A missing or non-numeric number reads as 0, so such a thread is skipped along with
        // numbers above the quint32 range.
        const qint64 number = to.value(QLatin1String("number")).toInteger();
        if (number < 1 || number > 0xFFFFFFFFll)
            continue;
        t.number = static_cast<quint32>(number);
        t.title = oneLine(to.value(QLatin1String("title")).toString());
        const int type = to.value(QLatin1String("type")).toInt();
        // An unknown type becomes Normal.
        t.type = type >= Normal && type <= Announcement ? type : Normal;
        for (const QJsonValue &pv : to.value(QLatin1String("posts")).toArray()) {
            const QJsonObject po = pv.toObject();
            // Posters are flattened to one line but bodies keep their line breaks. A time that
            // does not parse becomes an invalid QDateTime.
            t.posts.append(
                {oneLine(po.value(QLatin1String("poster")).toString()),
                 QDateTime::fromString(po.value(QLatin1String("time")).toString(), Qt::ISODate),
                 po.value(QLatin1String("body")).toString()});
        }
        // Threads without posts are dropped because threadListText() reads first() and last(). For
        // a duplicated number the earlier thread wins.
        if (t.posts.isEmpty() || find(t.number))
            continue;
        m_nextNumber = std::max(m_nextNumber, t.number + 1);
        m_threads.append(t);
    }
    const qint64 next = root.value(QLatin1String("next")).toInteger();
    // The stored next can only raise the derived number, never lower it.
    if (next > m_nextNumber && next <= 0xFFFFFFFFll)
        m_nextNumber = static_cast<quint32>(next);
    return true;
}

QString NewsBoard::threadListText() const
{
    QList<news::ThreadListRow> rows;
    for (const Thread &t : m_threads) {
        const Post &first = t.posts.first();
        const Post &last = t.posts.last();
        // The second field is the reply count, which excludes the opening post: a thread with 3
        // posts shows 2.
        rows.append({QString::number(t.number), QString::number(t.posts.size() - 1), first.poster,
                     t.title, QString::number(t.type), last.poster, last.time.toString(kStamp)});
    }
    return news::buildThreadList(rows);
}

std::optional<QString> NewsBoard::threadText(quint32 number) const
{
    for (const Thread &t : m_threads) {
        if (t.number != number)
            continue;
        // The layout is the title, a blank line, then for each post "poster (stamp):", its body
        // and a blank line, all separated by CRLF.
        QString text = t.title + QLatin1String("\r\n\r\n");
        for (const Post &p : t.posts) {
            text += p.poster + QLatin1String(" (") + p.time.toString(kStamp) +
                    QLatin1String("):\r\n") + p.body + QLatin1String("\r\n\r\n");
        }
        return text;
    }
    return std::nullopt;
}

std::optional<quint32> NewsBoard::newThread(const QString &title, const QString &body,
                                            const QString &poster, const QDateTime &when)
{
    m_refusal.clear();
    if (!checkTitle(title) || !checkBody(body))
        return std::nullopt;
    if (m_threads.size() >= m_limits.maxThreads) {
        refuse(
            QStringLiteral("The news board is full (at most %1 threads): an operator must delete "
                           "a thread before a new one can start.")
                .arg(m_limits.maxThreads));
        return std::nullopt;
    }
    // The counter wraps to 0 only after 0xFFFFFFFF has been handed out, so 0 is never issued as a
    // thread number.
    if (m_nextNumber == 0) {
        refuse(QStringLiteral("The news board has run out of thread numbers."));
        return std::nullopt;
    }
    Thread t;
    t.number = m_nextNumber++;
    t.title = oneLine(title);
    t.posts.append({oneLine(poster), when, body});
    m_threads.append(t);
    // A failed write does not undo the change; lastSaveError() or the background result reports
    // it.
    save();
    return t.number;
}

bool NewsBoard::reply(quint32 number, const QString &body, const QString &poster,
                      const QDateTime &when)
{
    m_refusal.clear();
    Thread *t = find(number);
    if (!t)
        return refuse(QStringLiteral("There is no news thread %1.").arg(number));
    if (!checkBody(body))
        return false;
    // The cap counts the opening post, so with maxPostsPerThread at 100 a thread takes 99 replies.
    if (t->posts.size() >= m_limits.maxPostsPerThread) {
        return refuse(
            QStringLiteral("News thread %1 is full (at most %2 posts): start a new thread.")
                .arg(number)
                .arg(m_limits.maxPostsPerThread));
    }
    t->posts.append({oneLine(poster), when, body});
    save();
    return true;
}

bool NewsBoard::rename(quint32 number, const QString &title)
{
    m_refusal.clear();
    Thread *t = find(number);
    if (!t)
        return refuse(QStringLiteral("There is no news thread %1.").arg(number));
    if (!checkTitle(title))
        return false;
    t->title = oneLine(title);
    save();
    return true;
}

bool NewsBoard::remove(quint32 number)
{
    m_refusal.clear();
    for (qsizetype i = 0; i < m_threads.size(); ++i) {
        if (m_threads[i].number == number) {
            // m_nextNumber is left alone, so a removed thread's number is not issued again.
            m_threads.removeAt(i);
            save();
            return true;
        }
    }
    return refuse(QStringLiteral("There is no news thread %1.").arg(number));
}

bool NewsBoard::setType(quint32 number, Type type)
{
    m_refusal.clear();
    Thread *t = find(number);
    if (!t)
        return refuse(QStringLiteral("There is no news thread %1.").arg(number));
    // type is a Type, so no range check is done here, unlike in load().
    t->type = type;
    save();
    return true;
}

// A linear search. The pointer returned points into m_threads and goes stale after an append or
// remove.
NewsBoard::Thread *NewsBoard::find(quint32 number)
{
    for (Thread &t : m_threads) {
        if (t.number == number)
            return &t;
    }
    return nullptr;
}

void NewsBoard::save()
{
    // Bumped even when nothing is written, so the generation counts changes, not writes.
    ++m_generation;
    if (m_path.isEmpty())
        return;
    if (!m_writable) {
        m_saveError = QStringLiteral("%1: not overwritten, it could not be read").arg(m_path);
        return;
    }
    if (m_writer) {
        // Its outcome comes back through takeWriteResults().
        m_saveError.clear();
        {
            const std::lock_guard lock(m_writer->mutex);
            // The QList copy shares m_threads' data. Any unwritten snapshot is replaced.
            m_writer->pending = Writer::Snapshot{m_threads, m_nextNumber, m_generation};
        }
        m_writer->wake.notify_one();
        return;
    }
    QString error;
    // Without a writer the file is written synchronously, and the result is known at once through
    // m_saveError.
    if (writeFileAtomically(m_path, boardJson(m_threads, m_nextNumber), &error))
        m_saveError.clear();
    else
        m_saveError = error;
}

} // namespace qz::server
