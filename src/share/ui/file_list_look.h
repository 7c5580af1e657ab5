#pragma once

#include <QIcon>
#include <QIdentityProxyModel>

namespace qz::share {

// The picture of an image-list position of the result and browse lists
// (1 audio ... 8 archive, plus 8 when queued; 17 drive, 18 folder).
QIcon fileListIcon(int position);

// Shows the core's icon numbers and red marks as pictures and colours.
class FileListLook final : public QIdentityProxyModel
{
    Q_OBJECT
public:
    FileListLook(int iconRole, int redRole, QObject *parent = nullptr);
    QVariant data(const QModelIndex &index, int role) const override;

private:
    int m_iconRole;
    int m_redRole;
};

} // namespace qz::share
