/*
 * Keeps four program options in memory, loaded once from an INI file in the constructor and
 * written back one key at a time. Each setter ignores a value equal to the current one. Otherwise
 * it stores the value, writes that key through a new QSettings and emits the matching signal, so
 * listeners hear only real changes.
 */
#include "settings/program_options.h"

#include <QSettings>

#include <algorithm>

namespace qz {

namespace {
const QString kNotifications = QStringLiteral("interface/notifications");
const QString kTheme = QStringLiteral("interface/theme");
const QString kMapPorts = QStringLiteral("network/map_ports");
const QString kSourcesAtOnce = QStringLiteral("transfers/sources_at_once");

int sourcesInRange(int n)
{
    // Example: 0 becomes 1, and a value above kMaxSourcesAtOnce becomes that maximum.
    return std::clamp(n, 1, ProgramOptions::kMaxSourcesAtOnce);
}
} // namespace

ProgramOptions::ProgramOptions(QString path, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
{
    const QSettings ini(m_path, QSettings::IniFormat);
    m_notifications = ini.value(kNotifications, true).toBool();
    const int theme = ini.value(kTheme, 0).toInt();
    // Any stored number other than Light or Dark falls back to FollowSystem.
    m_theme = theme == Light || theme == Dark ? Theme(theme) : FollowSystem;
    m_mapPorts = ini.value(kMapPorts, true).toBool();
    bool ok = false;
    const int sources = ini.value(kSourcesAtOnce, kDefaultSourcesAtOnce).toInt(&ok);
    // A value that is not a number falls back to the default; a number out of range is clamped
    // rather than rejected.
    m_sourcesAtOnce = ok ? sourcesInRange(sources) : kDefaultSourcesAtOnce;
}

void ProgramOptions::setNotifications(bool on)
{
    if (on == m_notifications)
        return;
    m_notifications = on;
    write(kNotifications, on);
    Q_EMIT notificationsChanged(on);
}

void ProgramOptions::setTheme(Theme theme)
{
    if (theme == m_theme)
        return;
    m_theme = theme;
    write(kTheme, int(theme));
    Q_EMIT themeChanged(theme);
}

void ProgramOptions::setMapPorts(bool on)
{
    if (on == m_mapPorts)
        return;
    m_mapPorts = on;
    write(kMapPorts, on);
    Q_EMIT mapPortsChanged(on);
}

void ProgramOptions::setSourcesAtOnce(int n)
{
    // Clamped before the comparison, so a request that clamps to the current value changes nothing
    // and emits nothing.
    n = sourcesInRange(n);
    if (n == m_sourcesAtOnce)
        return;
    m_sourcesAtOnce = n;
    write(kSourcesAtOnce, n);
    Q_EMIT sourcesAtOnceChanged(n);
}

void ProgramOptions::write(const QString &key, const QVariant &value) const
{
    // A new QSettings is made for each write, and its destructor saves the change to the file.
    QSettings ini(m_path, QSettings::IniFormat);
    ini.setValue(key, value);
}

} // namespace qz
