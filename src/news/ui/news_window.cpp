/*
 * Builds the news windows on top of NewsBoard: the main window with the thread list, title bar,
 * thread view and two post buttons, plus the post window and the rename dialog. User actions go
 * straight to the board (selectThread, postNews, renameThread, the operator actions). The board's
 * stateChanged, threadShown and threadCleared signals redraw the title bar, the view and the reply
 * button. While the main window is shown, a timer asks the board to refresh the list. Placement
 * and divider are kept in the settings in twips, and double-clicks leave as hashSearchRequested or
 * linkOpenRequested.
 */
#include "news/ui/news_window.h"

#include "core/ui/window_place.h"

#include "chat/rtf_reader.h"
#include "chat/ui/rtf_document_writer.h"
#include "core/main_state.h"
#include "hub/ui/list_column_widths.h"
#include "news/news_board.h"
#include "settings/settings.h"
#include "settings/ui/text_binding.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

namespace qz::news {

// Icon numbers 1 to 3 match ThreadType's normal, sticky and announcement; any other number gives
// an empty icon. The pixmap starts transparent so that only the drawn shape shows.
QIcon threadTypeIcon(int icon)
{
    if (icon < 1 || icon > 3)
        return {};
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (icon) {
    case 1: { // normal: a page with lines
        p.setPen(QColor(90, 90, 90));
        p.setBrush(QColor(250, 250, 250));
        p.drawRect(QRectF(3.5, 1.5, 9, 13));
        // Draws three lines, at y 5, 8 and 11; the half-pixel offset puts each 1-pixel line on
        // pixel centres so antialiasing does not blur it across two rows.
        for (int y = 5; y <= 11; y += 3)
            p.drawLine(QPointF(5.5, y + 0.5), QPointF(10.5, y + 0.5));
        break;
    }
    case 2: { // sticky: a pin
        p.setPen(QColor(120, 80, 0));
        p.setBrush(QColor(250, 200, 40));
        p.drawEllipse(QRectF(4, 1, 8, 8));
        p.setPen(QPen(QColor(80, 80, 80), 1.5));
        p.drawLine(QPointF(8, 9), QPointF(8, 15));
        break;
    }
    case 3: { // announcement: a red sign with "!"
        p.setPen(QColor(140, 0, 0));
        p.setBrush(QColor(215, 40, 40));
        QPainterPath path;
        path.moveTo(8, 1);
        path.lineTo(15, 14.5);
        path.lineTo(1, 14.5);
        path.closeSubpath();
        p.drawPath(path);
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(QPointF(8, 5.5), QPointF(8, 10));
        p.drawPoint(QPointF(8, 12.5));
        break;
    }
    default:
        break;
    }
    // Painting is finished before the pixmap is handed to the icon.
    p.end();
    return QIcon(pixmap);
}

namespace {

// Draws the model's icon number as the program's own picture.
class TypeIconDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // The model gives a non-zero icon only for the title column. HasDecoration must be set as
        // well, or the style does not draw the icon it was given.
        const int icon = index.data(ThreadListModel::IconRole).toInt();
        if (icon > 0) {
            option->icon = threadTypeIcon(icon);
            option->features |= QStyleOptionViewItem::HasDecoration;
            option->decorationSize = QSize(16, 16);
        }
    }
};

// The view shows a document the RTF-subset reader turns into runs.
void showDocument(QTextEdit *view, const QString &document)
{
    // read fills colours with the colour table that the runs refer to. The document is cleared
    // first so a new thread replaces the old one instead of being appended. Moving the caret to
    // the start makes the view open at the top of the thread.
    std::vector<chat::Rgb> colours;
    const QList<chat::RtfRun> runs = chat::RtfReader::read(document, &colours);
    view->document()->clear();
    QTextCursor c(view->document());
    chat::insertRuns(c, runs, colours, view->palette().color(QPalette::Base));
    view->moveCursor(QTextCursor::Start);
}

} // namespace

// ---- post window ----

