#pragma once

#include <Qt>

namespace qz {

// The one sort-order switch that the user list and the favourite hubs' list
// share: every column click in either list flips it, so a click in one list
// continues the alternation of the other. It starts false, so the first click
// anywhere sorts ascending.
class SortOrderFlag
{
public:
    bool ascending() const { return m_ascending; }

    // Flips the switch and gives the order the click sorts by: ascending when
    // the switch became true, descending otherwise.
    Qt::SortOrder flip()
    {
        m_ascending = !m_ascending;
        return m_ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
    }

private:
    bool m_ascending = false;
};

} // namespace qz
