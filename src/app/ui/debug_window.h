#pragma once

#include <QDialog>

class QCheckBox;
class QPlainTextEdit;
class QFrame;

namespace qz {

class Client;

// "Debug Window": the two diagnostic switches, the socket dump and the
// question that offers to clear an oversized debug log.
class DebugWindow final : public QDialog
{
    Q_OBJECT
public:
    explicit DebugWindow(Client &client, QWidget *parent = nullptr);

    // Shows the window with the clear-the-log question.
    void askToClearLog();
    void DumpSocketStates();

    bool questionVisible() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void answer(bool clear);

    Client &m_client;
    QCheckBox *m_enableDebugging;
    QCheckBox *m_forcePassive;
    QCheckBox *m_forceBrowser;
    QPlainTextEdit *m_dump;
    QFrame *m_question;
};

} // namespace qz
