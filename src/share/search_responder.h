#pragma once

#include "share/search_match.h"

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <array>
#include <deque>
#include <functional>
#include <memory>

namespace qz {
class AlertSink;
class Clock;
class DebugLog;
class HubSender;
class Settings;
} // namespace qz

namespace qz::share {

class ShareIndex;

// The longest front of a result block that holds only whole records and
// fits in `room` bytes.
QByteArray wholeRecordsWithin(const QByteArray &block, qsizetype room);

// AnswerSearch: answers the searches and browse requests the hub forwards,
// from the share index in memory, either through the hub ("%", 2 / "%", 202)
// or over one of 32 reply sockets opened to the searcher ("QZSR" / "QZFB").
// A reply socket waits kConnectWaitMs for its connection, then at most
// kIdleWaitMs without progress for the searcher to take the reply and say
// "BYE", and kReplyWaitMs in all; tick() (the 250 ms housekeeping) enforces
// them. One searcher address gets at most kRepliesPerAddress at once, so
// that nobody can hold every reply socket with a listener that never reads.
//
// A search looks at about kInlineWork lines at most in one go; one that
// needs more (a query of hex digits alone or of one or two characters, which
// reads its whole bucket, or one whose size or type leaves out every file
// that has the name) goes on a slice of that size every kSlicePauseMs, the
// searches that wait taking turns, so that no search holds up the event loop
// and the client does not keep the processor to itself on a busy machine
// (which would make the system keep it waiting). At most kDeepSearches wait
// at once; a search past them is not answered.
class SearchResponder final : public QObject
{
    Q_OBJECT
public:
    // What the responder tells about itself in every answer.
    struct Self
    {
        std::function<quint16()> listenPort; // listenPort1 as bound
        std::function<quint16()> ownUserId;  // our number on the hub
        std::function<quint8()> slotsInUse;  // upload connections 0..9 not closed
    };

    SearchResponder(const ShareIndex &index, const Settings &settings, HubSender &hub,
                    const Clock &clock, Self self, const DebugLog *log = nullptr,
                    AlertSink *alerts = nullptr, QObject *parent = nullptr);
    ~SearchResponder() override;

    static constexpr int kReplySlots = 32;
    static constexpr qint64 kConnectWaitMs = 10'000;
    static constexpr qint64 kIdleWaitMs = 15'000; // from the connect or the last bytes sent
    static constexpr qint64 kReplyWaitMs = 60'000;
    static constexpr int kRepliesPerAddress = 3;
    static constexpr int kSendDelayMs = 200;
    // The hub drops a client whose message is longer than its
    // max_message_bytes (4 MiB unless the hub says otherwise): an answer
    // through the hub is cut to whole records that fit.
    static constexpr qsizetype kHubMessageLimit = 4 * 1024 * 1024;
    static constexpr qint64 kInlineWork = 2000;
    static constexpr int kDeepSearches = 32;
    static constexpr int kSlicePauseMs = 2;

    // replyAddress: 2 bytes (the searcher's user number: answer through the
    // hub) or 6 bytes (its IPv4 address and listen port: answer directly).
    void AnswerSearch(const SearchQuery &query, quint8 token, const QByteArray &replyAddress);

    void tick();
    // The hub's message limit, when it is known to differ from the default.
    void setHubMessageLimit(qsizetype bytes) { m_hubMessageLimit = bytes; }

    // Busy reply slots (tests and the debug window).
    int busySlots() const;
    // Searches going on a slice at a time.
    int deepSearches() const { return static_cast<int>(m_deep.size()); }
    // Lines a search may look at in one go (tests).
    void setInlineWork(qint64 lines) { m_inlineWork = lines; }

    QTcpSocket &replySocket(int slot) { return *m_slots.at(static_cast<size_t>(slot)).socket; }

    // Upload connections in use, as the replies announce them.
    void setSlotsInUse(std::function<quint8()> count) { m_self.slotsInUse = std::move(count); }

Q_SIGNALS:
    // A search that went on a slice at a time has been answered (or found nothing).
    void deepSearchDone();

private:
    void deliver(const SearchAnswer &answer, bool browse, quint8 token,
                 const QByteArray &replyAddress);
    void searchSlice();

    // A search that goes on: it reads the index it began with, which
    // `memory` keeps while a build replaces it.
    struct DeepSearch
    {
        std::shared_ptr<const RapidIndex> memory;
        std::unique_ptr<SearchCursor> cursor;
        bool browse = false;
        quint8 token = 0;
        QByteArray replyAddress;
    };

    struct ReplySlot
    {
        std::unique_ptr<QTcpSocket> socket;
        QByteArray payload;
        qint64 startedMs = 0;
        qint64 deadlineMs = 0;
        quint32 address = 0;
        bool busy = false;
        bool seenConnected = false;
        int generation = 0;
    };
    void closeSlot(int slot);
    void onConnected(int slot);
    void onProgress(int slot);
    qint64 nowMs() const;

    const ShareIndex &m_index;
    const Settings &m_settings;
    HubSender &m_hub;
    const Clock &m_clock;
    Self m_self;
    const DebugLog *m_log;
    AlertSink *m_alerts;
    std::array<ReplySlot, kReplySlots> m_slots;
    qsizetype m_hubMessageLimit = kHubMessageLimit;
    qint64 m_inlineWork = kInlineWork;
    std::deque<DeepSearch> m_deep;
    QTimer m_sliceTimer;
};

} // namespace qz::share
