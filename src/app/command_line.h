#pragma once

#include <QString>
#include <QStringList>

namespace qz {

struct CommandLine
{
    QString home; // --home DIR
    QString link; // the first argument that is not an option (a qzhub:// link)
    // --tracker HOST:PORT: the default tracker for this run in place of the
    // one data/network.conf names (scripts/run moves the local tracker when
    // its port is taken); nothing is stored.
    QString tracker;
    bool help = false;
    bool version = false;
    QString error; // a message for the user; the program ends with status 2

    static CommandLine parse(const QStringList &arguments);
    static QString helpText();
    static QString versionText();
};

} // namespace qz
