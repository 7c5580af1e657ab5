#pragma once

#include <QString>

#include <array>
#include <span>
#include <string_view>

namespace qz {

// A visible text that a language file can replace: a caption, heading, menu
// item, tab, box default or status word of some window. Windows look their
// texts up by `id` (UiTexts) and show `english` until a language is chosen.
// A target with a suffix shows the language file's value followed by it.
struct LanguageTarget
{
    std::u16string_view id;
    std::u16string_view english;
    std::u16string_view suffix = {};
};

// One key of a language file and the targets it sets (one to three).
struct LanguageKey
{
    std::u16string_view key;
    std::array<std::u16string_view, 3> targets;
};

// The 190 keys, in the order of their families: main window, settings
// window, status words, user list, search, hub list, transfers, news, menus.
std::span<const LanguageKey> languageKeys();
// The keys of our own texts (status words 11-17, the transfer lists' status
// words, the search categories, ...), after the 177.
std::span<const LanguageKey> ownLanguageKeys();
// Every target once, with its English text.
std::span<const LanguageTarget> languageTargets();

// The key's entry, or null when a language file's key is not one of them
// (compared exactly, case-sensitive).
const LanguageKey *findLanguageKey(QStringView key);
const LanguageTarget *findLanguageTarget(QStringView id);

inline QString toQString(std::u16string_view text)
{
    return QString(reinterpret_cast<const QChar *>(text.data()), qsizetype(text.size()));
}

// Target ids of the status-word slots: "status.0" .. "status.8", "status.10"
// and our own "status.11" .. "status.17".
QString statusWordTarget(int slot);

} // namespace qz
