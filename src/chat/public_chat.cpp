/*
 * Turns hub events into rich-text fragments kept in a RichTextLog and tells the view what to
 * render. Each entry point formats a fragment and hands it to append. append stores it and renders
 * at once, unless the chat view pane has focus and the caller asked not to refresh. RenderChat
 * asks for a full render when m_fullRenderPending is set by a clear, a login, appended plain text
 * or an operator colour change; otherwise it emits only the entries added since m_shownSerial.
 * chatMessage also writes the chat log, plays the sound and detects mentions of the own nickname.
 */
#include "chat/public_chat.h"

#include "chat/chat_directory.h"
#include "chat/chat_log.h"
#include "chat/rich_text.h"
#include "chat/rtf_reader.h"
#include "chat/sound_player.h"
#include "core/clock.h"
#include "core/main_state.h"
#include "settings/settings.h"

#include <QRegularExpression>

namespace qz::chat {

PublicChat::PublicChat(Settings &settings, const Clock &clock, const MainState &mainState,
                       const ChatDirectory &directory, SoundPlayer &sound, QString dataFolder,
                       QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clock(clock)
    , m_mainState(mainState)
    , m_directory(directory)
    , m_sound(sound)
    , m_dataFolder(std::move(dataFolder))
{
    // The colour table is part of the wrapper: a new operator colour needs
    // the whole document again at the next render.
    connect(&settings, &Settings::changed, this, [this](SettingKey key) {
        // Other setting changes leave rendering incremental.
        if (key == SettingKey::ADMINCLR)
            m_fullRenderPending = true;
    });
}

int PublicChat::adminColour() const
{
    return m_settings.get<SettingKey::ADMINCLR>();
}

QString PublicChat::document() const
{
    return wrapDocument(chatBody(), adminColour());
}

int PublicChat::textColumn() const
{
    // "[14:03:09] " + 12 name characters + " : "
    return (m_settings.get<SettingKey::TIMESTMP>() ? 11 : 0) + 15;
}

QString PublicChat::timeIfStamped() const
{
    return m_settings.get<SettingKey::TIMESTMP>() ? timestampText(m_clock.timeOfDay()) : QString();
}

QString PublicChat::nameOf(int number) const
{
    const auto user = m_directory.user(number);
    return user ? user->name : QString();
}

void PublicChat::append(const QString &fragment, bool refreshWhileFocused)
{
    m_log.append(fragment);
    // Chat and hub messages pass false. While the chat view itself has focus, their fragment waits
    // in the log until some later RenderChat sends it. Notices pass true and show at once.
    if (refreshWhileFocused || m_mainState.focusedPane() != MainState::ChatViewPane)
        RenderChat();
}

void PublicChat::RenderChat()
{
    // A full render sends no text: the view reads document(), and the serial moves to the log's
    // end so those entries are not sent again.
    if (m_fullRenderPending) {
        m_fullRenderPending = false;
        m_shownSerial = m_log.endSerial();
        Q_EMIT rendered(true, QString());
        return;
    }
    // Only entries after m_shownSerial go out. Moving the serial to endSerial keeps the next
    // render from repeating them.
    const QString added = m_log.bodyFrom(m_shownSerial);
    m_shownSerial = m_log.endSerial();
    Q_EMIT rendered(false, added);
}

void PublicChat::chatMessage(int sender, const QString &text)
{
    const auto user = m_directory.user(sender);
    const QString nameField = user ? chatNameField(user->name, user->status) : QString();
    // An ignored sender leaves no trace: no line, log entry, sound or mention.
    if (m_directory.isIgnored(sender))
        return;
    // A message that starts with a blank is the sender's own markup, shown
    // without name or time.
    const bool bare = text.startsWith(u' ');
    const QString shown = bare ? text.sliced(1) : text;
    // The text keeps its inline look but cannot leave its own line: its
    // line breaks continue the line under the text column, and every group
    // it opens closes with it. The bare form gets a line of its own too.
    append(bare ? bareLineFragment(shown) : chatLineFragment(nameField, text, timeIfStamped()),
           false);

    // The log gets `shown`, so a bare message loses its leading blank there too. A sender missing
    // from the table is logged with an empty name field.
    if (m_settings.get<SettingKey::CLOGACTV>())
        appendChatLog(m_settings.get<SettingKey::CLOGPATH>(), chatLogEntry(nameField, shown));
    if (m_settings.get<SettingKey::SND_CHAT>())
        m_sound.play(m_dataFolder + QStringLiteral("/chat.wav"));

    const QString &own = m_settings.get<SettingKey::USERNAME>();
    // The cheap substring test runs first, so the RTF reading and the regular expression run only
    // for lines that can name the user. Lines from unknown senders and from the user's own name
    // never count.
    if (!user || own.isEmpty() || user->name == own || !text.contains(own, Qt::CaseInsensitive))
        return;
    QString plain;
    // The word test runs on the plain text of the RTF runs, which is also the text the
    // notification shows, trimmed.
    for (const RtfRun &run : RtfReader::read(shown))
        plain += run.text;
    // The nickname as a word of its own: "Al" is not mentioned by "Also".
    const QRegularExpression word(QStringLiteral("(^|\\W)") + QRegularExpression::escape(own) +
                                      QStringLiteral("($|\\W)"),
                                  QRegularExpression::CaseInsensitiveOption);
    if (plain.contains(word))
        Q_EMIT nicknameMentioned(user->name, plain.trimmed());
}

void PublicChat::hubMessage(const QString &text)
{
    append(hubMessageFragment(text), false);
}

void PublicChat::informationLine(int number, const QString &text)
{
    // The number is resolved through nameOf; an unknown number gives an empty name.
    informationLine(nameOf(number), text);
}

void PublicChat::informationLine(const QString &name, const QString &text)
{
    // The name is escaped before it enters the fragment, so braces or backslashes in a nickname
    // cannot change the markup.
    append(informationFragment(escapeName(name), text), true);
}

void PublicChat::profileLine(int number, const QString &profile)
{
    profileLine(nameOf(number), profile);
}

void PublicChat::profileLine(const QString &name, const QString &profile)
{
    append(profileFragment(escapeName(name), profile), true);
}

void PublicChat::userJoined(const QString &name)
{
    // With SHOWJOLE off nothing is appended and no render happens.
    if (m_settings.get<SettingKey::SHOWJOLE>())
        append(userJoinedFragment(escapeName(name), timeIfStamped()), true);
}

void PublicChat::userLeft(const QString &name)
{
    if (m_settings.get<SettingKey::SHOWJOLE>())
        append(userLeftFragment(escapeName(name), timeIfStamped()), true);
}

void PublicChat::browseRequestSent(const QString &name)
{
    append(browseRequestFragment(escapeName(name)), true);
}

void PublicChat::browseImpossible()
{
    append(browseImpossibleFragment(), true);
}

void PublicChat::appendHelp()
{
    append(helpFragment(), true);
}

void PublicChat::clearChat()
{
    m_log.clear();
    // Clearing forces a full render at once, so the view empties immediately.
    m_fullRenderPending = true;
    RenderChat();
}

void PublicChat::loginAccepted(bool keepChatOnLogin)
{
    m_log.clear();
    m_fullRenderPending = true;
    // With keepChatOnLogin the full render stays pending: the view keeps the old chat until the
    // next append renders the emptied body from scratch.
    if (!keepChatOnLogin)
        RenderChat();
}

void PublicChat::AppendChatText(const QString &text)
{
    // The text lives only in the view. The flag makes the next render replace it with the
    // formatted body.
    m_fullRenderPending = true;
    Q_EMIT plainTextAppended(text);
}

} // namespace qz::chat
