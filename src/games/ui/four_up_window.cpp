/*
 * Draws a FourUp game and passes the player's actions to it. FourUpBoard paints the board from the
 * game's state and turns left clicks into cell numbers, while FourUpWindow adds a side panel with
 * the note, colour buttons, answer buttons and rules. The window keeps no game state of its own:
 * it calls FourUp on clicks and refreshes when FourUp emits changed, showWindow or hideWindow, and
 * it opens the game's message boxes without waiting on them. A cover over the board blocks cell
 * clicks until a press on the panel asks the game to hide it.
 */
#include "games/ui/four_up_window.h"

#include "games/four_up.h"
#include "settings/ui/text_binding.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QVBoxLayout>

namespace qz::games {

namespace {

QColor counterColour(int value)
{
    // Any value other than Yellow is painted red; the board calls this only for non-Empty cells
    // and for the drop.
    return value == FourUp::Yellow ? QColor(250, 210, 30) : QColor(215, 35, 35);
}

void paintCounter(QPainter &p, const QRectF &r, int value)
{
    const QColor base = counterColour(value);
    // The gradient is centred a sixth of the size up and left of the middle, lighter there and
    // darker at the rim, so the counter looks lit from the top left.
    QRadialGradient g(r.center() - QPointF(r.width() / 6, r.height() / 6), r.width() / 1.6);
    g.setColorAt(0, base.lighter(150));
    g.setColorAt(1, base.darker(115));
    p.setBrush(g);
    p.setPen(QPen(base.darker(160), 1.5));
    p.drawEllipse(r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(base.darker(130), 1));
    // An inner ring set 20 % in from each side.
    p.drawEllipse(
        r.adjusted(r.width() * 0.2, r.height() * 0.2, -r.width() * 0.2, -r.height() * 0.2));
}

} // namespace

FourUpBoard::FourUpBoard(FourUp &game, QWidget *parent)
    : QWidget(parent)
    , m_game(game)
{
    setObjectName(QStringLiteral("fourUpBoard"));
    // At least 36 pixels a cell; sizeHint asks for 56.
    setMinimumSize(7 * 36, 6 * 36);
}

QSize FourUpBoard::sizeHint() const
{
    return {7 * 56, 6 * 56};
}

double FourUpBoard::cellSize() const
{
    // Taking the smaller fit keeps cells square, e.g. a 500 x 300 widget with 7 x 6 cells gives
    // min(71.4, 50) = 50, so the board is 350 x 300 at the top left and the rest stays empty.
    return std::min(width() / double(FourUp::kColumns), height() / double(FourUp::kRows));
}

QRectF FourUpBoard::cellRect(int cell) const
{
    const double s = cellSize();
    // Cells are numbered row by row from the top left.
    return {(cell % FourUp::kColumns) * s, (cell / FourUp::kColumns) * s, s, s};
}

int FourUpBoard::cellAt(QPoint point) const
{
    const double s = cellSize();
    const int column = int(point.x() / s);
    const int row = int(point.y() / s);
    // int() rounds toward zero, so a point just left of or above the board would land in column or
    // row 0; the sign test rejects it. Points in the empty space right of or below the board also
    // give -1.
    if (point.x() < 0 || point.y() < 0 || column >= FourUp::kColumns || row >= FourUp::kRows)
        return -1;
    return row * FourUp::kColumns + column;
}

void FourUpBoard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = cellSize();
    const QRectF boardRect(0, 0, s * FourUp::kColumns, s * FourUp::kRows);
    p.fillRect(rect(), palette().color(QPalette::Window));
    // Everything drawn after this stays within the board, the drop counter included.
    p.setClipRect(boardRect);

