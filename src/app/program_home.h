#pragma once

#include <QString>

namespace qz {

// The program folder ("home"): where config.qzc, the index files, debug.log
// and data/ live. Chosen in this order: --home DIR, then QZ_HOME, then the
// executable's folder when it holds a file named "portable", then
// $XDG_DATA_HOME/qzclient (~/.local/share/qzclient).
QString resolveProgramHome(const QString &homeOption, const QString &homeEnvironment,
                           const QString &executableDir, const QString &dataHomeDir);

// Where the shipped data/ folder is: beside the executable (a build tree or a
// portable copy), or in ../share/qzclient/data of an installed program.
// Empty when neither exists.
QString findShippedData(const QString &executableDir);

// Creates the home when needed and copies every shipped data file that the
// home does not have yet; files the user already has are never overwritten.
// Returns false with a message when the home cannot be created.
bool prepareProgramHome(const QString &home, const QString &shippedData, QString *error);

} // namespace qz
