/*
 * Table models for the download queue, the upload slots and the partial files in the save folder.
 * The first two derive from CoalescedRefresh. Engine change signals call its refreshSoon, which
 * starts a 100 ms single-shot timer, so a burst of changes ends in one dataChanged over the whole
 * table. Those two models have fixed row counts and read every cell live from their engine on each
 * call. PartialFilesModel keeps its own rows instead: ListPartialFiles rebuilds them from the
 * folder and followDownloads raises their byte counts from running downloads.
 */
#include "transfer/transfer_list_models.h"

#include "core/clock.h"
#include "protocol/alert_sink.h"
#include "protocol/cp1252.h"
#include "protocol/field_encodings.h"
#include "settings/settings.h"
#include "transfer/download_engine.h"
#include "transfer/partial_record.h"
#include "transfer/segment_plan.h"
#include "transfer/transfer_housekeeping.h"
#include "transfer/upload_engine.h"

#include <QDir>

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace qz::transfer {

namespace {

qint64 sizeOfText(const QString &sizeText)
{
    bool ok = false;
    const qint64 v = sizeText.toLongLong(&ok);
    // Size text that is not a whole number counts as 0 bytes.
    return ok ? v : 0;
}

QString progressText(qint64 done, qint64 size)
{
    // Callers pass a positive size only. The percentage is truncated: 512 of 2048 bytes gives
    // "25%".
    return QString::number(done * 100 / size) + QStringLiteral("% (") + FormatBytes(done) +
           QLatin1Char(')');
}

QString secondsSince(qint64 now, qint64 stamp)
{
    const qint64 s = now - stamp;
    // A stamp later than now shows as 0 rather than a negative count.
    return QString::number(s < 0 ? 0 : s);
}

} // namespace

CoalescedRefresh::CoalescedRefresh(QObject *parent)
    : QAbstractTableModel(parent)
{
    // The timer is single-shot and is not restarted while it runs. So however many changes arrive,
    // one refresh follows within 100 ms of the first of them.
    m_timer.setSingleShot(true);
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &CoalescedRefresh::refresh);
}

void CoalescedRefresh::refresh()
{
    // Stopping the timer lets a direct call cancel a refresh that is already pending.
    m_timer.stop();
    // An empty table has no valid cells to name, so nothing is emitted.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void CoalescedRefresh::refreshSoon()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void CoalescedRefresh::setHeading(int column, const QString &text)
{
    // An out-of-range column or an unchanged text is ignored, so views get no needless header
    // signal.
    if (column < 0 || column >= m_headings.size() || m_headings.at(column) == text)
        return;
    m_headings[column] = text;
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

void CoalescedRefresh::setShownWords(const QHash<QString, QString> &words)
{
    if (words == m_shownWords)
        return;
    m_shownWords = words;
    // New words change the shown text of many cells, so the table refreshes at once instead of
    // waiting for the timer.
    refresh();
}

QVariant CoalescedRefresh::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= m_headings.size())
        return {};
    return m_headings.at(section);
}

// ------------------------------------------------------------- downloads

DownloadListModel::DownloadListModel(DownloadEngine &engine, const Clock &clock, QObject *parent)
    : CoalescedRefresh(parent)
    , m_engine(engine)
    , m_clock(clock)
{
    // Ten headings, matching columnCount.
    setHeadings({QStringLiteral("Filename"), QStringLiteral("Size"), QStringLiteral("Status"),
                 QStringLiteral("Progress"), QStringLiteral("Rate"), QStringLiteral("Timeout"),
                 QStringLiteral("User"), QStringLiteral("Retry"), QStringLiteral("Slot"),
                 QStringLiteral("ETA")});
    connect(&engine, &DownloadEngine::downloadsChanged, this, &CoalescedRefresh::refreshSoon);
}

int DownloadListModel::rowCount(const QModelIndex &parent) const
{
    // There is one row for each saved queue entry, empty ones included; those rows show only their
    // (empty) file name.
    return parent.isValid() ? 0 : DownloadQueue::kSavedEntries;
}

int DownloadListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 10;
}

QString DownloadListModel::etaText(qint64 seconds)
{
    if (seconds < 0)
        return {};
    // Hours are not padded, minutes and seconds are: 3725 seconds gives "1:02:05". A negative
    // value gives an empty text.
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

int DownloadListModel::icon(int row) const
{
    const DownloadQueueEntry &e = m_engine.queue().entry(row);
    // The order of tests matters. An empty entry gets 0 and a live slot with a known size gets 1
    // before the completed check is reached, so a running download never shows the completed mark.
    if (e.isEmpty())
        return 0;
    if (e.Slot >= 0 && e.Slot < DownloadEngine::kSlots && m_engine.slot(e.Slot).State != 0 &&
        m_engine.slot(e.Slot).Size > 0)
        return 1;
    // A finished download is no paused one: it gets a mark of its own.
    if (e.Status == DownloadQueueEntry::Completed ||
        m_engine.statusText(row) == QLatin1String("Completed"))
        return kCompletedIcon;
    return 3;
}

int DownloadListModel::progress(int row) const
{
    const DownloadQueueEntry &e = m_engine.queue().entry(row);
    if (e.isEmpty())
        return -1;
    // The slot number is range-checked before the engine is indexed with it.
    if (e.Slot < 0 || e.Slot >= DownloadEngine::kSlots)
        return -1;
    const DownloadSlot &d = m_engine.slot(e.Slot);
    if (d.State == 0 || d.Size <= 0)
        return -1;
    // The percentage uses the engine's count of bytes done for the row, not a single slot's
    // offset: 300 of 1200 bytes gives 25.
    return static_cast<int>(m_engine.bytesDone(row) * 100 / d.Size);
}

QString DownloadListModel::text(int row, int column) const
{
    const DownloadQueueEntry &e = m_engine.queue().entry(row);
    // The file name is returned before the empty check, so it shows even for an empty entry.
    if (column == Filename)
        return e.FileName;
    if (e.isEmpty())
        return {};
    switch (column) {
    case Size:
        return FormatBytes(sizeOfText(e.SizeText));
    case Status:
        return m_engine.statusText(row);
    case Retry:
        // A download waiting for its sources says when it tries again.
        if (const auto at = m_engine.nextTry(row))
            return at->toString(QStringLiteral("HH:mm"));
        break;
    default:
        break;
    }
    if (e.Slot < 0 || e.Slot >= DownloadEngine::kSlots)
        return {};
    const DownloadSlot &d = m_engine.slot(e.Slot);
    if (d.State == 0)
        return {};
    const qint64 now = m_clock.secondsSinceMidnight();
    // Several sources at once: the row counts them and adds their rates.
    const QList<int> fetching = m_engine.slotsOf(e.FileId);
    // With several slots on the same file, the rate is the sum over all of them. With one slot, it
    // is that slot's own rate text. The rate is in KB of 1000 bytes, hence the factor 1000 in the
    // ETA.
    const bool several = fetching.size() > 1;
    double rate = 0; // KB/s of 1000 bytes
    for (const int k : fetching)
        rate += TransferHousekeeping::rateOf(m_engine.slot(k).RateText);
    if (!several)
        rate = TransferHousekeeping::rateOf(d.RateText);
    const qint64 done = m_engine.bytesDone(row);
    switch (column) {
    case Progress:
        return d.Size > 0 ? progressText(done, d.Size) : QString();
    case Rate:
        if (!several)
            return d.RateText;
        return QStringLiteral(" [%1KB/s]").arg(rate, 0, 'f', 2);
    case Timeout:
        // A last-activity stamp ahead of now shows "0", even for an entry that is not downloading.
        if (now - d.LastActivity < 0)
            return QStringLiteral("0");
        return e.Status == DownloadQueueEntry::Downloading ? secondsSince(now, d.LastActivity)
                                                           : QString();
    case User:
        if (several)
            return shownWord(QStringLiteral("%1 sources")).arg(fetching.size());
        return d.RemoteNick.isEmpty() ? QStringLiteral("Unknown!") : d.RemoteNick;
    case Eta: {
        if (d.State != DownloadSlot::Downloading || rate <= 0 || d.Size <= 0)
            return {};
        // Example: 10,000,000 bytes with 4,000,000 done at 50 KB/s leaves 6,000,000 / 50,000 = 120
        // seconds, shown as "0:02:00".
        return etaText(static_cast<qint64>((d.Size - done) / (rate * 1000.0)));
    }
    default:
        return {};
    }
}

QString DownloadListModel::toolTip(int row) const
{
    QStringList lines;
    for (const DownloadEngine::SourceInfo &s : m_engine.sourcesOf(row)) {
        // A passive source's text is two raw bytes: its user number is shown.
        const QString where =
            s.source.size() == 2 ? QLatin1Char('#') + QString::number(passiveSourceNumber(s.source))
                                 : s.source;
        QString line =
            s.nick.isEmpty() ? where : s.nick + QStringLiteral(" (") + where + QLatin1Char(')');
        if (!s.word.isEmpty())
            line += QStringLiteral(": ") + shownWord(s.word) + s.rate;
        if (!s.piece.isEmpty())
            line += QStringLiteral(", bytes ") + s.piece;
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

QVariant DownloadListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // Only Status and a single-source User go through shownWord here. The several-sources text
        // was already built from a shown word in text(), so it is not translated twice.
        return index.column() == Status ||
                       (index.column() == User &&
                        m_engine.slotsOf(m_engine.queue().entry(index.row()).FileId).size() < 2)
                   ? shownWord(text(index.row(), index.column()))
                   : text(index.row(), index.column());
    case Qt::ToolTipRole: {
        const QString tip = toolTip(index.row());
        // An empty tip becomes an invalid variant, so no empty tooltip appears.
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case IconNumberRole:
        return index.column() == 0 ? QVariant(icon(index.row())) : QVariant();
    case ProgressRole:
        return index.column() == Progress ? QVariant(progress(index.row())) : QVariant();
    case SortRole:
        // Size sorts by raw bytes, not by formatted text. Progress sorts by percentage, with -1
        // for rows without a bar, which places them before 0.
        if (index.column() == Size)
            return sizeOfText(m_engine.queue().entry(index.row()).SizeText);
        if (index.column() == Progress)
            return progress(index.row());
        return text(index.row(), index.column());
    default:
        return {};
    }
}

// --------------------------------------------------------------- uploads

UploadListModel::UploadListModel(UploadEngine &engine, const Clock &clock, QObject *parent)
    : CoalescedRefresh(parent)
    , m_engine(engine)
    , m_clock(clock)
{
    setHeadings({QStringLiteral("Filename"), QStringLiteral("Size"), QStringLiteral("Status"),
                 QStringLiteral("Progress"), QStringLiteral("Rate"), QStringLiteral("Timeout"),
                 QStringLiteral("User")});
    connect(&engine, &UploadEngine::uploadsChanged, this, &CoalescedRefresh::refreshSoon);
}

int UploadListModel::rowCount(const QModelIndex &parent) const
{
    // Every slot an upload can run on has its row: the first ten, and the
    // further general slots that take over while those hold connections.
    return parent.isValid() ? 0 : UploadEngine::kGeneralSlots;
}

int UploadListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 7;
}

int UploadListModel::progress(int row) const
{
    const UploadSlot &s = m_engine.slot(row);
    if (s.State == 0 || s.Size <= 0)
        return -1;
    // Progress is the last offset sent over the file size, truncated to a whole percent.
    return static_cast<int>(s.LastOffset * 100 / s.Size);
}

QString UploadListModel::text(int row, int column) const
{
    const UploadSlot &s = m_engine.slot(row);
    // Only the last part of the path is shown, and it shows even on an idle slot.
    if (column == Filename)
        return QFileInfo(s.Path).fileName();
    if (s.State == 0)
        return {};
    switch (column) {
    case Size:
        return s.Size > 0 ? FormatBytes(s.Size) : QString();
    case Status:
        // State 1 shows as Connecting. Every other non-zero state shows as Uploading.
        return s.State == 1 ? QStringLiteral("Connecting") : QStringLiteral("Uploading");
    case Progress:
        return s.Size > 0 ? progressText(s.LastOffset, s.Size) : QString();
    case Rate:
        return s.RateText;
    case Timeout:
        return secondsSince(m_clock.secondsSinceMidnight(), s.LastActivity);
    case User:
        return s.RemoteNick.isEmpty() ? QStringLiteral("Unknown!") : s.RemoteNick;
    default:
        return {};
    }
}

QVariant UploadListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == Status || index.column() == User
                   ? shownWord(text(index.row(), index.column()))
                   : text(index.row(), index.column());
    case SortRole:
        return text(index.row(), index.column());
    case IconNumberRole:
        // Icon 2 marks a busy slot and icon 3 an idle one.
        return index.column() == 0 ? QVariant(m_engine.slot(index.row()).State != 0 ? 2 : 3)
                                   : QVariant();
    case ProgressRole:
        return index.column() == Progress ? QVariant(progress(index.row())) : QVariant();
    default:
        return {};
    }
}