    // The falling counter passes behind the board's face.
    const FourUp::Drop &drop = m_game.drop();
    if (drop.active) {
        // drop.top is in FourUp::kCellUnits per cell; scaled to pixels, it replaces the top of the
        // cell's rectangle.
        const double top = drop.top * s / FourUp::kCellUnits;
        const QRectF r = cellRect(drop.cell).translated(0, top - cellRect(drop.cell).top());
        paintCounter(p, r.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1), drop.colour);
    }

    QPainterPath face;
    face.addRect(boardRect);
    for (int cell = 0; cell < FourUp::kCells; ++cell) {
        const QRectF r = cellRect(cell).adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1);
        face.addEllipse(r);
    }
    // Odd-even fill leaves each hole unpainted in the face, so the drop counter drawn before it
    // shows through the holes.
    face.setFillRule(Qt::OddEvenFill);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 70, 170));
    p.drawPath(face);

    for (int cell = 0; cell < FourUp::kCells; ++cell) {
        const int value = m_game.board()[static_cast<std::size_t>(cell)];
        const QRectF r = cellRect(cell).adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1);
        p.setPen(QPen(QColor(15, 40, 110), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r);
        // The drop's cell is skipped while the drop runs, so its counter is drawn only by the
        // falling one.
        if (value != FourUp::Empty && !(drop.active && drop.cell == cell))
            paintCounter(p, r, value);
    }

    // The line that ended the game stays marked.
    if (const auto line = m_game.winLine()) {
        p.setBrush(Qt::NoBrush);
        // Rings a little wider than the holes, at least 3 pixels thick, so they sit on the face
        // around the winning counters.
        p.setPen(QPen(QColor(40, 220, 90), std::max(3.0, s * 0.08)));
        for (int cell : *line)
            p.drawEllipse(cellRect(cell).adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.04));
    }

    if (m_game.coverVisible()) {
        // Translucent, so the board still shows faintly under the title.
        p.fillRect(boardRect, QColor(20, 20, 40, 170));
        p.setPen(Qt::white);
        QFont f = font();
        f.setPointSizeF(f.pointSizeF() * 1.6);
        f.setBold(true);
        p.setFont(f);
        p.drawText(boardRect, Qt::AlignCenter, QStringLiteral("FourUp"));
    }
}

void FourUpBoard::mousePressEvent(QMouseEvent *event)
{
    // While the cover shows, board clicks do nothing; outside the cells cellAt gives -1 and the
    // game is not called.
    if (event->button() == Qt::LeftButton && !m_game.coverVisible()) {
        const int cell = cellAt(event->position().toPoint());
        if (cell >= 0)
            m_game.clickCell(cell);
    }
    // The base handler still gets the event after the game has seen the click.
    QWidget::mousePressEvent(event);
}

