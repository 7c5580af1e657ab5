#include "daemon/api/web_api.h"

#include "core/clock.h"

#include <QHostAddress>
#include <QHostInfo>

namespace qz::daemon::api {

WebApi::WebApi(const ClientParts &client)
    : m_client(client)
    , m_policy(client.clock, m_credentials)
    , m_server(std::make_unique<ApiServer>(m_policy, client.clock))
{}

WebApi::~WebApi() = default;

bool WebApi::reloadCredentials(QString *error)
{
    const QByteArray before = m_credentials.storedPassword();
    const bool read =
        m_credentials.load(m_client.homePath(QLatin1String(CredentialsFile::kFileName)), error);
    // A changed (or lost) password logs everyone out; a reload for the log's
    // sake keeps them.
    if (m_credentials.storedPassword() != before)
        m_policy.endSessions();
    return read;
}

bool WebApi::useTls(const QString &certificateFile, const QString &keyFile, QString *error)
{
    QSslConfiguration configuration;
    if (!ApiServer::tlsFromFiles(certificateFile, keyFile, &configuration, error))
        return false;
    m_server->setTls(configuration);
    m_policy.setSecure(true);
    return true;
}

bool WebApi::start(const QString &address, quint16 port, const QStringList &allowedHosts,
                   const QString &webRoot, QString *error)
{
    if (!reloadCredentials(error))
        return false;
    const QHostAddress host(address);
    QStringList names = allowedHosts;
    // The address it listens on, and the machine's own name, are names a
    // browser here may use; a name from elsewhere has to be allowed.
    if (!host.isNull() && host != QHostAddress::AnyIPv4 && host != QHostAddress::AnyIPv6 &&
        host != QHostAddress::Any)
        names << (host.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + host.toString() + u']'
                                                                   : host.toString());
    names << QHostInfo::localHostName();
    m_policy.setAllowedHosts(names);
    m_server->setWebRoot(webRoot);
    QString why;
    if (!m_server->listenOn(host, port, &why)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3").arg(address).arg(port).arg(why);
        return false;
    }
    m_resources = std::make_unique<ApiResources>(m_client, *m_server);
    return true;
}

} // namespace qz::daemon::api
