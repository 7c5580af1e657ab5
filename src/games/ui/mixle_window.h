#pragma once

#include <QWidget>

#include <array>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qz::games {

class Mixle;

// Paints Mixle picture `picture` (0..9, or 10 for the blank one) into a rect.
void paintMixlePicture(QPainter &painter, const QRectF &rect, int picture);

// The 8 x 8 board: each cell shows its picture, shrunk by its inset; the
// selection frame marks the selected cell. Left button swaps, right resets.
class MixleBoard final : public QWidget
{
    Q_OBJECT
public:
    explicit MixleBoard(Mixle &game, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    int cellAt(QPoint point) const;
    QRect cellRect(int cell) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    int cellSize() const;
    Mixle &m_game;
};

// "QZ Secret #1 - 'Mixle'": board, "New Game", instructions, the high-score
// panel and the score and time lines.
class MixleWindow final : public QWidget
{
    Q_OBJECT
public:
    explicit MixleWindow(Mixle &game, QWidget *parent = nullptr);

    MixleBoard *board() const { return m_board; }
    QPushButton *newGameButton() const { return m_newGame; }
    QPushButton *retrieveButton() const { return m_retrieve; }
    QLabel *scoreLabel() const { return m_score; }
    QLabel *timeLabel() const { return m_time; }
    QLabel *finalScoreLabel() const { return m_final; }
    QLabel *highScoreName(int row) const { return m_names.at(static_cast<std::size_t>(row)); }
    QLabel *highScoreScore(int row) const { return m_scores.at(static_cast<std::size_t>(row)); }
    QWidget *highScoreCover() const { return m_cover; }

private:
    void refresh();

    Mixle &m_game;
    MixleBoard *m_board;
    QPushButton *m_newGame;
    QPushButton *m_retrieve;
    QLabel *m_score;
    QLabel *m_time;
    QLabel *m_final;
    QWidget *m_cover;
    QWidget *m_table;
    QPlainTextEdit *m_instructions = nullptr;
    QString m_instructionsShown;
    std::array<QLabel *, 5> m_names{};
    std::array<QLabel *, 5> m_scores{};
};

} // namespace qz::games