// ---------------------------------------------------------- partial files

PartialFilesModel::PartialFilesModel(Settings &settings, DownloadEngine &engine, AlertSink &alerts,
                                     QObject *parent)
    : QAbstractTableModel(parent)
    , m_settings(settings)
    , m_engine(engine)
    , m_alerts(alerts)
    , m_headings{QStringLiteral("CRC"), QStringLiteral("File Name"), QStringLiteral("File Size"),
                 QStringLiteral("Downloaded")}
{}

int PartialFilesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int PartialFilesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 4;
}

QVariant PartialFilesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= m_headings.size())
        return {};
    return m_headings.at(section);
}

void PartialFilesModel::setHeading(int column, const QString &text)
{
    if (column < 0 || column >= m_headings.size() || m_headings.at(column) == text)
        return;
    m_headings[column] = text;
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

void PartialFilesModel::ListPartialFiles()
{
    beginResetModel();
    m_rows.clear();
    const QString folder = m_settings.get<SettingKey::SAVEPATH>();
    const QDir dir(folder);
    if (!dir.exists()) {
        // The reset is ended before the alert is shown, so the model is consistent and empty
        // whatever the alert does.
        endResetModel();
        m_alerts.ShowAlert(AlertSink::Alert, QStringLiteral("Could not get access to the '") +
                                                 folder + QStringLiteral("' drive"));
        return;
    }
    // Matches names containing ".qpd" and lists them by name. Because each row is prepended, the
    // final order is reverse name order.
    for (const QString &name : dir.entryList({QStringLiteral("*.qpd*")}, QDir::Files, QDir::Name)) {
        Row r;
        r.fileId = name.left(24);
        QFile header(dir.filePath(name));
        if (header.open(QIODevice::ReadOnly))
            r.name = decodeLocalText(header.readAll());
        bool ok = false;
        // The size is read as hexadecimal from characters 16 to 23 of the name, so "0000A000"
        // gives 40960. A shorter name or bad digits give 0.
        r.size = name.size() >= 24 ? name.mid(16, 8).toUInt(&ok, 16) : 0;
        if (!ok)
            r.size = 0;
        // QFileInfo gives 0 for a missing data file, so a row without one starts at 0 bytes.
        const qint64 length = QFileInfo(dir.filePath(r.fileId + QStringLiteral(".qpf"))).size();
        r.have = length;
        // A file fetched from several sources at once has holes: what is
        // there is what its record says, not how long the file is.
        if (r.size > 0) {
            if (const auto record =
                    PartialRecord::load(dir.filePath(r.fileId + QStringLiteral(".qpr")), r.size)) {
                // With a record, the bytes held are the sum of its ranges, resolved against the
                // data file's length. For example, ranges [0,100) and [500,800) give 400.
                const PartialRecord there = record->resolved(length);
                r.have = 0;
                for (const auto &[start, end] : there.ranges())
                    r.have += end - start;
            }
        }
        m_rows.prepend(r); // each row goes in at the top
    }
    endResetModel();
}

QString PartialFilesModel::text(int row, int column) const
{
    const Row &r = m_rows.at(row);
    switch (column) {
    case Crc:
        return r.fileId;
    case FileName:
        return r.name;
    case FileSize:
        return FormatBytes(r.size);
    case Downloaded: {
        if (r.size <= 0)
            return QStringLiteral("0%");
        // Cut to one decimal, shown only where it says something: "45.3%",
        // "50%", "0.4%".
        const qint64 tenths = r.have * 1000 / r.size;
        if (tenths % 10 == 0)
            return QString::number(tenths / 10) + u'%';
        return QStringLiteral("%1.%2%").arg(tenths / 10).arg(tenths % 10);
    }
    default:
        return {};
    }
}

QVariant PartialFilesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &r = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return text(index.row(), index.column());
    case ProgressRole:
        return index.column() == Downloaded && r.size > 0
                   ? QVariant(static_cast<int>(std::min<qint64>(100, r.have * 100 / r.size)))
                   : QVariant();
    case SortRole:
        if (index.column() == FileSize)
            return r.size;
        return text(index.row(), index.column());
    default:
        return {};
    }
}

