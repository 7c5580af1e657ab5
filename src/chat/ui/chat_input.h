#pragma once

#include "chat/chat_commands.h"

#include <QPlainTextEdit>

namespace qz {

class MainState;

namespace chat {

class ChatDirectory;

// The chat input box. Enter submits, Ctrl+Enter starts a new line and
// Alt+Enter takes the reduced submit path; Up recalls the history and Tab
// completes a nickname from the user list.
class ChatInput final : public QPlainTextEdit
{
    Q_OBJECT
public:
    ChatInput(ChatCommands &commands, const ChatDirectory &directory, MainState &mainState,
              QWidget *parent = nullptr);

    // The box text as the commands see it: line breaks as CR LF.
    QString boxText() const;
    void setBoxText(const QString &text);

    void showNotConnected(const QString &notConnectedWord);
    void showConnected();

    // Shown in the emptied box after a line lost characters on the wire.
    static const QString &lostCharactersNote();
    // The note in the chosen language.
    void setLostCharactersNote(const QString &note) { m_lostNote = note; }
    const QString &shownLostCharactersNote() const { return m_lostNote; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void submit(bool reduced);

    ChatCommands &m_commands;
    const ChatDirectory &m_directory;
    MainState &m_mainState;
    NickCompleter m_completer;
    QString m_lostNote = lostCharactersNote();
};

} // namespace chat
} // namespace qz
