#pragma once

#include "desktop/share_path_walk.h"

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QTreeView;

namespace qz {

class AlertSink;

// "Add Share Path(s)": the user picks a folder in a location list and a
// folder tree (the files of the folder are listed beside it, read-only), or
// types or pastes its path, and presses OK to add it, and with "Share
// sub-folders as well." every folder below it, to the share-path list. The
// dialog opens on the start folder it is given, else on the last shared
// folder that still exists, else on the home folder. Entries already in the list are not added
// again. The sub-folder walk runs off the window's thread; Cancel during the
// walk abandons it and changes nothing.
class AddSharePathsDialog final : public QDialog
{
    Q_OBJECT
public:
    AddSharePathsDialog(QStringList sharePaths, AlertSink *alerts, QWidget *parent = nullptr,
                        const QString &startFolder = QString());

    // The share-path list, with what OK added once the dialog is accepted.
    const QStringList &sharePaths() const { return m_sharePaths; }

    // The chosen folder, as the label under the tree shows it.
    QString currentFolder() const;
    void setCurrentFolder(const QString &folder);

    bool isAdding() const { return m_walk.isRunning(); }

    // The path field's caption and the hint it shows while empty, in the
    // user's language.
    void setPathFieldTexts(const QString &caption, const QString &hint);
    // The home folder's name among the places ("Home") and the alert for a
    // typed folder that does not exist ("There is no folder %1."), in the
    // user's language.
    void setPlaceTexts(const QString &home, const QString &noFolder);

    // Where the dialog opens: startFolder when it is a folder, else the last
    // entry of the share-path list that is one, else the home folder.
    static QString openingFolder(const QStringList &sharePaths, const QString &startFolder);

    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fillLocations();
    int locationIndexFor(const QString &folder) const;
    void showLocation(const QString &root);
    void locationChosen(int index);
    void folderSelected(const QModelIndex &index);
    void useFolder(const QString &folder);
    void revealCurrentFolder();
    void okPressed();
    // The typed path: true when it names a folder, which becomes the chosen
    // one; an alert and false when it names none.
    bool goToTypedFolder();
    void walkFinished(const QString &folder, const QStringList &subFolders);
    void setAdding(bool adding);

    QStringList m_sharePaths;
    AlertSink *m_alerts;
    QString m_homeWord = QStringLiteral("Home");
    QString m_noFolderText = QStringLiteral("There is no folder %1.");
    QString m_current; // Qt separators, no trailing one
    int m_locationIndex = -1;
    bool m_revealing = false;     // the tree follows m_current, not the other way
    bool m_followCurrent = false; // keep the chosen folder in view while the tree fills

    QComboBox *m_locations;
    QFileSystemModel *m_folderModel;
    QTreeView *m_folders;
    QFileSystemModel *m_fileModel;
    QListView *m_files;
    QLineEdit *m_pathEdit;
    QLabel *m_pathLabel;
    QLabel *m_folderLabel;
    QCheckBox *m_shareSubFolders;
    QDialogButtonBox *m_buttons;
    SubFolderWalk m_walk;
};

} // namespace qz
