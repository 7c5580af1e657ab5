#pragma once

#include "daemon/api/access_policy.h"
#include "daemon/api/api_resources.h"
#include "daemon/api/api_server.h"
#include "daemon/api/client_parts.h"
#include "daemon/api/credentials_file.h"

#include <QStringList>

#include <memory>

namespace qz::daemon::api {

// qzclientd's web side in one piece: the password and token file, the
// access policy, the server and the resources over the client.
class WebApi
{
public:
    explicit WebApi(const ClientParts &client);
    ~WebApi();

    // Reads the credentials and starts listening; false with a message.
    bool start(const QString &address, quint16 port, const QStringList &allowedHosts,
               const QString &webRoot, QString *error);
    // TLS from a PEM certificate (chain) and key; before start. False with a message.
    bool useTls(const QString &certificateFile, const QString &keyFile, QString *error);
    // After --set-password or --new-token on a running daemon (SIGHUP).
    bool reloadCredentials(QString *error);
    quint16 port() const { return m_server->port(); }
    bool passwordSet() const { return m_credentials.hasPassword(); }
    ApiServer &server() { return *m_server; }
    AccessPolicy &policy() { return m_policy; }

private:
    ClientParts m_client;
    CredentialsFile m_credentials;
    AccessPolicy m_policy;
    std::unique_ptr<ApiServer> m_server;
    std::unique_ptr<ApiResources> m_resources;
};

} // namespace qz::daemon::api
