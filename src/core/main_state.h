#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>

namespace qz {

// The main window's state that the engines write and the window shows: the
// status-word slots, the five status-bar items, the two status lines and
// which pane has the focus outline.
class MainState final : public QObject
{
    Q_OBJECT
public:
    explicit MainState(QObject *parent = nullptr);

    // statusWordSlots: translatable words used to compose status texts.
    // Slots 0-8 and 10; slot 9 does not exist (it stays empty).
    enum StatusWord {
        WordConnectedToHub = 0,
        WordShared = 1,
        WordUploads = 2,
        WordDownloads = 3,
        WordNotConnected = 4,
        WordHubStatistics = 5,
        WordUsersSharing = 6,
        WordBandwidth = 7,
        WordResultsFound = 8,
        WordPerSlot = 10,
        // Our own words beyond the design's slots.
        WordStatus = 11,         // "Status"
        WordNothing = 12,        // "Nothing"
        WordSelectTracker = 13,  // "Select a tracker to retrieve hublist."
        WordUsersAndChat = 14,   // "Users && Chat", the chat panel's title
        WordUser = 15,           // "user"
        WordUsers = 16,          // "users"
        WordResultFoundOne = 17, // "result found."
    };
    const QString &statusWord(int slot) const;
    // A status word changed by a language: the start-up texts that still
    // stand are composed anew from the new words.
    void setStatusWord(int slot, const QString &word);
    // The word after a count: the singular for 1, unless a language gave
    // the plural and not the singular (a file of the original table).
    QString countedWord(qint64 count, int singular, int plural) const;

    enum StatusItem { ItemShared = 0, ItemUploads, ItemDownloads, ItemStatus, ItemHubStatistics };
    static constexpr int kStatusItems = 5;
    const QString &statusText(int item) const
    {
        return m_statusTexts.at(static_cast<size_t>(item));
    }
    void setStatusText(int item, const QString &text);
    bool hubStatisticsVisible() const { return m_hubStatisticsVisible; }
    // A click on item 4 hides it; a click on any other item shows it again.
    void statusItemClicked(int item);
    bool connectedIcon() const { return m_connectedIcon; }
    void setConnectedIcon(bool connected);

    const QString &HubStatusLine() const { return m_hubStatusLine; }
    void setHubStatusLine(const QString &text);
    const QString &ActivityLine() const { return m_activityLine; }
    void setActivityLine(const QString &text);
    const QString &sharingSummary() const { return m_sharingSummary; }
    void setSharingSummary(const QString &text);

    // focusedPane: 1 user list, 2 chat view, 3 chat input.
    enum Pane { UserListPane = 1, ChatViewPane = 2, ChatInputPane = 3 };
    int focusedPane() const { return m_focusedPane; }
    void setFocusedPane(int pane);

Q_SIGNALS:
    void statusWordsChanged();
    void statusChanged();
    void hubStatusLineChanged(const QString &text);
    void activityLineChanged(const QString &text);
    void sharingSummaryChanged(const QString &text);
    void focusedPaneChanged(int pane);

private:
    QString startText(int item, const QStringList &words) const;

    QStringList m_words;
    QStringList m_english; // the words before any language
    std::array<QString, kStatusItems> m_statusTexts;
    bool m_hubStatisticsVisible = false;
    bool m_connectedIcon = false;
    QString m_hubStatusLine;
    QString m_activityLine;
    QString m_sharingSummary = QStringLiteral("0 Mb");
    int m_focusedPane = ChatInputPane;
};

// The divider between the user list and the chat, in layout units (twips,
// 15 to a logical pixel).
struct DividerRules
{
    static constexpr int kInitial = 3300;

    // Whether a drag may move the bar from current to proposed.
    static bool mayMove(int windowWidth, int current, int proposed);
    // Where a release at position leaves the divider, given the stored one.
    static int release(int windowWidth, int stored, int position);

    static int userListWidth(int divider) { return divider - 120; }
    static int chatLeft(int divider) { return divider + 60; }
    static int chatWidth(int windowWidth, int divider) { return windowWidth - (divider + 420); }
};

constexpr int kTwipsPerPixel = 15;
inline int twipsToPixels(int twips)
{
    return twips / kTwipsPerPixel;
}
inline int pixelsToTwips(int pixels)
{
    return pixels * kTwipsPerPixel;
}

} // namespace qz
