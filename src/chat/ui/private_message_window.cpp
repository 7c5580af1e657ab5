/*
 * Builds the conversation windows of the private message pool and keeps them in step with it. Each
 * window pairs a read-only transcript view, written by a RichLogRenderer from its slot's
 * transcript, with an input box whose text goes back to the pool through sendFromWindow. Sizes are
 * worked out in twips and turned into pixels. PrivateMessageWindows creates a slot's window on
 * first use from the pool's signals, renders it on each change and shows it with or without taking
 * focus. It also asks the desktop notifier to announce messages to a window that is not active.
 */
#include "chat/ui/private_message_window.h"

#include "chat/private_messages.h"
#include "chat/rich_text.h"
#include "chat/ui/desktop_notifier.h"
#include "chat/ui/rich_log_renderer.h"
#include "chat/ui/rtf_document_writer.h"
#include "desktop/ui/always_on_top.h"
#include "settings/settings.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>

namespace qz::chat {

namespace {

constexpr int kTwipsPerPixel = 15;
// Integer division drops the remainder: 6000 twips give 400 pixels, and 1610 give 107.
int px(int twips)
{
    return twips / kTwipsPerPixel;
}

} // namespace

PrivateMessageWindow::PrivateMessageWindow(PrivateMessages &messages, int slot, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_messages(messages)
    , m_slot(slot)
    , m_view(new QTextEdit(this))
    , m_input(new QPlainTextEdit(this))
    , m_renderer(new RichLogRenderer(*m_view, messages.window(slot).transcript, this))
{
    setObjectName(QStringLiteral("privateMessage%1").arg(slot));
    m_view->setObjectName(QStringLiteral("privateMessageView"));
    m_input->setObjectName(QStringLiteral("privateMessageInput"));
    m_view->setReadOnly(true);
    m_view->setUndoRedoEnabled(false);
    // A QTextEdit receives its mouse events on its viewport, so the double-click filter watches
    // the viewport rather than the view.
    m_view->viewport()->installEventFilter(this);
    m_input->installEventFilter(this);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_view->setFont(fixed);
    m_input->setFont(fixed);
    setMinimumSize(minimumWindowSize());
    // Opens at 400 by 300 pixels.
    resize(px(6000), px(4500));
    // The column is asked for at each render, so the pool's current column sets the hanging
    // indent.
    m_renderer->setTextColumn([this] { return m_messages.textColumn(); });
}

QSize PrivateMessageWindow::minimumWindowSize()
{
    return {px(1800), px(1610)};
}

void PrivateMessageWindow::render()
{
    const PrivateMessages::Window &w = m_messages.window(m_slot);
    setWindowTitle(w.caption);
    m_renderer->setDocumentStart(documentStart(m_messages.adminColour()));
    m_renderer->request();
}

void PrivateMessageWindow::flush()
{
    m_renderer->flush();
}

void PrivateMessageWindow::setChatFont(const QFont &font)
{
    m_view->setFont(font);
    m_input->setFont(font);
}

void PrivateMessageWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Geometry is worked in twips and each value turned back into pixels. At 400 by 300 pixels
    // (6000 by 4500 twips) the view sits at 7,7 and is 385 by 223. The input starts at y 230 with
    // a height of 63, right under the view and 7 pixels above the bottom.
    const int w = width() * kTwipsPerPixel;
    const int h = height() * kTwipsPerPixel;
    m_view->setGeometry(px(105), px(105), px(w - 225), px(h - 1155));
    m_input->setGeometry(px(105), px(h - 1050), px(w - 225), px(945));
    m_input->setFocus();
}

void PrivateMessageWindow::send()
{
    QString text = m_input->toPlainText();
    // The pool takes CR LF breaks and returns the text it did not send, which goes back into the
    // box with plain newlines.
    text.replace(u'\n', QStringLiteral("\r\n"));
    QString left = m_messages.sendFromWindow(m_slot, text);
    m_input->setPlainText(left.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    m_input->moveCursor(QTextCursor::End);
}

void PrivateMessageWindow::closeEvent(QCloseEvent *event)
{
    // A render still waiting is done before the view is cleared, so a render queued earlier finds
    // nothing left to do. invalidate then makes the next render start from the empty view.
    m_messages.closeWindow(m_slot);
    m_input->clear();
    m_renderer->flush();
    m_view->clear();
    m_renderer->invalidate();
    QWidget::closeEvent(event);
}

bool PrivateMessageWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Ctrl+Enter is passed on so the input inserts a line break; plain Enter and Escape are
        // consumed.
        if (enter && !(key->modifiers() & Qt::ControlModifier)) {
            send();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    // The double-click is not consumed, so the view's own word selection still happens.
    if (watched == m_view->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        qsizetype caret = m_view->cursorForPosition(mouse->position().toPoint()).position();
        const QString plain = withoutBreakOpportunities(m_view->toPlainText(), &caret);
        const WordAction action = wordActionAt(plain, caret, WordRules::PrivateMessage);
        if (action.kind == WordAction::Search)
            Q_EMIT hashSearchRequested(action.word);
        else if (action.kind == WordAction::Open)
            Q_EMIT linkOpenRequested(action.word);
    }
    return QWidget::eventFilter(watched, event);
}

PrivateMessageWindows::PrivateMessageWindows(PrivateMessages &messages, Settings &settings,
                                             DesktopNotifier *notifier, QObject *parent)
    : QObject(parent)
    , m_messages(messages)
    , m_settings(settings)
    , m_notifier(notifier)
{
    // A change in a slot that has no window yet creates it, so the window exists and is current
    // before it is shown.
    connect(&messages, &PrivateMessages::windowChanged, this,
            [this](int slot) { ensure(slot)->render(); });
    connect(&messages, &PrivateMessages::windowShown, this, &PrivateMessageWindows::show);
    connect(&messages, &PrivateMessages::messageShown, this, &PrivateMessageWindows::notify);
}

PrivateMessageWindows::~PrivateMessageWindows()
{
    // The windows have no parent, so the pool deletes them itself.
    for (PrivateMessageWindow *w : m_windows)
        delete w;
}

PrivateMessageWindow *PrivateMessageWindows::window(int slot) const
{
    // at() throws std::out_of_range for a slot outside 0 to 10; a slot not yet used gives null.
    return m_windows.at(static_cast<std::size_t>(slot));
}

PrivateMessageWindow *PrivateMessageWindows::ensure(int slot)
{
    PrivateMessageWindow *&w = m_windows.at(static_cast<std::size_t>(slot));
    if (w)
        return w;
    // Created without a parent, so it is a top-level window. The current font and the
    // always-on-top setting are applied only here, at creation; later font changes go through
    // setChatFont.
    w = new PrivateMessageWindow(m_messages, slot);
    if (m_fontSet)
        w->setChatFont(m_font);
    if (m_settings.get<SettingKey::WINONTOP>())
        SetAlwaysOnTop(w);
    connect(w, &PrivateMessageWindow::hashSearchRequested, this,
            &PrivateMessageWindows::hashSearchRequested);
    connect(w, &PrivateMessageWindow::linkOpenRequested, this,
            &PrivateMessageWindows::linkOpenRequested);
    return w;
}

void PrivateMessageWindows::setChatFont(const QFont &font)
{
    m_font = font;
    m_fontSet = true;
    for (PrivateMessageWindow *w : m_windows) {
        if (w)
            w->setChatFont(font);
    }
}

void PrivateMessageWindows::show(int slot, bool activate)
{
    PrivateMessageWindow *w = ensure(slot);
    w->render();
    if (!activate) {
        // A message opened it: it appears without taking the keyboard from
        // the window the user is typing in (the notification tells of it).
        w->setAttribute(Qt::WA_ShowWithoutActivating, true);
        w->show();
        return;
    }
    // The attribute stays on the widget, so it is reset before a window that first opened quietly
    // is activated.
    w->setAttribute(Qt::WA_ShowWithoutActivating, false);
    w->show();
    w->raise();
    w->activateWindow();
    w->input()->setFocus();
}

void PrivateMessageWindows::notify(int slot, const QString &, const QString &text)
{
    PrivateMessageWindow *w = window(slot);
    // Nothing is announced without a notifier, for a slot that has no window, or when its window
    // is already active.
    if (!m_notifier || !w || w->isActiveWindow())
        return;
    // Titled as the window, in the chosen language.
    m_notifier->notify(m_messages.window(slot).caption, text,
                       [w = QPointer<PrivateMessageWindow>(w)] {
                           if (!w)
                               return;
                           w->showNormal();
                           w->raise();
                           w->activateWindow();
                       });
}

} // namespace qz::chat
