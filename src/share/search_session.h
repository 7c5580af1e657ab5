#pragma once

#include "share/reply_gate.h"
#include "share/results_model.h"

#include <QHash>
#include <QObject>

#include <functional>

namespace qz {
class AlertSink;
class Clock;
class DebugLog;
class DownloadQueueSink;
class HubSender;
class MainState;
class Settings;
class SortOrderFlag;
} // namespace qz

namespace qz::share {

// The search panel's logic: sending searches (SendSearchRequest), taking in
// result blocks (SHOWRESULTS), the wait and count labels with their timers,
// and turning a result into a download.
class SearchSession final : public QObject
{
    Q_OBJECT
public:
    // What the session asks the rest of the client.
    struct Hooks
    {
        std::function<QString(quint16)> userName;
        std::function<quint32()> hubRemoteAddress; // the hub connection's far end
        std::function<quint16()> listenPort1;
        std::function<quint16()> listenPort2;
        std::function<bool(const QString &)> isPartial; // a partial download of this CRC
        std::function<bool()> forcePassiveSearches;
        // A push request for this file went to this user.
        std::function<void(const QString &fileId, quint16 user)> pushAsked;
    };

    SearchSession(Settings &settings, HubSender &hub, const Clock &clock, MainState &state,
                  SortOrderFlag &sortOrder, Hooks hooks, const DebugLog *log = nullptr,
                  AlertSink *alerts = nullptr, QObject *parent = nullptr);

    void setDownloadQueue(DownloadQueueSink *queue) { m_queue = queue; }
    ResultsModel &results() { return m_results; }
    // The searches and browse requests still open, for the delivery checks.
    ReplyGate &replyGate() { return m_gate; }
    const ReplyGate &replyGate() const { return m_gate; }
    // The room left in the results list: a result block with more records
    // than this has the rest dropped (RESULTIN + 1 rows at most).
    int resultRoom() const;

    // The search button (and Enter in the query box). Min and max are the
    // boxes' texts; they come back as whole numbers (minimumText()).
    void searchButton(const QString &query, const QString &minimum, const QString &maximum,
                      int type);
    // Sends a search (also the browse request's "@17 "); false when nothing went out.
    // The check that marks a row red: a partial download of this CRC here.
    void setPartialCheck(std::function<bool(const QString &)> check)
    {
        m_hooks.isPartial = std::move(check);
    }

    bool SendSearchRequest(const QString &query, qint64 minimum, qint64 maximum, int type);

    void SHOWRESULTS(const QByteArray &rzblk, quint16 rzsck, quint32 rzip, quint8 rzctype,
                     const QString &slotinfo, quint16 rzlistenport);

    // The 250 ms tick: the search button comes back after 5 s; 30 s without
    // results shows "0 results found.".
    void tick();
    // A key typed in the query box hides the status label.
    void queryEdited();
    // "Receiving Results, Please Wait..." while a reply arrives.
    void setWaitLabel(const QString &text);

    // Column-header click: flips the shared direction flag and sorts.
    void headerClicked(int column);
    void doubleClick(int row);
    QString copyCrcText(int row) const;
    QString copyLinkText(int row) const;

    // What the panel shows.
    const QString &statusText() const { return m_statusText; }
    bool statusVisible() const { return m_statusVisible; }
    const QString &countText() const { return m_countText; }
    // The words of the status and count texts in the chosen language, by
    // their English text; a text with no word of its own shows as written.
    void setShownWords(const QHash<QString, QString> &words);
    QString shownWord(const QString &text) const { return m_shownWords.value(text, text); }
    bool searchEnabled() const { return m_searchEnabled; }
    bool resultsVisible() const { return m_resultsVisible; }
    const QString &minimumText() const { return m_minimumText; }
    const QString &maximumText() const { return m_maximumText; }
    quint8 token() const { return m_token; }

Q_SIGNALS:
    void panelChanged();
    void sortRequested(int column, Qt::SortOrder order);

private:
    void setStatus(const QString &text, bool visible = true);
    void setResultsVisible(bool visible);
    qint64 nowMs() const;

    Settings &m_settings;
    HubSender &m_hub;
    const Clock &m_clock;
    MainState &m_state;
    SortOrderFlag &m_sortOrder;
    Hooks m_hooks;
    const DebugLog *m_log;
    AlertSink *m_alerts;
    DownloadQueueSink *m_queue = nullptr;
    ResultsModel m_results;
    ReplyGate m_gate;
    bool m_freshSearch = false; // the search button's search clears earlier ones

    quint8 m_token = 0;
    qint64 m_searchStartMs = -1;
    qint64 m_disabledAtMs = -1;
    QString m_statusText;
    bool m_statusVisible = false;
    QString m_countText = QStringLiteral("No search results to display.");
    QHash<QString, QString> m_shownWords;
    bool m_searchEnabled = true;
    bool m_resultsVisible = true;
    QString m_minimumText = QStringLiteral("0");
    QString m_maximumText = QStringLiteral("1024");
};

} // namespace qz::share
