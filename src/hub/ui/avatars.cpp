#include "hub/ui/avatars.h"

#include "hub/user_slot.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace qz {

namespace {

// Every picture is a mix of four independent choices, so the 57 numbers
// give 57 different pictures: 19 tile colours (spread round the colour wheel
// so that neighbours differ), 3 eye styles, 3 mouths and 3 hair styles, the
// last three counted in a mixed base so that each colour repeats with a
// different face.
struct AvatarLook
{
    QColor tile;
    int eyes;
    int mouth;
    int hair;
};

AvatarLook lookOf(int image)
{
    const int i = image - 1;
    const int hue = (i * 360 / 19 * 7) % 360;
    const int face = i / 19 * 9 + i % 9; // 0-26 across the three rounds
    return {QColor::fromHsv(hue, 150 + (i % 3) * 35, 215 - (i / 19) * 25), face % 3, (face / 3) % 3,
            (face / 9 + i) % 3};
}

void drawAvatar(QPainter &p, const AvatarLook &look, qreal s)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(look.tile);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.2, s * 0.2);

    const QRectF head(s * 0.2, s * 0.22, s * 0.6, s * 0.64);
    const QColor hairColour = look.tile.darker(260);
    // Hair behind the head: none, a round crop, or long at the sides.
    p.setBrush(hairColour);
    if (look.hair == 1)
        p.drawEllipse(head.adjusted(-s * 0.04, -s * 0.08, s * 0.04, -s * 0.2));
    else if (look.hair == 2)
        p.drawRoundedRect(head.adjusted(-s * 0.07, -s * 0.07, s * 0.07, s * 0.02), s * 0.2,
                          s * 0.2);
    p.setBrush(QColor(250, 222, 190));
    p.drawEllipse(head);

    const QColor ink(40, 30, 30);
    const qreal eyeY = head.top() + head.height() * 0.42;
    const qreal eyeDx = head.width() * 0.2;
    const qreal cx = head.center().x();
    p.setBrush(ink);
    for (const qreal x : {cx - eyeDx, cx + eyeDx}) {
        switch (look.eyes) {
        case 0:
            p.drawEllipse(QPointF(x, eyeY), s * 0.05, s * 0.05);
            break;
        case 1:
            p.drawRect(QRectF(x - s * 0.06, eyeY - s * 0.015, s * 0.12, s * 0.04));
            break;
        default:
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(x, eyeY), s * 0.075, s * 0.075);
            p.setBrush(ink);
            p.drawEllipse(QPointF(x, eyeY), s * 0.035, s * 0.035);
            break;
        }
    }

    const qreal mouthY = head.top() + head.height() * 0.7;
    const qreal mw = head.width() * 0.36;
    QPen pen(ink, std::max<qreal>(1.0, s * 0.06), Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (look.mouth) {
    case 0: {
        QPainterPath smile;
        smile.moveTo(cx - mw / 2, mouthY - s * 0.03);
        smile.quadTo(cx, mouthY + s * 0.09, cx + mw / 2, mouthY - s * 0.03);
        p.drawPath(smile);
        break;
    }
    case 1:
        p.drawLine(QPointF(cx - mw / 2.5, mouthY), QPointF(cx + mw / 2.5, mouthY));
        break;
    default:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(170, 40, 50));
        p.drawEllipse(QPointF(cx, mouthY), mw / 3, s * 0.06);
        break;
    }
}

} // namespace

QPixmap avatarPixmap(int image, int size)
{
    if (image < 1 || image > kAvatarImageCount || size <= 0)
        return {};
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    drawAvatar(p, lookOf(image), size);
    p.end();
    return pm;
}

QIcon avatarIcon(int image)
{
    if (image < 1 || image > kAvatarImageCount)
        return {};
    static QHash<int, QIcon> cache;
    auto it = cache.find(image);
    if (it == cache.end()) {
        QIcon icon;
        for (int size : {16, 24, 32, 48})
            icon.addPixmap(avatarPixmap(image, size));
        it = cache.insert(image, icon);
    }
    return *it;
}

} // namespace qz
