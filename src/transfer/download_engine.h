#pragma once

#include "core/shown_words.h"

#include "core/download_queue_sink.h"
#include "protocol/peer_protocol.h"
#include "share/content_hash.h"
#include "transfer/block_requests.h"
#include "transfer/download_comeback.h"
#include "transfer/download_queue.h"
#include "transfer/receive_buffer.h"
#include "transfer/segment_plan.h"

#include <QFile>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTime>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;

namespace qz {
class AlertSink;
class Clock;
class DebugLog;
class HubSender;
class Settings;
} // namespace qz

namespace qz::transfer {

class SharedFileLookup;

// One download connection. Slot numbers equal socket numbers.
struct DownloadSlot
{
    enum State : int { Idle = 0, Connecting = 1, Requesting = 2, Downloading = 3, Completed = 247 };

    ReceiveBuffer Buffer;
    QString FileId;
    QString FileName; // without folders
    qint64 Size = 0;
    qint64 LastActivity = 0; // whole seconds of the day
    qint64 LastBlockMs = 0;  // monotonic ms of the last block (its rate)
    qint64 ConnectionBytes = 0;
    int State = Idle;
    QString RemoteNick;
    QString SourceText;
    qint64 Offset = 0;
    QString RateText;
    bool Pushed = false;
    int Retries = 0;

    // Beyond the table of the design: the socket, the open partial file, the
    // block requests in flight, and a push that is being waited for.
    QTcpSocket *socket = nullptr;
    std::unique_ptr<QFile> partial;
    BlockRequests requests;
    // The source dropped block requests: it gets one at a time, also after a
    // reconnect, until the slot is bound to another download.
    bool skipsRequests = false;
    // The bytes of the partial file from before this connection end here;
    // what the source sends again below it must match them.
    qint64 verifyEnd = 0;
    bool awaitingPush = false;
    bool heard = false;    // the pushing peer has sent something since the accept
    qint64 acceptedMs = 0; // ms of the day the push-back listener took it
    // Where the record of the partial file's done ranges goes, and the file's
    // size (kept apart: the stop paths clear the file id before the file).
    QString recordPath;
    qint64 recordSize = 0;
    qint64 recordSavedMs = 0; // monotonic ms of the last record
    // Several sources at once: the slot fetches pieces the file's
    // SegmentPlan hands out (slot number = source in the plan). A helper
    // fetches for a row that names another slot.
    bool pieces = false;
    bool helper = false;
    bool wantsPiece = false; // no piece now; asks again on the next pass
    // The proof block it must match before its piece starts; -1 for none.
    qint64 proveAt = -1;
    qint64 proveEnd = -1;
    qint64 pieceStart = 0;
    qint64 pieceEnd = 0;
    // Bytes written since the record was.
    bool recordDirty = false;
    QString retryHost;
    quint16 retryPort = 0;
    // The uploader sent the sign: it is one of ours and answers the
    // extension's requests (its file's tree).
    bool speaksExtension = false;
    bool treeAsked = false;
};

// The download side: the queue, the 20 download slots and sockets, the
// push-back listener, the outbound pass (ModOutbound) and the download half
// of the time-outs. Each slot's buffer is worked as soon as data arrives, and
// once more by the 50 ms pass.
class DownloadEngine final : public QObject, public DownloadQueueSink
{
    Q_OBJECT
public:
    static constexpr int kSlots = 20;
    static constexpr int kServedSlots = 10; // the pass and the time-outs work 0-9
    // A connection on the push-back listener that says nothing for this long
    // is closed: it holds a download slot that a real push needs.
    static constexpr qint64 kFirstMessageMs = 5000;
    // A push connection is taken only for a file we asked that user to push
    // within this time, and only once per request.
    static constexpr qint64 kPushAskMs = 5 * 60 * 1000;
    static constexpr int kPushAsks = 32;

    DownloadEngine(Settings &settings, const Clock &clock, AlertSink &alerts, const DebugLog *log,
                   HubSender *hub, const SharedFileLookup *share, QObject *parent = nullptr);
    ~DownloadEngine() override;

    // The language's words for the alerts of our own (English text or
    // template to text shown).
    void setShownWords(QHash<QString, QString> words) { m_words.set(std::move(words)); }
    const ShownWords &shownWords() const { return m_words; }

