/*
 * Draws the Mixle picture tiles with QPainter and builds two widgets over one Mixle game: a board
 * that paints every cell and passes clicks to the game, and a window that places the board beside
 * a side panel with the logo, New Game, the instructions and the high scores. The window connects
 * its two buttons to game slots and the game's changed signal to refresh, which reads every shown
 * value back from the game and repaints the board. Game state lives only in the Mixle object, and
 * both widgets hold a reference to it, so the game must outlive them.
 */
#include "games/ui/mixle_window.h"

#include "games/mixle.h"
#include "settings/ui/text_binding.h"

#include <QGridLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtMath>

namespace qz::games {

namespace {

// Returns the corners of a regular polygon centred on c with circumradius r. turn is the angle of
// the first corner in radians, and because Qt's y axis points down, -π/2 puts it straight up. For
// example, 4 corners with turn -π/2 give top, right, bottom and left: a diamond.
QPolygonF regular(const QPointF &c, double r, int corners, double turn)
{
    QPolygonF poly;
    for (int i = 0; i < corners; ++i) {
        const double a = turn + 2 * M_PI * i / corners;
        poly << QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    }
    return poly;
}

// Ten points 36° apart, starting straight up at -π/2 and alternating between radius r and 0.45 r.
// The even points are the five tips and the odd points the notches between them.
QPolygonF star(const QPointF &c, double r)
{
    QPolygonF poly;
    for (int i = 0; i < 10; ++i) {
        const double a = -M_PI / 2 + M_PI * i / 5;
        const double rr = i % 2 ? r * 0.45 : r;
        poly << QPointF(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
    }
    return poly;
}

} // namespace

// Saves the painter state and restores it on both return paths, so the caller's pen, brush and
// hints are left as they were. The tile background is always drawn, and the shape goes on top of
// it. For a 48×48 rect the tile is 46×46, r is 46 × 0.34 ≈ 15.6, and the outline is about 1.56 px
// wide.
void paintMixlePicture(QPainter &p, const QRectF &rect, int picture)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile = rect.adjusted(1, 1, -1, -1);
    QLinearGradient bg(tile.topLeft(), tile.bottomRight());
    bg.setColorAt(0, QColor(60, 60, 78));
    bg.setColorAt(1, QColor(30, 30, 42));
    p.setPen(QPen(QColor(90, 90, 110), 1));
    p.setBrush(bg);
    p.drawRoundedRect(tile, tile.width() * 0.12, tile.height() * 0.12);
    // Any number outside 0..kPictures-1 gives the empty tile. The restore is needed here because
    // of the save above.
    if (picture < 0 || picture >= Mixle::kPictures) {
        p.restore();
        return; // the blank picture: the empty tile
    }
    // Indexed by picture; the range check above keeps the index inside the kPictures entries.
    static const QColor colours[Mixle::kPictures] = {
        QColor(230, 50, 50),  QColor(60, 120, 240),  QColor(60, 200, 80),  QColor(250, 210, 40),
        QColor(170, 80, 220), QColor(250, 140, 30),  QColor(40, 210, 220), QColor(245, 110, 180),
        QColor(170, 120, 70), QColor(235, 235, 235),
    };
    const QColor colour = colours[picture];
    const QPointF c = tile.center();
    const double r = std::min(tile.width(), tile.height()) * 0.34;
    // The gradient centre is moved up and left by r/3, so each shape is lit from its top-left.
    QRadialGradient fill(c - QPointF(r / 3, r / 3), r * 1.6);
    fill.setColorAt(0, colour.lighter(160));
    fill.setColorAt(1, colour.darker(120));
    p.setBrush(fill);
    // The outline grows with the shape but is never thinner than 1 px.
    p.setPen(QPen(colour.darker(170), std::max(1.0, r / 10)));
    switch (picture) {
    case 0: // ball
        p.drawEllipse(c, r, r);
        break;
    case 1: // block
        p.drawRoundedRect(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), r / 4, r / 4);
        break;
    case 2: // triangle
        // The apex-up triangle reaches its full radius above the centre but only half of it below
        // (sin 30° = 0.5), so it is moved down by 0.15 r to sit more evenly in the tile.
        p.drawPolygon(regular(c + QPointF(0, r * 0.15), r * 1.1, 3, -M_PI / 2));
        break;
    case 3: // star
        p.drawPolygon(star(c, r * 1.15));
        break;
    case 4: // diamond
        p.drawPolygon(regular(c, r * 1.15, 4, -M_PI / 2));
        break;
    case 5: // hexagon
        // With turn 0 the first corner points right, which gives a hexagon with flat top and
        // bottom edges.
        p.drawPolygon(regular(c, r * 1.05, 6, 0));
        break;
    // The two concentric circles share one path, and the path's default odd-even fill turns the
    // inner circle into a hole.
    case 6: { // ring
        QPainterPath ring;
        ring.addEllipse(c, r, r);
        ring.addEllipse(c, r * 0.5, r * 0.5);
        p.drawPath(ring);
        break;
    }
    case 7: { // heart
        QPainterPath heart;
        heart.moveTo(c.x(), c.y() + r);
        heart.cubicTo(c.x() - r * 1.6, c.y() - r * 0.2, c.x() - r * 0.6, c.y() - r * 1.3, c.x(),
                      c.y() - r * 0.45);
        heart.cubicTo(c.x() + r * 0.6, c.y() - r * 1.3, c.x() + r * 1.6, c.y() - r * 0.2, c.x(),
                      c.y() + r);
        p.drawPath(heart);
        break;
    }
    // The two bars overlap in the middle. Winding fill and simplified() merge them into one
    // outline, so the edges of the overlap are not stroked.
    case 8: { // cross
        const double w = r * 0.42;
        QPainterPath cross;
        cross.addRect(QRectF(c.x() - w, c.y() - r, 2 * w, 2 * r));
        cross.addRect(QRectF(c.x() - r, c.y() - w, 2 * r, 2 * w));
        cross.setFillRule(Qt::WindingFill);
        p.drawPath(cross.simplified());
        break;
    }
    // Every picture number that passes the range check and is not 0 to 8 lands here.
    default: { // crescent moon
        QPainterPath moon;
        moon.addEllipse(c, r, r);
        QPainterPath bite;
        bite.addEllipse(c + QPointF(r * 0.5, -r * 0.3), r * 0.85, r * 0.85);
        // Subtracting a smaller circle moved up and to the right leaves the crescent.
        p.drawPath(moon.subtracted(bite));
        break;
    }
    }
    p.restore();
}

