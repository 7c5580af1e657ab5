#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace qz {
class UiTexts;
}

namespace qz::net {

class Reachability;

// The status bar's word on reachability: a line with a tooltip; while the
// client cannot be reached, the line is a button that switches to passive
// mode. Hidden while mapping is off.
class ReachabilityIndicator final : public QWidget
{
    Q_OBJECT
public:
    ReachabilityIndicator(const Reachability &reach, const UiTexts *texts,
                          std::function<void()> usePassiveMode, QWidget *parent = nullptr);

    void refresh();
    // The whole line, as the tooltip begins; the item may show it shortened.
    const QString &line() const { return m_fullLine; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitLine();
    int textPadding() const;

    const Reachability &m_reach;
    const UiTexts *m_texts;
    QLabel *m_icon;
    QLabel *m_line;
    QToolButton *m_passive;
    QString m_fullLine;
};

} // namespace qz::net
