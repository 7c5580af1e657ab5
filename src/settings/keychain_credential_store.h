#pragma once

#include "settings/credential_store.h"

namespace qz {

// The desktop's keyring (Secret Service, KWallet, ...) through QtKeychain,
// under the service name "qzclient". Jobs run asynchronously and answer from
// the event loop. QtKeychain's plain-text fallback stays off.
class KeychainCredentialStore final : public CredentialStore
{
public:
    void read(const QString &id, QObject *context, Callback done) override;
    void write(const QString &id, const QString &secret, QObject *context, Callback done) override;
    void remove(const QString &id, QObject *context, Callback done) override;

    static QString serviceName() { return QStringLiteral("qzclient"); }
};

} // namespace qz
