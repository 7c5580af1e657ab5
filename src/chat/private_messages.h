#pragma once

#include "chat/rich_text_log.h"

#include <QObject>
#include <QString>

#include <array>

namespace qz {

class AlertSink;
class Clock;
class HubSender;
class Settings;

namespace chat {

class ChatDirectory;
class SoundPlayer;

// The private conversations: a pool of 11 windows, each with its partner's
// user number, caption and transcript. Incoming messages open a window by
// themselves; while away an automatic reply answers, an ignored user gets a
// fixed refusal, and game messages go to the game instead of a window. The
// windows themselves (PrivateMessageWindows) follow the signals.
class PrivateMessages final : public QObject
{
    Q_OBJECT
public:
    static constexpr int kWindows = 11;
    // The partner number of a window whose partner left the hub.
    static constexpr int kPartnerLeft = 99999;

    struct Window
    {
        QString partner; // user number as text; empty when the window is free
        QString caption;
        QString partnerName; // the name the caption shows
        // The transcript, one entry per line, formatted for the view; the
        // oldest lines go beyond the scrollback.
        RichTextLog transcript;
    };

    // `dataFolder` holds msg.wav.
    PrivateMessages(Settings &settings, const Clock &clock, const ChatDirectory &directory,
                    HubSender &hub, AlertSink &alerts, SoundPlayer &sound, QString dataFolder,
                    QObject *parent = nullptr);

    // The hub dispatcher's entries.
    void ReceivePrivateMessage(int sender, const QString &text);
    void PartnerLeft(int number);
    // The user list's "Send Message" and double-click. With Alt held at the
    // last mouse release on the list the user is kicked instead, with
    // Ctrl+Alt banned; no window opens then.
    void OpenPrivateMessage(int number, Qt::KeyboardModifiers lastRelease = Qt::NoModifier);
    // One private message to the hub; false when it could not go out.
    bool SendPrivateMessage(int number, const QString &text);

    // Enter in a window's input box; returns what the box holds afterwards.
    QString sendFromWindow(int slot, const QString &input);
    // Closing a window frees it and drops its transcript.
    void closeWindow(int slot);

    const Window &window(int slot) const { return m_windows.at(static_cast<std::size_t>(slot)); }
    // What a window's view shows: the document wrapper around the formatted
    // transcript.
    QString document(int slot) const;
    int adminColour() const;
    // Characters before a line's text starts: where the view indents the
    // continuation lines of a message.
    int textColumn() const;
    // The scrollback of every window.
    void setScrollback(int lines);

    static QString nameColumn(const QString &name);
    static QString awayPrefix() { return QStringLiteral("AwayMsg:"); }
    static QString gamePrefix() { return QStringLiteral("fourupgm:"); }
    static QString refusalText()
    {
        return QStringLiteral("AwayMsg: (User is ignoring you and will not receive messages "
                              "from you.)");
    }

    // The language's caption ("Private Message (%1)" in English): the open
    // windows take it at once.
    void setCaptionText(const QString &caption);
    const QString &captionText() const { return m_captionText; }

Q_SIGNALS:
    // A game message: the text after "fourupgm:".
    void gameMessage(int sender, const QString &payload);
    // Show the window. `activate` when the user opened it; a window that a
    // message opened is shown without taking the keyboard focus, so that
    // what the user is typing elsewhere never goes into it.
    void windowShown(int slot, bool activate);
    // Caption or transcript changed: render the window again.
    void windowChanged(int slot);
    // A message from `name` landed in the window (for desktop notifications).
    void messageShown(int slot, const QString &name, const QString &text);

private:
    QString captionFor(const QString &name) const;
    QString m_captionText = QStringLiteral("Private Message (%1)");
    QString timestampPrefix() const;
    int freeWindow() const;
    void appendLine(Window &w, const QString &line);
    void sendWithRetry(const QByteArray &bytes);
    Window &at(int slot) { return m_windows.at(static_cast<std::size_t>(slot)); }

    Settings &m_settings;
    const Clock &m_clock;
    const ChatDirectory &m_directory;
    HubSender &m_hub;
    AlertSink &m_alerts;
    SoundPlayer &m_sound;
    QString m_dataFolder;
    std::array<Window, kWindows> m_windows;
    int m_scrollback = RichTextLog::kDefaultLineLimit;
};

} // namespace chat
} // namespace qz
