#pragma once

#include <QObject>
#include <QString>

namespace qz {

// The program's own choices that config.qzc has no key for, kept in
// "qzclient.ini" beside it so that config.qzc stays in its own format:
// desktop notifications on or off, the theme, whether the listening
// ports are forwarded on the router, and how many sources one download
// fetches from at once. Each change is written at once.
class ProgramOptions final : public QObject
{
    Q_OBJECT
public:
    enum Theme { FollowSystem = 0, Light = 1, Dark = 2 };

    // path: the ini file; its missing values read as the defaults
    // (notifications on, follow the system, ports mapped).
    explicit ProgramOptions(QString path, QObject *parent = nullptr);

    const QString &path() const { return m_path; }
    bool notifications() const { return m_notifications; }
    void setNotifications(bool on);
    Theme theme() const { return m_theme; }
    void setTheme(Theme theme);
    // "Map ports on the router automatically".
    bool mapPorts() const { return m_mapPorts; }
    void setMapPorts(bool on);
    // Sources one file is downloaded from at the same time (kept in range).
    static constexpr int kDefaultSourcesAtOnce = 4;
    static constexpr int kMaxSourcesAtOnce = 8;
    int sourcesAtOnce() const { return m_sourcesAtOnce; }
    void setSourcesAtOnce(int n);

Q_SIGNALS:
    void notificationsChanged(bool on);
    void themeChanged(qz::ProgramOptions::Theme theme);
    void mapPortsChanged(bool on);
    void sourcesAtOnceChanged(int n);

private:
    void write(const QString &key, const QVariant &value) const;

    QString m_path;
    bool m_notifications = true;
    Theme m_theme = FollowSystem;
    bool m_mapPorts = true;
    int m_sourcesAtOnce = kDefaultSourcesAtOnce;
};

} // namespace qz
