/*
 * Holds the main window's status words, status-bar texts, status lines and focused pane, and emits
 * a signal for each change. The status-bar texts start out composed from the words. When
 * setStatusWord replaces a word, each text that still equals its start-up form is composed again,
 * while texts set through setStatusText are left alone. Every setter ignores a value equal to the
 * current one, so signals fire only on real changes.
 */
#include "core/main_state.h"

namespace qz {

// The list is indexed by StatusWord, so its order must follow the enum, with the empty entry at
// slot 9. m_english can copy it here because m_words is declared, and so initialised, first.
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
              QStringLiteral("per slot on new connections"),
              QStringLiteral("Status"),
              QStringLiteral("Nothing"),
              QStringLiteral("Select a tracker to retrieve hublist."),
              QStringLiteral("Users && Chat"),
              QStringLiteral("user"),
              QStringLiteral("users"),
              QStringLiteral("result found.")}
    , m_english(m_words)
{
    for (int item = 0; item < kStatusItems; ++item)
        m_statusTexts[static_cast<size_t>(item)] = startText(item, m_words);
    m_hubStatusLine = m_words.at(WordSelectTracker);
}

// Takes the word list as a parameter so that setStatusWord can build a text from both the old and
// the new words. An item with no start text gives an empty string.
QString MainState::startText(int item, const QStringList &words) const
{
    const QString indent = QStringLiteral("      ");
    switch (item) {
    case ItemShared:
        return indent + u' ' + words.at(WordShared) + QStringLiteral(": ") + words.at(WordNothing) +
               QStringLiteral("!!!");
    case ItemUploads:
        return indent + words.at(WordUploads) + QStringLiteral(": N/A");
    case ItemDownloads:
        return indent + words.at(WordDownloads) + QStringLiteral(": N/A");
    case ItemStatus:
        return indent + words.at(WordStatus) + QStringLiteral(": ") + words.at(WordNotConnected) +
               u'.';
    case ItemHubStatistics:
        return indent + words.at(WordHubStatistics) + QStringLiteral(": ") +
               words.at(WordNotConnected);
    default:
        return {};
    }
}

// Example: a language that translated "users" but left "user" in English gets its translated
// plural after a count of 1. Every count other than 1, including 0, takes the plural.
QString MainState::countedWord(qint64 count, int singular, int plural) const
{
    if (count != 1)
        return statusWord(plural);
    const bool pluralTranslated = m_words.value(plural) != m_english.value(plural);
    const bool singularTranslated = m_words.value(singular) != m_english.value(singular);
    return pluralTranslated && !singularTranslated ? statusWord(plural) : statusWord(singular);
}

const QString &MainState::statusWord(int slot) const
{
    static const QString none;
    return slot >= 0 && slot < m_words.size() ? m_words.at(slot) : none;
}

void MainState::setStatusWord(int slot, const QString &word)
{
    if (slot < 0 || slot >= m_words.size() || slot == 9 || m_words.at(slot) == word)
        return;
    // A status text is composed again only if it still equals what the old words produced, so a
    // text an engine has set since start-up survives a language change.
    const QStringList before = m_words;
    m_words[slot] = word;
    bool changed = false;
    for (int item = 0; item < kStatusItems; ++item) {
        QString &text = m_statusTexts[static_cast<size_t>(item)];
        if (text == startText(item, before)) {
            text = startText(item, m_words);
            changed = true;
        }
    }
    // The hub line follows only the select-tracker word, and only while it still shows that word's
    // old wording.
    if (m_hubStatusLine == before.at(WordSelectTracker) && slot == WordSelectTracker)
        setHubStatusLine(word);
    // statusWordsChanged fires on every accepted word change; statusChanged fires only if a status
    // text was rewritten.
    Q_EMIT statusWordsChanged();
    if (changed)
        Q_EMIT statusChanged();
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
    // Example: with a window width of 6000 the limit is 3600. A bar at 3300 may move to any
    // position from 450 to 3600, but a bar at 300 or below, or at 3600 or beyond, may not move at
    // all.
    return windowWidth - 2400 > current && current > 300 && proposed >= 450 &&
           proposed <= windowWidth - 2400;
}

int DividerRules::release(int windowWidth, int stored, int position)
{
    // A release past the limit is pulled 300 units inside it. Example: with a width of 6000, a
    // release at 4000 becomes 3300 and is taken. With a width of 3000 it becomes 300, which is
    // below 450, so the stored position is kept.
    if (position > windowWidth - 2400)
        position = windowWidth - 2700;
    if (position >= 450 && position <= windowWidth - 2400)
        return position;
    return stored;
}

} // namespace qz
