/*
 * Shows reachability in the status bar as an icon and a label, or, while the client cannot be
 * reached, as a tool button in the label's place. refresh() rebuilds everything from
 * reachabilityText() when the Reachability changes or a "reach." text is retranslated. It keeps
 * the whole line in m_fullLine, and fitLine() elides it to the current width. The event filter
 * reruns fitLine() whenever the label or the button is resized. The size hints are built from the
 * full line, so the layout offers room for all of it but may give less.
 */
#include "net/ui/reachability_indicator.h"

#include "net/reachability.h"
#include "net/reachability_text.h"
#include "settings/ui_texts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

namespace qz::net {

ReachabilityIndicator::ReachabilityIndicator(const Reachability &reach, const UiTexts *texts,
                                             std::function<void()> usePassiveMode, QWidget *parent)
    : QWidget(parent)
    , m_reach(reach)
    , m_texts(texts)
    , m_icon(new QLabel(this))
    , m_line(new QLabel(this))
    , m_passive(new QToolButton(this))
{
    setObjectName(QStringLiteral("reachability"));
    m_line->setObjectName(QStringLiteral("reachabilityText"));
    m_passive->setObjectName(QStringLiteral("usePassiveMode"));
    m_passive->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A narrow window shortens the line at its end (the tip keeps it whole)
    // instead of cutting it at both sides.
    for (QWidget *w : {static_cast<QWidget *>(m_line), static_cast<QWidget *>(m_passive)}) {
        // The Ignored policy lets the layout give these widgets less width than their text needs;
        // fitLine then elides the text to whatever width they get.
        w->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        w->installEventFilter(this);
    }
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(4);
    layout->addWidget(m_icon);
    layout->addWidget(m_line);
    layout->addWidget(m_passive);
    // The lambda drops clicked's checked argument, since the callback takes none.
    connect(m_passive, &QToolButton::clicked, this, [usePassiveMode] { usePassiveMode(); });
    connect(&reach, &Reachability::changed, this, &ReachabilityIndicator::refresh);
    if (texts)
        connect(texts, &UiTexts::textChanged, this, [this](const QString &id) {
            if (id.startsWith(QLatin1String("reach.")))
                refresh();
        });
    // The first refresh sets the widget's content and visibility before any change arrives, so it
    // starts hidden while mapping is off.
    refresh();
}

void ReachabilityIndicator::refresh()
{
    const ReachabilityText text = reachabilityText(m_reach, m_texts);
    m_fullLine = text.line;
    setToolTip(text.tooltip);
    const Reachability::State state = m_reach.state();
    // Mapped and NoRouter get the check mark, NotReachable the warning, and Trying (or hidden Off)
    // the reload icon.
    const QStyle::StandardPixmap icon =
        state == Reachability::State::Mapped || state == Reachability::State::NoRouter
            ? QStyle::SP_DialogApplyButton
        : state == Reachability::State::NotReachable ? QStyle::SP_MessageBoxWarning
                                                     : QStyle::SP_BrowserReload;
    m_icon->setPixmap(style()->standardIcon(icon).pixmap(16, 16));
    // Not reachable: the line itself is the button that switches to passive
    // mode, so a narrow window still shows both the words and the way out.
    const bool offerPassive = state == Reachability::State::NotReachable;
    const QString usePassive =
        m_texts ? m_texts->text(u"reach.usepassive") : QStringLiteral("Use passive mode");
    m_passive->setAccessibleName(usePassive);
    // The button's accessible name and tooltip end with this phrase, so hovering and screen
    // readers both say what a click does.
    m_passive->setToolTip(text.tooltip + QStringLiteral("\n") + usePassive);
    m_passive->setVisible(offerPassive);
    m_line->setVisible(!offerPassive);
    // fitLine runs first so the elided text matches the current widths; updateGeometry then makes
    // the layout ask for the new size hint.
    fitLine();
    updateGeometry();
    // The line is empty only in state Off.
    setVisible(!text.line.isEmpty());
}

int ReachabilityIndicator::textPadding() const
{
    // The button's frame around its text; a label has none.
    return m_passive->isVisibleTo(this) ? 16 : 0;
}

QSize ReachabilityIndicator::sizeHint() const
{
    const QSize base = QWidget::sizeHint();
    // 16 for the icon and 4 for the layout spacing, then the text and the padding, and 8 more; a
    // 200-pixel line in button mode asks for 16+4+200+16+8 = 244.
    return {16 + 4 + fontMetrics().horizontalAdvance(m_fullLine) + textPadding() + 8,
            base.height()};
}

QSize ReachabilityIndicator::minimumSizeHint() const
{
    // The minimum keeps room for about eight characters and an ellipsis, so the line never shrinks
    // away entirely.
    return {16 + 4 + fontMetrics().horizontalAdvance(QStringLiteral("Xxxxxxxx...")) +
                textPadding() + 8,
            QWidget::minimumSizeHint().height()};
}

void ReachabilityIndicator::fitLine()
{
    const auto fit = [this](int width) {
        // The clamp keeps the width from going below zero, for example when the button is narrower
        // than its 16 pixels of padding.
        return fontMetrics().elidedText(m_fullLine, Qt::ElideRight, std::max(0, width));
    };
    m_line->setText(fit(m_line->width()));
    m_passive->setText(fit(m_passive->width() - textPadding()));
}

bool ReachabilityIndicator::eventFilter(QObject *watched, QEvent *event)
{
    // A resize of either child re-elides its text; the event is still passed on to the base
    // filter, whose result is returned.
    if (event->type() == QEvent::Resize && (watched == m_line || watched == m_passive))
        fitLine();
    return QWidget::eventFilter(watched, event);
}

} // namespace qz::net
