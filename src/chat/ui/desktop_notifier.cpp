/*
 * Sends desktop notifications through the org.freedesktop.Notifications service on the session
 * bus. The application-supplied fallback is used when the bus is switched off or unreachable, or
 * when the call fails. Each successful call returns an id, and the click callback is kept under it
 * until the service reports the default action or the notification's closing. notifyMentions ties
 * the public chat's mention signal to this notifier and raises the main window on click.
 */
#include "chat/ui/desktop_notifier.h"

#include "chat/public_chat.h"
#include "settings/ui_texts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

namespace qz::chat {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kShownMs = 8000;
} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus m_busConnected stays false, so every notify goes to the fallback.
    if (!bus.isConnected())
        return;
    m_busConnected = true;
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(onClosed(uint, uint)));
}

void DesktopNotifier::notify(const QString &title, const QString &text,
                             std::function<void()> onClick, const QString &actionText)
{
    if (!m_enabled)
        return;
    if (!m_busEnabled || !m_busConnected) {
        fallBack(title, text, onClick, actionText);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Notification bodies may hold simple markup: send the text escaped.
    call << QStringLiteral("QZ Client") << 0u << QString() << title << text.toHtmlEscaped()
         << QStringList{QStringLiteral("default"), actionText} << QVariantMap() << kShownMs;
    // The reply is awaited asynchronously so the window never blocks on the service; the watcher
    // is deleted once it has finished.
    auto *watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, title, text, onClick, actionText](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                // A failed call still reaches the user through the fallback; only notifications
                // with a callback are remembered.
                if (reply.isError())
                    fallBack(title, text, onClick, actionText);
                else if (onClick)
                    m_clicks.insert(reply.value(), onClick);
            });
}

void DesktopNotifier::fallBack(const QString &title, const QString &text,
                               const std::function<void()> &onClick, const QString &actionText)
{
    if (m_fallback)
        m_fallback(title, text, onClick, actionText);
}

void DesktopNotifier::onActionInvoked(uint id, const QString &)
{
    // take removes the callback, so a click runs it at most once; the action key is not looked at.
    const auto click = m_clicks.take(id);
    if (click)
        click();
}

void notifyMentions(DesktopNotifier &notifier, PublicChat &chat, QWidget *mainWindow,
                    const UiTexts *texts)
{
    QObject::connect(&chat, &PublicChat::nicknameMentioned, &notifier,
                     [&notifier, texts, window = QPointer<QWidget>(mainWindow)](
                         const QString &sender, const QString &text) {
                         // Nothing is shown once the window is gone or while it is the active
                         // window.
                         if (!window || window->isActiveWindow())
                             return;
                         const QString title = texts
                                                   ? texts->text(u"chat.notify.mention").arg(sender)
                                                   : sender + QStringLiteral(" in chat");
                         notifier.notify(title, text, [window] {
                             if (!window)
                                 return;
                             window->showNormal();
                             window->raise();
                             window->activateWindow();
                         });
                     });
}

void DesktopNotifier::onClosed(uint id, uint)
{
    // Drops the callback of a notification closed for any reason, so the map holds only
    // notifications that are still shown.
    m_clicks.remove(id);
}

} // namespace qz::chat
