/*
 * Paints a colour swatch as a rounded tile that fades from a bright to a dim colour, with a thick
 * highlighted frame for the first mark and a bar beneath for the second, and turns clicks and keys
 * into one chosen signal. The left button runs through the normal button handling, so clicked
 * fires before chosen(false). The right button is taken at press and answered at release with
 * chosen(true).
 */
#include "settings/ui/swatch_button.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace qz {

SwatchButton::SwatchButton(QColor bright, QColor dim, QWidget *parent)
    : QAbstractButton(parent)
    , m_bright(bright)
    , m_dim(dim)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SwatchButton::setMarks(bool first, bool second)
{
    if (first == m_first && second == m_second)
        return;
    m_first = first;
    m_second = second;
    update();
}

QSize SwatchButton::sizeHint() const
{
    // With a 16 px font height the hint is 32 px wide and 40 px high.
    const int h = fontMetrics().height();
    return {h * 2, h * 2 + h / 2};
}

void SwatchButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The bottom sixth holds the second mark's bar. At 40 px high the bar is 6 px, the tile spans
    // y 3 to 31, and the bar fills y 33 to 38.
    const int bar = height() / 6;
    const QRectF tile = QRectF(rect()).adjusted(3, 3, -3, -3 - bar);
    QLinearGradient g(tile.topLeft(), tile.bottomLeft());
    g.setColorAt(0, m_bright);
    g.setColorAt(1, m_dim);
    p.setBrush(g);
    p.setPen(QPen(m_first ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid),
                  m_first ? 3 : 1));
    p.drawRoundedRect(tile, 3, 3);
    if (!text().isEmpty()) {
        p.setPen(QColor(40, 40, 40));
        p.drawText(tile, Qt::AlignCenter, text());
    }
    if (m_second)
        p.fillRect(QRectF(tile.left(), height() - bar - 1, tile.width(), bar - 1),
                   palette().color(QPalette::Highlight));
    if (hasFocus()) {
        QStyleOptionFocusRect o;
        o.initFrom(this);
        o.rect = rect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, this);
    }
}

void SwatchButton::mousePressEvent(QMouseEvent *event)
{
    // The second button's press is ours too, so that its release comes here.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void SwatchButton::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the button lets the base class end the press without a click, and nothing
    // is emitted.
    if (!rect().contains(event->position().toPoint()))
        return QAbstractButton::mouseReleaseEvent(event);
    if (event->button() == Qt::RightButton) {
        Q_EMIT chosen(true);
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        Q_EMIT chosen(false);
}

void SwatchButton::keyPressEvent(QKeyEvent *event)
{
    // These keys never reach the base class, so a keyboard choice emits chosen but not clicked.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        Q_EMIT chosen(event->modifiers().testFlag(Qt::ShiftModifier));
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace qz
