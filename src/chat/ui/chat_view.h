#pragma once

#include "chat/rtf_reader.h"

#include <QTextEdit>

namespace qz {

class MainState;

namespace chat {

class PublicChat;

// The chat pane: shows the public chat's body through the RTF-subset reader.
// A render appends only what the body gained since the last one (the reader
// keeps its state between renders); only a replaced body (clear, login, the
// plain text of a lost connection, a new operator colour) is read in full.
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
    // The menu's "Copy" and "Select All" (a language file may retitle them).
    void setMenuTexts(const QString &copy, const QString &selectAll);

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
    void dropProvisional();
    void scrollToEndUnlessFocused();

    PublicChat &m_chat;
    MainState &m_mainState;
    RtfReader m_reader;
    // What the end of the body shows once the wrapper's closing brace ends
    // a control word still open; replaced at the next render.
    int m_provisionalStart = -1;
    bool m_stale = true;
    QString m_copyText = QStringLiteral("Copy");
    QString m_selectAllText = QStringLiteral("Select All");
};

} // namespace chat
} // namespace qz
