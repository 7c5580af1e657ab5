/*
 * Turns text from the chat input into hub messages or local commands. SubmitChat and reducedSubmit
 * both fix web links, record the line in a fixed-size history, refuse lines of kTooLong characters
 * or more, then run a slash command or send a Chat message through HubSender. Setting changes emit
 * signals asking other code to save settings or send user info. NickCompleter completes the word
 * before the caret from a nickname list and cycles through matches on repeated calls.
 */
#include "chat/chat_commands.h"

#include "chat/public_chat.h"
#include "hub/hub_sender.h"
#include "protocol/alert_sink.h"
#include "protocol/client_to_hub.h"
#include "settings/settings.h"

#include <QRegularExpression>

#include <algorithm>

namespace qz::chat {

ChatCommands::ChatCommands(Settings &settings, HubSender &hub, AlertSink &alerts, PublicChat &chat,
                           QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_hub(hub)
    , m_alerts(alerts)
    , m_chat(chat)
{}

// Returns the entry at m_recall, then steps one older unless that is the last slot or is empty.
// Example: history "b","a","" with m_recall 0 returns "b", then "a", then "a" again.
QString ChatCommands::recall()
{
    const QString text = m_history[static_cast<std::size_t>(m_recall)];
    if (m_recall < kHistorySize - 1 && !m_history[static_cast<std::size_t>(m_recall + 1)].isEmpty())
        ++m_recall;
    return text;
}

void ChatCommands::pushHistory(const QString &text)
{
    // Every entry moves one slot older and the oldest drops out; the newest sits at 0, where
    // recall starts again.
    std::move_backward(m_history.begin(), m_history.end() - 1, m_history.end());
    m_history[0] = text;
    m_recall = 0;
}

QString ChatCommands::applyWebRules(QString &box)
{
    if (box.startsWith(QStringLiteral("www."), Qt::CaseInsensitive))
        box.prepend(QStringLiteral("http://"));
    QString working = box;
    working.replace(QStringLiteral(" www."), QStringLiteral(" http://www."));
    return working;
}

bool ChatCommands::refuseTooLong(const QString &working)
{
    // A line of exactly kTooLong characters is refused too.
    if (working.size() < kTooLong)
        return false;
    m_alerts.ShowAlert(
        AlertSink::Information,
        QStringLiteral("Chat entered was too large to send to the hub. (Maximum size 16KB)"));
    return true;
}

bool ChatCommands::SendChat(const QString &text)
{
    const QByteArray bytes = wire::build(hub::toHub::Chat{text});
    // An empty built message counts as failure and nothing is sent.
    return !bytes.isEmpty() && m_hub.sendToHub(bytes);
}

bool ChatCommands::setNickname(const QString &working)
{
    // "/nick " is six characters, so the rest is the name with its case kept; "/nick Bob" sets
    // "Bob", while "/nick" or "/nick " alone fails.
    if (working.size() <= 6)
        return false;
    m_settings.set<SettingKey::USERNAME>(working.sliced(6));
    m_settings.setUserInfoDirty(true);
    return true;
}

void ChatCommands::setAvatar(const QString &working)
{
    // Drops "/icon" and every space, so "/icon 1 2" becomes "12".
    QString number = working.sliced(5);
    number.remove(u' ');
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    // Anything but a whole number leaves the avatar alone.
    if (!wholeNumber.match(number).hasMatch())
        return;
    bool ok = false;
    qlonglong value = number.toLongLong(&ok);
    if (!ok)
        value = number.startsWith(u'-') ? 1 : 57;
    m_settings.set<SettingKey::USERICON>(static_cast<int>(std::clamp<qlonglong>(value, 1, 57)));
    m_settings.setUserInfoDirty(true);
    Q_EMIT userInfoUpdateRequested();
    Q_EMIT saveSettingsRequested();
}

QString ChatCommands::SubmitChat(const QString &boxText)
{
    // While disconnected the text is returned unchanged and nothing is recorded.
    if (boxText.isEmpty() || !m_hub.isConnected())
        return boxText;
    QString box = boxText;
    const QString working = applyWebRules(box);
    // History is written before the length check, so a refused line can still be recalled.
    pushHistory(box);
    if (refuseTooLong(working))
        return QString();

    const QString lower = working.toLower();
    // Commands are matched on a lowercased copy; arguments come from working and keep their case.
    if (lower == u"/help" || lower == u"/commands") {
        m_chat.appendHelp();
    } else if (lower.startsWith(QStringLiteral("/nick"))) {
        if (setNickname(working))
            Q_EMIT userInfoUpdateRequested();
        else
            m_alerts.ShowAlert(AlertSink::Alert, QStringLiteral("Nickname entered was too short."));
    } else if (lower == u"/tal") {
        Q_EMIT mixleRequested();
    } else if (lower.startsWith(QStringLiteral("/torquay"))) {
        Q_EMIT fourUpEnabled();
        m_alerts.ShowAlert(AlertSink::Information, QStringLiteral("FourUp now enabled."));
    } else if (lower.startsWith(QStringLiteral("/icon"))) {
        setAvatar(working);
    } else if (lower == u"/clear" || lower == u"/cls") {
        m_chat.clearChat();
    } else {
        // Any other text, including unknown slash words, goes to the hub; the send result is not
        // used.
        SendChat(working);
    }
    return QString();
}

QString ChatCommands::reducedSubmit(const QString &boxText)
{
    QString box = boxText;
    // Unlike SubmitChat, a trailing CRLF is dropped and the line enters history even while
    // disconnected.
    if (box.endsWith(QStringLiteral("\r\n")))
        box.chop(2);
    if (box.isEmpty())
        return box;
    pushHistory(box);
    if (!m_hub.isConnected())
        return box;
    const QString working = applyWebRules(box);
    if (refuseTooLong(working))
        return QString();

    const QString lower = working.toLower();
    if (lower == u"/clear" || lower == u"/cls") {
        m_chat.clearChat();
    } else if (lower.startsWith(QStringLiteral("/nick"))) {
        if (setNickname(working)) {
            Q_EMIT saveSettingsRequested();
            Q_EMIT userInfoUpdateRequested();
        }
    } else if (lower.startsWith(QStringLiteral("/icon"))) {
        setAvatar(working);
    } else {
        SendChat(working);
    }
    return QString();
}

std::optional<NickCompleter::Result> NickCompleter::complete(const QString &text, qsizetype caret,
                                                             const QStringList &nicknames)
{
    // The caret is clamped into the text.
    caret = std::clamp<qsizetype>(caret, 0, text.size());
    // A call repeats the last completion only when text and caret are exactly what the last call
    // produced; any edit starts afresh.
    const bool again = m_active && text == m_lastText && caret == m_lastCaret;
    if (!again) {
        qsizetype start = caret;
        while (start > 0 && !text[start - 1].isSpace())
            --start;
        const QString prefix = text.sliced(start, caret - start);
        if (prefix.isEmpty())
            return std::nullopt;
        QStringList matches;
        for (const QString &nick : nicknames) {
            if (nick.startsWith(prefix, Qt::CaseInsensitive))
                matches << nick;
        }
        if (matches.isEmpty())
            return std::nullopt;
        // Example: prefix "al" with "Alice", "alan", "Bob" gives "alan", "Alice".
        std::sort(matches.begin(), matches.end(), [](const QString &a, const QString &b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        });
        m_matches = matches;
        m_start = start;
        m_insertedLength = caret - start;
        m_index = 0;
        m_active = true;
    } else {
        m_index = (m_index + 1) % m_matches.size();
    }
    // A name at the start of the line addresses that user.
    const QString insert =
        m_matches.at(m_index) + (m_start == 0 ? QStringLiteral(": ") : QStringLiteral(" "));
    QString out = text;
    // The last inserted text is replaced, the typed prefix the first time: "al" at line start
    // becomes "alan: ", and the next call gives "Alice: ".
    out.replace(m_start, m_insertedLength, insert);
    m_insertedLength = insert.size();
    m_lastText = out;
    // The caret goes just after the inserted name and separator.
    m_lastCaret = m_start + insert.size();
    return Result{out, m_lastCaret};
}

} // namespace qz::chat
