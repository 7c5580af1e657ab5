#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace qz {
class AlertSink;
class DebugLog;
class DownloadQueueSink;
class Settings;
} // namespace qz

namespace qz::share {

// A folder of a browse list's tree. Its key is its full path ending in a
// backslash, a leading part of some record's path, so the node keeps only
// where that key lies in the list's block. A key shorter than 4 characters is
// a root (a drive such as C:\).
struct BrowseNode
{
    int parent = -1;     // -1 for a root
    qsizetype keyAt = 0; // the key's first byte in the block
    int keyLength = 0;   // with its final backslash
    int nameLength = 0;  // the last folder name: the bytes before the final backslash
    int firstChild = -1; // children in the order they were met
    int lastChild = -1;
    int nextSibling = -1;
    int image = 18; // 17 root, 18 folder
};

struct BrowseFileRow
{
    QString fileName; // shown form
    QString wireName;
    QString toolTip;
    QString sizeText;
    QString crc;
    quint32 size = 0;
    int icon = 5;
    bool partial = false;
    bool queued = false;
};

// SHOWPATHLIST's folder tree of one browse list. Each folder is found by its
// parent and its own name, so building costs time and memory in proportion
// to the list's size however deep its paths go. Folders deeper than
// kMaxDepth levels and folders beyond kMaxFolders are left out, and so are
// the files in them; `cut` then tells the window to say so.
struct BrowseTree
{
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxFolders = 50000;

    std::vector<BrowseNode> nodes; // parents before children
    std::vector<int> roots;
    std::vector<int> recordFolder; // per record: its folder's node, -1 when not in the tree
    bool cut = false;
};

// A browse list kept by its window: the raw record block, where each record
// starts, and the folder of each record once the tree is built.
class BrowseList
{
public:
    BrowseList() = default;
    explicit BrowseList(QByteArray block);

    const QByteArray &block() const { return m_block; }
    qsizetype recordCount() const { return static_cast<qsizetype>(m_starts.size()); }

    // SHOWPATHLIST: every folder once, parents before children. Works on the
    // list alone, so a worker thread may run it.
    BrowseTree SHOWPATHLIST() const;

    // A node's key (the full folder path with its final backslash) and the
    // text shown for it: the root's first 3 characters, else the last folder
    // name.
    QString keyOf(const BrowseTree &tree, int node) const;
    QString textOf(const BrowseTree &tree, int node) const;
    // The node whose key is this one; -1 when the tree has none.
    int findKey(const BrowseTree &tree, const QString &key) const;

    // listbrowsefiles: the files directly in the folder `node`, in list
    // order (the window puts each at the top, so it shows them reversed).
    QList<BrowseFileRow> listbrowsefiles(const BrowseTree &tree, int node) const;

private:
    qsizetype recordEnd(qsizetype start) const;

    QByteArray m_block;
    std::vector<qsizetype> m_starts; // record starts; a damaged tail is left out
};

// The browse windows' state: 11 slots, each free or holding one browse list
// with its sharer's details.
class BrowseWindows final : public QObject
{
    Q_OBJECT
public:
    static constexpr int kWindows = 11;

    // A list larger than this has its tree built on a worker thread; the
    // window shows "Please Wait..." until it is ready.
    static constexpr qsizetype kWorkerThreshold = 64 * 1024;

    struct Window
    {
        bool inUse = false;
        std::shared_ptr<const BrowseList> list;
        std::shared_ptr<const BrowseTree> tree; // null while it is being built
        quint64 serial = 0;                     // tells a worker's tree for an earlier list apart
        quint16 user = 0;
        QString addressCode;
        quint8 passive = 0;
        QString slotsText;
        quint16 port = 0;
        QString nickname;
    };

    struct Hooks
    {
        std::function<QString(quint16)> userName;
        std::function<quint32()> hubRemoteAddress;
        std::function<bool(const QString &)> isPartial;
        std::function<bool(const QString &)> sendSearch; // SendSearchRequest("@17 ", 0, 9999, 0)
        // The chat's notices: a request went to this nickname, or a passive
        // user cannot be browsed from a passive client.
        std::function<void(const QString &)> browseRequestSent;
        std::function<void()> browseImpossible;
    };

    BrowseWindows(const Settings &settings, Hooks hooks, const DebugLog *log = nullptr,
                  AlertSink *alerts = nullptr, QObject *parent = nullptr);
    ~BrowseWindows() override;
    void setDownloadQueue(DownloadQueueSink *queue) { m_queue = queue; }
    // The check that marks a row red: a partial download of this CRC here.
    void setPartialCheck(std::function<bool(const QString &)> check)
    {
        m_hooks.isPartial = std::move(check);
    }

    // "Browse Files" on a user of the user list.
    void browseRequest(quint16 user, const QString &nickname, bool userIsPassive);
    // Takes the first free window; -1 (the list dropped) when all 11 are in use.
    int LaunchFileBrowser(const QByteArray &block, quint16 user, quint32 address, quint8 passive,
                          const QString &slotsText, quint16 port);
    void close(int window);
    const Window &window(int w) const { return m_windows.at(static_cast<size_t>(w)); }
    int windowsInUse() const;

    // The window's folder tree; null while a worker still builds it.
    const BrowseTree *tree(int w) const { return window(w).tree.get(); }
    QString keyOf(int w, int node) const;
    QString textOf(int w, int node) const;
    // Lists a folder and tells the download queue of every file as a source.
    QList<BrowseFileRow> files(int w, int node);
    // Waits for the trees being built and delivers them (for tests and shutdown).
    void waitForTrees();
    // Double click / "Add to Download Queue" / "Download Now" on one file.
    bool download(int w, const BrowseFileRow &row, bool immediate);

Q_SIGNALS:
    void windowOpened(int window);
    void windowClosed(int window);
    // The folder tree of a window is ready (at once for a small list).
    void treeReady(int window);

private:
    const Settings &m_settings;
    Hooks m_hooks;
    const DebugLog *m_log;
    AlertSink *m_alerts;
    DownloadQueueSink *m_queue = nullptr;
    std::array<Window, kWindows> m_windows;
    quint64 m_serial = 0;
    QThreadPool m_pool; // last: waited for before the rest goes
};

} // namespace qz::share
