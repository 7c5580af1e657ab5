#include "core/main_state.h"

namespace qz {

MainState::MainState(QObject *parent)
    : QObject(parent)
    , m_words{QStringLiteral("Connected to Hub"),
              QStringLiteral("Shared"),
              QStringLiteral("Uploads"),
              QStringLiteral("Downloads"),
              QStringLiteral("Not Connected"),
              QStringLiteral("Hub Statistics"),
              QStringLiteral("user(s) sharing"),
              QStringLiteral("Download/Upload Bandwidth"),
              QStringLiteral("results found."),
              QString(),
              QStringLiteral("per slot on new connections")}
    , m_statusTexts{QStringLiteral("       Shared: Nothing!!!"),
                    QStringLiteral("      Uploads: N/A"), QStringLiteral("      Downloads: N/A"),
                    QStringLiteral("      Status: Not Connected."),
                    QStringLiteral("      Hub Statistics: Not Connected")}
{}

const QString &MainState::statusWord(int slot) const
{
    static const QString none;
    return slot >= 0 && slot < m_words.size() ? m_words.at(slot) : none;
}

void MainState::setStatusWord(int slot, const QString &word)
{
    if (slot < 0 || slot >= m_words.size() || slot == 9 || m_words.at(slot) == word)
        return;
    m_words[slot] = word;
    Q_EMIT statusWordsChanged();
}

void MainState::setStatusText(int item, const QString &text)
{
    if (item < 0 || item >= kStatusItems || m_statusTexts.at(static_cast<size_t>(item)) == text)
        return;
    m_statusTexts[static_cast<size_t>(item)] = text;
    Q_EMIT statusChanged();
}

void MainState::statusItemClicked(int item)
{
    const bool visible = item != ItemHubStatistics;
    if (visible == m_hubStatisticsVisible)
        return;
    m_hubStatisticsVisible = visible;
    Q_EMIT statusChanged();
}

void MainState::setConnectedIcon(bool connected)
{
    if (connected == m_connectedIcon)
        return;
    m_connectedIcon = connected;
    Q_EMIT statusChanged();
}

void MainState::setHubStatusLine(const QString &text)
{
    if (text == m_hubStatusLine)
        return;
    m_hubStatusLine = text;
    Q_EMIT hubStatusLineChanged(text);
}

void MainState::setActivityLine(const QString &text)
{
    if (text == m_activityLine)
        return;
    m_activityLine = text;
    Q_EMIT activityLineChanged(text);
}

void MainState::setSharingSummary(const QString &text)
{
    if (text == m_sharingSummary)
        return;
    m_sharingSummary = text;
    Q_EMIT sharingSummaryChanged(text);
}

void MainState::setFocusedPane(int pane)
{
    if (pane < UserListPane || pane > ChatInputPane || pane == m_focusedPane)
        return;
    m_focusedPane = pane;
    Q_EMIT focusedPaneChanged(pane);
}

bool DividerRules::mayMove(int windowWidth, int current, int proposed)
{
    return windowWidth - 2400 > current && current > 300 && proposed >= 450 &&
           proposed <= windowWidth - 2400;
}

int DividerRules::release(int windowWidth, int stored, int position)
{
    if (position > windowWidth - 2400)
        position = windowWidth - 2700;
    if (position >= 450 && position <= windowWidth - 2400)
        return position;
    return stored;
}

} // namespace qz