NewsPostWindow::NewsPostWindow(NewsBoard &board, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_board(board)
    , m_subject(new QLineEdit(this))
    , m_body(new QPlainTextEdit(this))
    , m_post(new QPushButton(QStringLiteral("Post News"), this))
    , m_thread(new QLabel(this))
{
    setObjectName(QStringLiteral("newsPostWindow"));
    setWindowTitle(QStringLiteral("Post News"));
    markText(this, "newspost.window.title");
    markText(m_post, "newspost.window.title");
    // The subject box starts with the default subject, and Post stays disabled until the body
    // holds a non-blank character.
    m_subject->setText(m_subjectDefault);
    m_subject->setMaxLength(NewsBoard::kTitleLimit);
    m_post->setEnabled(false);
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->addWidget(
        marked(new QLabel(QStringLiteral("Thread Subject"), this), "newspost.label.subject"));
    top->addWidget(m_subject, 1);
    top->addWidget(marked(new QLabel(QStringLiteral("Thread:"), this), "newspost.label.thread"));
    top->addWidget(m_thread);
    layout->addLayout(top);
    layout->addWidget(marked(new QLabel(QStringLiteral("Post"), this), "newspost.button.post"));
    layout->addWidget(m_body, 1);
    layout->addWidget(m_post, 0, Qt::AlignRight);
    resize(460, 320);

    connect(m_body, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_body->toPlainText();
        // Example: pasting 5000 characters keeps the first 4096 and puts the caret at the end. The
        // blocker stops setPlainText from re-entering this slot through textChanged.
        if (text.size() > NewsBoard::kPostBoxLimit) {
            // The box holds at most 4096 characters, typed or pasted.
            QSignalBlocker block(m_body);
            m_body->setPlainText(text.left(NewsBoard::kPostBoxLimit));
            m_body->moveCursor(QTextCursor::End);
        }
        // Checked after any cut, so the button reflects the text the box actually keeps.
        m_post->setEnabled(NewsBoard::postEnabled(m_body->toPlainText()));
    });
    connect(m_post, &QPushButton::clicked, this, &NewsPostWindow::post);
}

void NewsPostWindow::open(std::optional<quint32> thread, const QString &subject,
                          bool subjectEditable)
{
    // Remembered for post(), which sends to this thread, or starts a new thread when there is
    // none.
    m_target = thread;
    m_thread->setText(thread ? QString::number(*thread) : QStringLiteral("None"));
    // A non-empty subject replaces the box's text. An empty one restores the default only if the
    // box was disabled by an earlier reply; otherwise the user's typing is kept. The enabled state
    // is set only after this check, because the check reads the previous open's state.
    if (!subject.isEmpty())
        m_subject->setText(subject);
    else if (!m_subject->isEnabled())
        m_subject->setText(m_subjectDefault); // a reply's title is not a new subject
    m_subject->setEnabled(subjectEditable);
    show();
    raise();
    activateWindow();
    m_body->setFocus();
}

void NewsPostWindow::setSubjectDefault(const QString &text)
{
    // The box keeps what the user typed; only the default follows.
    if (m_subject->text() == m_subjectDefault)
        m_subject->setText(text);
    m_subjectDefault = text;
}

void NewsPostWindow::post()
{
    QString body = m_body->toPlainText();
    // The box is emptied before the board decides, so it is empty after either outcome.
    m_body->clear();
    // Example: "a\nb" is sent as "a\r\nb".
    body.replace(u'\n', QStringLiteral("\r\n"));
    if (m_board.postNews(m_target, m_subject->text(), body))
        close();
}

// ---- rename dialog ----

NewsRenameDialog::NewsRenameDialog(NewsBoard &board, QWidget *parent)
    : QDialog(parent)
    , m_board(board)
    , m_title(new QLineEdit(this))
    , m_rename(new QPushButton(QStringLiteral("Rename Thread"), this))
{
    setObjectName(QStringLiteral("newsRenameDialog"));
    setWindowTitle(QStringLiteral("Rename News Thread"));
    markText(this, "newsrename.window.title");
    markText(m_rename, "newsrename.button");
    m_title->setMaxLength(NewsBoard::kTitleLimit);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(m_title, 1);
    layout->addWidget(m_rename);
    resize(360, 60);
    connect(m_rename, &QPushButton::clicked, this, [this] {
        // The board sends nothing for an empty title, yet the dialog hides either way.
        m_board.renameThread(m_thread, m_title->text());
        hide();
    });
}

