#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <vector>

namespace qz {
class AlertSink;
class DebugLog;
class DownloadQueueSink;
class Settings;
} // namespace qz

namespace qz::share {

// A folder of a browse list's tree. Keys are full folder paths ending in a
// backslash; a key shorter than 4 characters is a root.
struct BrowseNode
{
    QString key;
    QString parentKey; // empty for a root
    QString text;      // shown: the root's first 3 characters, else the last folder name
    int image = 18;    // 17 root, 18 folder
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

// A browse list kept by its window: the raw record block and where each
// record starts, so a folder listing jumps from one occurrence of the
// folder's key to the next and takes apart only the records found there.
class BrowseList
{
public:
    BrowseList() = default;
    explicit BrowseList(QByteArray block);

    const QByteArray &block() const { return m_block; }
    qsizetype recordCount() const { return static_cast<qsizetype>(m_starts.size()); }

    // SHOWPATHLIST: every folder key once, parents before children.
    QList<BrowseNode> SHOWPATHLIST() const;
    // listbrowsefiles: the files directly in the folder `key`, in list
    // order (the window puts each at the top, so it shows them reversed).
    QList<BrowseFileRow> listbrowsefiles(const QString &key) const;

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

    struct Window
    {
        bool inUse = false;
        BrowseList list;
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

    QList<BrowseNode> tree(int w) const { return window(w).list.SHOWPATHLIST(); }
    // Lists a folder and tells the download queue of every file as a source.
    QList<BrowseFileRow> files(int w, const QString &key);
    // Double click / "Add to Download Queue" / "Download Now" on one file.
    bool download(int w, const BrowseFileRow &row, bool immediate);

Q_SIGNALS:
    void windowOpened(int window);
    void windowClosed(int window);

private:
    const Settings &m_settings;
    Hooks m_hooks;
    const DebugLog *m_log;
    AlertSink *m_alerts;
    DownloadQueueSink *m_queue = nullptr;
    std::array<Window, kWindows> m_windows;
};

} // namespace qz::share
