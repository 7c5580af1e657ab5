#pragma once

#include "chat/ui/rich_log_renderer.h"

#include <QTextEdit>

namespace qz {

class MainState;

namespace chat {

class PublicChat;

// The chat pane: shows the public chat's body through the RTF-subset reader.
// A render appends only the lines the body gained since the last one and
// drops those its scrollback dropped; only a replaced body (clear, login,
// the plain text of a lost connection, a new operator colour) is read in
// full. Renders asked for while a burst of hub messages is worked through
// are done once, when the burst is over.
class ChatView final : public QTextEdit
{
    Q_OBJECT
public:
    ChatView(PublicChat &chat, MainState &mainState, QWidget *parent = nullptr);

    // While no hub session is logged in: the button-face background and
    // "(" + word + ")" instead of the chat.
    void showNotConnected(const QString &notConnectedWord);
    // The window background again; the next render reads the whole body.
    void showConnected();
    // Does a render that is waiting for the event loop now.
    void flush() { m_renderer.flush(); }
    // The menu's "Copy" and "Select All" (a language file may retitle them).
    void setMenuTexts(const QString &copy, const QString &selectAll);
    const QString &copyMenuText() const { return m_copyText; }
    const QString &selectAllMenuText() const { return m_selectAllText; }

Q_SIGNALS:
    // Double-click on "#" and 24 hex digits: search for that file.
    void hashSearchRequested(const QString &hashLink);
    // Double-click on a web, mail, ed2k ... link: open it with the desktop.
    void linkOpenRequested(const QString &link);

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void render(bool full, const QString &added);
    void appendPlainText(const QString &text);
    void scrollToEndUnlessFocused();

    PublicChat &m_chat;
    MainState &m_mainState;
    RichLogRenderer m_renderer;
    QString m_copyText = QStringLiteral("Copy");
    QString m_selectAllText = QStringLiteral("Select All");
};

} // namespace chat
} // namespace qz
