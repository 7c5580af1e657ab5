/*
 * Builds the "Connect & Login" dialog and passes what the user typed to the hub session. Ticking
 * the operator box shows or hides the login group and resizes the dialog to one of two fixed
 * heights. The tick state is shared with the session through its operatorLoginTicked field: each
 * change writes it, and showFor reads it back. "Connect" packs the boxes into a
 * ConnectDialogInput, calls dialogConnect and hides the dialog. The session can also hide the
 * dialog or rewrite the address box through its signals.
 */
#include "hub/ui/connect_dialog.h"

#include "core/ui/window_place.h"

#include "core/main_state.h"
#include "hub/hub_session.h"
#include "settings/settings.h"
#include "settings/ui/text_binding.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qz {

ConnectDialog::ConnectDialog(HubSession &session, Settings &settings, QWidget *parent)
    : QDialog(parent)
    , m_session(session)
    , m_settings(settings)
{
    setWindowTitle(QStringLiteral("Connect & Login"));
    markText(this, "connect.window.title");
    // Window slots 16-19 and 24: place and size of the normal window.
    watchWindowPlace(*this, [this](const QRect &g, int state) {
        // Only a report with state 0 is stored; any other state returns before writing, so the
        // saved place and size stay those of the last state-0 geometry.
        if (state != 0)
            return;
        m_settings.setWindowSlot(ConnectLeft, pixelsToTwips(g.x()));
        m_settings.setWindowSlot(ConnectTop, pixelsToTwips(g.y()));
        m_settings.setWindowSlot(ConnectWidth, pixelsToTwips(g.width()));
        m_settings.setWindowSlot(ConnectHeight, pixelsToTwips(g.height()));
        m_settings.setWindowSlot(ConnectWindowState, 0);
    });

    auto *serverGroup = marked(new QGroupBox(QStringLiteral("Server Address && Port"), this),
                               "connect.group.server");
    m_address = new QLineEdit(serverGroup);
    m_address->setPlaceholderText(QStringLiteral("hub address"));
    markText(m_address, "connect.address.placeholder");
    m_port = new QLineEdit(serverGroup);
    // The validator belongs to the box and only lets whole numbers from 0 to 65535 be typed.
    m_port->setValidator(new QIntValidator(0, 65535, m_port));
    m_port->setMaximumWidth(80);
    m_operator = marked(new QCheckBox(QStringLiteral("Login as a hub operator."), serverGroup),
                        "connect.check.operator");
    m_connect =
        marked(new QPushButton(QStringLiteral("Connect"), serverGroup), "hubs.button.connect");
    // As the default button, Connect is pressed by Enter anywhere in the dialog.
    m_connect->setDefault(true);
    auto *addressRow = new QHBoxLayout;
    addressRow->addWidget(m_address, 1);
    addressRow->addWidget(m_port);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_operator, 1);
    buttonRow->addWidget(m_connect);
    auto *serverLayout = new QVBoxLayout(serverGroup);
    serverLayout->addLayout(addressRow);
    serverLayout->addLayout(buttonRow);

    m_loginGroup =
        marked(new QGroupBox(QStringLiteral("Login && Password"), this), "connect.group.login");
    m_login = new QLineEdit(m_loginGroup);
    m_password = new QLineEdit(m_loginGroup);
    m_password->setEchoMode(QLineEdit::Password);
    auto *loginLayout = new QFormLayout(m_loginGroup);
    loginLayout->addRow(marked(new QLabel(QStringLiteral("Login"), m_loginGroup), "set_login"),
                        m_login);
    loginLayout->addRow(
        marked(new QLabel(QStringLiteral("Password"), m_loginGroup), "set_password"), m_password);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(serverGroup);
    layout->addWidget(m_loginGroup);
    layout->addStretch(1);

    // Each toggle reruns applyOperatorState, which updates the session's flag, the login group's
    // visibility and the height.
    connect(m_operator, &QCheckBox::toggled, this, [this] { applyOperatorState(); });
    connect(m_login, &QLineEdit::textChanged, this, [this] { updateBackgrounds(); });
    connect(m_password, &QLineEdit::textChanged, this, [this] { updateBackgrounds(); });
    connect(m_connect, &QPushButton::clicked, this, [this] { connectNow(); });
    // The session can hide the dialog itself, and can write a resolved host name into the address
    // box.
    connect(&m_session, &HubSession::connectDialogDone, this, &QDialog::hide);
    connect(&m_session, &HubSession::dialogHostResolved, m_address, &QLineEdit::setText);

    setMinimumWidth(twipsToPixels(5200));
    // Run once at the end of construction, so the unticked box starts with the login group hidden
    // and the short height. This also writes false into the session's operatorLoginTicked.
    applyOperatorState();
    updateBackgrounds();
}

void ConnectDialog::showFor(const QString &host, const QString &port)
{
    m_address->setText(host);
    m_port->setText(port);
    // Restores the tick from the session's flag, so each showing starts with the last choice. It
    // goes through applyOperatorState, which also fixes the height.
    setOperatorTicked(m_session.operatorLoginTicked);
    show();
    raise();
    activateWindow();
    m_address->setFocus();
}

bool ConnectDialog::operatorTicked() const
{
    return m_operator->isChecked();
}

void ConnectDialog::setOperatorTicked(bool ticked)
{
    m_operator->setChecked(ticked);
    applyOperatorState();
}

void ConnectDialog::applyOperatorState()
{
    const bool ticked = m_operator->isChecked();
    m_session.operatorLoginTicked = ticked;
    m_loginGroup->setVisible(ticked);
    // The height is taken in the layout units of kTallHeight or kShortHeight and converted to
    // pixels.
    const int height = twipsToPixels(ticked ? kTallHeight : kShortHeight);
    // minimumSizeHint is read after the group's visibility has changed. The larger value is used,
    // so the fixed height never cuts into the layout.
    setFixedHeight(qMax(height, minimumSizeHint().height()));
}

void ConnectDialog::updateBackgrounds()
{
    // Empty login boxes show the inactive background.
    for (QLineEdit *box : {m_login, m_password}) {
        QPalette p = box->palette();
        // The colours are taken from the dialog's own palette, not the box's. That way, a box that
        // becomes non-empty gets the normal Base colour back even after it was set to the Button
        // colour.
        p.setColor(QPalette::Base, box->text().isEmpty() ? palette().color(QPalette::Button)
                                                         : palette().color(QPalette::Base));
        box->setPalette(p);
    }
}

void ConnectDialog::connectNow()
{
    // Login and password are sent even when the operator box is unticked; the hidden group keeps
    // whatever text it had.
    ConnectDialogInput input;
    // Host and port are trimmed, but login and password are passed as typed, so their spaces are
    // kept.
    input.host = m_address->text().trimmed();
    input.port = m_port->text().trimmed();
    input.asOperator = m_operator->isChecked();
    input.login = m_login->text();
    input.password = m_password->text();
    m_session.dialogConnect(input);
    // The session hides the dialog once the attempt has started; an address
    // it cannot use hides it as well, with the error on the status line.
    hide();
}

} // namespace qz
