#include "desktop/ui/folder_picker.h"

#include "desktop/share_path_walk.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace qz {

QString PickFolder(const QString &title, const QString &startFolder, QWidget *owner)
{
    // A start folder that no longer exists falls back to home, so the dialog never opens on a
    // missing path.
    const QString start =
        !startFolder.isEmpty() && QFileInfo(startFolder).isDir() ? startFolder : QDir::homePath();
    const QString chosen =
        QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
    // The chosen folder comes back in the form the share-path list keeps.
    return sharePathText(chosen);
}

} // namespace qz
