#include "share/browse_list.h"

#include "core/debug_log.h"
#include "core/download_queue_sink.h"
#include "core/file_name_sanitiser.h"
#include "protocol/alert_sink.h"
#include "protocol/cp1252.h"
#include "protocol/field_encodings.h"
#include "settings/settings.h"
#include "share/file_icons.h"
#include "share/file_id.h"
#include "share/peer_address_code.h"

#include <algorithm>

namespace qz::share {

namespace {
constexpr qsizetype kPathOffset = 2 + kFileIdBytes;
constexpr quint32 kLoopback = 0x7F000001u;
} // namespace

BrowseList::BrowseList(QByteArray block)
    : m_block(std::move(block))
{
    qsizetype at = 0;
    while (at + 2 <= m_block.size()) {
        const qsizetype n =
            (static_cast<quint8>(m_block[at]) << 8) | static_cast<quint8>(m_block[at + 1]);
        if (n < kFileIdBytes || at + 2 + n > m_block.size())
            break; // a damaged record ends the usable list
        m_starts.push_back(at);
        at += 2 + n;
    }
}

qsizetype BrowseList::recordEnd(qsizetype start) const
{
    return start + 2 +
           ((static_cast<quint8>(m_block[start]) << 8) | static_cast<quint8>(m_block[start + 1]));
}

QList<BrowseNode> BrowseList::SHOWPATHLIST() const
{
    QList<BrowseNode> nodes;
    QSet<QString> seen;
    for (size_t i = 0; i < m_starts.size(); ++i) {
        const qsizetype start = m_starts[i];
        const qsizetype end = recordEnd(start);
        const QString path = cp1252::decode(
            QByteArrayView(m_block).sliced(start + kPathOffset, end - start - kPathOffset));
        const qsizetype last = path.lastIndexOf(QLatin1Char('\\'));
        if (last < 0)
            continue;
        // Each leading part of the folder path, ending in a backslash.
        qsizetype from = 0;
        QString parent;
        while (from <= last) {
            const qsizetype slash = path.indexOf(QLatin1Char('\\'), from);
            const QString key = path.first(slash + 1);
            if (!seen.contains(key)) {
                seen.insert(key);
                BrowseNode node;
                node.key = key;
                if (key.size() < 4) {
                    node.text = shownText(key.first(std::min<qsizetype>(3, key.size())));
                    node.image = IconRoot;
                } else {
                    node.parentKey = parent;
                    node.text = shownText(key.sliced(from, slash - from));
                    node.image = IconFolder;
                }
                nodes << node;
            }
            parent = key;
            from = slash + 1;
        }
    }
    return nodes;
}

QList<BrowseFileRow> BrowseList::listbrowsefiles(const QString &key) const
{
    QList<BrowseFileRow> rows;
    const QByteArray needle = cp1252::encode(key);
    if (needle.isEmpty())
        return rows;
    qsizetype from = 0;
    while (true) {
        const qsizetype hit = m_block.indexOf(needle, from);
        if (hit < 0)
            break;
        // The record holding the occurrence; it is a file of the folder only
        // when its path starts there and goes on without a further backslash.
        auto it = std::upper_bound(m_starts.begin(), m_starts.end(), hit);
        if (it == m_starts.begin())
            break;
        const qsizetype start = *(it - 1);
        const qsizetype end = recordEnd(start);
        if (hit >= end) {
            from = hit + 1; // in a damaged tail
            continue;
        }
        if (hit < start + kPathOffset) {
            from = start + kPathOffset; // inside the record's length or file id
            continue;
        }
        const QByteArrayView path =
            QByteArrayView(m_block).sliced(start + kPathOffset, end - start - kPathOffset);
        if (hit == start + kPathOffset && path.lastIndexOf('\\') == needle.size() - 1) {
            const QByteArrayView id = QByteArrayView(m_block).sliced(start + 2, kFileIdBytes);
            BrowseFileRow row;
            const QString wirePath = cp1252::decode(path);
            row.wireName = wirePath.sliced(needle.size());
            row.fileName = shownText(row.wireName);
            const qsizetype spaced = wirePath.lastIndexOf(QStringLiteral(" \\ "));
            row.toolTip = shownText(spaced < 0 ? wirePath : wirePath.sliced(spaced + 3));
            row.size = sizeOfFileId(id);
            row.sizeText = FormatBytes(row.size);
            row.crc = QString::fromLatin1(fileIdText(id));
            row.icon = iconForExtension(fileTypeOf(row.wireName));
            rows << row;
        }
        from = end; // on to the next record
    }
    return rows;
}

BrowseWindows::BrowseWindows(const Settings &settings, Hooks hooks, const DebugLog *log,
                             AlertSink *alerts, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_hooks(std::move(hooks))
    , m_log(log)
    , m_alerts(alerts)
{}

void BrowseWindows::browseRequest(quint16 user, const QString &nickname, bool userIsPassive)
{
    if (userIsPassive && m_settings.get<SettingKey::PASSCONN>()) {
        if (m_hooks.browseImpossible)
            m_hooks.browseImpossible();
        return;
    }
    if (m_hooks.sendSearch)
        m_hooks.sendSearch(QLatin1Char('@') + QString::number(user) + QLatin1Char(' '));
    if (m_hooks.browseRequestSent)
        m_hooks.browseRequestSent(nickname);
}

int BrowseWindows::LaunchFileBrowser(const QByteArray &block, quint16 user, quint32 address,
                                     quint8 passive, const QString &slotsText, quint16 port)
{
    WriteDebugLog(m_log, QStringLiteral("BrowserStart"));
    int w = -1;
    for (int i = 0; i < kWindows; ++i) {
        if (!m_windows.at(static_cast<size_t>(i)).inUse) {
            w = i;
            break;
        }
    }
    if (w < 0)
        return -1;
    Window &win = m_windows.at(static_cast<size_t>(w));
    win.inUse = true;
    win.list = BrowseList(block);
    win.user = user;
    win.passive = passive;
    win.slotsText = slotsText;
    win.port = port;
    win.nickname = m_hooks.userName ? m_hooks.userName(user) : QString();
    const quint32 shown =
        address == kLoopback && m_hooks.hubRemoteAddress ? m_hooks.hubRemoteAddress() : address;
    win.addressCode = encodePeerAddress(shown);
    WriteDebugLog(m_log, QStringLiteral("BrowserEnd"));
    Q_EMIT windowOpened(w);
    return w;
}

void BrowseWindows::close(int w)
{
    if (w < 0 || w >= kWindows || !m_windows.at(static_cast<size_t>(w)).inUse)
        return;
    m_windows.at(static_cast<size_t>(w)) = Window{};
    Q_EMIT windowClosed(w);
}

int BrowseWindows::windowsInUse() const
{
    return static_cast<int>(
        std::count_if(m_windows.begin(), m_windows.end(), [](const Window &w) { return w.inUse; }));
}

namespace {
QString sourceOf(const BrowseWindows::Window &win)
{
    if (win.passive != 0)
        return QString(QChar(win.user >> 8)) + QChar(win.user & 0xFF);
    return win.addressCode + QLatin1Char(':') + QString::number(win.port);
}
} // namespace

QList<BrowseFileRow> BrowseWindows::files(int w, const QString &key)
{
    WriteDebugLog(m_log, QStringLiteral("LBFStart"));
    QList<BrowseFileRow> rows = window(w).list.listbrowsefiles(key);
    for (BrowseFileRow &row : rows) {
        row.partial = m_hooks.isPartial && m_hooks.isPartial(row.crc);
        if (m_queue)
            m_queue->addKnownSource(row.crc, SanitiseFileName(row.wireName, row.crc),
                                    QStringLiteral("%1").arg(row.size, 10, 10, QLatin1Char('0')),
                                    sourceOf(window(w)));
    }
    WriteDebugLog(m_log, QStringLiteral("LBFPART4"));
    return rows;
}

bool BrowseWindows::download(int w, const BrowseFileRow &row, bool immediate)
{
    const Window &win = window(w);
    if (win.passive != 0 && m_settings.get<SettingKey::PASSCONN>()) {
        if (m_alerts)
            m_alerts->ShowAlert(AlertSink::Alert,
                                QStringLiteral("Passive-to-passive transfers are not possible."));
        return false;
    }
    if (m_queue)
        m_queue->Add2DLQ(row.crc, SanitiseFileName(row.wireName, row.crc),
                         QStringLiteral("%1").arg(row.size, 10, 10, QLatin1Char('0')),
                         sourceOf(win), immediate);
    return true;
}

} // namespace qz::share
