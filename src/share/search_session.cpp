/*
 * Runs the user's own searches: it sends the request to the hub, gathers the answers that come
 * back into the result table, and holds the panel's status text, count text and button state.
 * searchButton clears the table and calls SendSearchRequest, which locks the search button and
 * tells m_gate about the token it used. Each block of results arrives through SHOWRESULTS, which
 * adds rows until RESULTIN is passed and registers each row with the download queue as a known
 * source. tick() unlocks the button after five seconds and shows "0 results found" when nothing
 * has been shown for thirty. doubleClick queues a download and, for a passive sharer, sends a push
 * request first.
 */
#include "share/search_session.h"

#include "core/clock.h"
#include "core/debug_log.h"
#include "core/download_queue_sink.h"
#include "core/file_name_sanitiser.h"
#include "core/main_state.h"
#include "hub/hub_sender.h"
#include "hub/sort_order.h"
#include "protocol/alert_sink.h"
#include "protocol/client_to_hub.h"
#include "protocol/field_encodings.h"
#include "protocol/result_block.h"
#include "settings/settings.h"
#include "share/file_icons.h"
#include "share/file_id.h"
#include "share/peer_address_code.h"

#include <cmath>

namespace qz::share {

namespace {
// How long the search button stays locked after a request.
constexpr qint64 kButtonLockMs = 5000;
// How long a search may go without a shown result before the status says none were found.
constexpr qint64 kNoResultsMs = 30000;
constexpr quint32 kLoopback = 0x7F000001u;

// A passive sharer is known by its user number, as two raw bytes (high byte
// first), the form the queue takes for a push.
QString passiveSourceKey(quint16 user)
{
    // User 0x1234 gives the two characters U+0012 and U+0034.
    return QString(QChar(user >> 8)) + QChar(user & 0xFF);
}

qint64 wholeNumber(const QString &text)
{
    bool ok = false;
    // Text that doesn't parse, or parses to infinity or NaN, gives 0. Otherwise it is clamped to
    // ±1e15 and floored: "12.7" gives 12 and "-0.5" gives -1.
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return 0;
    return static_cast<qint64>(std::floor(std::clamp(v, -1e15, 1e15)));
}

QString lastFolderName(const QString &path)
{
    // "a\b\c.txt" gives "b", and "a\c.txt" gives "a". A path with no backslash, or whose only
    // backslash comes first, gives an empty string.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('\\'));
    if (slash <= 0)
        return {};
    const QString folder = path.first(slash);
    return folder.sliced(folder.lastIndexOf(QLatin1Char('\\')) + 1);
}
} // namespace

SearchSession::SearchSession(Settings &settings, HubSender &hub, const Clock &clock,
                             MainState &state, SortOrderFlag &sortOrder, Hooks hooks,
                             const DebugLog *log, AlertSink *alerts, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_hub(hub)
    , m_clock(clock)
    , m_state(state)
    , m_sortOrder(sortOrder)
    , m_hooks(std::move(hooks))
    , m_log(log)
    , m_alerts(alerts)
{}

qint64 SearchSession::nowMs() const
{
    return m_clock.msecsSinceMidnight();
}

// Every call emits panelChanged, even when nothing changed.
void SearchSession::setStatus(const QString &text, bool visible)
{
    m_statusText = text;
    m_statusVisible = visible;
    Q_EMIT panelChanged();
}

void SearchSession::setShownWords(const QHash<QString, QString> &words)
{
    if (words == m_shownWords)
        return;
    m_shownWords = words;
    Q_EMIT panelChanged();
}

void SearchSession::setResultsVisible(bool visible)
{
    m_resultsVisible = visible;
    Q_EMIT panelChanged();
}

void SearchSession::queryEdited()
{
    // Only hides the status; its text stays for later.
    if (m_statusVisible)
        setStatus(m_statusText, false);
}

void SearchSession::setWaitLabel(const QString &text)
{
    setStatus(text);
}

void SearchSession::searchButton(const QString &query, const QString &minimum,
                                 const QString &maximum, int type)
{
    QString q = query;
    // Only whole CR-LF pairs are removed; a lone CR or LF stays in the query.
    q.remove(QStringLiteral("\r\n"));
    m_countText = QStringLiteral("No results to display.");
    setStatus(QStringLiteral("Searching Please Wait..."));
    m_searchStartMs = nowMs();
    setResultsVisible(false);
    // SendSearchRequest then refuses the query without changing the status, so this message stays
    // shown.
    if (q.size() < 3)
        setStatus(QStringLiteral("Search query too short."));
    const qint64 min = wholeNumber(minimum);
    const qint64 max = wholeNumber(maximum);
    // The size fields are rewritten with the whole numbers that are actually sent.
    m_minimumText = QString::number(min);
    m_maximumText = QString::number(max);
    m_results.clear();
    // Only searches started here count as fresh for the gate; other callers of SendSearchRequest
    // pass false.
    m_freshSearch = true;
    SendSearchRequest(q, min, max, type < 0 ? 0 : type);
    m_freshSearch = false;
    setResultsVisible(true);
}

bool SearchSession::SendSearchRequest(const QString &query, qint64 minimum, qint64 maximum,
                                      int type)
{
    // Checked in QString units, while the 255 limit below is checked on the encoded bytes.
    if (query.size() < 3)
        return false;
    if (toWire(query).size() > 255) {
        // The request carries the query's length in one byte.
        setStatus(QStringLiteral("Search query too long."));
        return false;
    }
    // The token moves on before the connection check, so a request that is never sent still uses
    // one.
    ++m_token;
    if (!m_hub.isConnected()) {
        if (m_alerts)
            m_alerts->ShowAlert(AlertSink::Alert, QStringLiteral("Disconnected!!!"));
        return false;
    }
    // Only the low 16 bits go on the wire: 70000 gives 4464, and -1 gives 65535.
    const auto low = [](qint64 v) {
        return static_cast<quint16>(static_cast<quint64>(v) & 0xFFFF);
    };
    const auto fileType = static_cast<quint8>(type);
    QByteArray message;
    // A search is passive when PASSCONN is set or the hook asks for it.
    const bool passive = m_settings.get<SettingKey::PASSCONN>() ||
                         (m_hooks.forcePassiveSearches && m_hooks.forcePassiveSearches());
    if (passive) {
        message = hub::build(
            hub::toHub::PassiveSearch{m_token, fileType, low(minimum), low(maximum), query});
    } else {
        message = hub::build(hub::toHub::DirectSearch{
            m_token, fileType, low(minimum), low(maximum),
            m_hooks.listenPort1 ? m_hooks.listenPort1() : quint16(0), query});
        WriteDebugLog(m_log, QStringLiteral("Sent direct search request to hub."));
    }
    // The button is locked before the send; tick() unlocks it once kButtonLockMs has passed since
    // m_disabledAtMs.
    m_searchEnabled = false;
    m_disabledAtMs = nowMs();
    Q_EMIT panelChanged();
    // On a failed send, the lock time restarts and the gate is not told. The gate hears about the
    // token only after a send succeeds.
    if (!m_hub.sendToHub(message)) {
        m_disabledAtMs = nowMs();
        if (m_alerts)
            m_alerts->ShowAlert(AlertSink::Alert, QStringLiteral("Search request failed."));
        return false;
    }
    // The hub turns "@17 " into a browse request to user 17.
    if (const auto user = hub::browseTarget(query))
        m_gate.browseSent(m_token, *user, nowMs());
    else
        m_gate.searchSent(m_token, m_freshSearch, nowMs());
    return true;
}

int SearchSession::resultRoom() const
{
    const int limit = static_cast<int>(m_settings.get<SettingKey::RESULTIN>());
    // Up to limit + 1 rows fit: with RESULTIN 100 and 40 rows, this gives 61.
    return std::max(0, limit + 1 - m_results.rowCount());
}

void SearchSession::SHOWRESULTS(const QByteArray &rzblk, quint16 rzsck, quint32 rzip,
                                quint8 rzctype, const QString &slotinfo, quint16 rzlistenport)
{
    WriteDebugLog(m_log, QStringLiteral("ShowResultsStart"));
    const int limit = m_settings.get<SettingKey::RESULTIN>();
    // A row is added whenever the count is not yet above the limit, so a table can reach limit + 1
    // rows, and a block arriving after that is ignored.
    if (m_results.rowCount() > limit)
        return;
    // rzctype 1 marks a passive sharer.
    const bool passive = rzctype == 1;
    if (passive && m_settings.get<SettingKey::PASSCONN>())
        return; // passive to passive: nobody could fetch these
    quint32 address = rzip;
    // A sharer seen at loopback is shown at the hub's address, if the hook returns one that isn't
    // zero.
    if (address == kLoopback && m_hooks.hubRemoteAddress) {
        // The hub's own address, when it is known.
        if (const quint32 hub = m_hooks.hubRemoteAddress())
            address = hub;
    }
    const QString code = encodePeerAddress(address);
    const QString nick = m_hooks.userName ? m_hooks.userName(rzsck) : QString();
    // The source reads as code:port(nick)<user>, with "*PASSIVE*" added for a passive sharer.
    const QString source = code + QLatin1Char(':') + QString::number(rzlistenport) +
                           QLatin1Char('(') + shownText(nick) + QStringLiteral(")<") +
                           QString::number(rzsck) + QLatin1Char('>') +
                           (passive ? QStringLiteral("*PASSIVE*") : QString());
    // For our own answer, the loop stops at its first record, so nothing is added and the count
    // text keeps its old value.
    const bool omitMine =
        m_settings.get<SettingKey::OMITMINE>() && nick == m_settings.get<SettingKey::USERNAME>();
    bool complete = true;
    for (const ResultRecord &rec : parseResultBlock(rzblk).records) {
        if (omitMine || m_results.rowCount() > limit) {
            complete = false;
            break;
        }
        // A record whose path has no backslash is skipped and not counted.
        if (!rec.path.contains(QLatin1Char('\\')))
            continue;
        ResultRow row;
        row.wireName = rec.fileName();
        row.fileName = shownText(row.wireName);
        row.folder = shownText(lastFolderName(rec.path));
        const quint32 size = sizeOfFileId(rec.fileId);
        row.sizeText = FormatBytes(size);
        row.slotsText = slotinfo;
        row.crc = QString::fromLatin1(fileIdText(rec.fileId));
        row.source = source;
        // Zero-padding to ten digits makes text order match number order: 1234 becomes
        // "0000001234".
        row.realSize = QStringLiteral("%1").arg(size, 10, 10, QLatin1Char('0'));
        row.fileType = shownText(fileTypeOf(row.wireName));
        row.icon = iconForExtension(fileTypeOf(row.wireName));
        row.user = rzsck;
        row.passive = passive;
        row.partial = m_hooks.isPartial && m_hooks.isPartial(row.crc);
        // The newest result goes at the top.
        m_results.insertTop(row);
        // A result is shown: "0 results found." no longer applies. A reply
        // that shows nothing (our own, passive to passive, no usable path)
        // leaves the 30-second deadline running.
        m_searchStartMs = -1;
        // Every shown row becomes a known source for its file id; a passive sharer is keyed by its
        // user number.
        if (m_queue)
            m_queue->addKnownSource(row.crc, SanitiseFileName(row.wireName, row.crc), row.realSize,
                                    passive ? passiveSourceKey(rzsck) : row.sourceKey());
    }
    WriteDebugLog(m_log, QStringLiteral("ShowResultsEnd"));
    // The count is rewritten only when the whole block was taken.
    if (complete && !omitMine)
        m_countText = QString::number(m_results.rowCount()) + QLatin1Char(' ') +
                      m_state.countedWord(m_results.rowCount(), MainState::WordResultFoundOne,
                                          MainState::WordResultsFound);
    setStatus(m_statusText, false);
    setResultsVisible(true);
}

void SearchSession::tick()
{
    const qint64 now = nowMs();
    // m_disabledAtMs is -1 while unlocked, so this fires once per lock.
    if (!m_searchEnabled && m_disabledAtMs >= 0 && now - m_disabledAtMs >= kButtonLockMs) {
        m_searchEnabled = true;
        m_disabledAtMs = -1;
        Q_EMIT panelChanged();
    }
    // m_searchStartMs is -1 once a row has been shown or this message has already been given.
    if (m_searchStartMs >= 0 && now - m_searchStartMs >= kNoResultsMs) {
        m_searchStartMs = -1;
        setStatus(QStringLiteral("0 ") + m_state.statusWord(MainState::WordResultsFound));
    }
}

void SearchSession::headerClicked(int column)
{
    // Every header click flips the one shared order, whichever column was clicked.
    const Qt::SortOrder order = m_sortOrder.flip();
    m_results.sort(column, order);
    Q_EMIT sortRequested(column, order);
}

void SearchSession::doubleClick(int row)
{
    // A row out of range does nothing.
    if (row < 0 || row >= m_results.rowCount())
        return;
    const bool immediate = m_settings.downloadImmediately();
    // The row is marked as queued before any passive check below.
    m_results.setQueued(row);
    const ResultRow r = m_results.row(row);
    if (r.passive) {
        if (m_settings.get<SettingKey::PASSCONN>()) {
            if (m_alerts)
                m_alerts->ShowAlert(
                    AlertSink::Alert,
                    QStringLiteral("Passive-to-passive transfers are not possible."));
            return;
        }
        // A download started at once asks for the push itself; one only
        // queued is pushed now, so that the sharer's connection starts it.
        if (!immediate || !m_queue) {
            // The push carries our second listen port, and 0 when no hook provides it.
            m_hub.sendToHub(hub::build(hub::toHub::PushRequest{
                r.user, m_hooks.listenPort2 ? m_hooks.listenPort2() : quint16(0),
                r.crc.toLatin1()}));
            if (m_hooks.pushAsked)
                m_hooks.pushAsked(r.crc, r.user);
        }
    }
    // A passive sharer cannot be connected to: its source is its user
    // number, so the download waits for its connection instead of trying
    // the address it answered from.
    if (m_queue)
        m_queue->Add2DLQ(r.crc, SanitiseFileName(r.wireName, r.crc), r.realSize,
                         r.passive ? passiveSourceKey(r.user) : r.sourceKey(), immediate);
}

QString SearchSession::copyCrcText(int row) const
{
    // Empty for a row out of range; the same holds for copyLinkText.
    if (row < 0 || row >= m_results.rowCount())
        return {};
    return crcSearchText(m_results.row(row).crc);
}

QString SearchSession::copyLinkText(int row) const
{
    if (row < 0 || row >= m_results.rowCount())
        return {};
    const ResultRow &r = m_results.row(row);
    return hashLinkForCopy(r.crc, r.wireName);
}

} // namespace qz::share