// Context menus are blocked so that a right press acts only as a game move, through
// mousePressEvent.
MixleBoard::MixleBoard(Mixle &game, QWidget *parent)
    : QWidget(parent)
    , m_game(game)
{
    setObjectName(QStringLiteral("mixleBoard"));
    setMinimumSize(8 * 32, 8 * 32);
    setContextMenuPolicy(Qt::PreventContextMenu);
}

QSize MixleBoard::sizeHint() const
{
    return {8 * 48, 8 * 48};
}

// The grid is square and sized to the shorter side, using integer division, so any remainder is an
// unused strip on the right or bottom. For example, 400×390 with 8 cells a side gives 390 / 8 =
// 48. The value never drops below 1, so cellAt never divides by zero.
int MixleBoard::cellSize() const
{
    return std::max(1, std::min(width(), height()) / Mixle::kSide);
}

// Cells are numbered row by row: cell % kSide is the column and cell / kSide is the row.
QRect MixleBoard::cellRect(int cell) const
{
    const int s = cellSize();
    return {(cell % Mixle::kSide) * s, (cell / Mixle::kSide) * s, s, s};
}

// Returns -1 for points outside the grid, including the unused strip. With s = 48 and 8 cells a
// side, the point (100, 50) gives row 1 and column 2, so cell 10.
int MixleBoard::cellAt(QPoint point) const
{
    const int s = cellSize();
    if (point.x() < 0 || point.y() < 0 || point.x() >= s * Mixle::kSide ||
        point.y() >= s * Mixle::kSide)
        return -1;
    return (point.y() / s) * Mixle::kSide + point.x() / s;
}

// Each cell is drawn shrunk by the game's inset. For example, an inset of 120 with s = 48 gives 12
// px on every side and leaves a 24 px tile. Cells shrunk to 1 px or less are not drawn. The
// selection frame is drawn last so it lies on top, and the 1.5 px adjustment keeps the 3 px pen
// inside its cell.
void MixleBoard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(20, 20, 28));
    const int s = cellSize();
    for (int cell = 0; cell < Mixle::kCells; ++cell) {
        // Insets are in units of a 480-unit cell.
        const double inset = m_game.inset(cell) * double(s) / 480.0;
        const QRectF r = QRectF(cellRect(cell)).adjusted(inset, inset, -inset, -inset);
        if (r.width() > 1)
            paintMixlePicture(p, r, m_game.picture(cell));
    }
    if (m_game.selected() >= 0) {
        p.setPen(QPen(QColor(255, 255, 255), 3));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(cellRect(m_game.selected())).adjusted(1.5, 1.5, -1.5, -1.5));
    }
}

// A press reaches the game only when it lands on a cell and the game says it takes clicks. The
// middle and other buttons are ignored. The event is still passed on to QWidget afterwards.
void MixleBoard::mousePressEvent(QMouseEvent *event)
{
    const int cell = cellAt(event->position().toPoint());
    if (cell >= 0 && m_game.boardTakesClicks()) {
        if (event->button() == Qt::LeftButton)
            m_game.leftClick(cell);
        else if (event->button() == Qt::RightButton)
            m_game.rightClick(cell);
    }
    QWidget::mousePressEvent(event);
}