void NewsRenameDialog::open(quint32 thread)
{
    // Kept for the click handler; the title box starts empty on every open.
    m_thread = thread;
    m_title->clear();
    show();
    raise();
    m_title->setFocus();
}

// ---- news window ----

namespace {
// Compared as exact text with the stored NEWSDIMS value, so any other spelling counts as a
// placement the user chose.
const QString kShippedPlacement = QStringLiteral("1200,1200,4000,6000");
} // namespace

QSize NewsWindow::minimumWindowSize()
{
    return {twipsToPixels(1500), twipsToPixels(2605)};
}

NewsWindow::NewsWindow(NewsBoard &board, Settings &settings, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_board(board)
    , m_settings(settings)
    , m_list(new QTreeView(this))
    , m_title(new QLabel(this))
    , m_view(new QTextEdit(this))
    , m_reply(new QPushButton(QStringLiteral("Reply To Thread Below"), this))
    , m_newThread(new QPushButton(QStringLiteral("Create New Thread"), this))
    , m_splitter(new QSplitter(Qt::Vertical, this))
    , m_menu(new QMenu(this))
    , m_post(new NewsPostWindow(board, this))
    , m_rename(new NewsRenameDialog(board, this))
{
    setObjectName(QStringLiteral("newsWindow"));
    setWindowTitle(QStringLiteral("News"));
    markText(this, "news.window.title");
    markText(m_reply, "news.button.reply");
    markText(m_newThread, "news.button.createthread");
    setMinimumSize(minimumWindowSize());

    m_list->setObjectName(QStringLiteral("newsThreadList"));
    // The view shows the board's own model with no proxy, so view rows are model rows, which
    // selectThread relies on.
    m_list->setModel(&board.threadList());
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setUniformRowHeights(true);
    m_list->setItemDelegate(new TypeIconDelegate(m_list));
    m_list->header()->setSectionsClickable(true);
    m_list->header()->setSortIndicatorShown(true);
    m_list->header()->setStretchLastSection(true);
    // Right-clicks on the list open the operator menu through eventFilter.
    m_list->viewport()->installEventFilter(this);
    // The view's own widths, until the user drags a column (LISTNWS1-7).
    const int widths[] = {220, 60, 90, 50, 90, 130, 110};
    for (int c = 0; c < ThreadListModel::ColumnCount; ++c)
        m_list->setColumnWidth(c, widths[c]);
    // Set after the defaults, so stored widths can take their place.
    bindListColumnWidths(*m_list, settings, ColumnWidths::News, ThreadListModel::ColumnCount);
    m_list->header()->setSortIndicator(ThreadListModel::Type, Qt::AscendingOrder);
    // MAKE_NEWS_INDEX always leaves the list sorted by type ascending, so the indicator is read
    // back from the model after each reset.
    connect(&board.threadList(), &QAbstractItemModel::modelReset, this, [this] {
        m_list->header()->setSortIndicator(m_board.threadList().sortColumn(),
                                           m_board.threadList().sortOrder());
    });
    // The model decides the new order, and the indicator is then set from the model so both always
    // agree.
    connect(m_list->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_board.threadList().headingClicked(column);
        m_list->header()->setSortIndicator(m_board.threadList().sortColumn(),
                                           m_board.threadList().sortOrder());
    });
    connect(m_list, &QTreeView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            m_board.selectThread(index.row());
    });

    m_title->setObjectName(QStringLiteral("newsTitleBar"));
    // Without auto-fill the label would not paint the Window colour that refreshState sets.
    m_title->setAutoFillBackground(true);
    m_title->setContentsMargins(6, 3, 6, 3);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_view->setObjectName(QStringLiteral("newsThreadView"));
    m_view->setReadOnly(true);
    m_view->viewport()->installEventFilter(this);

    auto *lower = new QWidget(this);
    auto *lowerLayout = new QVBoxLayout(lower);
    // Leaves a 120-twip gap between the list and the title bar.
    lowerLayout->setContentsMargins(0, twipsToPixels(120), 0, 0);
    lowerLayout->setSpacing(0);
    lowerLayout->addWidget(m_title);
    lowerLayout->addWidget(m_view, 1);
    m_splitter->addWidget(m_list);
    m_splitter->addWidget(lower);
    m_splitter->setChildrenCollapsible(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_reply);
    buttons->addWidget(m_newThread);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_splitter, 1);
    // Never smaller than the buttons need ("Reply To Thread Below" whole, in
    // any language and at any scale).
    setMinimumSize(minimumWindowSize().expandedTo(layout->minimumSize()));
    // The timer only runs between showEvent and hideEvent.
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, [this] { m_board.refresh(); });

    // The operator menu: the hub decides whether the user may.
    const auto act = [this](const QString &text, const char *target, auto action) {
        QAction *a = marked(m_menu->addAction(text), target);
        connect(a, &QAction::triggered, this, [this, action] {
            if (const auto number = selectedNumber())
                action(*number);
        });
        return a;
    };
    // Rename only opens the dialog; the dialog's button does the sending.
    act(QStringLiteral("Rename"), "newsmenu.rename", [this](quint32 n) { m_rename->open(n); });
    act(QStringLiteral("Delete"), "newsmenu.delete",
        [this](quint32 n) { m_board.deleteThread(n); });
    m_menu->addSeparator();
    act(QStringLiteral("Make Announcement"), "newsmenu.makeannouncement",
        [this](quint32 n) { m_board.makeAnnouncement(n); });
    act(QStringLiteral("Make Sticky"), "newsmenu.makesticky",
        [this](quint32 n) { m_board.makeSticky(n); });
    act(QStringLiteral("Make Normal"), "newsmenu.makenormal",
        [this](quint32 n) { m_board.makeNormal(n); });

    connect(m_newThread, &QPushButton::clicked, this, [this] {
        const NewsBoard::PostTarget t = m_board.newThreadTarget();
        m_post->open(t.thread, t.subject, t.subjectEditable);
    });
    connect(m_reply, &QPushButton::clicked, this, [this] {
        // replyTarget is empty until a thread has been received, so the click does nothing before
        // then.
        if (const auto t = m_board.replyTarget())
            m_post->open(t->thread, t->subject, t->subjectEditable);
    });
    connect(&board, &NewsBoard::stateChanged, this, &NewsWindow::refreshState);
    connect(&board, &NewsBoard::threadShown, this, &NewsWindow::showThread);
    connect(&board, &NewsBoard::threadCleared, this, [this] { m_view->clear(); });
    connect(m_splitter, &QSplitter::splitterMoved, this, [this](int position, int) {
        // A divider dragged past the window's end goes back where it was.
        if (position < 0 || pixelsToTwips(position) > pixelsToTwips(height()) - 240) {
            m_splitter->setSizes({m_divider, qMax(1, height() - m_divider)});
            return;
        }
        m_divider = position;
        m_settings.set<SettingKey::NEWSDIVD>(double(pixelsToTwips(position)));
    });

    // Placement: NEWSDIMS is "left,top,width,height" in twips.
    const QStringList dims = settings.get<SettingKey::NEWSDIMS>().split(u',');
    // Exactly four comma-separated integers are needed; anything else leaves the window where and
    // as large as Qt puts it. Example: "1200,1200,4000,6000".
    if (dims.size() == 4) {
        int v[4];
        bool ok = true;
        for (int i = 0; i < 4 && ok; ++i)
            v[i] = dims[i].trimmed().toInt(&ok);
        if (ok) {
            move(twipsToPixels(v[0]), twipsToPixels(v[1]));
            QSize size(twipsToPixels(v[2]), twipsToPixels(v[3]));
            // The shipped placement (4000 x 6000 twips) is too narrow for the
            // list's columns: until the user sizes the window it opens at a
            // size where list and thread can be read.
            if (settings.get<SettingKey::NEWSDIMS>() == kShippedPlacement)
                size = size.expandedTo(QSize(720, 540));
            // The stored size never goes below the minimum, which includes the space the buttons
            // need.
            resize(size.expandedTo(minimumSize()));
        }
    }
    // The divider is at least 40 pixels from the top, so the list always keeps some height.
    m_divider = qMax(40, twipsToPixels(int(settings.get<SettingKey::NEWSDIVD>())));
    m_splitter->setSizes({m_divider, qMax(1, height() - m_divider)});
    // NEWSDIMS keeps the place of the normal window.
    watchWindowPlace(*this, [this](const QRect &g, int state) {
        // Only state 0 is saved, so the stored placement is not overwritten while the window is in
        // any other state.
        if (state != 0)
            return;
        m_settings.set<SettingKey::NEWSDIMS>(QStringLiteral("%1,%2,%3,%4")
                                                 .arg(pixelsToTwips(g.left()))
                                                 .arg(pixelsToTwips(g.top()))
                                                 .arg(pixelsToTwips(g.width()))
                                                 .arg(pixelsToTwips(g.height())));
    });
    // Called once here so the title bar, view colours and reply button match the board before any
    // signal arrives.
    refreshState();
}

