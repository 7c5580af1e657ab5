/*
 * Turns the core's numeric picture positions into icons for list views. fileListIcon maps a base
 * position to a themed icon with a standard-style fallback, and for a queued position it draws a
 * green dot over that icon through withTick. FileListLook is an identity proxy that uses
 * fileListIcon for the decoration role, paints flagged rows red and passes every other role
 * through.
 */
#include "share/ui/file_list_look.h"

#include "core/ui/icons.h"
#include "share/file_icons.h"

#include <QApplication>
#include <QBrush>
#include <QPainter>
#include <QStyle>

namespace qz::share {

namespace {
// Works on a 16x16 pixmap of the base icon, so the result has only that size; the dot fills the
// bottom-right quarter, from 8 to 16 on both axes.
QIcon withTick(const QIcon &base)
{
    // A queued row: the same picture with a small green mark.
    QPixmap pm = base.pixmap(16, 16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 160, 60));
    p.drawEllipse(QRectF(8, 8, 8, 8));
    return QIcon(pm);
}
} // namespace

QIcon fileListIcon(int position)
{
    // Both bounds are exclusive: a position equal to kQueuedIconOffset, or at IconRoot and above,
    // is taken as it stands, and a queued position loses the offset to find its base picture.
    const bool queued = position > kQueuedIconOffset && position < IconRoot;
    const int base = queued ? position - kQueuedIconOffset : position;
    QIcon icon;
    switch (base) {
    case IconAudio:
        icon = themedIcon(QStringLiteral("audio-x-generic"), QStyle::SP_MediaVolume);
        break;
    case IconProgram:
        icon = themedIcon(QStringLiteral("application-x-executable"), QStyle::SP_ComputerIcon);
        break;
    case IconImage:
        icon = themedIcon(QStringLiteral("image-x-generic"), QStyle::SP_DesktopIcon);
        break;
    case IconDocument:
        icon = themedIcon(QStringLiteral("text-x-generic"), QStyle::SP_FileDialogDetailedView);
        break;
    case IconVideo:
        icon = themedIcon(QStringLiteral("video-x-generic"), QStyle::SP_MediaPlay);
        break;
    case IconArchive:
        icon = themedIcon(QStringLiteral("package-x-generic"), QStyle::SP_DriveFDIcon);
        break;
    case IconRoot:
        icon = themedIcon(QStringLiteral("drive-harddisk"), QStyle::SP_DriveHDIcon);
        break;
    case IconFolder:
        icon = themedIcon(QStringLiteral("folder"), QStyle::SP_DirIcon);
        break;
    // Any number with no picture of its own, including an unqueued one out of range, gets the
    // generic file icon.
    default:
        icon = themedIcon(QStringLiteral("text-x-generic-template"), QStyle::SP_FileIcon);
        break;
    }
    return queued ? withTick(icon) : icon;
}

FileListLook::FileListLook(int iconRole, int redRole, QObject *parent)
    : QIdentityProxyModel(parent)
    , m_iconRole(iconRole)
    , m_redRole(redRole)
{}

QVariant FileListLook::data(const QModelIndex &index, int role) const
{
    if (role == Qt::DecorationRole) {
        const QVariant n = QIdentityProxyModel::data(index, m_iconRole);
        // A row whose source has no value in the icon role gets no decoration at all.
        return n.isValid() ? QVariant(fileListIcon(n.toInt())) : QVariant();
    }
    if (role == Qt::ForegroundRole && QIdentityProxyModel::data(index, m_redRole).toBool())
        return QBrush(Qt::red);
    return QIdentityProxyModel::data(index, role);
}

} // namespace qz::share
