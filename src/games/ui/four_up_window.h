#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace qz::games {

class FourUp;

// The FourUp board: 7 x 6 cells drawn by the program, the falling counter
// and the cover over the board before a game starts.
class FourUpBoard final : public QWidget
{
    Q_OBJECT
public:
    explicit FourUpBoard(FourUp &game, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    // The cell under a point of the widget, or -1.
    int cellAt(QPoint point) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QRectF cellRect(int cell) const;
    double cellSize() const;

    FourUp &m_game;
};

// The game window "FourUp": board and side panel. Closing it ends the game
// on this side; the message boxes of the game never block.
class FourUpWindow final : public QWidget
{
    Q_OBJECT
public:
    explicit FourUpWindow(FourUp &game, QWidget *parent = nullptr);

    FourUpBoard *board() const { return m_board; }
    QLabel *noteLabel() const { return m_note; }
    QPushButton *playRed() const { return m_red; }
    QPushButton *playYellow() const { return m_yellow; }
    QPushButton *acceptButton() const { return m_accept; }
    QPushButton *refuseButton() const { return m_refuse; }

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    FourUp &m_game;
    FourUpBoard *m_board;
    QWidget *m_panel;
    QLabel *m_note;
    QPushButton *m_red;
    QPushButton *m_yellow;
    QPushButton *m_accept;
    QPushButton *m_refuse;
};

} // namespace qz::games
