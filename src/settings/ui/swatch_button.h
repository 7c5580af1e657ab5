#pragma once

#include <QAbstractButton>
#include <QColor>

namespace qz {

// A colour swatch of the settings window ("Admin Color", "Logo"): drawn by
// the program, a bright colour above a dim one. The first mouse button (or
// Space) chooses it; the second button (or Shift+Space) chooses it the second
// way. A thick frame marks the first choice, a bar below it the second.
class SwatchButton final : public QAbstractButton
{
    Q_OBJECT
public:
    SwatchButton(QColor bright, QColor dim, QWidget *parent = nullptr);

    void setMarks(bool first, bool second);
    bool firstMark() const { return m_first; }
    bool secondMark() const { return m_second; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void chosen(bool secondWay);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QColor m_bright;
    QColor m_dim;
    bool m_first = false;
    bool m_second = false;
};

} // namespace qz
