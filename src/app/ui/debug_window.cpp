/*
 * Builds a tool window for debugging. One checkbox is bound to the debug log's enabled state, and
 * two checkboxes write straight into the client's force flags. A button dumps the socket states as
 * text. A hidden question panel offers to clear an oversized log. Every control acts on the live
 * client at once and nothing is stored. askToClearLog raises the panel with the window. A yes or
 * no answer, a close request or Escape each hide both the panel and the window.
 */
#include "app/ui/debug_window.h"

#include "app/client.h"
#include "core/socket_registry.h"
#include "settings/ui/text_binding.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qz {

DebugWindow::DebugWindow(Client &client, QWidget *parent)
    : QDialog(parent, Qt::Tool)
    , m_client(client)
    , m_enableDebugging(new QCheckBox(QStringLiteral("Enable Debugging"), this))
    , m_forcePassive(new QCheckBox(QStringLiteral("FORCE Passive Searches"), this))
    , m_forceBrowser(new QCheckBox(QStringLiteral("FORCE Browser As Search"), this))
    , m_dump(new QPlainTextEdit(this))
    , m_question(new QFrame(this))
{
    setWindowTitle(QStringLiteral("Debug Window"));
    setObjectName(QStringLiteral("debugWindow"));

    // "Enable Debugging" lives in the settings window too; it is never stored.
    m_enableDebugging->setChecked(client.debugLog().enabled());
    m_enableDebugging->setObjectName(QStringLiteral("enableDebugging"));
    markText(m_enableDebugging, "set_enabledebug");
    // The toggle is connected after setChecked, so the initial state does not call back into the
    // log.
    connect(m_enableDebugging, &QCheckBox::toggled, this,
            [this](bool on) { m_client.debugLog().setEnabled(on); });
    m_forcePassive->setObjectName(QStringLiteral("forcePassiveSearches"));
    // The client's flag is read only once, here. Later changes made elsewhere do not move the box.
    m_forcePassive->setChecked(client.forcePassiveSearches);
    connect(m_forcePassive, &QCheckBox::toggled, this,
            [this](bool on) { m_client.forcePassiveSearches = on; });
    m_forceBrowser->setObjectName(QStringLiteral("forceBrowserAsSearch"));
    m_forceBrowser->setChecked(client.forceBrowserAsSearch);
    connect(m_forceBrowser, &QCheckBox::toggled, this,
            [this](bool on) { m_client.forceBrowserAsSearch = on; });

    auto *dumpButton = new QPushButton(QStringLiteral("G!/V\\/V\\3 D4 L337 .NF0"), this);
    dumpButton->setObjectName(QStringLiteral("dumpButton"));
    // Each click replaces the dump text with a fresh snapshot rather than appending to it.
    connect(dumpButton, &QPushButton::clicked, this, &DebugWindow::DumpSocketStates);

    m_dump->setReadOnly(true);
    m_dump->setObjectName(QStringLiteral("dumpText"));
    // A fixed-width font keeps the dumped characters aligned in columns.
    m_dump->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_dump->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    // The question panel, hidden unless the start-up size check raises it.
    m_question->setObjectName(QStringLiteral("questionPanel"));
    m_question->setFrameShape(QFrame::StyledPanel);
    auto *questionText = new QLabel(
        QStringLiteral("Debug Log Is Over 5MB.  Would you like to clear the log now?"), m_question);
    questionText->setWordWrap(true);
    auto *yes = new QPushButton(QStringLiteral("Yes"), m_question);
    yes->setObjectName(QStringLiteral("yes"));
    // Yes is the default button, so Enter while the question shows clears the log.
    yes->setDefault(true);
    auto *no = new QPushButton(QStringLiteral("No"), m_question);
    no->setObjectName(QStringLiteral("no"));
    connect(yes, &QPushButton::clicked, this, [this] { answer(true); });
    connect(no, &QPushButton::clicked, this, [this] { answer(false); });
    auto *qLayout = new QHBoxLayout(m_question);
    qLayout->addWidget(questionText, 1);
    qLayout->addWidget(yes);
    qLayout->addWidget(no);
    // The panel stays hidden until askToClearLog shows it.
    m_question->hide();

    auto *switches = new QHBoxLayout;
    switches->addWidget(m_forcePassive);
    switches->addWidget(m_forceBrowser);
    switches->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_question);
    layout->addWidget(m_enableDebugging);
    layout->addLayout(switches);
    layout->addWidget(dumpButton, 0, Qt::AlignLeft);
    layout->addWidget(m_dump, 1);
    // Unlike the alert window, this window keeps a starting size and stays resizable.
    resize(560, 420);
}

void DebugWindow::askToClearLog()
{
    // The panel and the window are both shown, so the question appears even when the window was
    // hidden.
    m_question->show();
    show();
    raise();
}

bool DebugWindow::questionVisible() const
{
    // isHidden is used instead of isVisible, so the result reflects the panel alone even while the
    // whole window is hidden.
    return !m_question->isHidden();
}

void DebugWindow::DumpSocketStates()
{
    // The qualified call reaches the namespace function of the same name instead of recursing into
    // this member.
    m_dump->setPlainText(qz::DumpSocketStates(m_client.sockets()));
}

void DebugWindow::answer(bool clear)
{
    m_question->hide();
    // Only Yes clears the log; either answer hides the panel and the window.
    if (clear)
        m_client.debugLog().clear();
    hide();
}

void DebugWindow::closeEvent(QCloseEvent *event)
{
    // The panel is hidden on every close, so a pending question does not reappear when the window
    // is next shown without askToClearLog.
    m_question->hide();
    event->ignore();
    hide();
}

void DebugWindow::reject()
{
    // Escape acts like a close: it hides the panel and the window and clears nothing.
    m_question->hide();
    hide();
}

} // namespace qz
