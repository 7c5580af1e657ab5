#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace qz::daemon::ctl {

// Exit statuses scripts can tell apart.
enum Exit : int {
    Ok = 0,
    Failed = 1,        // the daemon refused or could not do it (its message is printed)
    Usage = 2,         // a wrong command line
    Unreachable = 3,   // no daemon answered at the URL
    NotAuthorised = 4, // no or a wrong token, or a refused Host/Origin
};

// What qzctl was asked to do.
struct Command
{
    enum Kind { None, Status, Connect, Say, Search, Get, Queue, Pause, Resume };
    Kind kind = None;
    QString url = QStringLiteral("http://127.0.0.1:8912");
    QString argument;    // the address, the text, the terms, a result or a download number
    int waitSeconds = 5; // how long `search` collects results
    bool help = false;
    bool version = false;
    QString error; // for the user; the status is Usage

    static Command parse(const QStringList &arguments);
    static QString helpText();
    static QString versionText();
};

// One request of the API.
struct Call
{
    QByteArray method;
    QString path;
    QJsonObject body; // empty: none
};

// The request a command starts with (search also polls GET search/ID).
Call firstCall(const Command &command);

// What is printed for a command's answer.
QString formatStatus(const QJsonObject &status);
QString formatResults(const QJsonObject &search);
QString formatQueue(const QJsonObject &downloads);

// The exit status for an HTTP status (0: no answer at all).
Exit exitFor(int httpStatus);

} // namespace qz::daemon::ctl
