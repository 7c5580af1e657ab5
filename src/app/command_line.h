#pragma once

#include <QString>
#include <QStringList>

namespace qz {

struct CommandLine
{
    QString home; // --home DIR
    QString link; // the first argument that is not an option (a qzhub:// link)
    bool help = false;
    bool version = false;
    QString error; // a message for the user; the program ends with status 2

    static CommandLine parse(const QStringList &arguments);
    static QString helpText();
    static QString versionText();
};

} // namespace qz
