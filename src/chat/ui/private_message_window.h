#pragma once

#include <QFont>
#include <QObject>
#include <QWidget>

#include <array>

class QPlainTextEdit;
class QTextEdit;

namespace qz {

class Settings;

namespace chat {

class DesktopNotifier;
class PrivateMessages;
class RichLogRenderer;

// One conversation window: the transcript view above the input box. Enter
// sends, Escape closes; a double-click on the view opens http:// links and
// searches for file-hash links.
class PrivateMessageWindow final : public QWidget
{
    Q_OBJECT
public:
    PrivateMessageWindow(PrivateMessages &messages, int slot, QWidget *parent = nullptr);

    int slot() const { return m_slot; }
    QTextEdit *view() const { return m_view; }
    QPlainTextEdit *input() const { return m_input; }

    // Shows the pool's caption and the lines its transcript gained (at the
    // next turn of the event loop: a burst of messages is shown at once).
    void render();
    // Does a render that is waiting for the event loop now.
    void flush();
    void setChatFont(const QFont &font);

    // The smallest size: 1800 x 1610 twips.
    static QSize minimumWindowSize();

Q_SIGNALS:
    void hashSearchRequested(const QString &hashLink);
    void linkOpenRequested(const QString &link);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void send();

    PrivateMessages &m_messages;
    int m_slot;
    QTextEdit *m_view;
    QPlainTextEdit *m_input;
    RichLogRenderer *m_renderer;
};

// The eleven windows of the pool, created when first used and reused after.
class PrivateMessageWindows final : public QObject
{
    Q_OBJECT
public:
    // `notifier` may be null: no desktop notifications then.
    PrivateMessageWindows(PrivateMessages &messages, Settings &settings,
                          DesktopNotifier *notifier = nullptr, QObject *parent = nullptr);
    ~PrivateMessageWindows() override;

    // The window of a slot, or null before its first use.
    PrivateMessageWindow *window(int slot) const;
    // The chat font (FNTFACE1, FNTSIZE1) for every window's view and input.
    void setChatFont(const QFont &font);

Q_SIGNALS:
    void hashSearchRequested(const QString &hashLink);
    void linkOpenRequested(const QString &link);

private:
    PrivateMessageWindow *ensure(int slot);
    void show(int slot, bool activate);
    void notify(int slot, const QString &name, const QString &text);

    PrivateMessages &m_messages;
    Settings &m_settings;
    DesktopNotifier *m_notifier;
    QFont m_font;
    bool m_fontSet = false;
    std::array<PrivateMessageWindow *, 11> m_windows{};
};

} // namespace chat
} // namespace qz
