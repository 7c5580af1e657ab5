#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace qz {
class UiTexts;
}

namespace qz::chat {

// Desktop notifications for a private message or a mention of the user's
// nickname while the window in question is not active, and for a finished
// download. They go to the desktop's notification service
// (org.freedesktop.Notifications on the session bus); without one, to the
// fallback the application gives (a notice in the main window, or the tray
// icon's balloon while the window is hidden). A click on the notification runs its callback.
class DesktopNotifier final : public QObject
{
    Q_OBJECT
public:
    using Fallback =
        std::function<void(const QString &title, const QString &text,
                           const std::function<void()> &onClick, const QString &actionText)>;

    explicit DesktopNotifier(QObject *parent = nullptr);

    void setEnabled(bool on) { m_enabled = on; }
    bool enabled() const { return m_enabled; }
    void setFallback(Fallback fallback) { m_fallback = std::move(fallback); }
    // Uses the fallback only, never the bus (tests, desktops without one).
    void setBusEnabled(bool on) { m_busEnabled = on; }

    // actionText names what a click does ("Show", "Open Folder").
    void notify(const QString &title, const QString &text, std::function<void()> onClick,
                const QString &actionText = QStringLiteral("Show"));

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &actionKey);
    void onClosed(uint id, uint reason);

private:
    void fallBack(const QString &title, const QString &text, const std::function<void()> &onClick,
                  const QString &actionText);

    bool m_enabled = true;
    bool m_busEnabled = true;
    bool m_busConnected = false;
    Fallback m_fallback;
    QHash<uint, std::function<void()>> m_clicks;
};

class PublicChat;

// A chat line that names the user's nickname while `mainWindow` is not the
// active window becomes a notification ("NAME in chat", in the language of
// texts when given); its click brings the window up.
void notifyMentions(DesktopNotifier &notifier, PublicChat &chat, QWidget *mainWindow,
                    const UiTexts *texts = nullptr);

} // namespace qz::chat
