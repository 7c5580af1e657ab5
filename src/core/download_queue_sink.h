#pragma once

#include <QString>

namespace qz {

// Where the search results, the browse windows and the hash links hand a file
// to the download queue. The transfer subsystem implements it; the sharing
// side only knows this much of it.
class DownloadQueueSink
{
public:
    virtual ~DownloadQueueSink() = default;

    // Queues one file. fileId is the 24 hex digits, sizeText the size as the
    // caller has it (RealSize text or ten digits), source is either
    // "PeerAddressCode:port" for a direct source or the two bytes of the
    // sharer's user number for a passive one. immediate is the one-shot
    // "Download Files Immediately" choice.
    virtual void Add2DLQ(const QString &fileId, const QString &fileName, const QString &sizeText,
                         const QString &source, bool immediate) = 0;

    // A source seen for a file id (a result row, a browse row, a hash search
    // answer) that a queued download of the same file may fall back to.
    virtual void addKnownSource(const QString &fileId, const QString &fileName,
                                const QString &sizeText, const QString &source)
    {
        Q_UNUSED(fileId)
        Q_UNUSED(fileName)
        Q_UNUSED(sizeText)
        Q_UNUSED(source)
    }
};

} // namespace qz
