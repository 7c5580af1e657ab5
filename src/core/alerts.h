#pragma once

#include "protocol/alert_sink.h"

#include <QAbstractTableModel>
#include <QList>
#include <QObject>

namespace qz {

class Clock;

// The alert log: "Time" and "Description", newest row first. Column 0
// carries the row's icon name ("EXCLAIM" or "INFO") under IconNameRole for
// the view to draw. An alert that repeats the newest row is folded into it
// with a count, and the log keeps at most kMaxRows rows and kMaxTextChars
// characters of text, dropping the oldest rows first, so that a peer that
// raises alerts without end cannot make it grow without end.
class AlertLogModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { TimeColumn = 0, DescriptionColumn = 1 };
    static constexpr int IconNameRole = Qt::UserRole + 1;

    struct Row
    {
        QString time;
        QString description; // the text as shown, with " (N times)" once repeated
        QString icon;
        QString text; // the alert's own text
        int count = 1;
    };

    static constexpr int kMaxRows = 500;
    static constexpr qsizetype kMaxTextChars = 256 * 1024;
    static constexpr qsizetype kMaxRowChars = 4096; // longer texts are cut

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Adds an alert as the newest row, or folds it into the newest row when
    // that one has the same text and icon.
    void prepend(const QString &time, const QString &text, const QString &icon);
    const Row &row(int i) const { return m_rows.at(i); }
    qsizetype textChars() const { return m_chars; }

private:
    QList<Row> m_rows; // newest first
    qsizetype m_chars = 0;
};

// ShowAlert: one shared alert window with a running log. The window itself is
// in the user interface; this service keeps its headline, text and log, and
// asks the window to show itself unless alerts are suppressed.
class AlertService final : public QObject, public AlertSink
{
    Q_OBJECT
public:
    explicit AlertService(const Clock &clock, QObject *parent = nullptr);

    void ShowAlert(int kind, const QString &text) override;

    // "Supress Alerts/Errors" and "Always On Top", bound to the live settings.
    void setSuppressed(bool on) { m_suppressed = on; }
    void setAlwaysOnTop(bool on) { m_alwaysOnTop = on; }

    // "Alert Message" or "Information"; the picture follows the headline.
    const QString &headline() const { return m_headline; }
    bool showsAlertPicture() const { return m_headline == alertHeadline(); }
    const QString &message() const { return m_message; }
    AlertLogModel *log() { return &m_log; }

    static QString alertHeadline() { return QStringLiteral("Alert Message"); }
    static QString informationHeadline() { return QStringLiteral("Information"); }

Q_SIGNALS:
    void changed();
    // Show the alert window and raise it; alwaysOnTop puts it in the top-most layer.
    void showRequested(bool alwaysOnTop);

private:
    const Clock &m_clock;
    AlertLogModel m_log;
    QString m_headline = alertHeadline();
    QString m_message;
    bool m_suppressed = false;
    bool m_alwaysOnTop = true;
};

} // namespace qz
