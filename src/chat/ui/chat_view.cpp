/*
 * A read-only text pane that mirrors the public chat. The chat's render and plain-text signals go
 * to a RichLogRenderer, which writes the body into the document and decides whether to scroll; the
 * view supplies the text column and the admin colour. Paths that replace the text flush any
 * waiting render before they change the document and invalidate the renderer afterwards. A
 * double-click turns the word under the mouse into a search or open request, and a context menu
 * offers copy and select all.
 */
#include "chat/ui/chat_view.h"

#include "chat/public_chat.h"
#include "chat/rich_text.h"
#include "chat/ui/rtf_document_writer.h"
#include "core/main_state.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>

namespace qz::chat {

ChatView::ChatView(PublicChat &chat, MainState &mainState, QWidget *parent)
    : QTextEdit(parent)
    , m_chat(chat)
    , m_mainState(mainState)
    , m_renderer(*this, chat.log())
{
    setObjectName(QStringLiteral("chatView"));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The name field lines names up in 12 columns.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The renderer asks for the column on each update, so a changed column takes effect without
    // setting the callback again.
    m_renderer.setTextColumn([this] { return m_chat.textColumn(); });
    // While the user has focus in this pane the renderer leaves the scroll position alone, so
    // reading or selecting older lines is not interrupted.
    m_renderer.setFollowEnd(
        [this] { return m_mainState.focusedPane() != MainState::ChatViewPane; });
    connect(&chat, &PublicChat::rendered, this, &ChatView::render);
    connect(&chat, &PublicChat::plainTextAppended, this, &ChatView::appendPlainText);
}

void ChatView::render(bool full, const QString &)
{
    // The renderer reads the whole body again only when this start differs from the last one, as
    // it does after a new operator colour.
    m_renderer.setDocumentStart(documentStart(m_chat.adminColour()));
    m_renderer.request(full);
}

void ChatView::appendPlainText(const QString &text)
{
    // The view shows its former text without formatting, then the new text;
    // the next render reads the body again.
    m_renderer.flush();
    // Break opportunity characters the renderer inserted are removed, so the former text reads as
    // it did.
    QString plain = withoutBreakOpportunities(toPlainText()) + text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(plain);
    m_renderer.invalidate();
    scrollToEndUnlessFocused();
}

void ChatView::scrollToEndUnlessFocused()
{
    if (m_mainState.focusedPane() == MainState::ChatViewPane)
        return;
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
    ensureCursorVisible();
}

void ChatView::showNotConnected(const QString &notConnectedWord)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    setPalette(p);
    m_renderer.flush();
    setPlainText(u'(' + notConnectedWord + u')');
    m_renderer.invalidate();
}

void ChatView::showConnected()
{
    setPalette(QPalette());
    m_renderer.invalidate();
}

void ChatView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTextEdit::mouseDoubleClickEvent(event);
    // The caret goes to withoutBreakOpportunities along with the text, so its index can follow the
    // text once break opportunities are removed.
    qsizetype caret = cursorForPosition(event->position().toPoint()).position();
    const QString plain = withoutBreakOpportunities(toPlainText(), &caret);
    const WordAction action = wordActionAt(plain, caret, WordRules::ChatView);
    if (action.kind == WordAction::Search)
        Q_EMIT hashSearchRequested(action.word);
    else if (action.kind == WordAction::Open)
        Q_EMIT linkOpenRequested(action.word);
}

void ChatView::setMenuTexts(const QString &copy, const QString &selectAll)
{
    m_copyText = copy;
    m_selectAllText = selectAll;
}

void ChatView::contextMenuEvent(QContextMenuEvent *event)
{
    // Shown without a nested event loop; the menu deletes itself when closed.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("chatViewMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(m_copyText, this, [this] {
        // Copies the selection without the renderer's break opportunity characters; with nothing
        // selected the clipboard is left as it was.
        const QString selected = withoutBreakOpportunities(textCursor().selection().toPlainText());
        if (selected.isEmpty())
            return;
        QApplication::clipboard()->clear();
        QApplication::clipboard()->setText(selected);
    });
    menu->addSeparator();
    menu->addAction(m_selectAllText, this, [this] {
        // characterCount includes the closing paragraph separator, so this selects only when the
        // document holds at least two characters.
        if (document()->characterCount() - 1 >= 2)
            selectAll();
    });
    menu->popup(event->globalPos());
}

void ChatView::focusInEvent(QFocusEvent *event)
{
    QTextEdit::focusInEvent(event);
    m_mainState.setFocusedPane(MainState::ChatViewPane);
}

} // namespace qz::chat
