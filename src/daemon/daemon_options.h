#pragma once

#include <QString>
#include <QStringList>

namespace qz::daemon {

// qzclientd's command line.
struct DaemonOptions
{
    QString home;    // --home DIR
    QString logFile; // --log FILE; empty: stderr in the foreground, else qzclientd.log
    bool foreground = false;
    bool help = false;
    bool version = false;
    QString error; // a message for the user; the program ends with status 2

    static DaemonOptions parse(const QStringList &arguments);
    static QString helpText();
    static QString versionText();
};

} // namespace qz::daemon
