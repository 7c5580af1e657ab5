#pragma once

#include <QString>

namespace qz {

class UrlSchemeRegistrar;

// The companion program that opens qzcrc hash links; it lives in the program
// folder and is not part of this client.
inline QString companionProgramName()
{
    return QStringLiteral("VEZ_Idavi");
}

// Registers the qzhub scheme for this program (programPath, the running
// executable) and, when the companion program is present in programFolder,
// the qzcrc scheme for it. Runs once per start; failures are silent.
void RegisterUrlProtocols(UrlSchemeRegistrar &registrar, const QString &programPath,
                          const QString &programFolder);

// The same with the desktop's own registrar (desktop files and xdg-mime on
// Linux, the per-user class tree on Windows). Never waits for a helper.
void RegisterUrlProtocols(const QString &programPath, const QString &programFolder);

} // namespace qz
