#pragma once

#include "app/startup.h"

#include <QString>

#include <functional>

class QObject;

namespace qz {

class Client;
class MainTimers;

// What a running client does around its core, the same with a window
// (the shell) and without one (qzclientd).

// The timers drive the hub session, the time-outs, the sharing side's
// housekeeping (every 250 ms) and the two transfer passes (every 50 ms).
void driveWithTimers(Client &client, MainTimers &timers);

// Start-up's settings step: the settings file, the hub address box as it
// was left, and what start-up reads from them.
StartupSettings loadStartupSettings(Client &client);

// The launch's automatic connect. The saved operator login and password are
// read when the connect goes out: the keyring may answer a moment later.
// beforeConnect (may be empty) runs just before, e.g. to tick a dialog's box.
void connectOnLaunch(Client &client, const QString &address, QObject *context,
                     const std::function<void()> &beforeConnect = {});

// Before the program ends: settings and queue saved, logout sent, the
// router's forwards taken away.
void saveAndLogOut(Client &client);

} // namespace qz