// Qt::Window makes this a top-level window even though it has a parent.
MixleWindow::MixleWindow(Mixle &game, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_game(game)
    , m_board(new MixleBoard(game, this))
    , m_newGame(marked(new QPushButton(this), "mixle.button.newgame"))
    , m_retrieve(marked(new QPushButton(this), "mixle.button.retrieve"))
    , m_score(new QLabel(this))
    , m_time(new QLabel(this))
    , m_final(new QLabel(this))
    , m_cover(new QWidget(this))
    , m_table(new QWidget(this))
{
    setObjectName(QStringLiteral("mixleWindow"));
    markText(this, "mixle.window.title");

    // The picture beside the board: the ten icons in a row of the title.
    auto *logo = new QLabel(this);
    // The logo shows pictures 0, 2, 4, 6 and 8, each in its own 48 px square of a 240×48 pixmap.
    QPixmap pixmap(240, 48);
    pixmap.fill(Qt::transparent);
    {
        // The painter is scoped so that painting ends before the pixmap is handed to the label.
        QPainter p(&pixmap);
        for (int i = 0; i < 5; ++i)
            paintMixlePicture(p, QRectF(i * 48, 0, 48, 48), i * 2);
    }
    logo->setPixmap(pixmap);

    m_instructions = new QPlainTextEdit(this);
    m_instructions->setObjectName(QStringLiteral("mixleInstructions"));
    m_instructions->setReadOnly(true);
    m_instructions->setMinimumWidth(240);

    // The cover, with its text and the Retrieve button, takes the table's place while the high
    // scores are covered; refresh shows exactly one of the two.
    auto *coverLayout = new QVBoxLayout(m_cover);
    coverLayout->setContentsMargins(0, 0, 0, 0);
    auto *coverText = marked(new QLabel(m_cover), "mixle.cover");
    coverText->setWordWrap(true);
    coverLayout->addWidget(coverText);
    coverLayout->addWidget(m_retrieve);

    auto *grid = new QGridLayout(m_table);
    grid->setContentsMargins(0, 0, 0, 0);
    // Fills m_names and m_scores, which have five entries each, so kHighScoreRows must not be more
    // than five. Scores are right-aligned in the second column.
    for (int i = 0; i < Mixle::kHighScoreRows; ++i) {
        m_names[static_cast<std::size_t>(i)] = new QLabel(m_table);
        m_scores[static_cast<std::size_t>(i)] = new QLabel(m_table);
        m_scores[static_cast<std::size_t>(i)]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(m_names[static_cast<std::size_t>(i)], i, 0);
        grid->addWidget(m_scores[static_cast<std::size_t>(i)], i, 1);
    }

    auto *side = new QVBoxLayout;
    side->addWidget(logo);
    side->addWidget(m_newGame);
    side->addWidget(m_instructions, 1);
    auto *highScores = marked(new QLabel(this), "mixle.heading.highscores");
    QFont heading = highScores->font();
    heading.setBold(true);
    highScores->setFont(heading);
    side->addWidget(highScores);
    side->addWidget(m_cover);
    side->addWidget(m_table);

    QFont big = m_score->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.2);
    m_score->setFont(big);
    m_time->setFont(big);
    m_final->setFont(big);
    m_score->setObjectName(QStringLiteral("mixleScore"));
    m_time->setObjectName(QStringLiteral("mixleTime"));
    m_final->setObjectName(QStringLiteral("mixleFinalScore"));
    auto *below = new QHBoxLayout;
    below->addWidget(marked(new QLabel(this), "mixle.label.score"));
    below->addWidget(m_score);
    below->addSpacing(16);
    below->addWidget(marked(new QLabel(this), "mixle.label.time"));
    below->addWidget(m_time);
    below->addStretch(1);
    below->addWidget(m_final);

    auto *left = new QVBoxLayout;
    left->addWidget(m_board, 1);
    left->addLayout(below);
    auto *layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(side);

    // The connections are made after the widgets exist, and the refresh at the end makes the first
    // display match the game before any changed signal arrives.
    connect(m_newGame, &QPushButton::clicked, &game, &Mixle::newGame);
    connect(m_retrieve, &QPushButton::clicked, &game, &Mixle::retrieveHighScores);
    connect(&game, &Mixle::changed, this, &MixleWindow::refresh);
    applyEnglish(this);
    refresh();
}

// Pulls every shown value from the game on each changed signal. The instructions are normalised to
// LF and set again only when their text differs, so an unrelated change does not reset the box and
// its scroll position.
void MixleWindow::refresh()
{
    m_score->setText(QString::number(m_game.score()));
    m_time->setText(m_game.timeText());
    m_final->setText(m_game.finalScoreLine());
    const QString instructions =
        m_game.shownInstructions().replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (instructions != m_instructionsShown) {
        m_instructionsShown = instructions;
        m_instructions->setPlainText(instructions);
    }
    m_final->setVisible(m_game.finalScoreVisible());
    m_newGame->setEnabled(m_game.newGameEnabled());
    // The cover and the table are always shown the other way round from each other.
    m_cover->setVisible(m_game.highScoresCovered());
    m_table->setVisible(!m_game.highScoresCovered());
    for (int i = 0; i < Mixle::kHighScoreRows; ++i) {
        const auto &row = m_game.highScoreRows()[static_cast<std::size_t>(i)];
        m_names[static_cast<std::size_t>(i)]->setText(row.name);
        m_scores[static_cast<std::size_t>(i)]->setText(row.score);
    }
    // Only schedules a board repaint; paintEvent reads the cells from the game.
    m_board->update();
}

} // namespace qz::games
