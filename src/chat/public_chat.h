#pragma once

#include "chat/rich_text_log.h"

#include <QObject>
#include <QString>

namespace qz {

class Clock;
class MainState;
class Settings;

namespace chat {

class ChatDirectory;
class SoundPlayer;

// The public chat of the connected hub: `chatBody`, the rich-text body that
// every kind of line appends its fragment to, and the rules for when the view
// is refreshed. The body is a RichTextLog: one entry per line, each closed in
// itself, the oldest dropped beyond the scrollback. Another user's text keeps
// its inline look but stays inside its own line (sealSenderText). The view
// (ChatView) follows `rendered`: on a full render it reads every entry again,
// otherwise it appends only the entries added since the last render and
// drops those the scrollback dropped.
class PublicChat final : public QObject
{
    Q_OBJECT
public:
    // `dataFolder` holds chat.wav.
    PublicChat(Settings &settings, const Clock &clock, const MainState &mainState,
               const ChatDirectory &directory, SoundPlayer &sound, QString dataFolder,
               QObject *parent = nullptr);

    // The body as one text (every entry kept, joined).
    QString chatBody() const { return m_log.body(); }
    const RichTextLog &log() const { return m_log; }
    // The scrollback: lines kept before the oldest are dropped.
    void setScrollback(int lines) { m_log.setLineLimit(lines); }
    // Characters before a chat line's text starts ("[14:03:09] " and the
    // name field with " : "): where the view indents continuation lines.
    int textColumn() const;
    // ADMINCLR, which colours the operators' names in the wrapper.
    int adminColour() const;
    // The wrapper around the body: what a full render shows.
    QString document() const;

    // The hub dispatcher's entries.
    void chatMessage(int sender, const QString &text);
    void hubMessage(const QString &text);
    void informationLine(int number, const QString &text);
    void informationLine(const QString &name, const QString &text);
    void profileLine(int number, const QString &profile);
    void profileLine(const QString &name, const QString &profile);
    // The user table's entries (shown while SHOWJOLE is on).
    void userJoined(const QString &name);
    void userLeft(const QString &name);
    // The browse command's notices.
    void browseRequestSent(const QString &name);
    void browseImpossible();
    // The chat commands: "/help" and "/clear".
    void appendHelp();
    void clearChat();
    // A hub accepted the login: the body is emptied; the view keeps showing
    // the old chat until the next line only after a redirect.
    void loginAccepted(bool keepChatOnLogin);

    // Plain text after what the view shows ("Connection to hub lost."). The
    // body is not changed: the next render brings back the formatted chat.
    void AppendChatText(const QString &text);
    // Shows every fragment appended since the last render.
    void RenderChat();

    // Whether the view's next render reads the whole body again.
    bool fullRenderPending() const { return m_fullRenderPending; }

Q_SIGNALS:
    // full: show document() from scratch; otherwise append `added` to what
    // is shown.
    void rendered(bool full, const QString &added);
    void plainTextAppended(const QString &text);
    // A chat line from someone else that names the user's own nickname; the
    // text is shown without markup.
    void nicknameMentioned(const QString &sender, const QString &plainText);

private:
    void append(const QString &fragment, bool refreshWhileFocused);
    QString timeIfStamped() const;
    QString nameOf(int number) const;

    Settings &m_settings;
    const Clock &m_clock;
    const MainState &m_mainState;
    const ChatDirectory &m_directory;
    SoundPlayer &m_sound;
    QString m_dataFolder;
    RichTextLog m_log;
    quint64 m_shownSerial = 0;
    bool m_fullRenderPending = true;
};

} // namespace chat
} // namespace qz
