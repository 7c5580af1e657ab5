/*
 * Holds the bracketed-number text and emits changed only when add, remove or clear actually alters
 * it.
 */
#include "hub/ignore_list.h"

namespace qz {

bool IgnoreList::add(int number)
{
    if (isIgnored(number))
        return false;
    m_text += token(number);
    Q_EMIT changed();
    return true;
}

void IgnoreList::remove(int number)
{
    if (!isIgnored(number))
        return;
    m_text.remove(token(number));
    Q_EMIT changed();
}

void IgnoreList::clear()
{
    if (m_text.isEmpty())
        return;
    m_text.clear();
    Q_EMIT changed();
}

} // namespace qz