    DownloadQueue &queue() { return m_queue; }
    DownloadSlot &slot(int s) { return m_slots.at(static_cast<size_t>(s)); }
    const DownloadSlot &slot(int s) const { return m_slots.at(static_cast<size_t>(s)); }

    // Where the queue file lives (data/dlq.dat in the program folder).
    void setQueueFile(const QString &path) { m_queueFile = path; }
    const QString &queueFile() const { return m_queueFile; }
    void SaveDLList() const { m_queue.SaveDLList(m_queueFile); }
    void LoadDLList();

    // The push-back listener, and the port it really bound (announced in
    // push requests).
    void setPushListener(QTcpServer *server, std::function<quint16()> port);
    void setHubSender(HubSender *hub) { m_hub = hub; }
    void setShareLookup(const SharedFileLookup *share) { m_share = share; }
    // The nickname of a user number on the hub ("" when unknown), so that a
    // push connection can be matched to the user it was asked of.
    void setUserName(std::function<QString(quint16)> fn) { m_userName = std::move(fn); }
    // A push request for this file went to this user (also one the results
    // view sends itself).
    void notePushAsked(const QString &fileId, quint16 user);
    // Plain text for the chat view (the missing-name notice).
    void setChatNotice(std::function<void(const QString &)> fn) { m_chatNotice = std::move(fn); }
    // A search by file id for a download that has run out of sources.
    void setAlternateSearch(std::function<void(const QString &fileId)> fn)
    {
        m_alternateSearch = std::move(fn);
    }
    // A user joined the hub: a waiting download whose source is that user
    // (by the nickname it gave) tries it at once; a passive source takes
    // the user's new number.
    void userAppeared(int number, const QString &nick);
    // The same for every user of a full user list (after a login): user
    // numbers by nickname.
    void usersAppeared(const QHash<QString, int> &numberByNick);
    // When a download that waits for its sources tries again (time of day);
    // nothing while it does not wait.
    std::optional<QTime> nextTry(int entry) const;
    // Every source known for an entry's file, the one in use first.
    struct SourceInfo
    {
        QString source; // as the queue keeps it (a passive one: two raw bytes)
        QString nick;   // "" when not known
        QString word;   // its status word ("Downloading", "Different file"); "" for none
        QString rate;   // " [12.50KB/s]" while it sends
        QString piece;  // "1,048,576-2,097,152" while it fetches a piece
    };
    QList<SourceInfo> sourcesOf(int entry) const;
    const DownloadComeback &comeback() const { return m_comeback; }
    // How many sources one file is fetched from at once (1 to 8); with one
    // a download runs over a single connection from its front to its end.
    void setSourcesAtOnce(int n);
    int sourcesAtOnce() const { return m_sourcesAtOnce; }
    // The slots fetching this file now (the row's own first).
    QList<int> slotsOf(const QString &fileId) const;
    // Bytes of the file that are there, and the combined rate in bytes per
    // second of every slot fetching it.
    qint64 bytesDone(int entry) const;
    // Who fetches which piece, while several sources fetch one file.
    const SegmentPlan *planOf(const QString &fileId) const;

    // DownloadQueueSink.
    void Add2DLQ(const QString &fileId, const QString &fileName, const QString &sizeText,
                 const QString &source, bool immediate) override;
    void addKnownSource(const QString &fileId, const QString &fileName, const QString &sizeText,
                        const QString &source) override;
    QStringList knownSources(const QString &fileId) const { return m_sources.value(fileId); }

    void AddToActiveDownloads(int entry);
    void StopDL(int slot);
    void FollowDLQ(const QString &sourceText);
    // Double-click on a row and "Download This File" (entry = row - 1).
    void startEntry(int entry);
    void pauseEntry(int entry);
    void removeEntry(int entry);
    void removeAllCompleted();

    // The 50 ms pass over slots 0-9.
    void ModOutbound();
    // The download half of the 4-second time-out check.
    void checkTimeouts();
    // Broken connections and the release rule, every 250 ms.
    void checkBroken();
    // Push-back connections silent for kFirstMessageMs are closed, every 250 ms.
    void checkFirstMessages();