std::optional<quint32> NewsWindow::selectedNumber() const
{
    const QModelIndex current = m_list->currentIndex();
    // The current index must also be selected; a current row whose selection was cleared gives no
    // number.
    if (!current.isValid() || !m_list->selectionModel()->isSelected(current))
        return std::nullopt;
    return current.data(ThreadListModel::NumberRole).toUInt();
}

// Reads the board's loading, title and reply state each time, so it can run after any board
// signal.
void NewsWindow::refreshState()
{
    // Loading: title bar and view in the button-face colour; shown: white
    // bold text on black.
    QPalette title = m_title->palette();
    if (m_board.loading()) {
        title.setColor(QPalette::Window, palette().color(QPalette::Button));
        title.setColor(QPalette::WindowText, palette().color(QPalette::ButtonText));
    } else {
        title.setColor(QPalette::Window, Qt::black);
        title.setColor(QPalette::WindowText, Qt::white);
    }
    m_title->setPalette(title);
    m_title->setText(m_board.titleText());
    QPalette view = m_view->palette();
    view.setColor(QPalette::Base, m_board.loading() ? palette().color(QPalette::Button)
                                                    : palette().color(QPalette::Base));
    m_view->setPalette(view);
    // While loading, the view shows the plain copy of the thread text on the button-face
    // background.
    if (m_board.loading())
        m_view->setPlainText(m_board.threadText());
    m_reply->setEnabled(m_board.replyEnabled());
}

