#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace qz::transfer {

// A download whose sources are all gone comes back by itself. Each file has
// rounds: within one round every known source is tried at most once; when
// none of them gives the file, the download waits, and the next round (a
// search by file id and the known sources again) begins after a wait that
// doubles each time, from kFirstWaitMs to kLongestWaitMs. A source that
// answers with the file ends the waiting for good. The user's pause is the
// engine's to respect: this only keeps the times.
//
// It also remembers which user a source belongs to (the nickname its
// uploader gave), so that a user who joins the hub again is tried at once.
class DownloadComeback
{
public:
    static constexpr qint64 kFirstWaitMs = 60 * 1000;
    static constexpr qint64 kLongestWaitMs = 32 * 60 * 1000;
    // Nicknames kept for sources at most; past it the oldest are forgotten.
    static constexpr int kMaxNicks = 4096;

    // This source of the file has been tried in the current round.
    void noteTried(const QString &fileId, const QString &source);
    bool wasTried(const QString &fileId, const QString &source) const;

    // Every source of the round has been tried: the file waits. `nowMs` is
    // on the monotonic clock. True when this is the first wait since the
    // file last had a source (the caller searches at once then).
    bool startWaiting(const QString &fileId, qint64 nowMs);
    bool waiting(const QString &fileId) const;
    // When the next round begins (monotonic ms); nothing when not waiting.
    std::optional<qint64> nextTryMs(const QString &fileId) const;
    // The wait that the last startWaiting chose (0 when none).
    qint64 intervalMs(const QString &fileId) const;
    // A new round: no source tried yet, no longer waiting; the interval
    // keeps growing if this round fails too.
    void beginRound(const QString &fileId);
    // The files whose wait is over.
    QStringList due(qint64 nowMs) const;
    // The file was given by a source, removed or paused: it starts afresh.
    void forget(const QString &fileId) { m_files.remove(fileId); }
    QStringList waitingFiles() const;

    void noteNick(const QString &source, const QString &nick);
    QString nickOf(const QString &source) const { return m_nicks.value(source); }
    // A source now known under a new text (a passive user's new number).
    void renameSource(const QString &from, const QString &to);

private:
    struct File
    {
        QStringList tried;
        bool waiting = false;
        qint64 intervalMs = 0;
        qint64 nextTryMs = 0;
    };
    QHash<QString, File> m_files;
    QHash<QString, QString> m_nicks; // source text -> nickname
    QStringList m_nickOrder;         // oldest first
};

} // namespace qz::transfer
