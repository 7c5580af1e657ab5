#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace qz {

class AlertSink;
class HubSender;
class Settings;

namespace chat {

class PublicChat;

// What the chat input does with its text: the submit rules, the client's own
// slash commands, the length limit, the chat message to the hub and the
// history recalled with the Up key. Texts here hold line breaks as CR LF, as
// they go on the wire; the input widget converts.
class ChatCommands final : public QObject
{
    Q_OBJECT
public:
    static constexpr int kHistorySize = 21;
    // A text this long or longer is refused.
    static constexpr qsizetype kTooLong = 16285;

    ChatCommands(Settings &settings, HubSender &hub, AlertSink &alerts, PublicChat &chat,
                 QObject *parent = nullptr);

    // Enter: returns what the input box holds afterwards.
    QString SubmitChat(const QString &box);
    // Alt+Enter, the reduced path: returns what the input box holds afterwards.
    QString reducedSubmit(const QString &box);
    // One chat message to the hub; false when it could not go out.
    bool SendChat(const QString &text);

    // Up key: the text to show in the box.
    QString recall();
    void pushHistory(const QString &text);
    const std::array<QString, kHistorySize> &chatHistory() const { return m_history; }
    int recallPosition() const { return m_recall; }

Q_SIGNALS:
    // The hub must hear the new nickname or avatar (SendUserInfoUpdate).
    void userInfoUpdateRequested();
    void saveSettingsRequested();
    // "/tal": open the Mixle window.
    void mixleRequested();
    // "/torquay": show the user menu's "Play FourUp" entry.
    void fourUpEnabled();

private:
    // The "www." rules; returns the working text and may change the box text.
    static QString applyWebRules(QString &box);
    bool refuseTooLong(const QString &working);
    bool setNickname(const QString &working);
    void setAvatar(const QString &working);

    Settings &m_settings;
    HubSender &m_hub;
    AlertSink &m_alerts;
    PublicChat &m_chat;
    std::array<QString, kHistorySize> m_history;
    int m_recall = 0;
};

// Tab in the chat input: completes the word before the caret to a nickname
// of the user list. Pressing Tab again walks through the other names that
// match the same start.
class NickCompleter
{
public:
    struct Result
    {
        QString text;
        qsizetype caret = 0;
    };
    std::optional<Result> complete(const QString &text, qsizetype caret,
                                   const QStringList &nicknames);
    void reset() { m_active = false; }

private:
    bool m_active = false;
    QString m_lastText;
    qsizetype m_lastCaret = 0;
    qsizetype m_start = 0;
    qsizetype m_insertedLength = 0;
    QStringList m_matches;
    qsizetype m_index = 0;
};

} // namespace chat
} // namespace qz