    // RefreshDownloadList's table work: entries follow their slots.
    void RefreshDownloadList();
    // The status word shown for each entry (rows 1-99), as the last refresh left it.
    const QString &statusText(int entry) const
    {
        return m_statusText.at(static_cast<size_t>(entry));
    }
    int socketState(int s) const;
    bool socketOpen(int s) const;

    // The download folder with its final separator.
    QString savePath() const;
    static QString partialDataPath(const QString &folder, const QString &fileId)
    {
        return folder + fileId + QStringLiteral(".qpf");
    }
    static QString partialHeaderPath(const QString &folder, const QString &fileId)
    {
        return folder + fileId + QStringLiteral(".qpd");
    }
    // Which ranges of the partial file are done (see PartialRecord).
    static QString partialRecordPath(const QString &folder, const QString &fileId)
    {
        return folder + fileId + QStringLiteral(".qpr");
    }
    // While data flows, the record is written at most this often (and when
    // the connection stops).
    static constexpr qint64 kRecordIntervalMs = 1000;
    // Several sources write pieces with holes between them: nothing but the
    // record says what is there, so it is written much more often (and on
    // every 50 ms pass that finds bytes it does not name yet).
    static constexpr qint64 kPiecesRecordMs = 20;

Q_SIGNALS:
    void downloadsChanged();
    void statusChanged();
    // A download finished under this local path.
    void downloadCompleted(const QString &name, const QString &path);
    // A download could not start: the download folder is missing (or not
    // writable). The window shows the design's "Could not download" box.
    void saveFolderMissing(const QString &folder);

private:
    ShownWords m_words;
    void acceptPushes();
    void adoptSocket(int s, QTcpSocket *socket);
    // The connection closed, the partial file let go, the slot empty and idle.
    // A waiting entry tries this source now, as the first of a new round.
    void startRoundWith(int e, const QString &source);
    void freeSlot(int s);
    void closeSocket(int s);
    void connectSlot(int s, const QString &host, quint16 port);
    void onConnected(int s);
    void onReadyRead(int s);
    void onDisconnected(int s);
    void onError(int s, QAbstractSocket::SocketError error);
    // Works the slot's buffer; false when the pass should end here.
    bool workSlot(int s);
    bool handlePushHandshake(int s, const peer::UploaderMessage &m);
    bool startDataFlow(int s);
    bool handleDataBlock(int s, const peer::UploaderMessage &m);
    // Writes one block at the front of the partial file; false when the
    // slot has stopped (the disk refused it, or the source has another file).
    bool storeBlock(int s, quint32 offset, const QByteArray &data);
    // The bytes the source sent again differ from what the partial file
    // holds: it has another file under the same id.
    void differentFile(int s);
    // The source sent bytes its file's tree does not allow (a bad leaf, a
    // tree that does not fold into its root, data never asked): it is not
    // used again for this file.
    // `blameSlot` false: the slot stops, but another source is to blame.
    void badData(int s, const QString &why, bool blameSlot = true);
    void banSources(const QString &fileId, const QStringList &sources);
    // Extension replies of an uploader that sent the sign; false when the
    // pass should end here.
    bool handleExtension(int s);
    void askTree(int s);
    // Leaves of the file that the bytes up to `doneEnd` complete, checked
    // against the file's tree; false when the slot stopped (a bad leaf).
    bool checkLeaves(int s, qint64 from, qint64 doneEnd);
    // The same for a slot that fetches pieces: a leaf is checked once the
    // plan has all of it, and whoever wrote a bad one is not used again.
    bool checkPieceLeaves(int s, qint64 from, qint64 to);
    // Every leaf not yet checked, read back before the file is called
    // complete; the start of the first bad one, or -1.
    qint64 firstBadLeaf(const QString &fileId, QFile &file);
    void complete(int s);
    void fillWindow(int s);
    void protocolError(int s, const QString &why,
                       const QString &word = QStringLiteral("Source error"));
    void clearSlotFile(int s);
    // Writes down which ranges of the slot's partial file are done.
    void saveRecord(int s);
    void sendPushRequest(int entry);
    void sendRenewedPush(int s);
    // The source of this entry has failed: go on from another known one,
    // or wait and come back by itself when the round has tried them all.
    void sourceFailed(const QString &fileId, const QString &sourceText);
    // Starts the entry from the next source of the round not yet tried;
    // false when none is left.
    bool tryNextSource(int entry);
    void waitForSources(int entry);
    // A waiting download's time is up: search by file id, try its sources.
    void startRound(int entry);
    bool hasFreeSlot() const;
    // The slot's source turned the request away (no slots, zero-sharer,
    // one per user): the slot is freed and the download goes on elsewhere.
    void sourceRefused(int s);
    // Out of retries: "Download slot N failed.", the slot stops and the
    // download goes on from another source if one is known.
    void giveUp(int s);
    void send(int s, const QByteArray &bytes);
    int entryOfSlot(int s) const;
    // The download of slot s stopped without the user asking: its row says
    // `word` instead of "Cancelled/Paused" until it starts again.
    void noteStopped(int s, const QString &word);

