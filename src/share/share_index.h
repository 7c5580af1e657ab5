#pragma once

#include "share/share_index_build.h"

#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include <memory>
#include <optional>

namespace qz {
class AlertSink;
class DebugLog;
} // namespace qz

namespace qz::share {

// The title line's texts in the chosen language: %1 the file count (or the
// percentage while building), %2 the size (or the files so far).
struct SharingWords
{
    QString none = QStringLiteral("Sharing no files.");
    QString one = QStringLiteral("Sharing %1 file (%2).");
    QString many = QStringLiteral("Sharing %1 files (%2).");
    QString buildingFiles = QStringLiteral("Building shares: %1% (%2 files)");
    QString buildingFolders = QStringLiteral("Building folders %1%");
    QString checking = QStringLiteral("Checking CRC-List: %1 items.");
};

// The title area's first line once the share is built or checked.
QString sharingSummaryText(quint32 files, quint64 bytes, const SharingWords &words = {});
// The title line while a build runs.
QString buildProgressText(const BuildProgress &p, const SharingWords &words = {});

// The share index: builds and checks it on a worker thread, keeps the last
// one in memory for the search responder, and holds the shared size and file
// count. One build at a time: a request while one runs is remembered and
// runs once after it, with the share paths of that moment.
class ShareIndex final : public QObject
{
    Q_OBJECT
public:
    ShareIndex(QString home, const DebugLog *log, AlertSink *alerts, QObject *parent = nullptr);
    ~ShareIndex() override;

    // The share-path list a build reads (SHARPATH), asked when the build starts.
    void setSharePathSource(std::function<QStringList()> source)
    {
        m_sharePaths = std::move(source);
    }

    void BuildShareIndex();
    // "Stop Building": the running build ends after its current file.
    void requestStop();
    // Start-up: totals and the memory index from CRCList.qzc; a build when it is empty.
    void CheckShareIndex();

    // The title line's words; the line shown is said again in them.
    void setWords(const SharingWords &words);
    const SharingWords &words() const { return m_words; }

    bool isBuilding() const { return m_running != Running::None; }
    bool buildQueued() const { return m_queued; }

    quint32 sharedMegabytes() const { return m_sharedMegabytes; }
    quint32 fileCount() const { return m_fileCount; }
    quint64 sharedBytes() const { return m_sharedBytes; }
    // Files of the shared folders left out because the network cannot carry
    // their size (4 GiB or more), as native paths.
    const QStringList &filesLeftOut() const { return m_filesLeftOut; }
    // What the search responder reads; never null.
    std::shared_ptr<const RapidIndex> memory() const { return m_memory; }
    const QByteArray &browseList() const { return m_memory->browseList(); }

    // For the upload side: the shared file with this file id text.
    struct LocalFile
    {
        QString path; // native
        quint64 size = 0;
    };
    std::optional<LocalFile> localFile(const QString &fileIdText) const;

    const QString &home() const { return m_home; }

Q_SIGNALS:
    // The title status line ("Building shares: 12.5% (40 files)",
    // "Sharing 40 files (3.5 MB).").
    void statusLine(const QString &text);
    // The status-bar field: shared megabytes so far.
    void sharedSizeShown(quint32 megabytes);
    void progressChanged(int permille);
    void buildingChanged(bool building);
    // A build or check has put its index in memory and its totals in place.
    void indexReady();
    // A build ended (stopped, empty or failed ends included).
    void buildFinished();

private:
    enum class Running { None, Build, Check };
    void startBuild();
    void buildDone(const BuildOutcome &outcome);
    void checkDone(const CheckOutcome &outcome);
    void writeDebug(const QStringList &lines) const;
    void onProgress(const BuildProgress &p);
    void setRunning(Running r);
    QString sharingText() const;

    QString m_home;
    SharingWords m_words;
    std::optional<BuildProgress> m_progressShown; // the line is a build's progress
    bool m_summaryShown = false;                  // the line is the share's summary
    const DebugLog *m_log;
    AlertSink *m_alerts;
    std::function<QStringList()> m_sharePaths;
    std::shared_ptr<BuildJob> m_job;
    // Handed to one build at a time (builds never overlap).
    std::shared_ptr<BuildHistory> m_history = std::make_shared<BuildHistory>();
    Running m_running = Running::None;
    bool m_queued = false;
    quint32 m_sharedMegabytes = 0;
    quint32 m_fileCount = 0;
    quint64 m_sharedBytes = 0;
    QStringList m_filesLeftOut;
    std::shared_ptr<const RapidIndex> m_memory;
    QThreadPool m_pool; // last: waited for before the rest goes
};

} // namespace qz::share
