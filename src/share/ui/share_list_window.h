#pragma once

#include "share/share_list.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace qz {
class AlertSink;
class Clock;
class Settings;
} // namespace qz

namespace qz::share {

class ShareIndex;

// "Sharelist Browser": the own share index, newest line first, with the
// three forms of a chosen file (search text, path, hash link), the HTML
// page of links and the report to the hash registry (keypad "*").
class ShareListWindow final : public QWidget
{
    Q_OBJECT
public:
    ShareListWindow(ShareIndex &index, Settings &settings, const Clock &clock, AlertSink *alerts,
                    QString registryPage, std::function<void(const QString &)> openLink,
                    QWidget *parent = nullptr);

    // Opening and "Refresh": the list from CRCList.qzc.
    void fill();
    void writeHtml();
    void reportSelected();

    QTreeWidget *list() const { return m_list; }
    QLineEdit *crcField() const { return m_crc; }
    QLineEdit *pathField() const { return m_path; }
    QLineEdit *linkField() const { return m_link; }
    QLabel *cover() const { return m_cover; }
    // How many files of the shared folders are left out for their size, and why.
    QLabel *leftOut() const { return m_leftOut; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    ShareIndex &m_index;
    Settings &m_settings;
    const Clock &m_clock;
    AlertSink *m_alerts;
    QString m_registryPage;
    std::function<void(const QString &)> m_openLink;
    QLineEdit *m_crc;
    QLineEdit *m_path;
    QLineEdit *m_link;
    QPushButton *m_refresh;
    QPushButton *m_html;
    QTreeWidget *m_list;
    QLabel *m_cover;
    QLabel *m_leftOut;
};

} // namespace qz::share
