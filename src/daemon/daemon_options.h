#pragma once

#include <QString>
#include <QStringList>

namespace qz::daemon {

// qzclientd's command line.
struct DaemonOptions
{
    QString home;    // --home DIR
    QString logFile; // --log FILE; empty: stderr in the foreground, else qzclientd.log
    QString listen = QStringLiteral("127.0.0.1:8912"); // --listen ADDR:PORT (web and API)
    bool noWeb = false;                                // --no-web: no HTTP listener at all
    QString tlsCertificate;                            // --tls-cert FILE (PEM), with --tls-key
    QString tlsKey;                                    // --tls-key FILE (PEM, unencrypted)
    QStringList allowedHosts;                          // --allow-host NAME (repeatable)
    bool setPassword = false;                          // --set-password: ask, store, exit
    bool newToken = false;                             // --new-token: make, print, store, exit
    bool foreground = false;
    bool help = false;
    bool version = false;
    QString error; // a message for the user; the program ends with status 2

    static DaemonOptions parse(const QStringList &arguments);
    // "127.0.0.1:8912", "[::1]:8912" or "0.0.0.0:0" (0: any free port); false
    // when it is none of these.
    static bool splitListen(const QString &text, QString *address, quint16 *port);
    static QString helpText();
    static QString versionText();
};

} // namespace qz::daemon
