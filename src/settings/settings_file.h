#pragma once

#include "settings/settings.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace qz {

class AlertSink;
class CredentialStore;
class DebugLog;

// config.qzc: one setting a line, "KEY" (8 characters) + one separator
// character + the value verbatim. Written in UTF-8 with CR LF; read as UTF-8,
// or as Windows-1252 when the file is not valid UTF-8 (a file written by the
// Windows program), with CR LF or LF line ends.
//
// Passwords (AUTOHUBP and each favourite's) never go into the file: it keeps
// their keys, in order, with an empty value, and the passwords live in the
// credential store. A password still found in the file (the Windows program
// stored them in the clear) is used and moves into the store at the next save.
class SettingsFile : public QObject
{
    Q_OBJECT

public:
    // Any of credentials, alerts and log may be null.
    SettingsFile(QString path, CredentialStore *credentials, AlertSink *alerts, const DebugLog *log,
                 QObject *parent = nullptr);

    const QString &path() const { return m_path; }

    // Reads the file into the live settings; a missing file is created empty
    // and every setting keeps its value. With windowPositionsOnly only the
    // WINPOS lines are applied. Returns true when the file was read to its end.
    //
    // Reading stops, keeping what was applied, at a line shorter than 9
    // characters and at a number too large for its setting. A value outside
    // the range of the window item that holds it (slider, picker, avatar, font
    // position) is brought into range instead (see Settings).
    //
    // The passwords the file leaves empty are asked of the credential store;
    // passwordsLoaded() fires once they have all answered (at once when none
    // is asked for).
    bool LoadSettings(Settings &settings, bool windowPositionsOnly = false);

    // Replaces the file with all live settings, through a temporary file, so
    // a save that fails leaves the old file as it was. Each failing step
    // (opening, each line, putting the file in place) raises the information
    // alert "Error Trap 0005 - SaveSettings" and the save goes on. Then the
    // passwords are handed to the credential store. Returns true when the file
    // was replaced.
    bool SaveSettings(const Settings &settings);

    // True while answers of the store to the last load are outstanding.
    bool passwordsPending() const { return !m_pendingReads.isEmpty(); }

    static QString autoHubPasswordId();
    static QString favouritePasswordId(const FavouriteHub &hub);
    static QString saveErrorText();

signals:
    void passwordsLoaded();

private:
    void requestPasswords(Settings &settings);
    void passwordRead(Settings *settings, quint64 generation, const QString &id, bool found,
                      const QString &secret);
    void storePasswords(const Settings &settings, bool fileReplaced);

    QString m_path;
    CredentialStore *m_credentials;
    AlertSink *m_alerts;
    const DebugLog *m_log;
    quint64 m_loadGeneration = 0;
    QSet<QString> m_pendingReads; // ids asked for by the last load
    QSet<QString> m_storedIds;    // ids that may hold a password in the store
};

// The lines SaveSettings writes, without their line ends: every key in table
// order (list keys one line per entry, none for an empty list), then WINPOS00
// to WINPOS24.
QStringList settingsFileLines(const Settings &settings);

} // namespace qz
