/*
 * Lays out a user list, a chat view and a chat input in one widget, computing every position in
 * twips and converting to pixels for each geometry call. A thin divider widget is dragged through
 * the event filter: the press records where the drag began, a move shifts the bar only when
 * DividerRules::mayMove allows it, and the release lets DividerRules::release pick the stored
 * position before all panes are laid out again. Focus entering any pane is written to the shared
 * MainState, whose focusedPaneChanged signal makes boxround move a highlighted frame behind that
 * pane.
 */
#include "app/ui/users_chat_panel.h"

#include "chat/ui/chat_input.h"
#include "chat/ui/chat_view.h"

#include "core/main_state.h"

#include <QEvent>
#include <QFrame>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QTreeView>

namespace qz {

namespace {

// Fixed height of the chat input; layoutPanes subtracts it, plus a 90-twip gap, from the height
// given to the chat view.
constexpr int kInputHeight = 600; // twips

} // namespace

// A null pane argument is replaced by a plain widget created here, so the three pane pointers are
// never null after construction.
UsersChatPanel::UsersChatPanel(MainState &state, QTreeView *userList, QTextEdit *chatView,
                               QPlainTextEdit *chatInput, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_userList(userList ? userList : new QTreeView(this))
    , m_chatView(chatView ? chatView : new QTextBrowser(this))
    , m_chatInput(chatInput ? chatInput : new QPlainTextEdit(this))
    , m_divider(new QWidget(this))
    , m_outline(new QFrame(this))
    , m_dividerPosition(DividerRules::kInitial)
{
    setObjectName(QStringLiteral("usersChatPanel"));
    // Panes passed in are reparented to the panel so their geometries are in panel coordinates and
    // the panel owns them.
    for (QWidget *pane : {static_cast<QWidget *>(m_userList), static_cast<QWidget *>(m_chatView),
                          static_cast<QWidget *>(m_chatInput)})
        pane->setParent(this);
    m_userList->setObjectName(QStringLiteral("userList"));
    m_chatView->setObjectName(QStringLiteral("chatView"));
    m_chatInput->setObjectName(QStringLiteral("chatInput"));
    m_divider->setObjectName(QStringLiteral("divider"));
    m_outline->setObjectName(QStringLiteral("focusOutline"));

    // Filled with the highlight colour and lowered behind its siblings, so only the rim that
    // sticks out past the focused pane shows, as a border.
    m_outline->setAutoFillBackground(true);
    m_outline->setBackgroundRole(QPalette::Highlight);
    m_outline->lower();

    m_divider->setCursor(Qt::SplitHCursor);
    m_divider->setAutoFillBackground(true);
    m_divider->setBackgroundRole(QPalette::Button);
    // Click focus lets the divider receive FocusOut, which the filter uses to snap the bar back to
    // the stored position.
    m_divider->setFocusPolicy(Qt::ClickFocus);
    m_divider->installEventFilter(this);

    // Only a QTextBrowser has this setting; the browser does not follow clicked links by itself.
    if (auto *browser = qobject_cast<QTextBrowser *>(m_chatView))
        browser->setOpenLinks(false);
    for (QWidget *pane : {static_cast<QWidget *>(m_userList), static_cast<QWidget *>(m_chatView),
                          static_cast<QWidget *>(m_chatInput)})
        pane->installEventFilter(this);
    m_chatView->viewport()->installEventFilter(this);

    // boxround runs whenever any code changes the focused pane in MainState, not only on the focus
    // events seen here.
    connect(&state, &MainState::focusedPaneChanged, this, [this] { boxround(); });
}

int UsersChatPanel::widthTwips() const
{
    return pixelsToTwips(width());
}

void UsersChatPanel::layoutPanes()
{
    const int w = widthTwips();
    const int h = pixelsToTwips(height());
    const int margin = 60;
    const int left = DividerRules::chatLeft(m_dividerPosition);
    // Example: width 6000 and chatLeft giving 2500 leave 6000 - 2500 - 60 = 3440 twips; the chat
    // never gets narrower than 600.
    const int chatWidth = std::max(600, w - left - margin);
    m_userList->setGeometry(
        twipsToPixels(margin), twipsToPixels(margin),
        twipsToPixels(std::max(300, DividerRules::userListWidth(m_dividerPosition) - margin)),
        twipsToPixels(h - 2 * margin));
    // The bar is placed 30 twips left of the stored position and is 5 pixels wide; the mouse-move
    // code adds the 30 back.
    m_divider->setGeometry(twipsToPixels(m_dividerPosition - 30), twipsToPixels(margin), 5,
                           twipsToPixels(h - 2 * margin));
    // Example: a height of 4000 leaves 4000 - 120 - 600 - 90 = 3190 twips for the view, with a
    // floor of 300.
    const int viewHeight = h - 2 * margin - kInputHeight - 90;
    m_chatView->setGeometry(twipsToPixels(left), twipsToPixels(margin), twipsToPixels(chatWidth),
                            twipsToPixels(std::max(300, viewHeight)));
    m_chatInput->setGeometry(twipsToPixels(left), twipsToPixels(h - margin - kInputHeight),
                             twipsToPixels(chatWidth), twipsToPixels(kInputHeight));
    // The outline is re-placed because the focused pane may have moved.
    boxround();
}

void UsersChatPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPanes();
}

void UsersChatPanel::boxround()
{
    // Any focused-pane value other than the user list or chat view selects the chat input.
    QWidget *pane =
        m_state.focusedPane() == MainState::UserListPane   ? static_cast<QWidget *>(m_userList)
        : m_state.focusedPane() == MainState::ChatViewPane ? static_cast<QWidget *>(m_chatView)
                                                           : static_cast<QWidget *>(m_chatInput);
    // 30 units larger than the pane on every side.
    const int grow = twipsToPixels(30);
    m_outline->setGeometry(pane->geometry().adjusted(-grow, -grow, grow, grow));
    // The stored flag is reapplied so a disabled outline stays hidden after every relayout.
    m_outline->setVisible(m_outlineEnabled);
    m_outline->lower();
}

void UsersChatPanel::setOutlineEnabled(bool on)
{
    m_outlineEnabled = on;
    m_outline->setVisible(on);
}

bool UsersChatPanel::outlineVisible() const
{
    // isHidden reports the outline's own hidden flag, so this is true even while the panel itself
    // is not shown.
    return !m_outline->isHidden();
}

QRect UsersChatPanel::outlineGeometry() const
{
    return m_outline->geometry();
}

void UsersChatPanel::setLoggedIn(bool loggedIn, const QString &notConnectedWord)
{
    auto *view = qobject_cast<chat::ChatView *>(m_chatView);
    auto *input = qobject_cast<chat::ChatInput *>(m_chatInput);
    if (view && input) {
        if (loggedIn) {
            view->showConnected();
            input->showConnected();
        } else {
            view->showNotConnected(notConnectedWord);
            input->showNotConnected(notConnectedWord);
        }
        return;
    }
    const QPalette::ColorRole role = loggedIn ? QPalette::Base : QPalette::Button;
    for (QWidget *w : {static_cast<QWidget *>(m_chatView), static_cast<QWidget *>(m_chatInput)}) {
        QPalette p = w->palette();
        // Base is copied from the panel's palette: its Button colour while logged out, its Base
        // colour while logged in.
        p.setColor(QPalette::Base, palette().color(role));
        w->setPalette(p);
    }
    if (!loggedIn) {
        // Example: "Not Connected" gives "(Not Connected)". Logging in again does not clear this
        // text.
        const QString text = u'(' + notConnectedWord + u')';
        m_chatView->setPlainText(text);
        m_chatInput->setPlainText(text);
    }
}

bool UsersChatPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Focus is recorded before the divider check, and the event still goes on to default handling.
    if (event->type() == QEvent::FocusIn) {
        if (watched == m_userList)
            m_state.setFocusedPane(MainState::UserListPane);
        else if (watched == m_chatView)
            m_state.setFocusedPane(MainState::ChatViewPane);
        else if (watched == m_chatInput)
            m_state.setFocusedPane(MainState::ChatInputPane);
    }
    if (watched != m_divider)
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() != Qt::LeftButton)
            break;
        m_dragging = true;
        // Global coordinates are used because the divider moves under the mouse, which would shift
        // a local reference point.
        m_dragStartX = static_cast<int>(e->globalPosition().x());
        m_dragStartPosition = m_dividerPosition;
        m_divider->setBackgroundRole(QPalette::Highlight);
        m_divider->raise();
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_dragging)
            break;
        auto *e = static_cast<QMouseEvent *>(event);
        // The live position of the bar, undoing the 30-twip offset used when placing it.
        const int current = pixelsToTwips(m_divider->x()) + 30;
        const int proposed =
            m_dragStartPosition +
            pixelsToTwips(static_cast<int>(e->globalPosition().x()) - m_dragStartX);
        // The bar stays put when the move is refused; the stored position does not change during
        // the drag.
        if (DividerRules::mayMove(widthTwips(), current, proposed))
            m_divider->move(twipsToPixels(proposed - 30), m_divider->y());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!m_dragging)
            break;
        m_dragging = false;
        auto *e = static_cast<QMouseEvent *>(event);
        m_divider->setBackgroundRole(QPalette::Button);
        m_divider->lower();
        const int released =
            m_dragStartPosition +
            pixelsToTwips(static_cast<int>(e->globalPosition().x()) - m_dragStartX);
        // The stored position changes only here, from the panel width, the old position and the
        // released one.
        m_dividerPosition = DividerRules::release(widthTwips(), m_dividerPosition, released);
        layoutPanes();
        return true;
    }
    case QEvent::FocusOut:
        // The bar returns to the stored position when it loses the focus.
        layoutPanes();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qz
