#pragma once

#include <QString>
#include <QStringList>

namespace qz {

// The built-in addresses: default tracker, the four default hubs and the web
// pages. They are read from data/network.conf in the program folder, so a
// community can point the client at its own servers without a rebuild.
struct NetworkConfig
{
    QString tracker = QStringLiteral("127.0.0.1:43234");
    // Four different addresses: the failover goes by the address, so the
    // same one twice would send it round in a circle. #1 is the bundled hub.
    QStringList hubs = {QStringLiteral("127.0.0.1:21012"), QStringLiteral("127.0.0.1:8080"),
                        QStringLiteral("127.0.0.1:22012"), QStringLiteral("127.0.0.1:23012")};
    QString trackerFailurePage; // opened when a tracker cannot be reached; empty: none
    QString hashRegistryPage;   // where file hashes and names are reported; empty: none
    QString mixleScoreKey;      // the Mixle check-code key the hubs use (their score_key)

    // The logo menu's web pages; an empty one is shown greyed.
    enum Page { PrimarySite, MirrorSite, PrimaryForum, BackupForum1, BackupForum2, HelpGuide };
    static constexpr int kPages = 6;
    QStringList pages = QStringList(kPages);
    // The key of each page in the file, in the order of Page.
    static const char *pageKey(int page);

    // "key=value" lines; "#" starts a comment. Unknown keys are ignored and a
    // key that is missing keeps its built-in value.
    static NetworkConfig parse(const QString &text);
    static NetworkConfig load(const QString &path);
};

} // namespace qz
