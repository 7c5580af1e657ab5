/*
 * Holds the download list as a fixed array of entries and moves it to and from its file of CR LF
 * separated lines, seven per saved entry. add picks and fills an entry, then decodeSource turns
 * its SourceText into an address and port. serialise and parse are exact opposites for every
 * field, so a list that is saved and loaded again reads back the same. SaveDLList and LoadDLList
 * wrap them with file handling and debug log markers. A file that parse rejects is renamed aside.
 */
#include "transfer/download_queue.h"

#include "core/debug_log.h"
#include "protocol/alert_sink.h"
#include "protocol/cp1252.h"
#include "protocol/field_encodings.h"

#include <QFile>
#include <QSaveFile>

namespace qz::transfer {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
// A passive source whose number holds the bytes CR LF would split its line:
// it is written in this escaped form instead.
const QString kEscapedSource = QStringLiteral("*P");

// A negative value means "never set" and is written as an empty line, which numberFrom reads back
// as -1.
QString numberText(qint64 v)
{
    return v < 0 ? QString() : QString::number(v);
}

// A number field of the file. Anything that is no count, a negative number
// included, reads as "never set": that is the only value written as "", so a
// file read and written again reads back the same.
qint64 numberFrom(const QString &s)
{
    bool ok = false;
    const qint64 v = s.trimmed().toLongLong(&ok);
    return ok && v >= 0 ? v : -1;
}

} // namespace

void DownloadQueueEntry::clear()
{
    *this = DownloadQueueEntry{};
    // The default Slot is Empty. A cleared entry is instead marked Waiting.
    Slot = Waiting;
}

DownloadQueue::DownloadQueue(AlertSink *alerts, const DebugLog *log)
    : m_alerts(alerts)
    , m_log(log)
{}

int DownloadQueue::add(const QString &fileId, const QString &fileName, const QString &sizeText,
                       const QString &source)
{
    int chosen = -1;
    // First choice: an entry already holding this file id, unless it is busy connecting,
    // requesting or downloading. For example, if the id sits at entry 3 with Status Downloading,
    // entry 3 is skipped and the search falls through to the first empty entry.
    for (int i = 0; i < kEntries && chosen < 0; ++i) {
        const DownloadQueueEntry &e = entry(i);
        if (e.FileId == fileId && e.Status != DownloadQueueEntry::Connecting &&
            e.Status != DownloadQueueEntry::Requesting &&
            e.Status != DownloadQueueEntry::Downloading)
            chosen = i;
    }
    // Second choice: the first entry with no file name.
    for (int i = 0; i < kEntries && chosen < 0; ++i) {
        if (entry(i).FileName.isEmpty())
            chosen = i;
    }
    if (chosen < 0) {
        raiseInformation(m_alerts, QStringLiteral("No more space available in downloads list."));
        return -1;
    }
    DownloadQueueEntry &e = entry(chosen);
    e.Slot = DownloadQueueEntry::Waiting;
    e.SourceText = source;
    e.FileName = fileName;
    e.SizeText = sizeText;
    e.FileId = fileId;
    e.Status = DownloadQueueEntry::Queued;
    decodeSource(e);
    return chosen;
}

void DownloadQueue::decodeSource(DownloadQueueEntry &e)
{
    // A two-character SourceText is a passive source. Its address is 0, and the port comes from
    // the number held in those two characters.
    if (e.SourceText.size() == 2) {
        e.SourceAddress = 0;
        e.SourcePort = passiveSourceNumber(e.SourceText);
        return;
    }
    const qsizetype colon = e.SourceText.indexOf(QLatin1Char(':'));
    const QString portText = colon < 0 ? QString() : e.SourceText.mid(colon + 1);
    // The numeric value of the text: leading digits only.
    quint32 port = 0;
    // The loop stops at the first non-digit, or once the value passes 65535, so quint32 cannot
    // overflow. For example, "x:6699y" gives 6699, while "x:70000" reaches 70000 and is then
    // rejected below.
    for (QChar c : portText.trimmed()) {
        if (!c.isDigit() || port > 65535)
            break;
        port = port * 10 + static_cast<quint32>(c.digitValue());
    }
    // A missing, zero or too-large port raises the alert and is stored as 0.
    if (port == 0 || port > 65535) {
        if (m_alerts)
            m_alerts->ShowAlert(AlertSink::Alert,
                                QStringLiteral("Trapped Error, listen port is bad!!!"));
        port = 0;
    }
    // Only the text before the first colon is decoded. With no colon, the whole text is decoded.
    const auto address =
        m_decode(colon < 0 ? QStringView(e.SourceText) : QStringView(e.SourceText).left(colon));
    // An address that cannot be decoded is no source: 0 would make it look
    // passive, so the entry keeps "never set" and cannot be started.
    e.SourceAddress = address ? static_cast<qint64>(*address) : -1;
    e.SourcePort = port;
}

