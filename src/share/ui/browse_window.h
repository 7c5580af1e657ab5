#pragma once

#include "share/browse_list.h"

#include <QWidget>

#include <array>

class QLabel;
class QMenu;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

namespace qz {
class Settings;
}

namespace qz::share {

// One browse window: the sharer's folder tree on the left, the chosen
// folder's files on the right, a status line below.
class BrowseWindow final : public QWidget
{
    Q_OBJECT
public:
    BrowseWindow(BrowseWindows &windows, int number, Settings &settings, QWidget *parent = nullptr);

    int number() const { return m_number; }
    QTreeWidget *folderTree() const { return m_tree; }
    QTreeWidget *fileList() const { return m_files; }
    QLabel *statusLabel() const { return m_status; }
    // Shown when the list had more folders or deeper ones than the tree takes.
    QLabel *cutNote() const { return m_cutNote; }
    QLabel *waitPanel() const { return m_wait; }
    QMenu *fileMenu() const { return m_menu; }

    // The words the status line and the cut note are made of, in the chosen
    // language ("Browsing:" and "Building folder:" with the folder after
    // them; the note with the folder and level limits for %1 and %2).
    struct Words
    {
        QString browsing = QStringLiteral("Browsing:");
        QString building = QStringLiteral("Building folder:");
        QString cut = QStringLiteral("This list was cut: only the first %1 folders and %2 levels "
                                     "of folders are shown, without the files in the folders "
                                     "left out.");
    };
    void setWords(const Words &words);
    const Words &words() const { return m_words; }

    // SHOWPATHLIST into the tree: the wait panel until the core has built
    // it, then the roots and two levels below them; deeper folders appear
    // as their parents are opened.
    void showTree();
    // A click on a folder: listbrowsefiles into the file list.
    void showFolder(int node);
    // "Add to Download Queue" / "Download Now" on the selected rows; "Download Folder".
    void downloadSelected(bool now);
    void downloadFolder();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void download(QTreeWidgetItem *item, bool now);
    QTreeWidgetItem *addFolder(QTreeWidgetItem *parent, int node);
    void fillChildren(QTreeWidgetItem *item, int levels);
    void showStatus();
    void showCutNote();

    BrowseWindows &m_windows;
    int m_number;
    Settings &m_settings;
    QSplitter *m_splitter;
    QTreeWidget *m_tree;
    QTreeWidget *m_files;
    QLabel *m_status;
    QLabel *m_wait;
    QLabel *m_cutNote;
    QMenu *m_menu;
    QList<BrowseFileRow> m_rows; // in file-list order
    bool m_treeShown = false;    // the core's tree is in the view
    Words m_words;
    QString m_statusFolder;  // the folder the status line names, empty for none
    bool m_building = false; // the status line says the folder is being built
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

// Opens a window for every browse list the core takes in and frees the
// core's slot when the user closes it.
class BrowseWindowHost final : public QObject
{
    Q_OBJECT
public:
    BrowseWindowHost(BrowseWindows &windows, Settings &settings, QObject *parent = nullptr);
    ~BrowseWindowHost() override;
    BrowseWindow *window(int number) const { return m_open.at(static_cast<size_t>(number)); }

Q_SIGNALS:
    // A browse window was made and is about to show: its texts may be set.
    void windowCreated(QWidget *window);

private:
    BrowseWindows &m_windows;
    Settings &m_settings;
    std::array<BrowseWindow *, BrowseWindows::kWindows> m_open{};
};

} // namespace qz::share
