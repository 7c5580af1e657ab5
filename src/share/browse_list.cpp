/*
 * Parses a received file-list block into record offsets, builds a folder tree from the records'
 * backslash paths, and lists the files of one folder. Each record is a two-byte big-endian length,
 * a file id and a CP1252 path. Tree nodes hold offsets into the block, so a BrowseTree is only
 * meaningful with the BrowseList that built it. BrowseWindows keeps a fixed set of window slots
 * around these lists and feeds the download queue with each window's source.
 */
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

#include <QHash>
#include <QPointer>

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
    // For example, length bytes 00 and 1E give n = 30: the record takes 32 bytes, its path is 30
    // minus kFileIdBytes long, and the next record starts 32 bytes on.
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

namespace {
// A folder is found by its parent and its own name; a root by its whole key.
struct FolderKey
{
    int parent;
    QByteArrayView name;
    bool operator==(const FolderKey &o) const { return parent == o.parent && name == o.name; }
};
size_t qHash(const FolderKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.parent, k.name);
}
} // namespace

BrowseTree BrowseList::SHOWPATHLIST() const
{
    BrowseTree tree;
    // A record with no backslash in its path, or one cut off by a limit, keeps -1 and so shows in
    // no folder.
    tree.recordFolder.assign(m_starts.size(), -1);
    QHash<FolderKey, int> found;
    const char *data = m_block.constData();
    for (size_t i = 0; i < m_starts.size(); ++i) {
        const qsizetype pathAt = m_starts[i] + kPathOffset;
        const QByteArrayView path(data + pathAt, recordEnd(m_starts[i]) - pathAt);
        const qsizetype last = path.lastIndexOf('\\');
        if (last < 0)
            continue;
        // Each leading part of the folder path, ending in a backslash.
        int parent = -1;
        int depth = 0;
        qsizetype from = 0;
        bool whole = true;
        while (from <= last) {
            if (++depth > BrowseTree::kMaxDepth) {
                whole = false;
                break;
            }
            const qsizetype slash = path.indexOf('\\', from);
            const bool root = slash + 1 < 4;
            const FolderKey key{root ? -1 : parent,
                                root ? path.first(slash + 1) : path.sliced(from, slash - from)};
            // The hash keys view bytes of m_block, so each folder becomes one node however many
            // records share it.
            auto it = found.constFind(key);
            int node;
            if (it != found.cend()) {
                node = it.value();
            } else {
                // When kMaxFolders or kMaxDepth is reached, the record stays folderless and the
                // tree is marked cut. Nodes already made for its leading parts are kept.
                if (static_cast<int>(tree.nodes.size()) >= BrowseTree::kMaxFolders) {
                    whole = false;
                    break;
                }
                node = static_cast<int>(tree.nodes.size());
                BrowseNode n;
                n.parent = key.parent;
                n.keyAt = pathAt;
                n.keyLength = static_cast<int>(slash + 1);
                n.nameLength = static_cast<int>(slash - from);
                n.image = root ? IconRoot : IconFolder;
                tree.nodes.push_back(n);
                if (n.parent < 0) {
                    tree.roots.push_back(node);
                } else {
                    BrowseNode &p = tree.nodes[static_cast<size_t>(n.parent)];
                    // Children are chained in the order they are first met, with lastChild kept so
                    // that appending takes constant time.
                    if (p.lastChild < 0)
                        p.firstChild = node;
                    else
                        tree.nodes[static_cast<size_t>(p.lastChild)].nextSibling = node;
                    p.lastChild = node;
                }
                found.insert(key, node);
            }
            parent = node;
            from = slash + 1;
        }
        if (whole)
            tree.recordFolder[i] = parent;
        else
            tree.cut = true;
    }
    return tree;
}

QString BrowseList::keyOf(const BrowseTree &tree, int node) const
{
    const BrowseNode &n = tree.nodes.at(static_cast<size_t>(node));
    return cp1252::decode(QByteArrayView(m_block).sliced(n.keyAt, n.keyLength));
}

QString BrowseList::textOf(const BrowseTree &tree, int node) const
{
    const BrowseNode &n = tree.nodes.at(static_cast<size_t>(node));
    const QByteArrayView key = QByteArrayView(m_block).sliced(n.keyAt, n.keyLength);
    // A root shows at most its first three bytes. Any other folder shows the name just before the
    // key's final backslash; key length 9 and name length 5 give bytes 3 to 7, Music.
    if (n.image == IconRoot)
        return shownText(cp1252::decode(key.first(std::min<qsizetype>(3, key.size()))));
    return shownText(cp1252::decode(key.sliced(key.size() - 1 - n.nameLength, n.nameLength)));
}

int BrowseList::findKey(const BrowseTree &tree, const QString &key) const
{
    const QByteArray wire = cp1252::encode(key);
    // This is a linear scan that compares raw encoded bytes, so a match is exact; the result is -1
    // when no node has that key.
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        const BrowseNode &n = tree.nodes[i];
        if (QByteArrayView(m_block).sliced(n.keyAt, n.keyLength) == wire)
            return static_cast<int>(i);
    }
    return -1;
}

