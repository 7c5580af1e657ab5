/*
 * A plain text box that turns key presses into chat actions. Enter hands the CR LF form of its
 * text to the chat commands and shows whatever text they return. Up loads the recalled line, and
 * Tab asks the nickname completer for a new text and caret. After a sent line holding characters
 * cp1252 cannot encode, the placeholder shows the lost-characters note. Gaining focus reports this
 * pane to the shared main state.
 */
#include "chat/ui/chat_input.h"

#include "chat/chat_directory.h"
#include "core/main_state.h"
#include "protocol/cp1252.h"

#include <QFontDatabase>
#include <QKeyEvent>

namespace qz::chat {

ChatInput::ChatInput(ChatCommands &commands, const ChatDirectory &directory, MainState &mainState,
                     QWidget *parent)
    : QPlainTextEdit(parent)
    , m_commands(commands)
    , m_directory(directory)
    , m_mainState(mainState)
{
    setObjectName(QStringLiteral("chatInput"));
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setTabChangesFocus(false);
}

QString ChatInput::boxText() const
{
    QString text = toPlainText();
    // The commands expect CR LF line breaks, so a box holding "a\nb" yields "a\r\nb"; setBoxText
    // turns them back.
    return text.replace(u'\n', QStringLiteral("\r\n"));
}

void ChatInput::setBoxText(const QString &text)
{
    QString plain = text;
    setPlainText(plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    moveCursor(QTextCursor::End);
}

void ChatInput::showNotConnected(const QString &notConnectedWord)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    setPalette(p);
    setPlainText(u'(' + notConnectedWord + u')');
}

void ChatInput::showConnected()
{
    setPalette(QPalette());
    clear();
}

const QString &ChatInput::lostCharactersNote()
{
    static const QString note =
        QStringLiteral("Some characters of your last line cannot travel to the hub; "
                       "they were sent as \"?\".");
    return note;
}

void ChatInput::submit(bool reduced)
{
    const QString text = boxText();
    // Cleared first, so the note left by an earlier line disappears unless this line also lost
    // characters.
    setPlaceholderText(QString());
    // Whatever text the commands hand back stays in the box; an empty result means the line went
    // out.
    const QString left = reduced ? m_commands.reducedSubmit(text) : m_commands.SubmitChat(text);
    setBoxText(left);
    // A line that went out with characters the wire cannot carry: say so
    // once, in the emptied box, rather than let "?" arrive unexplained.
    const bool sent = left.isEmpty() && !text.isEmpty();
    if (sent &&
        std::any_of(text.cbegin(), text.cend(), [](QChar c) { return !cp1252::isEncodable(c); }))
        setPlaceholderText(m_lostNote);
}

void ChatInput::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // Only consecutive Tab presses share the completer's state; any other key makes the next Tab
    // start a new completion.
    if (key != Qt::Key_Tab)
        m_completer.reset();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // KeypadModifier is dropped so the number pad's Enter acts like Return with the same Ctrl
        // or Alt.
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        if (mods & Qt::ControlModifier)
            insertPlainText(QStringLiteral("\n"));
        else
            submit(mods & Qt::AltModifier);
        return;
    }
    // Up with any modifier falls through to the editor and moves the caret as usual.
    if (key == Qt::Key_Up && event->modifiers() == Qt::NoModifier) {
        setBoxText(m_commands.recall());
        return;
    }
    if (key == Qt::Key_Tab && event->modifiers() == Qt::NoModifier) {
        const auto done =
            m_completer.complete(toPlainText(), textCursor().position(), m_directory.nicknames());
        // With no completion the box and caret stay as they were.
        if (done) {
            setPlainText(done->text);
            QTextCursor c = textCursor();
            c.setPosition(static_cast<int>(done->caret));
            setTextCursor(c);
        }
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatInput::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    m_mainState.setFocusedPane(MainState::ChatInputPane);
}

} // namespace qz::chat
