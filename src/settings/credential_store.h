#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace qz {

class AlertSink;

// Where passwords live: keyed by an id, never in config.qzc. Every call
// answers exactly once through `done`, on the calling thread, either before it
// returns (memory) or later from the event loop (the system keyring); nobody
// waits for an answer. When `context` is destroyed first, `done` is dropped.
class CredentialStore
{
public:
    enum class Status {
        Ok,          // read: `secret` holds the password
        NotFound,    // no password under that id
        Unavailable, // no keyring, or it refused us: nothing can be kept in it
        Failed,      // this one call failed
    };
    struct Reply
    {
        Status status = Status::Failed;
        QString secret;
    };
    using Callback = std::function<void(const Reply &)>;

    virtual ~CredentialStore() = default;
    virtual void read(const QString &id, QObject *context, Callback done) = 0;
    virtual void write(const QString &id, const QString &secret, QObject *context,
                       Callback done) = 0;
    virtual void remove(const QString &id, QObject *context, Callback done) = 0;
};

// Passwords for this run only; answers at once.
class MemoryCredentialStore final : public CredentialStore
{
public:
    void read(const QString &id, QObject *context, Callback done) override;
    void write(const QString &id, const QString &secret, QObject *context, Callback done) override;
    void remove(const QString &id, QObject *context, Callback done) override;

    bool contains(const QString &id) const { return m_secrets.contains(id); }
    QString secret(const QString &id) const { return m_secrets.value(id); }
    qsizetype size() const { return m_secrets.size(); }

private:
    QHash<QString, QString> m_secrets;
};

// The system keyring with a fallback: the first call that finds the keyring
// unavailable switches this store to memory for the rest of the run and tells
// the user once. That call and every later one are then answered from memory,
// so passwords still survive a reload of the settings until the program ends.
class FallbackCredentialStore final : public QObject, public CredentialStore
{
    Q_OBJECT

public:
    FallbackCredentialStore(std::unique_ptr<CredentialStore> primary, AlertSink *alerts,
                            QObject *parent = nullptr);
    ~FallbackCredentialStore() override;

    void read(const QString &id, QObject *context, Callback done) override;
    void write(const QString &id, const QString &secret, QObject *context, Callback done) override;
    void remove(const QString &id, QObject *context, Callback done) override;

    bool fellBack() const { return m_fellBack; }

    static QString unavailableText();

private:
    using Op = std::function<void(CredentialStore &, QObject *, Callback)>;
    // keepsASecret: the call stores a non-empty password, which the user
    // must hear about when it can only be kept in memory.
    void run(const Op &op, QObject *context, Callback done, bool keepsASecret);
    void alertOnce();

    std::unique_ptr<CredentialStore> m_primary;
    MemoryCredentialStore m_memory;
    AlertSink *m_alerts;
    bool m_fellBack = false;
    bool m_alerted = false;
};

// The store the program uses: the system keyring (service "qzclient") with
// the memory fallback, or memory alone when QZ_NO_KEYRING is set (tests and
// sandboxes without a keyring).
std::unique_ptr<CredentialStore> createCredentialStore(AlertSink *alerts);

} // namespace qz
