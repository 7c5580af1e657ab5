/*
 * Converts a window's state to and from the settings' slot numbers. It also installs an event
 * filter, owned by the window, that reports the window's geometry and slot after each move or
 * resize while it is visible.
 */
#include "core/ui/window_place.h"

#include <QEvent>
#include <QWidget>

namespace qz {

namespace {

class PlaceWatch final : public QObject
{
public:
    PlaceWatch(QWidget &window, std::function<void(const QRect &, int)> record)
        : QObject(&window)
        , m_window(window)
        , m_record(std::move(record))
    {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (watched == &m_window && m_window.isVisible() &&
            (type == QEvent::Move || type == QEvent::Resize))
            m_record(m_window.geometry(), windowStateSlot(m_window));
        // Returning false lets the window handle the event as usual, since the filter only
        // observes.
        return false;
    }

private:
    QWidget &m_window;
    std::function<void(const QRect &, int)> m_record;
};

} // namespace

int windowStateSlot(const QWidget &window)
{
    if (window.isMinimized())
        return 1;
    return window.isMaximized() ? 2 : 0;
}

void applyWindowStateSlot(QWidget &window, int slot)
{
    switch (slot) {
    case 1:
        window.setWindowState(Qt::WindowMinimized);
        break;
    case 2:
        window.setWindowState(Qt::WindowMaximized);
        break;
    default:
        break;
    }
}

void watchWindowPlace(QWidget &window, std::function<void(const QRect &, int state)> record)
{
    // The watch is the window's QObject child, so Qt deletes it together with the window.
    new PlaceWatch(window, std::move(record));
}

} // namespace qz
