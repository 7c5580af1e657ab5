/*
 * Answers the searches the hub forwards, from the in-memory share index, and sends each answer
 * either back through the hub or over a reply socket opened to the searcher. AnswerSearch gives a
 * SearchCursor m_inlineWork lines of work; a search that finishes is delivered at once, and one
 * that doesn't joins m_deep, where the single-shot slice timer gives the waiting searches a slice
 * each in turn. deliver picks the route from the reply address's length; a direct reply claims one
 * of the fixed reply slots, and onConnected writes its payload after a short delay. onProgress
 * stretches the slot's deadline, and tick frees slots whose deadline has passed.
 */
#include "share/search_responder.h"

#include "core/clock.h"
#include "core/debug_log.h"
#include "hub/hub_sender.h"
#include "protocol/alert_sink.h"
#include "protocol/client_to_hub.h"
#include "protocol/field_encodings.h"
#include "settings/settings.h"
#include "share/peer_reply.h"
#include "share/share_index.h"

#include <QHostAddress>
#include <QTimer>

namespace qz::share {

SearchResponder::SearchResponder(const ShareIndex &index, const Settings &settings, HubSender &hub,
                                 const Clock &clock, Self self, const DebugLog *log,
                                 AlertSink *alerts, QObject *parent)
    : QObject(parent)
    , m_index(index)
    , m_settings(settings)
    , m_hub(hub)
    , m_clock(clock)
    , m_self(std::move(self))
    , m_log(log)
    , m_alerts(alerts)
{
    // Each slot keeps its socket for the responder's whole life, and every handler captures the
    // slot index, so one socket's signals only ever touch its own slot.
    for (int i = 0; i < kReplySlots; ++i) {
        ReplySlot &s = m_slots.at(static_cast<size_t>(i));
        s.socket = std::make_unique<QTcpSocket>();
        QTcpSocket *sock = s.socket.get();
        connect(sock, &QTcpSocket::connected, this, [this, i] { onConnected(i); });
        connect(sock, &QTcpSocket::bytesWritten, this, [this, i] { onProgress(i); });
        // The searcher's "BYE": it has the answer.
        connect(sock, &QTcpSocket::readyRead, this, [this, i] { closeSlot(i); });
        // An error or a disconnect frees the slot too, whether or not the payload was sent.
        connect(sock, &QTcpSocket::errorOccurred, this, [this, i] { closeSlot(i); });
        connect(sock, &QTcpSocket::disconnected, this, [this, i] { closeSlot(i); });
    }
    // Single-shot, so that searchSlice decides whether another slice follows; a slice runs
    // kSlicePauseMs after the previous one ends.
    m_sliceTimer.setSingleShot(true);
    m_sliceTimer.setInterval(kSlicePauseMs);
    connect(&m_sliceTimer, &QTimer::timeout, this, &SearchResponder::searchSlice);
}

SearchResponder::~SearchResponder()
{
    // Handlers are cut before abort(), so the disconnected signal that abort can emit does not
    // reach closeSlot while the responder is being destroyed.
    for (ReplySlot &s : m_slots) {
        s.socket->disconnect(this);
        s.socket->abort();
    }
}

qint64 SearchResponder::nowMs() const
{
    // Time restarts at midnight; tick() allows for the jump back.
    return m_clock.msecsSinceMidnight();
}

int SearchResponder::busySlots() const
{
    int n = 0;
    for (const ReplySlot &s : m_slots)
        n += s.busy ? 1 : 0;
    return n;
}

void SearchResponder::AnswerSearch(const SearchQuery &query, quint8 token,
                                   const QByteArray &replyAddress)
{
    // The caller's query is copied, so the RESLTOUT limit and the words-in-names pass that every
    // answer uses here do not change the caller's copy.
    SearchQuery q = query;
    q.resultLimit = m_settings.get<SettingKey::RESLTOUT>();
    q.wordsInNames = true;
    // The cursor holds a reference into *memory, so this shared pointer must outlive the cursor.
    std::shared_ptr<const RapidIndex> memory = m_index.memory();
    auto cursor = std::make_unique<SearchCursor>(*memory, q);
    if (cursor->run(m_inlineWork)) {
        deliver(cursor->answer(), q.isBrowse(), token, replyAddress);
        return;
    }
    // Past kDeepSearches waiting searches, a new one is dropped without an answer and only logged.
    if (deepSearches() >= kDeepSearches) {
        WriteDebugLog(m_log, QStringLiteral("Search for \"") + q.query +
                                 QStringLiteral("\" not answered (") +
                                 QString::number(deepSearches()) +
                                 QStringLiteral(" long searches still going on)"));
        return;
    }
    // DeepSearch declares memory before cursor, so on destruction the cursor goes first and never
    // outlives the index it reads.
    m_deep.push_back({std::move(memory), std::move(cursor), q.isBrowse(), token, replyAddress});
    // A timer that is already running is left alone, so adding a search does not put off the slice
    // that is due.
    if (!m_sliceTimer.isActive())
        m_sliceTimer.start();
}

void SearchResponder::searchSlice()
{
    // One slice of the search whose turn it is; the others wait behind it.
    if (m_deep.empty())
        return;
    // Round robin: the front search gets one slice and, if not finished, goes to the back. With A
    // and B waiting, A runs, then B, then A again.
    DeepSearch search = std::move(m_deep.front());
    m_deep.pop_front();
    if (search.cursor->run(m_inlineWork)) {
        deliver(search.cursor->answer(), search.browse, search.token, search.replyAddress);
        // Emitted even when the answer is empty and deliver sends nothing.
        Q_EMIT deepSearchDone();
    } else {
        m_deep.push_back(std::move(search));
    }
    if (!m_deep.empty())
        m_sliceTimer.start();
}

void SearchResponder::deliver(const SearchAnswer &answer, bool browse, quint8 token,
                              const QByteArray &replyAddress)
{
    // An empty block sends nothing by either route, for a browse as for a search.
    if (answer.block.isEmpty())
        return;
    // A missing hook counts as 0.
    const quint16 port = m_self.listenPort ? m_self.listenPort() : 0;
    const quint8 used = m_self.slotsInUse ? m_self.slotsInUse() : 0;
    const auto total = static_cast<quint8>(m_settings.get<SettingKey::MAXSLOTS>());

    // A two-byte address is the searcher's user number, so the answer goes through the hub.
    if (replyAddress.size() == 2) {
        hub::toHub::RelayBlock fields;
        fields.requester = DecodeBE16(replyAddress);
        fields.token = token;
        fields.port = port;
        fields.slotsUsed = used;
        fields.slotsTotal = total;
        // The lambda captures fields by reference, so the second call includes the block set below
        // while the first measures the message without it.
        const auto build = [&] {
            return browse ? hub::build(hub::toHub::RelayedBrowseList{fields})
                          : hub::build(hub::toHub::RelayedResults{fields});
        };
        // room is the limit minus the message's own overhead. With the 4 MiB default and 20 bytes
        // of overhead, the records may take 4,194,284 bytes.
        const qsizetype room = m_hubMessageLimit - build().size();
        fields.block = wholeRecordsWithin(answer.block, room);
        if (fields.block.size() < answer.block.size())
            WriteDebugLog(m_log, QStringLiteral("Answer through the hub cut to ") +
                                     QString::number(fields.block.size()) + QStringLiteral(" of ") +
                                     QString::number(answer.block.size()) +
                                     QStringLiteral(" bytes (the hub's message limit)"));
        // If even the first record does not fit, nothing goes to the hub.
        if (!fields.block.isEmpty())
            m_hub.sendToHub(build());
        return;
    }
    if (replyAddress.size() != 6)
        return;
    // The listen port is read big-endian from the two bytes after the first four.
    const quint32 address = Str2Long(replyAddress);
    const quint16 toPort = DecodeBE16(QByteArrayView(replyAddress).sliced(4));

    // Counting open replies per address stops a single listener that never reads from taking every
    // slot.
    int toThem = 0;
    for (const ReplySlot &s : m_slots)
        toThem += s.busy && s.address == address ? 1 : 0;
    if (toThem >= kRepliesPerAddress) {
        WriteDebugLog(m_log, QStringLiteral("Direct search results to: ") + numberToIpv4(address) +
                                 QLatin1Char(':') + QString::number(toPort) +
                                 QStringLiteral(" dropped (") + QString::number(toThem) +
                                 QStringLiteral(" replies to that address still open)"));
        return;
    }

    int slot = -1;
    for (int i = 0; i < kReplySlots; ++i) {
        ReplySlot &s = m_slots.at(static_cast<size_t>(i));
        const auto state = s.socket->state();
        // A slot whose socket is still closing is reclaimed at once through closeSlot.
        if (!s.busy || state == QAbstractSocket::ClosingState) {
            if (s.busy)
                closeSlot(i);
            slot = i;
            break;
        }
    }
    if (slot < 0)
        return; // all 32 busy: nothing is sent

    ReplySlot &s = m_slots.at(static_cast<size_t>(slot));
    // The reply is built now and written only after the connection is made.
    s.payload =
        buildPeerReply(browse, port, m_settings.get<SettingKey::PASSCONN>(), token,
                       m_self.ownUserId ? m_self.ownUserId() : 0, used, total, answer.block);
    s.busy = true;
    s.seenConnected = false;
    s.address = address;
    s.startedMs = nowMs();
    // Until connected, the slot gets only kConnectWaitMs; onProgress replaces this deadline.
    s.deadlineMs = s.startedMs + kConnectWaitMs;
    // The new generation makes any send timer left from the slot's previous reply return without
    // writing.
    ++s.generation;
    s.socket->abort();
    s.socket->connectToHost(QHostAddress(address), toPort);
    WriteDebugLog(m_log, QStringLiteral("Direct search results to: ") + numberToIpv4(address) +
                             QLatin1Char(':') + QString::number(toPort));
}

void SearchResponder::onConnected(int slot)
{
    ReplySlot &s = m_slots.at(static_cast<size_t>(slot));
    // Connecting counts as progress, which moves the deadline from the connect wait to the idle
    // wait.
    s.seenConnected = true;
    onProgress(slot);
    const int generation = s.generation;
    QTimer::singleShot(kSendDelayMs, this, [this, slot, generation] {
        ReplySlot &r = m_slots.at(static_cast<size_t>(slot));
        // The slot may have been closed or reused during the delay.
        if (!r.busy || r.generation != generation)
            return;
        // A short write or a -1 alerts the user and frees the slot.
        if (r.socket->write(r.payload) != r.payload.size()) {
            if (m_alerts)
                m_alerts->ShowAlert(AlertSink::Alert, QStringLiteral("Failed search reply."));
            closeSlot(slot);
        }
    });
}

void SearchResponder::onProgress(int slot)
{
    // A searcher that takes the reply keeps it going, but never past
    // kReplyWaitMs in all.
    ReplySlot &s = m_slots.at(static_cast<size_t>(slot));
    if (s.busy)
        s.deadlineMs = std::min(nowMs() + kIdleWaitMs, s.startedMs + kReplyWaitMs);
}

QByteArray wholeRecordsWithin(const QByteArray &block, qsizetype room)
{
    if (block.size() <= room)
        return block;
    // Each record is a big-endian two-byte length followed by that many bytes. With records of 10
    // and 20 bytes and room 30, the first ends at 12 and the next would end at 34, so 12 bytes are
    // returned. A record cut short by the block's end also stops the walk.
    qsizetype end = 0;
    while (end + 2 <= block.size()) {
        const qsizetype next = end + 2 + DecodeBE16(QByteArrayView(block).sliced(end, 2));
        if (next > room || next > block.size())
            break;
        end = next;
    }
    return block.first(end);
}

void SearchResponder::closeSlot(int slot)
{
    ReplySlot &s = m_slots.at(static_cast<size_t>(slot));
    s.busy = false;
    // Clearing the address keeps this slot out of deliver's per-address count.
    s.address = 0;
    s.payload.clear();
    // Aborting can emit disconnected and call closeSlot again; the socket is then unconnected, so
    // the second call aborts nothing.
    if (s.socket->state() != QAbstractSocket::UnconnectedState)
        s.socket->abort();
}

void SearchResponder::tick()
{
    const qint64 now = nowMs();
    // Each busy slot is checked against the deadline its last connect or progress set.
    for (int i = 0; i < kReplySlots; ++i) {
        const ReplySlot &s = m_slots.at(static_cast<size_t>(i));
        // A negative difference (midnight passed) never counts as a time-out.
        if (s.busy && now >= s.deadlineMs && now - s.startedMs >= 0)
            closeSlot(i);
    }
}

} // namespace qz::share
