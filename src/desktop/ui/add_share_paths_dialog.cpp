/*
 * Builds the Add Share Path(s) dialog from a location combo, a folder tree and a file list, each
 * list backed by its own QFileSystemModel, and keeps them and the path field in step with one
 * chosen folder, m_current. Choosing a location, clicking in the tree and typing a path all end in
 * useFolder. revealCurrentFolder moves the tree to m_current, guarded by m_revealing so the tree's
 * own selection signal does not feed back. OK either adds the folder alone at once or starts a
 * SubFolderWalk and finishes in walkFinished. done cancels a running walk when the dialog is
 * rejected.
 */
#include "desktop/ui/add_share_paths_dialog.h"

#include "protocol/alert_sink.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QTreeView>

namespace qz {

namespace {

// Absolute, with . and .. resolved and Qt separators, so paths from the models, the combo and the
// user compare as plain texts; "/home/dora/../dora/" becomes "/home/dora".
QString cleanAbsolute(const QString &folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

// The added slash keeps "/mnt/data" from counting as inside "/mnt/d"; a root that already ends in
// one, such as "/", is used as it is.
bool isInside(const QString &folder, const QString &root)
{
    if (folder == root)
        return true;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return folder.startsWith(prefix);
}

bool isMountedDrive(const QStorageInfo &volume)
{
#if defined(Q_OS_LINUX)
    // The file-system root is listed already; of the other mounts only the
    // drives a user would share from (removable media, added disks).
    const QString root = volume.rootPath();
    return root.startsWith(QStringLiteral("/media/")) || root.startsWith(QStringLiteral("/mnt/")) ||
           root.startsWith(QStringLiteral("/run/media/"));
#else
    Q_UNUSED(volume);
    // Elsewhere every volume passes this check.
    return true;
#endif
}

// The home folder as the places list names it: "Home (/home/dora)".
QString homePlace(const QString &word, const QString &home)
{
    return QStringLiteral("%1 (%2)").arg(word, QDir::toNativeSeparators(home));
}

} // namespace

// Every widget and model is created with the dialog as parent, so they are deleted along with it.
AddSharePathsDialog::AddSharePathsDialog(QStringList sharePaths, AlertSink *alerts, QWidget *parent,
                                         const QString &startFolder)
    : QDialog(parent)
    , m_sharePaths(std::move(sharePaths))
    , m_alerts(alerts)
    , m_locations(new QComboBox(this))
    , m_folderModel(new QFileSystemModel(this))
    , m_folders(new QTreeView(this))
    , m_fileModel(new QFileSystemModel(this))
    , m_files(new QListView(this))
    , m_pathEdit(new QLineEdit(this))
    , m_pathLabel(new QLabel(QStringLiteral("&Folder:"), this))
    , m_folderLabel(new QLabel(this))
    , m_shareSubFolders(new QCheckBox(QStringLiteral("Share sub-folders as well."), this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowTitle(QStringLiteral("Add Share Path(s)"));
    setModal(true);

    m_locations->setObjectName(QStringLiteral("locations"));
    m_folders->setObjectName(QStringLiteral("folders"));
    m_files->setObjectName(QStringLiteral("files"));
    m_folderLabel->setObjectName(QStringLiteral("currentFolder"));
    m_pathEdit->setObjectName(QStringLiteral("pathEdit"));
    m_pathEdit->setPlaceholderText(QStringLiteral("Type or paste a folder, then Enter"));
    m_pathEdit->setClearButtonEnabled(true);
    // The filter sees Enter in the field before the dialog's default button can take it.
    m_pathEdit->installEventFilter(this);
    m_shareSubFolders->setObjectName(QStringLiteral("shareSubFolders"));

    // The tree lists folders only and the view beside it files only; both models are read-only so
    // neither view can rename or move entries.
    m_folderModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    m_folderModel->setReadOnly(true);
    m_folders->setModel(m_folderModel);
    // Only the name column stays; the other columns and the header are hidden.
    for (int column = 1; column < m_folderModel->columnCount(); ++column)
        m_folders->hideColumn(column);
    m_folders->header()->hide();

    m_fileModel->setFilter(QDir::Files | QDir::NoDotAndDotDot);
    m_fileModel->setReadOnly(true);
    m_files->setModel(m_fileModel);
    m_files->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_files->setSelectionMode(QAbstractItemView::NoSelection);

    m_folderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_folderLabel->setWordWrap(true);
    m_shareSubFolders->setChecked(true);

    m_pathLabel->setBuddy(m_pathEdit);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(m_pathLabel);
    pathRow->addWidget(m_pathEdit, 1);

    auto *layout = new QGridLayout(this);
    // The path row spans both columns; locations and tree sit on the left, the file list on the
    // right across rows 1 and 2, and row 2 takes the spare height.
    layout->addLayout(pathRow, 0, 0, 1, 2);
    layout->addWidget(m_locations, 1, 0);
    layout->addWidget(m_folders, 2, 0);
    layout->addWidget(m_files, 1, 1, 2, 1);
    layout->addWidget(m_folderLabel, 3, 0, 1, 2);
    layout->addWidget(m_shareSubFolders, 4, 0, 1, 2);
    layout->addWidget(m_buttons, 5, 0, 1, 2);
    layout->setRowStretch(2, 1);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(1, 1);
    resize(640, 440);

    // Filled before currentIndexChanged is connected, so adding the first item does not call
    // locationChosen.
    fillLocations();

    connect(m_locations, &QComboBox::currentIndexChanged, this,
            &AddSharePathsDialog::locationChosen);
    // Moves of the tree's current row become the chosen folder through folderSelected, unless
    // revealCurrentFolder is the one moving it.
    connect(m_folders->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { folderSelected(current); });
    connect(m_buttons, &QDialogButtonBox::accepted, this, &AddSharePathsDialog::okPressed);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &AddSharePathsDialog::reject);
    // The tree fills in the background; once the folders leading to the
    // chosen one are read, open the branch down to it.
    connect(m_folderModel, &QFileSystemModel::directoryLoaded, this, [this](const QString &dir) {
        if (isInside(m_current, dir))
            revealCurrentFolder();
    });
    // The model sorts after it has read a folder, which moves rows; keep the
    // chosen folder in view until the user scrolls or clicks in the tree.
    connect(m_folderModel, &QAbstractItemModel::layoutChanged, this, [this] {
        if (m_followCurrent && m_folders->currentIndex().isValid())
            m_folders->scrollTo(m_folders->currentIndex(), QAbstractItemView::PositionAtCenter);
    });
    // Clicks and wheel turns reach the viewport, keys reach the tree itself, so both are watched
    // to stop the follow-scroll.
    m_folders->viewport()->installEventFilter(this);
    m_folders->installEventFilter(this);
    connect(&m_walk, &SubFolderWalk::finished, this, &AddSharePathsDialog::walkFinished);

    // Runs after every connection is made, so the directoryLoaded of the first folder's branch can
    // reveal it.
    setCurrentFolder(openingFolder(m_sharePaths, startFolder));
}

void AddSharePathsDialog::setPathFieldTexts(const QString &caption, const QString &hint)
{
    m_pathLabel->setText(caption);
    m_pathEdit->setPlaceholderText(hint);
}

void AddSharePathsDialog::setPlaceTexts(const QString &home, const QString &noFolder)
{
    m_homeWord = home;
    m_noFolderText = noFolder;
    // The home entry is found by its data, the cleaned home path fillLocations stored, and only
    // its text changes.
    const int i = m_locations->findData(cleanAbsolute(QDir::homePath()));
    if (i >= 0)
        m_locations->setItemText(i, homePlace(home, m_locations->itemData(i).toString()));
}

QString AddSharePathsDialog::openingFolder(const QStringList &sharePaths,
                                           const QString &startFolder)
{
    if (!startFolder.isEmpty() && QFileInfo(startFolder).isDir())
        return startFolder;
    // The next folder to share is most often beside the last one.
    for (auto it = sharePaths.crbegin(); it != sharePaths.crend(); ++it) {
        // Empty and relative entries are passed over; the first existing folder from the end wins,
        // so ["/a", "/gone"] gives "/a" once "/gone" no longer exists.
        if (!it->isEmpty() && QFileInfo(*it).isAbsolute() && QFileInfo(*it).isDir())
            return *it;
    }
    return QDir::homePath();
}

void AddSharePathsDialog::fillLocations()
{
    const QString home = cleanAbsolute(QDir::homePath());
    // Home comes first, its cleaned path as data; its text uses m_homeWord, which setPlaceTexts
    // can replace later.
    m_locations->addItem(homePlace(m_homeWord, home), home);
    // Home and the file-system root are kept out of the volume loop below, which would otherwise
    // list them again.
    const QStringList fixed{home, QDir::rootPath()};
#if !defined(Q_OS_WIN)
    // Outside Windows the file-system root gets its own entry.
    m_locations->addItem(QDir::toNativeSeparators(QDir::rootPath()), QDir::rootPath());
#endif
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        // The findData check stops one mount point from appearing twice when the system reports it
        // more than once.
        if (!volume.isValid() || !volume.isReady() || fixed.contains(root) ||
            !isMountedDrive(volume) || m_locations->findData(root) >= 0)
            continue;
        // A labelled volume reads as "name (root)", an unlabelled one as its root alone.
        const QString name =
            volume.name().isEmpty()
                ? QDir::toNativeSeparators(root)
                : QStringLiteral("%1 (%2)").arg(volume.name(), QDir::toNativeSeparators(root));
        m_locations->addItem(name, root);
    }
}

// The location whose root is the longest prefix wins: with "/" and "/home/dora" listed,
// "/home/dora/music" picks the home entry (10 characters beat 1). It returns -1 when no entry
// holds the folder.
int AddSharePathsDialog::locationIndexFor(const QString &folder) const
{
    int best = -1;
    qsizetype bestLength = -1;
    for (int i = 0; i < m_locations->count(); ++i) {
        const QString root = m_locations->itemData(i).toString();
        if (isInside(folder, root) && root.size() > bestLength) {
            best = i;
            bestLength = root.size();
        }
    }
    return best;
}

void AddSharePathsDialog::showLocation(const QString &root)
{
    // The model starts reading the location in the background; the tree then shows only what lies
    // under it.
    m_folderModel->setRootPath(root);
    m_folders->setRootIndex(m_folderModel->index(root));
}

QString AddSharePathsDialog::currentFolder() const
{
    return QDir::toNativeSeparators(m_current);
}

void AddSharePathsDialog::setCurrentFolder(const QString &folder)
{
    // A path that is not a folder is ignored and the current choice stays.
    const QString path = cleanAbsolute(folder);
    if (!QFileInfo(path).isDir())
        return;

    const int location = locationIndexFor(path);
    // The combo only moves when the folder lies in another location; its signal is blocked so
    // locationChosen does not reset the choice to that location's root.
    if (location >= 0 && location != m_locationIndex) {
        const QSignalBlocker block(m_locations);
        m_locations->setCurrentIndex(location);
        m_locationIndex = location;
        showLocation(m_locations->itemData(location).toString());
    }

    useFolder(path);
    revealCurrentFolder();
}

void AddSharePathsDialog::revealCurrentFolder()
{
    // The index is invalid while the model has not yet read the folders on the way down;
    // directoryLoaded calls back here once they are read.
    const QModelIndex index = m_folderModel->index(m_current);
    const QModelIndex root = m_folders->rootIndex();
    // Set around the calls below so folderSelected ignores the current-row changes they cause.
    m_revealing = true;
    if (index.isValid() && index != root) {
        for (QModelIndex p = index.parent(); p.isValid() && p != root; p = p.parent())
            m_folders->expand(p);
        m_folders->setCurrentIndex(index);
        m_folders->scrollTo(index, QAbstractItemView::PositionAtCenter);
        // From here the layoutChanged handler re-centres the folder until the user touches the
        // tree.
        m_followCurrent = true;
    } else {
        // The location root itself, or a folder not read yet, leaves no row current.
        m_folders->setCurrentIndex(QModelIndex());
    }
    m_revealing = false;
}

void AddSharePathsDialog::useFolder(const QString &folder)
{
    m_current = folder;
    // The file list has its own model rooted at the folder, so listing its files does not change
    // the tree's model root.
    m_fileModel->setRootPath(folder);
    m_files->setRootIndex(m_fileModel->index(folder));
    m_folderLabel->setText(QDir::toNativeSeparators(folder));
    m_pathEdit->setText(QDir::toNativeSeparators(folder));
}

bool AddSharePathsDialog::goToTypedFolder()
{
    // A leading "~" or "~/" becomes the home folder; "~dora" stays as typed and then fails the
    // absolute check.
    QString typed = m_pathEdit->text().trimmed();
    if (typed == u'~' || typed.startsWith(QStringLiteral("~/")))
        typed.replace(0, 1, QDir::homePath());
    typed = QDir::fromNativeSeparators(typed);
    const QFileInfo info(typed);
    // The alert quotes the text as typed; focus and selection return to the field so it can be
    // retyped at once.
    if (typed.isEmpty() || !info.isAbsolute() || !info.isDir()) {
        if (m_alerts)
            m_alerts->ShowAlert(AlertSink::Alert, m_noFolderText.arg(m_pathEdit->text().trimmed()));
        m_pathEdit->setFocus();
        m_pathEdit->selectAll();
        return false;
    }
    // Entering the folder already chosen changes nothing, so the tree is not moved again.
    if (cleanAbsolute(typed) != m_current)
        setCurrentFolder(typed);
    return true;
}

void AddSharePathsDialog::locationChosen(int index)
{
    const QString root = m_locations->itemData(index).toString();
    const QFileInfo info(root);
    if (root.isEmpty() || !info.isDir() || !info.isReadable()) {
        if (m_alerts)
            m_alerts->ShowAlert(AlertSink::Alert, QStringLiteral("Device ") +
                                                      QDir::toNativeSeparators(root) +
                                                      QStringLiteral(" is unavailable."));
        // Back to the location that holds the chosen folder.
        const QSignalBlocker block(m_locations);
        // The combo goes back, with its signal blocked, to the location that holds the chosen
        // folder, which stays as it was.
        m_locations->setCurrentIndex(m_locationIndex);
        return;
    }
    m_locationIndex = index;
    showLocation(root);
    // The location's root becomes the chosen folder.
    useFolder(cleanAbsolute(root));
    revealCurrentFolder();
}

void AddSharePathsDialog::folderSelected(const QModelIndex &index)
{
    if (m_revealing)
        return;
    // An index without a path leaves the choice as it was.
    const QString path = m_folderModel->filePath(index);
    if (!path.isEmpty())
        useFolder(path);
}

void AddSharePathsDialog::okPressed()
{
    // OK while a walk runs, or before any folder is chosen, does nothing.
    if (isAdding() || m_current.isEmpty())
        return;
    // A path typed but not yet entered is the folder meant.
    if (QDir::fromNativeSeparators(m_pathEdit->text().trimmed()) != m_current && !goToTypedFolder())
        return;
    if (!m_shareSubFolders->isChecked()) {
        // Without sub-folders the list changes at once; withAddedSharePaths leaves it as it is
        // when the stored form of the folder is already there.
        m_sharePaths = withAddedSharePaths(m_sharePaths, sharePathText(m_current), {});
        accept();
        return;
    }
    // Controls are disabled before the walk starts; its result comes back through walkFinished on
    // this thread.
    setAdding(true);
    m_walk.start(m_current);
}

void AddSharePathsDialog::walkFinished(const QString &folder, const QStringList &subFolders)
{
    setAdding(false);
    // The folder comes from the signal, the one the walk started from.
    m_sharePaths = withAddedSharePaths(m_sharePaths, sharePathText(folder), subFolders);
    accept();
}

void AddSharePathsDialog::setAdding(bool adding)
{
    m_locations->setEnabled(!adding);
    m_pathEdit->setEnabled(!adding);
    m_folders->setEnabled(!adding);
    m_shareSubFolders->setEnabled(!adding);
    // Only OK is disabled; Cancel stays live so the user can abandon the walk through done.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!adding);
    if (adding)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

bool AddSharePathsDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Enter in the path field goes to the folder; it does not press OK.
    if (watched == m_pathEdit) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                goToTypedFolder();
                // Returning true swallows the key, so the dialog's default OK button is not
                // pressed.
                return true;
            }
        }
        return QDialog::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::KeyPress:
        // A click, wheel turn or key in the tree ends the follow-scroll that layoutChanged does.
        m_followCurrent = false;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void AddSharePathsDialog::done(int result)
{
    // Only a non-accepted result cancels; walkFinished ends adding itself before it accepts.
    if (result != Accepted && isAdding()) {
        m_walk.cancel();
        setAdding(false);
    }
    QDialog::done(result);
}

} // namespace qz
