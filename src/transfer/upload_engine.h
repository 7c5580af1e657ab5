#pragma once

#include "protocol/peer_protocol.h"
#include "transfer/receive_buffer.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <array>
#include <deque>
#include <memory>

class QTcpServer;

namespace qz {
class AlertSink;
class Clock;
class DebugLog;
class Settings;
} // namespace qz

namespace qz::transfer {

class ContentHashSource;
class InboundPrecheck;
class SharedFileLookup;

// One upload connection. Slot numbers equal socket numbers.
struct UploadSlot
{
    ReceiveBuffer Buffer;
    QByteArray PushId; // the 12 bytes a push request named
    QString Path;      // local path of the file served; "" when none
    qint64 Size = 0;
    qint64 LastActivity = 0; // whole seconds of the day
    qint64 WindowStart = 0;  // seconds on the engine's monotonic clock
    qint64 WindowBytes = 0;
    int State = 0; // 0 idle, 2 uploading
    QString RemoteNick;
    qint64 LastOffset = 0;
    QString RateText;
    // Requested offsets not served yet, in the order they came: an empty
    // queue is "none" (a request for offset 1 is an offset like any other).
    std::deque<quint32> PendingOffsets;
    double ThrottleInterval = 0; // seconds between blocks; 0 when off
    qint64 NextSendMs = 0;       // monotonic ms before which no throttled block leaves

    QTcpSocket *socket = nullptr;
    std::unique_ptr<QFile> file;
    bool pushing = false;    // connected out to answer a push
    quint32 pushAddress = 0; // whom the push connects to
    bool heard = false;      // the peer has sent something since the accept
    qint64 acceptedMs = 0;   // ms of the day of the accept
    bool paused = false;     // its requests wait until the unsent bytes drain
    bool signSent = false;   // told the peer we speak our extension
    QByteArray servedRoot;   // the content root of the file served by range
};

// The upload side: the 20 upload slots and sockets, the transfer listener,
// push connections, the inbound pass (UploadDataDealWith) with its verdicts,
// SendBlock with throttling, and the upload half of the time-outs.
class UploadEngine final : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSlots = 20;
    static constexpr int kShownSlots = 10;
    // The last slots are kept for search replies and browse lists that other
    // clients deliver: a connection there must open with "QZSR" or "QZFB",
    // and each address holds at most one of them.
    static constexpr int kReplyKeptSlots = 4;
    static constexpr int kGeneralSlots = kSlots - kReplyKeptSlots;
    // A connection that has said nothing this long after its accept is closed.
    static constexpr qint64 kFirstMessageMs = 5000;
    // Block requests are read no further while this much is still unsent...
    static constexpr qint64 kMaxUnsentBytes = 256 * 1024;
    // ...and a downloader that has more blocks owed than this is ended (our
    // own downloads keep at most 64 requests in flight).
    static constexpr int kMaxOwedBlocks = 64;
    // Transfer messages held unworked on one connection at most, and the
    // most worked in one go.
    static constexpr qsizetype kMaxHeldBytes = 64 * 1024;
    static constexpr int kMessagesPerTurn = 256;
    // Push connections open at once towards one address.
    static constexpr int kPushesPerAddress = 2;

    UploadEngine(Settings &settings, const Clock &clock, AlertSink &alerts, const DebugLog *log,
                 const SharedFileLookup *share, QObject *parent = nullptr);
    ~UploadEngine() override;

    UploadSlot &slot(int u) { return m_slots.at(static_cast<size_t>(u)); }
    const UploadSlot &slot(int u) const { return m_slots.at(static_cast<size_t>(u)); }

    void setTransferListener(QTcpServer *server);
    void setShareLookup(const SharedFileLookup *share) { m_share = share; }
    void setPrecheck(InboundPrecheck *precheck) { m_precheck = precheck; }
    // The content hashes our extension's requests are answered from; none:
    // every such request is answered "not known".
    void setContentHashes(const ContentHashSource *hashes) { m_hashes = hashes; }
    // The settings window's "Block uploads to zero-sharers" (never stored).
    void setBlockZeroSharers(bool on) { m_blockZeroSharers = on; }
    bool blockZeroSharers() const { return m_blockZeroSharers; }

    // The 50 ms pass: throttled blocks that are due, then every buffer.
    void UploadDataDealWith();
    void SendBlock(int u);
    int GetCurrentULs() const;
    void StopUL(int u);
    void CLEARUPLOAD(int u);
    // The row menu's "Bandwidth Throttling": 2, 4, 8, 16 or 32 KB/s.
    void setRowThrottle(int u, int kilobytesPerSecond);
    // The upload half of the 4-second time-out check.
    void checkTimeouts();
    // Every 250 ms: connections that have sent nothing since their accept
    // are closed after kFirstMessageMs.
    void checkFirstMessages();

    // A push request from the hub: false when the file is not shared any
    // more (the dispatcher then ends its run).
    bool pushRequest(quint32 address, quint16 port, const QByteArray &fileIdHex);

    int socketState(int u) const;
    bool socketOpen(int u) const;
    quint32 remoteAddress(int u) const;

Q_SIGNALS:
    void uploadsChanged();
    void statusChanged();
    // "Push request for file: '...'" for the main window's status label.
    void activity(const QString &text);

private:
    void acceptConnections();
    void adoptSocket(int u, QTcpSocket *socket);
    void closeSocket(int u, bool flush = false);
    void onReadyRead(int u);
    void onDisconnected(int u);
    void onPushConnected(int u);
    bool workSlot(int u);
    void verdict(int u, bool zeroSharer);
    void fileRequest(int u, QByteArrayView fileId);
    // A request of our extension at the front of the buffer; false when it
    // waits (cut short, throttled, unsent bytes) or the connection ended.
    bool extensionRequest(int u);
    bool serveRoot(int u, QByteArrayView root);
    void sendRange(int u, quint64 offset, quint32 length);
    void resetSlot(int u);
    void refuse(int u, const QByteArray &answer);
    void send(int u, const QByteArray &bytes);
    bool serving(int u) const;
    int takenByOthers(int u) const;
    int chooseSlot(quint32 address);
    void endConnection(int u, const QString &why);

    Settings &m_settings;
    const Clock &m_clock;
    AlertSink &m_alerts;
    const DebugLog *m_log;
    const SharedFileLookup *m_share;
    InboundPrecheck *m_precheck = nullptr;
    const ContentHashSource *m_hashes = nullptr;
    std::array<UploadSlot, kSlots> m_slots;
    QByteArray m_block; // one block's header and data, reused for every block
    QPointer<QTcpServer> m_server;
    bool m_blockZeroSharers = false;
};

} // namespace qz::transfer
