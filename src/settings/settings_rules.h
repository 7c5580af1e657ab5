#pragma once

#include "settings/setting_keys.h"

#include <QString>
#include <QStringList>

// The corrections and rules of the settings window and the first-run wizard,
// kept apart from the widgets so that they can be checked on their own.
namespace qz::settings_rules {

// The nickname on leaving its box: "{" and "}" become "(" and ")", a
// backslash becomes "/" (the hub protocol uses them as field marks).
QString correctNickname(QString name);

// The rollback size on leaving its box: a number below 4096 becomes "4096",
// one above 8192 becomes "8192"; a number in range keeps its text.
QString correctRollSize(const QString &text);

// The time-out on leaving its box: brought into 30-300 seconds.
int correctTimeout(const QString &text);

// A folder path as the download-path box keeps it: with a final separator.
// An empty text stays empty.
QString withFinalSeparator(QString path);

// What a hub accepts as a nickname: not blank, no control characters.
bool hubAcceptsNickname(const QString &name);

// The wizard's finish button: enabled unless the nickname's first six
// characters, lower-cased, are "unname".
bool wizardMayFinish(const QString &nickname);

// The folders the wizard must create, parents first, so that `path` exists:
// every missing level of the path. A path that exists gives none.
QStringList missingFolders(const QString &path);

// The upload list's throttle menu items for a connection type (1-4): which
// of "32KB/s", "16KB/s" and "8KB/s" are enabled.
struct ThrottleMenuItems
{
    bool kb32 = true;
    bool kb16 = true;
    bool kb8 = true;
    friend bool operator==(const ThrottleMenuItems &, const ThrottleMenuItems &) = default;
};
ThrottleMenuItems throttleMenuItems(int connectionType);

// The label beside the throttle slider: "1KB/s per slot on new connections".
QString throttleLabel(int kbPerSecond, const QString &perSlotWord);

// A title colour scheme (LOGOCOL2, 0-7): the bright and the dim colour of
// the main window's two title texts, as 0xAARRGGBB.
struct TitleColours
{
    quint32 bright;
    quint32 dim;
};
TitleColours titleColours(int scheme);

// The font the chat or list font position names, or the system's fixed-width
// or general font when that face is not installed; decided by the caller,
// which knows the installed faces.
QString fontFaceOrFallback(int position, const QStringList &installedFaces,
                           const QString &fixedFallback, const QString &generalFallback);

} // namespace qz::settings_rules
