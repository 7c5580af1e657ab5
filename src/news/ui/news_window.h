#pragma once

#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTextEdit;
class QTreeView;

namespace qz {

class Settings;

namespace news {

class NewsBoard;

// The icon of a thread type (1 normal, 2 sticky, 3 announcement), drawn by
// the program; a null icon for 0.
QIcon threadTypeIcon(int icon);

// "Post News": the subject, the body (at most 4096 characters) and the
// number of the thread answered, or "None".
class NewsPostWindow final : public QWidget
{
    Q_OBJECT
public:
    explicit NewsPostWindow(NewsBoard &board, QWidget *parent = nullptr);

    // Opens for a new thread (no number) or a reply.
    void open(std::optional<quint32> thread, const QString &subject, bool subjectEditable);

    QLineEdit *subjectBox() const { return m_subject; }
    QPlainTextEdit *bodyBox() const { return m_body; }
    QPushButton *postButton() const { return m_post; }
    QLabel *threadLabel() const { return m_thread; }

    // "(No Subject)", or a language's text for it.
    void setSubjectDefault(const QString &text);
    QString subjectDefault() const { return m_subjectDefault; }

private:
    void post();

    NewsBoard &m_board;
    std::optional<quint32> m_target;
    QLineEdit *m_subject;
    QPlainTextEdit *m_body;
    QPushButton *m_post;
    QLabel *m_thread;
    QString m_subjectDefault = QStringLiteral("(No Subject)");
};

// "Rename News Thread": a title of at most 250 characters.
class NewsRenameDialog final : public QDialog
{
    Q_OBJECT
public:
    explicit NewsRenameDialog(NewsBoard &board, QWidget *parent = nullptr);
    // Opening for a thread sits beside QDialog's own open(), not in its place.
    using QDialog::open;
    void open(quint32 thread);
    QLineEdit *titleBox() const { return m_title; }
    QPushButton *renameButton() const { return m_rename; }

private:
    NewsBoard &m_board;
    quint32 m_thread = 0;
    QLineEdit *m_title;
    QPushButton *m_rename;
};

// The news window: the thread list above the divider, the title bar and the
// selected thread below it, the two post buttons. Closing only hides it.
class NewsWindow final : public QWidget
{
    Q_OBJECT
public:
    NewsWindow(NewsBoard &board, Settings &settings, QWidget *parent = nullptr);

    QTreeView *threadList() const { return m_list; }
    QTextEdit *threadView() const { return m_view; }
    QLabel *titleBar() const { return m_title; }
    QPushButton *replyButton() const { return m_reply; }
    QPushButton *newThreadButton() const { return m_newThread; }
    QMenu *operatorMenu() const { return m_menu; }
    NewsPostWindow *postWindow() const { return m_post; }
    NewsRenameDialog *renameDialog() const { return m_rename; }
    QSplitter *divider() const { return m_splitter; }

    // The smallest size: 1500 x 2605 twips.
    static QSize minimumWindowSize();
    // While the window is shown the list is asked for again now and then, so
    // that other users' posts appear without reopening it.
    static constexpr int kRefreshMs = 30000;
    QTimer *refreshTimer() { return &m_refresh; }

Q_SIGNALS:
    void hashSearchRequested(const QString &hashLink);
    void linkOpenRequested(const QString &link);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshState();
    void showThread();
    std::optional<quint32> selectedNumber() const;

    NewsBoard &m_board;
    Settings &m_settings;
    QTreeView *m_list;
    QLabel *m_title;
    QTextEdit *m_view;
    QPushButton *m_reply;
    QPushButton *m_newThread;
    QSplitter *m_splitter;
    QMenu *m_menu;
    NewsPostWindow *m_post;
    NewsRenameDialog *m_rename;
    int m_divider = 0; // the last accepted divider position, pixels
    QTimer m_refresh;
};

} // namespace news
} // namespace qz
