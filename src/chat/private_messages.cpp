/*
 * Keeps the private conversations in a fixed pool of windows and routes messages through them.
 * ReceivePrivateMessage runs the game, ignore and away checks first. It then appends the line to
 * every window bound to the sender, or claims a free slot. Outgoing text goes from sendFromWindow
 * to SendPrivateMessage. A window's partner string is its whole state: empty means free, a user
 * number binds the window, and kPartnerLeft marks a partner who left, which sendFromWindow
 * refuses. Views learn of every change only through the windowChanged, windowShown and
 * messageShown signals.
 */
#include "chat/private_messages.h"

#include "chat/chat_directory.h"
#include "chat/rich_text.h"
#include "chat/sound_player.h"
#include "core/clock.h"
#include "hub/hub_sender.h"
#include "protocol/alert_sink.h"
#include "protocol/client_to_hub.h"
#include "settings/settings.h"

namespace qz::chat {

namespace {

// The ok flag matters because toInt turns a non-numeric partner into 0, which would otherwise
// match user number 0.
bool partnerIs(const PrivateMessages::Window &w, int number)
{
    bool ok = false;
    return !w.partner.isEmpty() && w.partner.toInt(&ok) == number && ok;
}

} // namespace

PrivateMessages::PrivateMessages(Settings &settings, const Clock &clock,
                                 const ChatDirectory &directory, HubSender &hub, AlertSink &alerts,
                                 SoundPlayer &sound, QString dataFolder, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clock(clock)
    , m_directory(directory)
    , m_hub(hub)
    , m_alerts(alerts)
    , m_sound(sound)
    , m_dataFolder(std::move(dataFolder))
{}

QString PrivateMessages::nameColumn(const QString &name)
{
    // Pads with 12 blanks and then cuts to 12 characters: "Al" becomes "Al" plus 10 blanks, and a
    // 15-character name loses its last 3.
    return (name + QString(12, u' ')).left(12);
}

QString PrivateMessages::timestampPrefix() const
{
    if (!m_settings.get<SettingKey::TIMESTMP>())
        return QString();
    return u'[' + timestampText(m_clock.timeOfDay()) + QStringLiteral("] ");
}

int PrivateMessages::freeWindow() const
{
    // Searches from the highest slot down, so the first window claimed is slot 10 and slot 0 is
    // used last.
    for (int slot = kWindows - 1; slot >= 0; --slot) {
        if (window(slot).partner.isEmpty())
            return slot;
    }
    return -1;
}

QString PrivateMessages::document(int slot) const
{
    return wrapDocument(window(slot).transcript.body(), adminColour());
}

int PrivateMessages::adminColour() const
{
    return m_settings.get<SettingKey::ADMINCLR>();
}

int PrivateMessages::textColumn() const
{
    // With time stamps the prefix "[14:03:09] " is 11 characters, which gives 26; without stamps
    // the result is 15.
    return timestampPrefix().size() + 15; // 12 name characters and " : "
}

void PrivateMessages::setScrollback(int lines)
{
    m_scrollback = lines;
    for (Window &w : m_windows)
        w.transcript.setLineLimit(lines);
}

void PrivateMessages::appendLine(Window &w, const QString &line)
{
    // One paragraph per line: the line breaks of the text continue it under
    // the text column, so a message can never show a line that passes for
    // one from someone else.
    w.transcript.setLineLimit(m_scrollback);
    w.transcript.append(FormatRichText(line, LineBreaks::Continuation) + QStringLiteral("\\par "));
}

bool PrivateMessages::SendPrivateMessage(int number, const QString &text)
{
    // The user number is cut to 16 bits for the wire. An empty build counts as a failure without
    // reaching the hub.
    const QByteArray bytes =
        wire::build(hub::toHub::PrivateMessage{static_cast<quint16>(number), text});
    return !bytes.isEmpty() && m_hub.sendToHub(bytes);
}

void PrivateMessages::ReceivePrivateMessage(int sender, const QString &text)
{
    // The game signal fires before the ignore check, so even an ignored sender's game message
    // reaches the game; only the window and the reply are skipped.
    const bool game = text.startsWith(gamePrefix());
    if (game)
        Q_EMIT gameMessage(sender, text.sliced(gamePrefix().size()));
    const bool automatic = text.startsWith(awayPrefix());
    if (m_directory.isIgnored(sender)) {
        // The refusal itself starts with the away prefix, so it is never answered in turn and two
        // clients cannot keep refusing each other.
        if (!automatic)
            SendPrivateMessage(sender, refusalText());
        return;
    }
    if (game)
        return;

    const auto user = m_directory.user(sender);
    const QString name = user ? user->name : QString();
    // The automatic reply is sent before the line is shown, so it goes out even when no window is
    // free.
    if (m_settings.autoReply() && !automatic)
        SendPrivateMessage(sender,
                           QStringLiteral("AwayMsg: ") + m_settings.get<SettingKey::AWAY_MSG>());

    const QString line = timestampPrefix() + nameColumn(name) + QStringLiteral(" : ") + text;
    if (m_settings.get<SettingKey::SND_PMSG>())
        m_sound.play(m_dataFolder + QStringLiteral("/msg.wav"));

    bool taken = false;
    // The loop does not stop at the first match: every window bound to this sender gets the line
    // and the signals.
    for (int slot = 0; slot < kWindows; ++slot) {
        if (!partnerIs(window(slot), sender))
            continue;
        appendLine(at(slot), line);
        taken = true;
        Q_EMIT windowChanged(slot);
        Q_EMIT messageShown(slot, name, text);
    }
    if (taken)
        return;
    const int slot = freeWindow();
    if (slot < 0)
        return; // every window is busy: the message is not shown
    Window &w = at(slot);
    w.partner = QString::number(sender);
    // The transcript starts with the line itself.
    w.transcript.clear();
    appendLine(w, line);
    w.partnerName = name;
    w.caption = captionFor(name);
    Q_EMIT windowChanged(slot);
    Q_EMIT windowShown(slot, false);
    Q_EMIT messageShown(slot, name, text);
}

void PrivateMessages::PartnerLeft(int number)
{
    for (int slot = 0; slot < kWindows; ++slot) {
        if (!partnerIs(window(slot), number))
            continue;
        Window &w = at(slot);
        // Changing the partner to kPartnerLeft unbinds the window. A later message from this
        // number then claims a new window, and sendFromWindow refuses to send from this one.
        w.transcript.append(QStringLiteral("\\par *** OTHER USER DISCONNECTED FROM HUB***\\par "));
        w.partner = QString::number(kPartnerLeft);
        Q_EMIT windowChanged(slot);
    }
}

void PrivateMessages::sendWithRetry(const QByteArray &bytes)
{
    if (m_hub.sendToHub(bytes))
        return;
    m_alerts.ShowAlert(AlertSink::Alert, QStringLiteral("Message Transaction Failed"));
    m_hub.sendToHub(bytes); // a second failure is not reported
}

void PrivateMessages::OpenPrivateMessage(int number, Qt::KeyboardModifiers lastRelease)
{
    // Kick and Ban go through sendWithRetry: a failed send shows one alert and is tried once more.
    if (lastRelease & Qt::AltModifier) {
        const auto user = static_cast<quint16>(number);
        if (lastRelease & Qt::ControlModifier)
            sendWithRetry(wire::build(hub::toHub::Ban{{user}}));
        else
            sendWithRetry(wire::build(hub::toHub::Kick{{user}}));
        return;
    }
    bool found = false;
    // All windows already bound to this partner are shown. A free slot is claimed only when none
    // exists, and with no slot free nothing opens.
    for (int slot = 0; slot < kWindows; ++slot) {
        if (partnerIs(window(slot), number)) {
            found = true;
            Q_EMIT windowShown(slot, true);
        }
    }
    if (found)
        return;
    const int slot = freeWindow();
    if (slot < 0)
        return;
    const auto user = m_directory.user(number);
    Window &w = at(slot);
    w.partner = QString::number(number);
    w.partnerName = user ? user->name : QString();
    w.caption = captionFor(w.partnerName);
    w.transcript.clear();
    Q_EMIT windowChanged(slot);
    Q_EMIT windowShown(slot, true);
}

QString PrivateMessages::sendFromWindow(int slot, const QString &input)
{
    Window &w = at(slot);
    // The typed text is dropped and the box emptied, with nothing sent, once the partner has left.
    if (w.partner == QString::number(kPartnerLeft))
        return QString();
    if (input.isEmpty())
        return input;
    // While disconnected the text stays in the box after the alert, so it can be sent again later.
    if (!m_hub.isConnected()) {
        m_alerts.ShowAlert(AlertSink::Alert, QStringLiteral("Disconnected!"));
        return input;
    }
    SendPrivateMessage(w.partner.toInt(), input);
    // The user's own line takes the USERNAME setting in the same 12-character name column as
    // incoming lines.
    appendLine(w, timestampPrefix() + nameColumn(m_settings.get<SettingKey::USERNAME>()) +
                      QStringLiteral(" : ") + input);
    Q_EMIT windowChanged(slot);
    return QString();
}

void PrivateMessages::closeWindow(int slot)
{
    Window &w = at(slot);
    // An empty partner is what freeWindow looks for, so the slot can be claimed again at once.
    w.partner.clear();
    w.transcript.clear();
    w.caption.clear();
    w.partnerName.clear();
}

QString PrivateMessages::captionFor(const QString &name) const
{
    return m_captionText.arg(name);
}

void PrivateMessages::setCaptionText(const QString &caption)
{
    // Unchanged text returns without signals. Otherwise every bound window, including one whose
    // partner left, gets a new caption.
    if (caption == m_captionText)
        return;
    m_captionText = caption;
    for (int slot = 0; slot < kWindows; ++slot) {
        Window &w = at(slot);
        if (w.partner.isEmpty())
            continue;
        w.caption = captionFor(w.partnerName);
        Q_EMIT windowChanged(slot);
    }
}

} // namespace qz::chat
