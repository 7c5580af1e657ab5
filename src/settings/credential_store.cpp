/*
 * Implements the in-memory store and the keyring-with-fallback wrapper, and chooses which one the
 * program gets. Every public call of FallbackCredentialStore goes through run. run sends the
 * operation to the primary store until a reply says Unavailable, then replays that call and sends
 * all later ones to its MemoryCredentialStore. m_fellBack and m_alerted are only ever set, so the
 * switch and the alert happen at most once per store.
 */
#include "settings/credential_store.h"

#include "protocol/alert_sink.h"
#include "settings/keychain_credential_store.h"

namespace qz {

void MemoryCredentialStore::read(const QString &id, QObject *, Callback done)
{
    const auto it = m_secrets.constFind(id);
    if (it == m_secrets.cend())
        done({Status::NotFound, {}});
    else
        done({Status::Ok, *it});
}

void MemoryCredentialStore::write(const QString &id, const QString &secret, QObject *,
                                  Callback done)
{
    m_secrets.insert(id, secret);
    done({Status::Ok, {}});
}

void MemoryCredentialStore::remove(const QString &id, QObject *, Callback done)
{
    // QHash::remove reports whether the id was present, so an absent id answers NotFound.
    done({m_secrets.remove(id) ? Status::Ok : Status::NotFound, {}});
}

FallbackCredentialStore::FallbackCredentialStore(std::unique_ptr<CredentialStore> primary,
                                                 AlertSink *alerts, QObject *parent)
    : QObject(parent)
    , m_primary(std::move(primary))
    , m_alerts(alerts)
{}

FallbackCredentialStore::~FallbackCredentialStore() = default;

QString FallbackCredentialStore::unavailableText()
{
    return QStringLiteral("No system keyring is available: passwords are kept until the "
                          "program ends and are not saved.");
}

void FallbackCredentialStore::read(const QString &id, QObject *context, Callback done)
{
    run([id](CredentialStore &s, QObject *c, Callback d) { s.read(id, c, std::move(d)); }, context,
        std::move(done), false);
}

void FallbackCredentialStore::write(const QString &id, const QString &secret, QObject *context,
                                    Callback done)
{
    run([id, secret](CredentialStore &s, QObject *c,
                     Callback d) { s.write(id, secret, c, std::move(d)); },
        context, std::move(done), !secret.isEmpty());
}

void FallbackCredentialStore::remove(const QString &id, QObject *context, Callback done)
{
    run([id](CredentialStore &s, QObject *c, Callback d) { s.remove(id, c, std::move(d)); },
        context, std::move(done), false);
}

void FallbackCredentialStore::run(const Op &op, QObject *context, Callback done, bool keepsASecret)
{
    if (m_fellBack || !m_primary) {
        if (keepsASecret)
            alertOnce();
        op(m_memory, context, std::move(done));
        return;
    }
    // The primary answers to us; the caller's context may be gone by then.
    QPointer<QObject> caller(context);
    const bool hadContext = context != nullptr;
    // The primary gets this store as its context, so the reply reaches this lambda even after the
    // caller has gone. The lambda then drops it itself.
    op(*m_primary, this, [this, op, caller, hadContext, done, keepsASecret](const Reply &reply) {
        // A caller that passed no context is always answered. A caller whose context has since
        // been destroyed gets nothing.
        if (hadContext && !caller)
            return;
        if (reply.status != Status::Unavailable) {
            done(reply);
            return;
        }
        m_fellBack = true;
        if (keepsASecret)
            alertOnce();
        // The same operation is replayed against memory, so the call that found the keyring
        // unavailable still gets its answer from memory.
        op(m_memory, caller.data(), done);
    });
}

void FallbackCredentialStore::alertOnce()
{
    // Only a password that would be lost is worth telling the user about.
    if (m_alerted)
        return;
    m_alerted = true;
    raiseInformation(m_alerts, unavailableText());
}

std::unique_ptr<CredentialStore> createCredentialStore(AlertSink *alerts)
{
    // Any non-empty value of QZ_NO_KEYRING selects memory alone, with no fallback alert.
    if (!qEnvironmentVariableIsEmpty("QZ_NO_KEYRING"))
        return std::make_unique<MemoryCredentialStore>();
    return std::make_unique<FallbackCredentialStore>(std::make_unique<KeychainCredentialStore>(),
                                                     alerts);
}

} // namespace qz