    // Several sources at once (download_pieces.cpp).
    bool wantsPieces(int s) const;
    SegmentPlan &planFor(const QString &fileId, qint64 size, qint64 fileLength);
    void startPieces(int s);
    // Asks the plan for the slot's next piece; false when the slot stopped.
    bool nextPiece(int s);
    // The proof block arrived: it matches what the file holds, or the
    // source has another file.
    bool checkProof(int s, quint32 offset, const QByteArray &data);
    bool storePiece(int s, quint32 offset, const QByteArray &data);
    // Other sources of the entry's file start as helpers, up to the number at once.
    void launchHelpers(int entry);
    void startHelper(int s, int entry, const QString &source);
    // The slot lets go of its piece; the row moves to another slot of the file.
    void leavePieces(int s);
    void finishPieces(int s);
    void askIdlePieces();
    void saveRecordOf(const QString &fileId);

    Settings &m_settings;
    const Clock &m_clock;
    AlertSink &m_alerts;
    const DebugLog *m_log;
    HubSender *m_hub;
    const SharedFileLookup *m_share;
    DownloadQueue m_queue;
    std::array<DownloadSlot, kSlots> m_slots;
    std::array<QString, DownloadQueue::kEntries> m_statusText;
    std::array<QString, DownloadQueue::kEntries> m_stopWord;
    QString m_queueFile;
    QPointer<QTcpServer> m_pushServer;
    std::function<quint16()> m_pushPort;
    std::function<void(const QString &)> m_chatNotice;
    std::function<QString(quint16)> m_userName;
    struct PushAsk
    {
        QString fileId; // empty: a free entry
        QString nick;   // "" when the user's name was not known
        qint64 askedMs = 0;
    };
    std::array<PushAsk, kPushAsks> m_pushAsks;
    // The file last refused for a passive source while we are passive.
    QString m_passivePairTold;
    int m_nextPushAsk = 0;
    std::function<void(const QString &)> m_alternateSearch;
    QHash<QString, QStringList> m_sources;          // file id -> sources seen
    QHash<QString, QStringList> m_differentSources; // file id -> sources with another file
    QHash<QString, QStringList> m_badSources;       // file id -> sources that sent bad data
    // A file's content hash as the first uploader of ours gave it (checked
    // to fold into its root), and which leaves the partial file holds checked.
    struct FileTree
    {
        share::Digest root{};
        std::vector<share::Digest> leaves;
        std::vector<bool> checked;
        // Sources that wrote into each leaf not yet checked (several fetch
        // one file): who to blame when it is bad.
        std::vector<QStringList> writers;
        // Sources that alone wrote a leaf that checked.
        QStringList vouched;
        // A bad leaf was found only once the file was whole: the rest is
        // fetched by one source in order, so that a bad leaf names its sender.
        bool inOrder = false;
        qint64 size = 0;
        // Of the sources that wrote a bad leaf, those not vouched for.
        QStringList suspects(size_t leaf) const;
    };
    QHash<QString, FileTree> m_trees;
    DownloadComeback m_comeback;
    int m_sourcesAtOnce = 1;
    std::map<QString, SegmentPlan> m_plans; // file id -> pieces, while several fetch it
    bool m_endPass = false;
};

} // namespace qz::transfer
