/*
 * Holds the current text of every language target, seeded with the English from the language
 * table. textChanged is emitted only when a stored text really changes, including during a reset
 * to English.
 */
#include "settings/ui_texts.h"

#include "settings/language_table.h"

namespace qz {

UiTexts::UiTexts(QObject *parent)
    : QObject(parent)
{
    for (const LanguageTarget &t : languageTargets())
        m_texts.insert(toQString(t.id), toQString(t.english));
}

QString UiTexts::text(QStringView id) const
{
    return m_texts.value(id.toString());
}

bool UiTexts::setText(QStringView id, const QString &text)
{
    const auto it = m_texts.find(id.toString());
    if (it == m_texts.end())
        return false;
    if (*it != text) {
        *it = text;
        Q_EMIT textChanged(it.key(), text);
    }
    return true;
}

void UiTexts::resetToEnglish()
{
    for (const LanguageTarget &t : languageTargets())
        setText(toQString(t.id), toQString(t.english));
}

bool UiTexts::applyEntry(QStringView key, const QString &value)
{
    const LanguageKey *row = findLanguageKey(key);
    if (!row)
        return false;
    // The key's target list ends at its first empty id. Each target gets the value plus that
    // target's suffix, and setText skips any id not in the hash.
    for (std::u16string_view id : row->targets) {
        if (id.empty())
            break;
        const LanguageTarget *target = findLanguageTarget(toQString(id));
        setText(toQString(id), target ? value + toQString(target->suffix) : value);
    }
    return true;
}

} // namespace qz