void NewsWindow::showThread()
{
    // Redraws the document before refreshState, which leaves the view alone once loading has
    // ended.
    showDocument(m_view, m_board.threadDocument());
    refreshState();
}

void NewsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_refresh.start();
}

void NewsWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_refresh.stop();
}

void NewsWindow::closeEvent(QCloseEvent *event)
{
    // Closing only hides the window, which keeps its state; hideEvent stops the refresh timer.
    event->ignore();
    hide();
}

bool NewsWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The menu opens on the right button's release, over the list's viewport.
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // popup(), not exec(): the menu runs no event loop of its own.
        if (mouse->button() == Qt::RightButton)
            m_menu->popup(mouse->globalPosition().toPoint());
    }
    if (watched == m_view->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // The caret under the pointer is converted to a position in the view's plain text, which
        // wordAction reads.
        const int caret = m_view->cursorForPosition(mouse->position().toPoint()).position();
        const chat::WordAction action = NewsBoard::wordAction(m_view->toPlainText(), caret);
        if (action.kind == chat::WordAction::Search)
            Q_EMIT hashSearchRequested(action.word);
        else if (action.kind == chat::WordAction::Open)
            Q_EMIT linkOpenRequested(action.word);
    }
    // The base filter does not consume the event, so the viewport still gets each click and
    // double-click.
    return QWidget::eventFilter(watched, event);
}

} // namespace qz::news
