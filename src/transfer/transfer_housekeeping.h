#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace qz {
class DebugLog;
class MainState;
class Settings;
} // namespace qz

namespace qz::transfer {

class DownloadEngine;
class UploadEngine;

// TimeOutCheck, the 250 ms housekeeping of the transfers, and
// UpdateDLULStatus: the transfer counts in the status bar, the tray tip and
// the bandwidth line. The hub session's own checks run on the same tick but
// are wired to it separately.
class TransferHousekeeping final : public QObject
{
    Q_OBJECT
public:
    TransferHousekeeping(DownloadEngine &downloads, UploadEngine &uploads, Settings &settings,
                         MainState *mainState, const DebugLog *log, QObject *parent = nullptr);

    // The search panel's wait and button lock, when search is built.
    void setSearchChores(std::function<void()> fn) { m_searchChores = std::move(fn); }

    void TimeOutCheck();
    void UpdateDLULStatus();

    const QString &trayTip() const { return m_trayTip; }
    const QString &bandwidthLine() const { return m_bandwidthLine; }
    int refreshCounter() const { return m_refreshCounter; }
    int timeoutCounter() const { return m_timeoutCounter; }

    // The sum of the numbers in rate texts such as " [12.34KB/s]".
    static double rateOf(const QString &rateText);

Q_SIGNALS:
    void trayTipChanged(const QString &tip);
    void bandwidthLineChanged(const QString &line);
    // Every 9th call: the three lists are redrawn.
    void refreshLists();

private:
    DownloadEngine &m_downloads;
    UploadEngine &m_uploads;
    Settings &m_settings;
    MainState *m_mainState;
    const DebugLog *m_log;
    std::function<void()> m_searchChores;
    int m_refreshCounter = 0;
    int m_timeoutCounter = 0;
    QString m_trayTip = QStringLiteral("QZ Client");
    QString m_bandwidthLine = QStringLiteral("Download/Upload Bandwidth: 0KB/0KB");
};

} // namespace qz::transfer
