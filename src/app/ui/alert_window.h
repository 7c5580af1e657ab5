#pragma once

#include <QDialog>

class QLabel;
class QTreeView;

namespace qz {

class AlertService;

// "QZ Client Alerts/Info/Logging": the one alert window, shown and hidden for
// the life of the program. It has no close box of its own; a close request
// hides it and keeps the log.
class AlertWindow final : public QDialog
{
    Q_OBJECT
public:
    explicit AlertWindow(AlertService &alerts, QWidget *parent = nullptr);

    // Shows and raises the window; alwaysOnTop puts it in the top-most layer.
    void present(bool alwaysOnTop);

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void refresh();

    AlertService &m_alerts;
    QLabel *m_picture;
    QLabel *m_headline;
    QLabel *m_message;
    QTreeView *m_log;
};

} // namespace qz
