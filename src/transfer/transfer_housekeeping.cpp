/*
 * Runs the periodic transfer chores and builds the transfer status texts from the download and
 * upload engines. Each TimeOutCheck call runs the optional search hook, broken-download checks and
 * first-message checks. Status and list refreshes come every ninth call, and engine timeouts every
 * sixteenth. UpdateDLULStatus also runs whenever either engine signals a status change. It counts
 * open sockets, sums slot rates, writes both status items and emits the tray tip and bandwidth
 * line only when their text differs from the last one.
 */
#include "transfer/transfer_housekeeping.h"

#include "core/debug_log.h"
#include "core/main_state.h"
#include "desktop/tray_tips.h"
#include "settings/settings.h"
#include "transfer/download_engine.h"
#include "transfer/upload_engine.h"

namespace qz::transfer {

TransferHousekeeping::TransferHousekeeping(DownloadEngine &downloads, UploadEngine &uploads,
                                           Settings &settings, MainState *mainState,
                                           const DebugLog *log, QObject *parent)
    : QObject(parent)
    , m_downloads(downloads)
    , m_uploads(uploads)
    , m_settings(settings)
    , m_mainState(mainState)
    , m_log(log)
{
    connect(&m_downloads, &DownloadEngine::statusChanged, this,
            &TransferHousekeeping::UpdateDLULStatus);
    connect(&m_uploads, &UploadEngine::statusChanged, this,
            &TransferHousekeeping::UpdateDLULStatus);
}

double TransferHousekeeping::rateOf(const QString &rateText)
{
    QString t = rateText;
    // Removes the brackets and the unit, so " [12.34KB/s]" becomes "12.34". Text that still does
    // not parse as a number gives 0.
    t.remove(QLatin1Char('[')).remove(QLatin1Char(']')).remove(QStringLiteral("KB/s"));
    bool ok = false;
    const double v = t.trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

void TransferHousekeeping::TimeOutCheck()
{
    WriteDebugLog(m_log, QStringLiteral("TimeoutsStart"));
    if (m_searchChores)
        m_searchChores();
    // The counter is incremented before the test, so it reaches 9 on the ninth call. It fires then
    // and starts again from 0.
    if (++m_refreshCounter > 8) {
        m_refreshCounter = 0;
        UpdateDLULStatus();
        m_downloads.RefreshDownloadList();
        Q_EMIT refreshLists();
    }
    m_downloads.checkBroken();
    m_downloads.checkFirstMessages();
    m_uploads.checkFirstMessages();
    // The test is for equality with 16 after incrementing, so timeouts are checked on every
    // sixteenth call.
    if (++m_timeoutCounter == 16) {
        m_timeoutCounter = 0;
        m_downloads.checkTimeouts();
        m_uploads.checkTimeouts();
    }
    WriteDebugLog(m_log, QStringLiteral("TimeoutsEnd"));
}

void TransferHousekeeping::UpdateDLULStatus()
{
    int up = 0;
    int down = 0;
    double dl = 0;
    double ul = 0;
    // Every open download socket counts, whatever its state. Only slots in the Downloading state
    // add their rate to the bandwidth.
    for (int i = 0; i < DownloadEngine::kServedSlots; ++i) {
        down += m_downloads.socketOpen(i) ? 1 : 0;
        if (m_downloads.slot(i).State == DownloadSlot::Downloading)
            dl += rateOf(m_downloads.slot(i).RateText);
    }
    // Uploads run on the first ten slots and, while those hold connections,
    // on the further general ones: all of them count.
    for (int i = 0; i < UploadEngine::kGeneralSlots; ++i) {
        up += m_uploads.socketOpen(i) ? 1 : 0;
        if (m_uploads.slot(i).State != 0)
            ul += rateOf(m_uploads.slot(i).RateText);
    }
    // Both the upload and the download count are shown against the same MAXSLOTS setting.
    const QString slotCount = QString::number(m_settings.get<SettingKey::MAXSLOTS>());
    const QString blanks(6, QLatin1Char(' '));
    if (m_mainState) {
        m_mainState->setStatusText(MainState::ItemUploads,
                                   blanks + m_mainState->statusWord(MainState::WordUploads) +
                                       QStringLiteral(": ") + QString::number(up) +
                                       QLatin1Char('/') + slotCount);
        m_mainState->setStatusText(MainState::ItemDownloads,
                                   blanks + m_mainState->statusWord(MainState::WordDownloads) +
                                       QStringLiteral(": ") + QString::number(down) +
                                       QLatin1Char('/') + slotCount);
    }
    const QString tip = trayTipWithTransfers(down, up);
    // The signal is sent only on a change, so a repeated tick does not push the same tip again.
    if (tip != m_trayTip) {
        m_trayTip = tip;
        Q_EMIT trayTipChanged(tip);
    }
    // Without a MainState the English word is used. This keeps the text in line with the initial
    // m_bandwidthLine.
    const QString word = m_mainState ? m_mainState->statusWord(MainState::WordBandwidth)
                                     : QStringLiteral("Download/Upload Bandwidth");
    // The 'g' format with 12 digits drops trailing zeros: 12.5 shows as "12.5" and nothing shows
    // as "0". So an idle client gives exactly the initial "0KB/0KB" and emits nothing.
    const QString line = word + QStringLiteral(": ") + QString::number(dl, 'g', 12) +
                         QStringLiteral("KB/") + QString::number(ul, 'g', 12) +
                         QStringLiteral("KB");
    if (line != m_bandwidthLine) {
        m_bandwidthLine = line;
        Q_EMIT bandwidthLineChanged(line);
    }
}

} // namespace qz::transfer
