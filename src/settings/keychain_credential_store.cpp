/*
 * Adapts QtKeychain's asynchronous jobs to the CredentialStore interface. Each call creates a job
 * on the heap, and start configures and launches it. When the job finishes, a lambda converts its
 * error with statusOf and answers `done`. The job deletes itself after finishing, so this class
 * keeps no reference to it.
 */
#include "settings/keychain_credential_store.h"

#include <qt6keychain/keychain.h>

namespace qz {

namespace {

// NotFound and Failed leave the keyring in use. The other listed errors map to Unavailable, which
// makes FallbackCredentialStore switch to memory.
CredentialStore::Status statusOf(QKeychain::Error error)
{
    using S = CredentialStore::Status;
    switch (error) {
    case QKeychain::NoError:
        return S::Ok;
    case QKeychain::EntryNotFound:
        return S::NotFound;
    case QKeychain::CouldNotDeleteEntry:
        return S::Failed;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
        return S::Unavailable;
    }
    // Reached only for an error value outside the listed ones.
    return S::Unavailable;
}

// Starts a job that deletes itself once it has answered.
template<typename Job, typename Answer>
void start(Job *job, const QString &id, QObject *context, Answer answer)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(id);
    // With a context, the connection ends when the context is destroyed and `done` is dropped.
    // Without one, the job itself is the receiver.
    QObject::connect(job, &QKeychain::Job::finished, context ? context : job,
                     [answer = std::move(answer)](QKeychain::Job *finished) {
                         answer(static_cast<Job *>(finished));
                     });
    job->start();
}

} // namespace

void KeychainCredentialStore::read(const QString &id, QObject *context, Callback done)
{
    start(new QKeychain::ReadPasswordJob(serviceName()), id, context,
          [done = std::move(done)](QKeychain::ReadPasswordJob *job) {
              const Status status = statusOf(job->error());
              // The text is passed only on Ok; every other status answers with an empty secret.
              done({status, status == Status::Ok ? job->textData() : QString()});
          });
}

void KeychainCredentialStore::write(const QString &id, const QString &secret, QObject *context,
                                    Callback done)
{
    auto *job = new QKeychain::WritePasswordJob(serviceName());
    job->setTextData(secret);
    start(job, id, context, [done = std::move(done)](QKeychain::WritePasswordJob *job) {
        done({statusOf(job->error()), {}});
    });
}

void KeychainCredentialStore::remove(const QString &id, QObject *context, Callback done)
{
    start(new QKeychain::DeletePasswordJob(serviceName()), id, context,
          [done = std::move(done)](QKeychain::DeletePasswordJob *job) {
              done({statusOf(job->error()), {}});
          });
}

} // namespace qz
