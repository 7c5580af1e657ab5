#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace qz {

class HubSession;
class Settings;

// "Connect & Login": a hub address and port, and, when "Login as a hub
// operator." is ticked, the operator login and password. "Connect" hands
// everything to the hub session, which hides the dialog once it has started.
class ConnectDialog final : public QDialog
{
    Q_OBJECT
public:
    ConnectDialog(HubSession &session, Settings &settings, QWidget *parent = nullptr);

    // Fills the address and port boxes and shows the dialog.
    void showFor(const QString &host, const QString &port);

    bool operatorTicked() const;
    void setOperatorTicked(bool ticked);

    QLineEdit *addressBox() const { return m_address; }
    QLineEdit *portBox() const { return m_port; }
    QLineEdit *loginBox() const { return m_login; }
    QLineEdit *passwordBox() const { return m_password; }
    QCheckBox *operatorBox() const { return m_operator; }
    QPushButton *connectButton() const { return m_connect; }
    QGroupBox *loginGroup() const { return m_loginGroup; }

    // The dialog's heights with and without the login group (layout units).
    static constexpr int kTallHeight = 2925;
    static constexpr int kShortHeight = 1800;

private:
    void applyOperatorState();
    void updateBackgrounds();
    void connectNow();

    HubSession &m_session;
    Settings &m_settings;
    QLineEdit *m_address;
    QLineEdit *m_port;
    QCheckBox *m_operator;
    QPushButton *m_connect;
    QGroupBox *m_loginGroup;
    QLineEdit *m_login;
    QLineEdit *m_password;
};

} // namespace qz
