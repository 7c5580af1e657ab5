#pragma once

#include <QWidget>

class QButtonGroup;
class QLineEdit;
class QMessageBox;
class QPushButton;

namespace qz {

class AlertSink;
class Settings;
class UiTexts;

// "QZ Client - Quick Start Wizard": the nickname, connection speed, direct
// or passive mode and the download folder of a new user. It stays above the
// other windows while open. The finish button walks the download path
// (asking once before it creates missing folders), copies the answers into
// the live settings and reports `finished`; whoever showed it then opens the
// settings window on its share tab, enables the main window and saves.
//
// Closing the window is the way out: it reports `quitRequested` and nothing
// is copied or saved.
class FirstRunWizard final : public QWidget
{
    Q_OBJECT
public:
    // Its texts follow texts (English without).
    FirstRunWizard(Settings &settings, AlertSink *alerts, UiTexts *texts = nullptr,
                   QWidget *parent = nullptr);
    ~FirstRunWizard() override;

    QLineEdit *nicknameBox() const { return m_nickname; }
    QLineEdit *pathBox() const { return m_path; }
    QPushButton *finishButton() const { return m_finish; }
    // 1 "Dial-Up" .. 4 "T1, T3, etc."
    void setConnectionSpeed(int type);
    void setPassive(bool passive);
    // The remembered Yes to "Create Download Path?".
    bool createFoldersAgreed() const { return m_createAgreed; }
    // The question while it is open (null otherwise).
    QMessageBox *question() const { return m_question; }

    void finish(); // the finish button

Q_SIGNALS:
    void finished();
    void quitRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void nicknameChanged(const QString &text);
    void pickFolder();
    void answer(bool yes);
    bool createAndCopy();

    Settings &m_settings;
    AlertSink *m_alerts;
    UiTexts *m_texts;
    QLineEdit *m_nickname;
    QLineEdit *m_path;
    QButtonGroup *m_speed;
    QButtonGroup *m_mode;
    QPushButton *m_finish;
    QMessageBox *m_question = nullptr;
    bool m_createAgreed = false; // "Create Folders If The Don't Exist", never shown
    bool m_done = false;
};

// The question's title and text.
QString createPathTitle();
QString createPathText();

} // namespace qz
