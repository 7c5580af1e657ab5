#pragma once

#include <QString>

class QWidget;

namespace qz {

// Lets the user choose a folder. Starts in `startFolder` when it exists, else
// in the user's home folder. Returns the folder as the share-path list keeps
// it, or an empty text when the user cancels.
QString PickFolder(const QString &title, const QString &startFolder, QWidget *owner);

} // namespace qz
