/*
 * Pure helpers for the settings window and the first-run wizard: text corrections, nickname
 * checks, the folder levels to create, throttle menu states, title colours and the font fallback.
 * Numbers are read through settings_number::leading, so a text with no leading number counts as 0.
 */
#include "settings/settings_rules.h"

#include "settings/settings_number.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace qz::settings_rules {

QString correctNickname(QString name)
{
    name.replace(u'{', u'(');
    name.replace(u'}', u')');
    name.replace(u'\\', u'/');
    return name;
}

QString correctRollSize(const QString &text)
{
    // Only the value is used. "abc" reads 0 and gives "4096", and digits too large for a double
    // read as infinity and give "8192".
    const double n = settings_number::leading(text).value;
    if (n < 4096)
        return QStringLiteral("4096");
    if (n > 8192)
        return QStringLiteral("8192");
    return text;
}

int correctTimeout(const QString &text)
{
    const double n = settings_number::leading(text).value;
    // The clamp runs on the double and int() then truncates: "45.7" gives 45, and "abc" gives 30.
    return int(std::clamp(n, 30.0, 300.0));
}

QString withFinalSeparator(QString path)
{
    if (!path.isEmpty() && !path.endsWith(u'/') && !path.endsWith(QDir::separator()))
        path += u'/';
    return path;
}

bool hubAcceptsNickname(const QString &name)
{
    if (name.trimmed().isEmpty())
        return false;
    return std::none_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 32; });
}

bool wizardMayFinish(const QString &nickname)
{
    return nickname.left(6).toLower() != u"unname";
}

QStringList missingFolders(const QString &path)
{
    // Walk up from the folder itself until a level exists; every level passed
    // on the way must be made, the highest first. A file standing where a
    // folder should be ends the walk: making the folder below it fails then.
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    QStringList missing;
    QString level = clean;
    // For a relative path the walk stops at ".", which QFileInfo gives as the parent of a
    // single-level name, so only levels below the working folder are listed.
    while (!level.isEmpty() && level != u"." && !QFileInfo::exists(level)) {
        missing.prepend(level);
        const QString parent = QFileInfo(level).path();
        // A root's parent is the root itself. Without this check, a missing drive would loop
        // forever.
        if (parent == level)
            break;
        level = parent;
    }
    return missing;
}

ThrottleMenuItems throttleMenuItems(int connectionType)
{
    switch (connectionType) {
    case 1:
        // Type 1 turns all three items off and type 2 leaves only 8KB/s on. Every other type keeps
        // the defaults, with all three on.
        return {false, false, false};
    case 2:
        return {false, false, true};
    default:
        return {};
    }
}

QString throttleLabel(int kbPerSecond, const QString &perSlotWord)
{
    return QString::number(kbPerSecond) + QStringLiteral("KB/s ") + perSlotWord;
}

TitleColours titleColours(int scheme)
{
    static constexpr int table[8][6] = {
        {160, 160, 255, 128, 128, 200}, {255, 160, 255, 200, 128, 200},
        {255, 160, 160, 200, 128, 128}, {255, 200, 160, 200, 160, 128},
        {255, 255, 160, 200, 200, 128}, {160, 255, 160, 128, 200, 128},
        {160, 255, 255, 128, 200, 200}, {255, 255, 255, 200, 200, 200},
    };
    // A scheme out of range takes the nearest row. Each row holds the bright red, green and blue,
    // then the dim ones, and rgb makes each colour opaque.
    const int *r = table[std::clamp(scheme, 0, 7)];
    const auto rgb = [](int red, int green, int blue) {
        return 0xFF000000u | (quint32(red) << 16) | (quint32(green) << 8) | quint32(blue);
    };
    return {rgb(r[0], r[1], r[2]), rgb(r[3], r[4], r[5])};
}

QString fontFaceOrFallback(int position, const QStringList &installedFaces,
                           const QString &fixedFallback, const QString &generalFallback)
{
    const QString face = fontFaceName(position);
    if (installedFaces.contains(face, Qt::CaseInsensitive))
        return face;
    // Courier New is the fixed-width face of the list; the others are general.
    return face == u"Courier New" ? fixedFallback : generalFallback;
}

} // namespace qz::settings_rules