void PartialFilesModel::deleteRow(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    const QString id = m_rows.at(row).fileId;
    // Slots 0 to 10 inclusive are checked. If any of them holds this file id, the row and its
    // files stay.
    for (int s = 0; s <= 10; ++s) {
        if (m_engine.slot(s).FileId == id) {
            raiseInformation(&m_alerts, QStringLiteral("Cannot delete while transferring!!"));
            return;
        }
    }
    // The row leaves the model before its files are deleted. These paths join the folder and id
    // directly, so the setting must already end in a separator.
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    const QString folder = m_settings.get<SettingKey::SAVEPATH>();
    QFile::remove(folder + id + QStringLiteral(".qpf"));
    QFile::remove(folder + id + QStringLiteral(".qpd"));
    QFile::remove(DownloadEngine::partialRecordPath(folder, id));
}

void PartialFilesModel::searchAlternates(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    // The search text is the file id behind a '#'.
    Q_EMIT searchRequested(QLatin1Char('#') + m_rows.at(row).fileId);
}

void PartialFilesModel::followDownloads()
{
    // What a running download has stored since the folder was listed: the
    // list's percentage keeps step with the download row's.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        Row &r = m_rows[i];
        // With a plan, the bytes done are the sum of its done ranges. The row's count is only ever
        // raised, never lowered.
        if (const SegmentPlan *plan = m_engine.planOf(r.fileId)) {
            // Several slots fetch pieces of it: their offsets lie far out.
            qint64 done = 0;
            for (const auto &[start, end] : plan->done().ranges())
                done += end - start;
            if (done > r.have) {
                r.have = done;
                const QModelIndex cell = index(int(i), Downloaded);
                Q_EMIT dataChanged(cell, cell);
            }
            continue;
        }
        for (int s = 0; s < DownloadEngine::kSlots; ++s) {
            const DownloadSlot &d = m_engine.slot(s);
            // Without a plan, any non-idle slot on this file whose offset passes the row's count
            // raises it.
            if (d.State == DownloadSlot::Idle || d.FileId != r.fileId || d.Offset <= r.have)
                continue;
            // The count is capped at the known size: with size 1000 and offset 1200 it becomes
            // 1000. With an unknown size, the offset is taken as it is.
            r.have = std::min(d.Offset, r.size > 0 ? r.size : d.Offset);
            const QModelIndex cell = index(int(i), Downloaded);
            Q_EMIT dataChanged(cell, cell);
        }
    }
}

bool PartialFilesModel::hasPartial(const QString &fileId) const
{
    for (const Row &r : m_rows) {
        if (r.fileId == fileId)
            return true;
    }
    return false;
}

} // namespace qz::transfer
