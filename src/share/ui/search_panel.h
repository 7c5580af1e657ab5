#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

namespace qz {
class Settings;
}

namespace qz::share {

class FileListLook;
class SearchSession;

// The File Search panel: query, category, size range, the Search button, the
// status and count labels, the passive-mode hint and the results list.
class SearchPanel final : public QWidget
{
    Q_OBJECT
public:
    SearchPanel(SearchSession &session, Settings &settings, QWidget *parent = nullptr);

    // A "#" + CRC search from a hash link in the chat.
    void searchFor(const QString &query);

    QLineEdit *queryBox() const { return m_query; }
    QComboBox *categoryBox() const { return m_category; }
    QLineEdit *minimumBox() const { return m_minimum; }
    QLineEdit *maximumBox() const { return m_maximum; }
    QPushButton *searchButton() const { return m_search; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *countLabel() const { return m_count; }
    QLabel *passiveHint() const { return m_hint; }
    QTableView *resultsView() const { return m_view; }
    QMenu *searchesMenu() const { return m_menu; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runSearch();
    void refresh();
    int currentRow() const;

    SearchSession &m_session;
    Settings &m_settings;
    QLineEdit *m_query;
    QComboBox *m_category;
    QLineEdit *m_minimum;
    QLineEdit *m_maximum;
    QPushButton *m_search;
    QLabel *m_status;
    QLabel *m_count;
    QLabel *m_hint;
    QTableView *m_view;
    FileListLook *m_look;
    QMenu *m_menu;
};

} // namespace qz::share