QList<BrowseFileRow> BrowseList::listbrowsefiles(const BrowseTree &tree, int node) const
{
    QList<BrowseFileRow> rows;
    // A recordFolder of a different size marks a tree from another list, which yields no rows.
    if (node < 0 || static_cast<size_t>(node) >= tree.nodes.size() ||
        tree.recordFolder.size() != m_starts.size())
        return rows;
    const int keyLength = tree.nodes.at(static_cast<size_t>(node)).keyLength;
    for (size_t i = 0; i < m_starts.size(); ++i) {
        if (tree.recordFolder[i] != node)
            continue;
        const qsizetype start = m_starts[i];
        const qsizetype end = recordEnd(start);
        const QByteArrayView path =
            QByteArrayView(m_block).sliced(start + kPathOffset, end - start - kPathOffset);
        const QByteArrayView id = QByteArrayView(m_block).sliced(start + 2, kFileIdBytes);
        BrowseFileRow row;
        const QString wirePath = cp1252::decode(path);
        row.wireName = cp1252::decode(path.sliced(keyLength));
        row.fileName = shownText(row.wireName);
        // The tooltip is the text after the last space-backslash-space, or the whole path when
        // there is none.
        const qsizetype spaced = wirePath.lastIndexOf(QStringLiteral(" \\ "));
        row.toolTip = shownText(spaced < 0 ? wirePath : wirePath.sliced(spaced + 3));
        row.size = sizeOfFileId(id);
        row.sizeText = FormatBytes(row.size);
        row.crc = QString::fromLatin1(fileIdText(id));
        row.icon = iconForExtension(fileTypeOf(row.wireName));
        rows << row;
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
{
    // With one thread, large trees are built one after another.
    m_pool.setMaxThreadCount(1);
}

BrowseWindows::~BrowseWindows()
{
    m_pool.waitForDone();
}

void BrowseWindows::browseRequest(quint16 user, const QString &nickname, bool userIsPassive)
{
    // With PASSCONN on, a passive user cannot be browsed. Otherwise the request goes out as a
    // search; user 42 sends "@42 ".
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
    // The first free slot is taken. If every slot is in use, nothing is stored and -1 is returned.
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
    auto list = std::make_shared<const BrowseList>(block);
    win.list = list;
    win.tree.reset();
    win.serial = ++m_serial;
    win.user = user;
    win.passive = passive;
    win.slotsText = slotsText;
    win.port = port;
    win.nickname = m_hooks.userName ? m_hooks.userName(user) : QString();
    // A loopback address is shown as the hub's remote address when that hook is set.
    const quint32 shown =
        address == kLoopback && m_hooks.hubRemoteAddress ? m_hooks.hubRemoteAddress() : address;
    win.addressCode = encodePeerAddress(shown);
    WriteDebugLog(m_log, QStringLiteral("BrowserEnd"));
    // A small block gets its tree at once, so windowOpened and treeReady both fire before the slot
    // number is returned.
    if (block.size() <= kWorkerThreshold) {
        win.tree = std::make_shared<const BrowseTree>(list->SHOWPATHLIST());
        Q_EMIT windowOpened(w);
        Q_EMIT treeReady(w);
        return w;
    }
    // A large list: the window opens with its wait panel while a worker
    // builds the tree; a list closed meanwhile has its tree thrown away.
    Q_EMIT windowOpened(w);
    const quint64 serial = win.serial;
    QPointer<BrowseWindows> self(this);
    // The worker holds the list by shared pointer, so the block stays valid even if the window
    // closes first.
    m_pool.start([self, list, w, serial] {
        auto tree = std::make_shared<const BrowseTree>(list->SHOWPATHLIST());
        // The result is queued to this object's thread. It is dropped if the object is gone, if
        // the slot was closed, or if the slot was reopened under a newer serial.
        QMetaObject::invokeMethod(
            self.data(),
            [self, tree, w, serial] {
                if (!self)
                    return;
                Window &target = self->m_windows.at(static_cast<size_t>(w));
                if (!target.inUse || target.serial != serial)
                    return;
                target.tree = tree;
                Q_EMIT self->treeReady(w);
            },
            Qt::QueuedConnection);
    });
    return w;
}

void BrowseWindows::waitForTrees()
{
    // This waits only for the builds; their queued results still arrive through the event loop.
    m_pool.waitForDone();
}

QString BrowseWindows::keyOf(int w, int node) const
{
    const Window &win = window(w);
    if (!win.tree || !win.list || node < 0 || static_cast<size_t>(node) >= win.tree->nodes.size())
        return {};
    return win.list->keyOf(*win.tree, node);
}

QString BrowseWindows::textOf(int w, int node) const
{
    const Window &win = window(w);
    if (!win.tree || !win.list || node < 0 || static_cast<size_t>(node) >= win.tree->nodes.size())
        return {};
    return win.list->textOf(*win.tree, node);
}

void BrowseWindows::close(int w)
{
    // An out-of-range or unused slot is ignored without a signal. Otherwise the slot is reset,
    // dropping its list and tree, and windowClosed fires.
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
    // A passive window's source is two characters made from the user number's high and low bytes,
    // so 0x0102 gives characters 1 and 2. Otherwise the source is the address code, a colon and
    // the port.
    if (win.passive != 0)
        return QString(QChar(win.user >> 8)) + QChar(win.user & 0xFF);
    return win.addressCode + QLatin1Char(':') + QString::number(win.port);
}
} // namespace

QList<BrowseFileRow> BrowseWindows::files(int w, int node)
{
    WriteDebugLog(m_log, QStringLiteral("LBFStart"));
    const Window &win = window(w);
    if (!win.tree || !win.list)
        return {};
    QList<BrowseFileRow> rows = win.list->listbrowsefiles(*win.tree, node);
    for (BrowseFileRow &row : rows) {
        // Each file is marked partial through the hook and offered to the queue as a known source,
        // with its size padded to ten digits, so 1234 becomes 0000001234.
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
    // A passive window with PASSCONN on is refused with an alert. Otherwise the file is queued
    // with the same source and size form that files uses.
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
