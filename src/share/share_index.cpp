/*
 * Runs share builds and checks on a single worker thread and hands their results back to this
 * object's thread through queued calls. BuildShareIndex and CheckShareIndex start the work,
 * onProgress relays the worker's reports, and buildDone or checkDone take over the totals and the
 * memory index, then emit the status line, the size, the progress and indexReady. A request made
 * while a run is busy only sets m_queued, and the done handlers start that build afterwards.
 * m_progressShown and m_summaryShown record which kind of text the status line holds, so setWords
 * can show it again in new words.
 */
#include "share/share_index.h"

#include "core/debug_log.h"
#include "protocol/alert_sink.h"
#include "protocol/cp1252.h"
#include "protocol/field_encodings.h"
#include "share/large_files.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QThreadPool>

namespace qz::share {

ShareIndex::ShareIndex(QString home, const DebugLog *log, AlertSink *alerts, QObject *parent)
    : QObject(parent)
    , m_home(std::move(home))
    , m_log(log)
    , m_alerts(alerts)
    , m_memory(std::make_shared<RapidIndex>())
{
    // One thread, so runs never overlap: the shared BuildHistory and the files in home are used by
    // one job at a time.
    m_pool.setMaxThreadCount(1);
}

ShareIndex::~ShareIndex()
{
    if (m_job)
        m_job->stop = true;
    // A build stops after its current file; the worker's last reports are
    // dropped with this object.
    m_pool.waitForDone();
}

void ShareIndex::writeDebug(const QStringList &lines) const
{
    if (!m_log || !m_log->enabled())
        return;
    for (const QString &l : lines)
        m_log->WriteDebugLog(l);
}

void ShareIndex::setRunning(Running r)
{
    // Only a change between idle and busy is signalled.
    const bool was = isBuilding();
    m_running = r;
    if (was != isBuilding())
        Q_EMIT buildingChanged(isBuilding());
}

void ShareIndex::BuildShareIndex()
{
    // Holds while a build or a check runs: several requests in that time still give one later
    // build.
    if (isBuilding()) {
        m_queued = true;
        return;
    }
    startBuild();
}

void ShareIndex::requestStop()
{
    // The queue is cleared as well, or the stopped build would be followed at once by the queued
    // one.
    m_queued = false;
    if (m_job)
        m_job->stop = true;
}

void ShareIndex::onProgress(const BuildProgress &p)
{
    // Marks the line as build progress, so that setWords can show it again in other words.
    m_progressShown = p;
    m_summaryShown = false;
    Q_EMIT statusLine(buildProgressText(p, m_words));
    Q_EMIT sharedSizeShown(p.megabytes);
    Q_EMIT progressChanged(p.permille);
}

void ShareIndex::startBuild()
{
    m_queued = false;
    auto job = std::make_shared<BuildJob>();
    // The paths are asked for now, so a queued build reads them as they are when it starts.
    job->folders = m_sharePaths ? m_sharePaths() : QStringList();
    job->home = m_home;
    job->logEachFile = m_log && m_log->enabled();
    job->history = m_history;
    m_job = job;
    setRunning(Running::Build);
    Q_EMIT progressChanged(0);
    // The worker uses this; the destructor's waitForDone keeps the object alive until the worker
    // returns. Reports and the outcome go through queued calls, so onProgress and buildDone run on
    // this object's thread.
    m_pool.start([this, job] {
        auto report = [this](const BuildProgress &p) {
            QMetaObject::invokeMethod(
                this, [this, p] { onProgress(p); }, Qt::QueuedConnection);
        };
        BuildOutcome outcome = runShareBuild(*job, report);
        // The left-out list is written only when the build was not stopped, so a stopped build
        // leaves the earlier list on disk.
        if (!outcome.stopped && !writeLeftOutList(job->home, outcome.filesTooLarge))
            outcome.writeFailed = true;
        QMetaObject::invokeMethod(
            this, [this, outcome = std::move(outcome)] { buildDone(outcome); },
            Qt::QueuedConnection);
    });
}

QString sharingSummaryText(quint32 files, quint64 bytes, const SharingWords &words)
{
    // Many small files add up to less than a megabyte: the count says what
    // the share holds where the size alone would read "0MB".
    const QString count = QLocale(QLocale::English).toString(files);
    if (files == 0)
        return words.none;
    return QString(files == 1 ? words.one : words.many)
        .arg(count, FormatBytes(static_cast<qint64>(bytes)));
}

QString buildProgressText(const BuildProgress &p, const SharingWords &words)
{
    switch (p.stage) {
    case BuildProgress::Folders:
        return QString(words.buildingFolders).arg(p.percent);
    case BuildProgress::Files:
        return QString(words.buildingFiles).arg(p.percent, QString::number(p.files));
    case BuildProgress::Checking:
        return QString(words.checking).arg(p.files);
    case BuildProgress::Other:
        break;
    }
    // The Other stage shows the worker's own text as it stands.
    return p.text;
}

void ShareIndex::setWords(const SharingWords &words)
{
    m_words = words;
    if (m_summaryShown)
        Q_EMIT statusLine(sharingText());
    else if (m_progressShown)
        Q_EMIT statusLine(buildProgressText(*m_progressShown, m_words));
}

QString ShareIndex::sharingText() const
{
    // The left-out note goes after the summary, separated by a space, only when it has text.
    const QString leftOut = leftOutText(m_filesLeftOut.size());
    const QString text = sharingSummaryText(m_fileCount, m_sharedBytes, m_words);
    return leftOut.isEmpty() ? text : text + QLatin1Char(' ') + leftOut;
}

void ShareIndex::buildDone(const BuildOutcome &outcome)
{
    writeDebug(outcome.debugLines);
    // With the job released, a later requestStop finds no job and changes nothing.
    m_job.reset();
    m_sharedMegabytes = outcome.sharedMegabytes;
    m_fileCount = outcome.fileCount;
    m_sharedBytes = outcome.sharedBytes;
    // The index is replaced whole; a reader still holding the old shared_ptr keeps the old index
    // until it lets go.
    m_memory = outcome.memory;
    m_filesLeftOut = outcome.filesTooLarge;
    if (outcome.folderFailed || outcome.writeFailed) {
        writeDebug({QStringLiteral("BuildPart7")});
        if (m_alerts)
            m_alerts->ShowAlert(
                AlertSink::Alert,
                QStringLiteral("Error building sharelist, please check file paths."));
    }
    if (outcome.bucketFailed && m_alerts)
        m_alerts->ShowAlert(AlertSink::Information, QStringLiteral("Rapid Index Build Error"));
    m_progressShown.reset();
    m_summaryShown = true;
    Q_EMIT statusLine(sharingText());
    Q_EMIT sharedSizeShown(m_sharedMegabytes);
    Q_EMIT progressChanged(1000);
    // Cleared before indexReady and buildFinished, so their listeners already see no build
    // running.
    setRunning(Running::None);
    Q_EMIT indexReady();
    Q_EMIT buildFinished();
    // A request made during this build starts now, with the share paths of this moment.
    if (m_queued)
        startBuild();
}

void ShareIndex::CheckShareIndex()
{
    if (isBuilding())
        return;
    setRunning(Running::Check);
    const QString home = m_home;
    const QStringList folders = m_sharePaths ? m_sharePaths() : QStringList();
    m_pool.start([this, home, folders] {
        auto report = [this](const BuildProgress &p) {
            QMetaObject::invokeMethod(
                this, [this, p] { onProgress(p); }, Qt::QueuedConnection);
        };
        CheckOutcome outcome = runShareCheck(home, folders, report);
        // A check lists no folders, so the left-out list comes from the file the last build wrote.
        QStringList leftOut = readLeftOutList(home);
        QMetaObject::invokeMethod(
            this,
            [this, outcome = std::move(outcome), leftOut = std::move(leftOut)] {
                m_filesLeftOut = leftOut;
                checkDone(outcome);
            },
            Qt::QueuedConnection);
    });
}

void ShareIndex::checkDone(const CheckOutcome &outcome)
{
    writeDebug(outcome.debugLines);
    // Cleared first: on an empty index startBuild sets Running::Build again.
    setRunning(Running::None);
    if (outcome.indexEmpty) {
        startBuild();
        return;
    }
    // The totals and the memory index stay as they were; only the user is told to rebuild.
    if (outcome.changedFiles) {
        if (m_alerts)
            m_alerts->ShowAlert(
                AlertSink::Information,
                QStringLiteral("Your files have changed. Please rebuild your shares."));
        Q_EMIT indexReady();
        return;
    }
    m_sharedMegabytes = outcome.sharedMegabytes;
    m_fileCount = outcome.fileCount;
    m_sharedBytes = outcome.sharedBytes;
    m_memory = outcome.memory;
    m_progressShown.reset();
    m_summaryShown = true;
    Q_EMIT statusLine(sharingText());
    Q_EMIT sharedSizeShown(m_sharedMegabytes);
    Q_EMIT indexReady();
    if (m_queued)
        startBuild();
}

std::optional<ShareIndex::LocalFile> ShareIndex::localFile(const QString &fileIdText) const
{
    const std::optional<qsizetype> line = m_memory->findFileIdText(fileIdText.toLatin1());
    if (!line)
        return std::nullopt;
    // The size is read from the file id itself, not from the file on disk.
    const quint64 size = sizeOfFileId(m_memory->fileId(*line));
    // A file is always one of a shared folder, found by that folder's own
    // path here and the file's name; never a path taken as it stands.
    const QByteArrayView sent = m_memory->wirePath(*line);
    // One past the last backslash, 0 when there is none: for "Music\a.mp3" cut is 6, giving the
    // folder "Music\" and the name "a.mp3".
    const qsizetype cut = sent.lastIndexOf('\\') + 1;
    const QString folder = m_memory->localFolder(sent.first(cut));
    // A wire folder with no local folder of its own yields no file.
    if (folder.isEmpty())
        return std::nullopt;
    // Where the name as sent lost characters outside the code page, the
    // memory index keeps the whole name beside it.
    const QString name = m_memory->wholeName(*line).value_or(cp1252::decode(sent.sliced(cut)));
    // An empty name, "." or "..", or one holding a separator or NUL is refused, so the result
    // names one entry directly in that folder.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') ||
        name.contains(QDir::separator()) || name.contains(u'\0'))
        return std::nullopt;
    return LocalFile{folder + name, size};
}

} // namespace qz::share
