#pragma once

#include <QMainWindow>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace qz {

class Client;
class AlertWindow;
class DebugWindow;

// The main window: title area, section buttons, the four panels that replace
// each other, and the status bar.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
public:
    enum Panel { ConnectPanel = 0, ChatPanel, SearchPanel, TransfersPanel };

    explicit MainWindow(Client &client, QWidget *parent = nullptr);
    ~MainWindow() override;

    AlertWindow *alertWindow() const { return m_alertWindow; }
    DebugWindow *debugWindow() const { return m_debugWindow; }
    int currentPanel() const;
    void showPanel(Panel panel);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildTitleArea();
    QWidget *buildSectionButtons();
    void buildStatusBar();

    Client &m_client;
    AlertWindow *m_alertWindow;
    DebugWindow *m_debugWindow;
    QStackedWidget *m_panels = nullptr;
    QToolButton *m_settingsButton = nullptr;
    QLabel *m_titleLine1 = nullptr;
    QLabel *m_activityLine = nullptr;
};

} // namespace qz
