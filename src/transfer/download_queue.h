#pragma once

#include "transfer/peer_address.h"

#include <QString>
#include <QStringList>

#include <array>

namespace qz {
class AlertSink;
class DebugLog;
} // namespace qz

namespace qz::transfer {

// One file the user wants. Entry n is row n + 1 of the download list.
struct DownloadQueueEntry
{
    enum Status : int {
        NotActive = 0,
        Connecting = 1,
        Requesting = 2,
        Downloading = 3,
        Queued = 5,
        Paused = 8,
        Completed = 247,
    };
    enum SlotValue : int { Waiting = 255, Empty = 254, Done = 99 };

    QString FileId;   // 24 upper-case hex digits; the last 8 are the size
    QString FileName; // "" marks an empty entry
    QString SizeText;
    int Status = NotActive;
    int Slot = Empty;
    qint64 SourceAddress = -1; // -1: never set (written as "")
    qint64 SourcePort = -1;
    QString SourceText; // "code:port", or the two bytes of a passive source's number

    bool isEmpty() const { return FileName.isEmpty(); }
    bool passive() const { return SourceAddress == 0; }
    void clear();
    bool operator==(const DownloadQueueEntry &) const = default;
};

// The download queue: 100 entries, of which 0-98 are shown and kept in
// data/dlq.dat. Pure data and its file; starting and stopping downloads is
// the download engine's.
class DownloadQueue
{
public:
    static constexpr int kEntries = 100;
    static constexpr int kSavedEntries = 99;
    static constexpr int kLinesPerEntry = 7;

    DownloadQueue(AlertSink *alerts, const DebugLog *log);

    DownloadQueueEntry &entry(int i) { return m_entries.at(static_cast<size_t>(i)); }
    const DownloadQueueEntry &entry(int i) const { return m_entries.at(static_cast<size_t>(i)); }

    void setAddressDecoder(PeerAddressDecoder decoder) { m_decode = std::move(decoder); }

    // Add2DLQ's choice and filling of an entry: reuses the entry of the same
    // file unless it is connecting, requesting or downloading, else the first
    // empty one. Returns the entry, or -1 with "No more space available in
    // downloads list." when none is left.
    int add(const QString &fileId, const QString &fileName, const QString &sizeText,
            const QString &source);
    // Fills the address and port of an entry from its SourceText.
    void decodeSource(DownloadQueueEntry &e);

    // "Remove This Download" without the stop: empties the entry and moves
    // the later ones up; entry 99 keeps its contents.
    void removeAndClose(int i);

    // The first entry (0-99) of this file id; -1 when none.
    int findFileId(const QString &fileId) const;

    // SaveDLList / LoadDLList on the given file. The file is written to a
    // temporary file and renamed into place. A damaged file is kept aside as
    // file + ".bad" and the queue starts empty.
    bool SaveDLList(const QString &path) const;
    void LoadDLList(const QString &path);

    // The file's bytes for the queue, and the queue from such bytes (false
    // for a damaged file; the queue is then all empty).
    QByteArray serialise() const;
    bool parse(const QByteArray &bytes);

private:
    std::array<DownloadQueueEntry, kEntries> m_entries;
    AlertSink *m_alerts;
    const DebugLog *m_log;
    PeerAddressDecoder m_decode = decodePeerAddressCode;
};

} // namespace qz::transfer
