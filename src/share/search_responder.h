#pragma once

#include "share/search_match.h"

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>

#include <array>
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

// AnswerSearch: answers the searches and browse requests the hub forwards,
// from the share index in memory, either through the hub ("%", 2 / "%", 202)
// or over one of 32 reply sockets opened to the searcher ("QZSR" / "QZFB").
// A reply socket waits at most 45 s for its connection and 345 s in all for
// the searcher's "BYE"; tick() (the 250 ms housekeeping) enforces both.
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
    static constexpr qint64 kConnectWaitMs = 45'000;
    static constexpr qint64 kDeliveryWaitMs = 300'000; // added once connected
    static constexpr int kSendDelayMs = 200;

    // replyAddress: 2 bytes (the searcher's user number: answer through the
    // hub) or 6 bytes (its IPv4 address and listen port: answer directly).
    void AnswerSearch(const SearchQuery &query, quint8 token, const QByteArray &replyAddress);

    void tick();

    // Busy reply slots (tests and the debug window).
    int busySlots() const;
    QTcpSocket &replySocket(int slot) { return *m_slots.at(static_cast<size_t>(slot)).socket; }

    // Upload connections in use, as the replies announce them.
    void setSlotsInUse(std::function<quint8()> count) { m_self.slotsInUse = std::move(count); }

private:
    struct ReplySlot
    {
        std::unique_ptr<QTcpSocket> socket;
        QByteArray payload;
        qint64 startedMs = 0;
        qint64 deadlineMs = 0;
        bool busy = false;
        bool seenConnected = false;
        int generation = 0;
    };
    void closeSlot(int slot);
    void onConnected(int slot);
    qint64 nowMs() const;

    const ShareIndex &m_index;
    const Settings &m_settings;
    HubSender &m_hub;
    const Clock &m_clock;
    Self m_self;
    const DebugLog *m_log;
    AlertSink *m_alerts;
    std::array<ReplySlot, kReplySlots> m_slots;
};

} // namespace qz::share
