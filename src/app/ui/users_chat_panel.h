#pragma once

#include <QWidget>

class QFrame;
class QPlainTextEdit;
class QTextEdit;
class QTreeView;

namespace qz {

class MainState;

// "Users && Chat": the user list left of a draggable divider, the chat view
// and the chat input right of it, and the focus outline behind the pane that
// has the focus. Positions follow the divider rules in layout units.
class UsersChatPanel final : public QWidget
{
    Q_OBJECT
public:
    // The panel takes the three panes; any left null is a plain stand-in.
    UsersChatPanel(MainState &state, QTreeView *userList, QTextEdit *chatView,
                   QPlainTextEdit *chatInput, QWidget *parent = nullptr);
    explicit UsersChatPanel(MainState &state, QWidget *parent = nullptr)
        : UsersChatPanel(state, nullptr, nullptr, nullptr, parent)
    {}

    QTreeView *userList() const { return m_userList; }
    QTextEdit *chatView() const { return m_chatView; }
    QPlainTextEdit *chatInput() const { return m_chatInput; }
    QWidget *divider() const { return m_divider; }

    // Divider position in layout units (twips).
    int dividerPosition() const { return m_dividerPosition; }
    void setOutlineEnabled(bool on);
    bool outlineVisible() const;
    QRect outlineGeometry() const;

    // Greys the chat and its input with "(Not Connected)" while no hub
    // session is logged in.
    void setLoggedIn(bool loggedIn, const QString &notConnectedWord);

    // boxround: the focus outline around the pane named by focusedPane.
    void boxround();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutPanes();
    int widthTwips() const;

    MainState &m_state;
    QTreeView *m_userList;
    QTextEdit *m_chatView;
    QPlainTextEdit *m_chatInput;
    QWidget *m_divider;
    QFrame *m_outline;
    int m_dividerPosition;
    int m_dragStartX = 0;
    int m_dragStartPosition = 0;
    bool m_dragging = false;
    bool m_outlineEnabled = true;
};

} // namespace qz
