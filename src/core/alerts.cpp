/*
 * Holds the alert log as a two-column table model, plus the service that fills it. Rows are kept
 * newest first, and m_chars keeps the total length of all descriptions, so the character cap can
 * be enforced without summing again. ShowAlert sets the headline from the kind, takes the icon
 * from the headline, stamps the time from the Clock and adds the row. It then emits changed, and
 * emits showRequested unless alerts are suppressed.
 */
#include "core/alerts.h"

#include "core/clock.h"

namespace qz {

int AlertLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int AlertLogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant AlertLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &r = m_rows.at(index.row());
    // The tool tip carries the same text, so a long description can be read in full.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return index.column() == TimeColumn ? r.time : r.description;
    if (role == IconNameRole && index.column() == TimeColumn)
        return r.icon;
    return {};
}

QVariant AlertLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == TimeColumn ? QStringLiteral("Time") : QStringLiteral("Description");
}

void AlertLogModel::prepend(const QString &time, const QString &text, const QString &icon)
{
    // The text is cut before it is compared, so two alerts that differ only past kMaxRowChars fold
    // together.
    const QString kept = text.size() > kMaxRowChars ? text.first(kMaxRowChars) : text;
    // The match is on the stored text, not the description, so the " (N times)" suffix does not
    // stop a fold. A third repeat shows "text (3 times)" with the latest time.
    if (!m_rows.isEmpty() && m_rows.front().text == kept && m_rows.front().icon == icon) {
        Row &top = m_rows.front();
        m_chars -= top.description.size();
        ++top.count;
        top.time = time;
        top.description =
            kept + QStringLiteral(" (") + QString::number(top.count) + QStringLiteral(" times)");
        m_chars += top.description.size();
        Q_EMIT dataChanged(index(0, 0), index(0, columnCount() - 1));
        return;
    }
    beginInsertRows({}, 0, 0);
    m_rows.prepend({time, kept, icon, kept, 1});
    m_chars += kept.size();
    endInsertRows();
    qsizetype keep = m_rows.size();
    qsizetype chars = m_chars;
    // Counting back from the oldest row, this drops rows while either cap is exceeded, but always
    // keeps the newest one; a 501st row removes exactly one.
    while (keep > 1 && (keep > kMaxRows || chars > kMaxTextChars))
        chars -= m_rows.at(--keep).description.size();
    if (keep < m_rows.size()) {
        beginRemoveRows({}, static_cast<int>(keep), static_cast<int>(m_rows.size() - 1));
        m_rows.resize(keep);
        m_chars = chars;
        endRemoveRows();
    }
}

AlertService::AlertService(const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{}

void AlertService::ShowAlert(int kind, const QString &text)
{
    // Any other kind keeps the headline and picture as they were.
    if (kind == Alert)
        m_headline = alertHeadline();
    else if (kind == Information)
        m_headline = informationHeadline();
    m_message = text;
    // The icon follows the headline, not the kind, so an unknown kind after an Information alert
    // is logged as INFO.
    const QString icon = showsAlertPicture() ? QStringLiteral("EXCLAIM") : QStringLiteral("INFO");
    // The row is logged even while alerts are suppressed; suppression only holds back
    // showRequested.
    m_log.prepend(m_clock.timeOfDay().toString(QStringLiteral("HH:mm:ss")), text, icon);
    Q_EMIT changed();
    if (!m_suppressed)
        Q_EMIT showRequested(m_alwaysOnTop);
}

} // namespace qz