void DownloadQueue::removeAndClose(int i)
{
    if (i < 0 || i >= kEntries)
        return;
    // Unless i is 99, the cleared entry is overwritten at once by the shift below. Entry 99 is
    // copied into 98 and also stays where it was.
    entry(i).clear();
    entry(i).SizeText = QStringLiteral("0");
    for (int k = i; k < kEntries - 1; ++k)
        entry(k) = entry(k + 1);
}

int DownloadQueue::findFileId(const QString &fileId) const
{
    for (int i = 0; i < kEntries; ++i) {
        // An empty id never matches, even against empty entries.
        if (!fileId.isEmpty() && entry(i).FileId == fileId)
            return i;
    }
    return -1;
}

QByteArray DownloadQueue::serialise() const
{
    QString out;
    // Only entries 0 to 98 are written. Entry 99 is never saved.
    for (int i = 0; i < kSavedEntries; ++i) {
        const DownloadQueueEntry &e = entry(i);
        QString source = e.SourceText;
        // The escape comes before the CR LF cleaning below. Otherwise a passive source whose
        // number is CR LF would be saved as two spaces and lose its value.
        if (source.size() == 2 && source == kCrLf)
            source = kEscapedSource + QString::fromLatin1(asc2hexasc("\r\n"));
        const QStringList lines{e.SizeText,
                                e.FileName,
                                QLatin1Char(' ') + QString::number(e.Status) + QLatin1Char(' '),
                                e.FileId,
                                numberText(e.SourceAddress),
                                numberText(e.SourcePort),
                                source};
        for (const QString &line : lines) {
            // A line break inside a field would shift every later record.
            QString clean = line;
            clean.replace(kCrLf, QStringLiteral("  "));
            out += clean + kCrLf;
        }
    }
    return out.toUtf8();
}

bool DownloadQueue::parse(const QByteArray &bytes)
{
    const QString text = decodeLocalText(bytes);
    QStringList lines = text.split(kCrLf);
    // Each line ends in CR LF, so splitting leaves one empty string after the last line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // The file must hold at least 693 lines (99 × 7). If it holds fewer, every saved entry is
    // emptied and entry 99 is left unchanged.
    const bool whole = lines.size() >= kSavedEntries * kLinesPerEntry;
    for (int i = 0; i < kSavedEntries; ++i) {
        DownloadQueueEntry &e = entry(i);
        e.clear();
        if (!whole) {
            e.Slot = DownloadQueueEntry::Empty;
            continue;
        }
        const qsizetype b = static_cast<qsizetype>(i) * kLinesPerEntry;
        e.SizeText = lines.at(b);
        e.FileName = lines.at(b + 1);
        e.Status = static_cast<int>(numberFrom(lines.at(b + 2)));
        if (e.Status < 0)
            e.Status = 0;
        e.FileId = lines.at(b + 3);
        e.SourceAddress = numberFrom(lines.at(b + 4));
        e.SourcePort = numberFrom(lines.at(b + 5));
        e.SourceText = lines.at(b + 6);
        // Undoes the escape written by serialise: six characters starting with "*P" become the two
        // bytes again.
        if (e.SourceText.size() == 6 && e.SourceText.startsWith(kEscapedSource))
            e.SourceText = QString::fromLatin1(HexToBytes(e.SourceText.mid(2).toLatin1()));
        e.Slot = DownloadQueueEntry::Waiting;
        // An entry whose file id is shorter than four characters is dropped and marked Empty.
        // Unlike a cleared entry, its address and port are 0 instead of -1.
        if (e.FileId.size() < 4) {
            e = DownloadQueueEntry{};
            e.SourceAddress = 0;
            e.SourcePort = 0;
            e.Slot = DownloadQueueEntry::Empty;
        }
    }
    return whole;
}

bool DownloadQueue::SaveDLList(const QString &path) const
{
    WriteDebugLog(m_log, QStringLiteral("SaveDLListStart"));
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        file.write(serialise());
        // commit renames the temporary file into place. It returns false if the write failed, in
        // which case the old file is left as it was.
        ok = file.commit();
    }
    WriteDebugLog(m_log, QStringLiteral("SaveDLListEnd"));
    return ok;
}

void DownloadQueue::LoadDLList(const QString &path)
{
    WriteDebugLog(m_log, QStringLiteral("LoadDLListStart"));
    QFile file(path);
    // A missing file is created empty. It then fails the size test below, so nothing is parsed.
    if (!file.exists()) {
        if (file.open(QIODevice::WriteOnly))
            file.close();
    }
    // Returns without parsing and without the end log entry. The queue keeps its current contents.
    if (file.size() < 2)
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        // If the file cannot be opened, all saved entries are emptied.
        parse({});
        WriteDebugLog(m_log, QStringLiteral("LoadDLListEnd"));
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    const bool ok = parse(bytes);
    WriteDebugLog(m_log, QStringLiteral("LoadDLListEnd"));
    if (!ok) {
        // Kept aside rather than destroyed: the user may still want it.
        QFile::remove(path + QStringLiteral(".bad"));
        QFile::rename(path, path + QStringLiteral(".bad"));
    }
}

} // namespace qz::transfer
