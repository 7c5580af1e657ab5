#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QHostInfo;

namespace qz {

// Turns a host name into an IPv4 address as dotted-decimal text without ever
// blocking the caller. A dotted address answers unchanged without a lookup;
// a name that does not resolve to an IPv4 address, or any failure, answers
// with an empty text. Answers always arrive from the event loop, never inside
// the NameToAddress call.
class HostResolver final : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(const QString &address)>;

    explicit HostResolver(QObject *parent = nullptr);
    ~HostResolver() override;

    // Starts resolving and returns the request's number, which
    // addressResolved carries.
    int NameToAddress(const QString &hostName);

    // The same, answering through `done` as long as `context` lives.
    void NameToAddress(const QString &hostName, const QObject *context, Callback done);

    // The text itself when it is four decimal numbers 0-255 joined by dots,
    // else an empty text.
    static QString dottedAddress(const QString &text);

signals:
    void addressResolved(int requestId, const QString &hostName, const QString &address);

private:
    void lookedUp(int requestId, const QString &hostName, const QHostInfo &info);
    void answer(int requestId, const QString &hostName, const QString &address);

    struct Pending
    {
        int lookupId = -1; // QHostInfo's id, -1 when no lookup runs
        QPointer<const QObject> context;
        Callback done;
        bool hasCallback = false;
    };
    QHash<int, Pending> m_pending;
    int m_nextRequest = 1;
};

} // namespace qz
