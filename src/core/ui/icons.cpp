/*
 * Supplies the program's icons. It uses a named theme icon when the desktop theme has one,
 * otherwise the current style's standard pixmap. It also paints the application icon at run time.
 */
#include "core/ui/icons.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace qz {

QIcon themedIcon(const QString &themeName, int standardPixmap)
{
    if (QIcon::hasThemeIcon(themeName))
        return QIcon::fromTheme(themeName);
    return QApplication::style()->standardIcon(static_cast<QStyle::StandardPixmap>(standardPixmap));
}

QIcon alertIcon(bool alert)
{
    return alert
               ? themedIcon(QStringLiteral("dialog-warning"), QStyle::SP_MessageBoxWarning)
               : themedIcon(QStringLiteral("dialog-information"), QStyle::SP_MessageBoxInformation);
}

QIcon appIcon()
{
    // Drawn rather than shipped: a rounded blue tile with "QZ".
    QIcon icon;
    // One pixmap for each common size lets QIcon pick a sharp image instead of scaling a single
    // one.
    for (int size : {16, 24, 32, 48, 64, 128}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 0, size);
        g.setColorAt(0, QColor(0x3d, 0x8b, 0xd9));
        g.setColorAt(1, QColor(0x1b, 0x4f, 0x9c));
        p.setBrush(g);
        p.setPen(Qt::NoPen);
        // The half-pixel inset keeps the antialiased edge inside the pixmap. Radius and font size
        // scale with the size: at 16 pixels the text is 16*9/20 = 7 pixels high, the floor.
        p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size * 0.22, size * 0.22);
        QFont f = p.font();
        f.setBold(true);
        f.setPixelSize(qMax(7, size * 9 / 20));
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("QZ"));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

} // namespace qz