FourUpWindow::FourUpWindow(FourUp &game, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_game(game)
    , m_board(new FourUpBoard(game, this))
    , m_panel(new QWidget(this))
    , m_note(new QLabel(m_panel))
    , m_red(new QPushButton(m_panel))
    , m_yellow(new QPushButton(m_panel))
    , m_accept(new QPushButton(m_panel))
    , m_refuse(new QPushButton(m_panel))
{
    setObjectName(QStringLiteral("fourUpWindow"));
    setWindowTitle(QStringLiteral("FourUp"));
    m_note->setObjectName(QStringLiteral("fourUpNote"));
    m_note->setWordWrap(true);
    QFont bold = m_note->font();
    bold.setBold(true);
    m_note->setFont(bold);

    // Captions in English until whoever shows the window binds them to a
    // language.
    const std::pair<QObject *, const char *> captions[] = {{m_red, "fourup.button.red"},
                                                           {m_yellow, "fourup.button.yellow"},
                                                           {m_accept, "fourup.button.accept"},
                                                           {m_refuse, "fourup.button.refuse"}};
    for (const auto &[control, target] : captions)
        markText(control, target);
    // The rules lines sit in a widget of their own, pushed to the foot of the panel by the
    // stretch.
    auto *rules = new QWidget(m_panel);
    auto *rulesLayout = new QVBoxLayout(rules);
    rulesLayout->setContentsMargins(0, 0, 0, 0);
    for (const char *target : {"fourup.rules.turns", "fourup.rules.winner"}) {
        auto *line = marked(new QLabel(rules), target);
        line->setWordWrap(true);
        rulesLayout->addWidget(line);
    }
    // Comes after the rules lines exist, so they are among the marked controls.
    applyEnglish(this);
    auto *panelLayout = new QVBoxLayout(m_panel);
    panelLayout->addWidget(m_note);
    panelLayout->addSpacing(8);
    panelLayout->addWidget(m_red);
    panelLayout->addWidget(m_yellow);
    auto *answers = new QHBoxLayout;
    answers->addWidget(m_accept);
    answers->addWidget(m_refuse);
    panelLayout->addLayout(answers);
    panelLayout->addStretch(1);
    panelLayout->addWidget(rules);
    // The panel keeps a fixed width, and the board (stretch 1) takes all the other space.
    m_panel->setFixedWidth(190);
    // Presses delivered to the panel itself reach eventFilter, which hides the cover.
    m_panel->installEventFilter(this);

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(m_board, 1);
    layout->addWidget(m_panel);

    connect(m_red, &QPushButton::clicked, this, [this] { m_game.chooseColour(FourUp::Red); });
    connect(m_yellow, &QPushButton::clicked, this, [this] { m_game.chooseColour(FourUp::Yellow); });
    connect(m_accept, &QPushButton::clicked, this, [this] { m_game.accept(); });
    connect(m_refuse, &QPushButton::clicked, this, [this] { m_game.refuse(); });
    connect(&game, &FourUp::changed, this, &FourUpWindow::refresh);
    connect(&game, &FourUp::showWindow, this, [this] {
        // Refreshed before showing so the first frame matches the game; raise brings an open
        // window to the front.
        refresh();
        show();
        raise();
    });
    connect(&game, &FourUp::hideWindow, this, &QWidget::hide);
    connect(&game, &FourUp::messageBox, this,
            [this](const QString &title, const QString &text, FourUp::Icon icon) {
                // A box that never runs an event loop of its own.
                auto *box = new QMessageBox(
                    icon == FourUp::Icon::Warning ? QMessageBox::Warning : QMessageBox::Information,
                    title, text, QMessageBox::Ok, this);
                // The box deletes itself when closed, so the window keeps no pointer to it, and
                // open() returns at once.
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->setObjectName(QStringLiteral("fourUpMessage"));
                box->open();
            });
    // Sets the note, the buttons and the title for the game's state before the window is first
    // shown.
    refresh();
}

void FourUpWindow::refresh()
{
    m_note->setText(m_game.note());
    // A low note sits at the bottom of a box at least 80 pixels high; otherwise it sits at the top
    // with no minimum height.
    m_note->setAlignment(m_game.noteLow() ? Qt::AlignBottom | Qt::AlignLeft
                                          : Qt::AlignTop | Qt::AlignLeft);
    m_note->setMinimumHeight(m_game.noteLow() ? 80 : 0);
    m_red->setVisible(m_game.colourChoicesVisible());
    m_yellow->setVisible(m_game.colourChoicesVisible());
    m_accept->setVisible(m_game.answerVisible());
    m_refuse->setVisible(m_game.answerVisible());
    // The title gains " - " and the opponent's name once the game has one.
    QString title = QStringLiteral("FourUp");
    if (!m_game.opponentName().isEmpty())
        title += QStringLiteral(" - ") + m_game.opponentName();
    setWindowTitle(title);
    // The board repaints from the game's state on each refresh.
    m_board->update();
}

void FourUpWindow::closeEvent(QCloseEvent *event)
{
    // The game is told first, then the base handler accepts the close.
    m_game.windowClosed();
    QWidget::closeEvent(event);
}

bool FourUpWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panel && event->type() == QEvent::MouseButtonPress)
        m_game.hideCover();
    // The filter does not swallow the event, so the panel still gets the press.
    return QWidget::eventFilter(watched, event);
}

} // namespace qz::games
