#include "hub/news_board.h"

#include "common/key_value_file.h"
#include "protocol/news_payloads.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qz::server {

namespace {

const QString kStamp = QStringLiteral("yyyy-MM-dd hh:mm");

bool bodyOk(const QString &body)
{
    return !body.trimmed().isEmpty() && body.size() <= NewsBoard::kMaxBody;
}

bool titleOk(const QString &title)
{
    return !title.trimmed().isEmpty() && title.size() <= NewsBoard::kMaxTitle;
}

// Titles and posters stand in list rows and heading lines: no line breaks.
QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() < 32)
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

NewsBoard::NewsBoard(QString path)
    : m_path(std::move(path))
{}

bool NewsBoard::load(QString *error)
{
    m_threads.clear();
    m_nextNumber = 1;
    m_writable = true;
    if (m_path.isEmpty())
        return true;
    QFile file(m_path);
    if (!file.exists())
        return true;
    const auto fail = [&](const QString &why) {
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
        const qint64 number = to.value(QLatin1String("number")).toInteger();
        if (number < 1 || number > 0xFFFFFFFFll)
            continue;
        t.number = static_cast<quint32>(number);
        t.title = oneLine(to.value(QLatin1String("title")).toString());
        const int type = to.value(QLatin1String("type")).toInt();
        t.type = type >= Normal && type <= Announcement ? type : Normal;
        for (const QJsonValue &pv : to.value(QLatin1String("posts")).toArray()) {
            const QJsonObject po = pv.toObject();
            t.posts.append(
                {oneLine(po.value(QLatin1String("poster")).toString()),
                 QDateTime::fromString(po.value(QLatin1String("time")).toString(), Qt::ISODate),
                 po.value(QLatin1String("body")).toString()});
        }
        if (t.posts.isEmpty() || find(t.number))
            continue;
        m_nextNumber = std::max(m_nextNumber, t.number + 1);
        m_threads.append(t);
    }
    const qint64 next = root.value(QLatin1String("next")).toInteger();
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
    if (!titleOk(title) || !bodyOk(body) || m_nextNumber == 0)
        return std::nullopt;
    Thread t;
    t.number = m_nextNumber++;
    t.title = oneLine(title);
    t.posts.append({oneLine(poster), when, body});
    m_threads.append(t);
    save();
    return t.number;
}

bool NewsBoard::reply(quint32 number, const QString &body, const QString &poster,
                      const QDateTime &when)
{
    Thread *t = find(number);
    if (!t || !bodyOk(body))
        return false;
    t->posts.append({oneLine(poster), when, body});
    save();
    return true;
}

bool NewsBoard::rename(quint32 number, const QString &title)
{
    Thread *t = find(number);
    if (!t || !titleOk(title))
        return false;
    t->title = oneLine(title);
    save();
    return true;
}

bool NewsBoard::remove(quint32 number)
{
    for (qsizetype i = 0; i < m_threads.size(); ++i) {
        if (m_threads[i].number == number) {
            m_threads.removeAt(i);
            save();
            return true;
        }
    }
    return false;
}

bool NewsBoard::setType(quint32 number, Type type)
{
    Thread *t = find(number);
    if (!t)
        return false;
    t->type = type;
    save();
    return true;
}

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
    if (m_path.isEmpty())
        return;
    if (!m_writable) {
        m_saveError = QStringLiteral("%1: not overwritten, it could not be read").arg(m_path);
        return;
    }
    QJsonArray threads;
    for (const Thread &t : m_threads) {
        QJsonArray posts;
        for (const Post &p : t.posts) {
            posts.append(QJsonObject{{QStringLiteral("poster"), p.poster},
                                     {QStringLiteral("time"), p.time.toString(Qt::ISODate)},
                                     {QStringLiteral("body"), p.body}});
        }
        threads.append(QJsonObject{{QStringLiteral("number"), static_cast<qint64>(t.number)},
                                   {QStringLiteral("title"), t.title},
                                   {QStringLiteral("type"), t.type},
                                   {QStringLiteral("posts"), posts}});
    }
    const QJsonObject root{{QStringLiteral("next"), static_cast<qint64>(m_nextNumber)},
                           {QStringLiteral("threads"), threads}};
    QString error;
    if (writeFileAtomically(m_path, QJsonDocument(root).toJson(), &error))
        m_saveError.clear();
    else
        m_saveError = error;
}

} // namespace qz::server
